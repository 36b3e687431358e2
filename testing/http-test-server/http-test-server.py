#!/usr/bin/python3
"""HTTP peer of the HTTP client tests, on 127.0.0.1 and a port the system picks.

Prints "PORT <n>" once it listens, then one JSON line per request it receives (method, path with
query, headers, body), before it answers, so a test counts the requests that reached it.

Paths:
  /doc...            200 text/plain "document <path>"
  /big               200, 100000 bytes
  /gzip              200, gzip-encoded "compressed document"
  /status/<n>        status n without Location (no body for 204 and 304)
  /redirect          302 to /doc?redirected
  /json/good         200 '{"name":"speaker"}'
  /json/bad          200 'not json'
  /cookie            200 with a Set-Cookie header
  /endless           200, chunked, "x" until the client goes (at most 64 MiB)
  /trickle           200, Content-Length 100, then one byte a second
  anything else      404
"""
import gzip
import json
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body):
        line = json.dumps({
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
        })
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    def answer(self, status, body=b"", content_type="text/plain; charset=utf-8", extra=()):
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        if status not in (204, 304):
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status not in (204, 304) and self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""
        self.record(body)
        path = self.path.split("?", 1)[0]
        if path.startswith("/doc"):
            self.answer(200, ("document " + self.path).encode())
        elif path == "/big":
            self.answer(200, b"x" * 100000)
        elif path == "/gzip":
            self.answer(200, gzip.compress(b"compressed document"), extra=[("Content-Encoding", "gzip")])
        elif path == "/redirect":
            self.answer(302, b"moved", extra=[("Location", "/doc?redirected")])
        elif path.startswith("/status/"):
            status = int(path[len("/status/"):])
            self.answer(status, ("status %d" % status).encode())
        elif path == "/json/good":
            self.answer(200, b'{"name":"speaker"}', "application/json")
        elif path == "/json/bad":
            self.answer(200, b"not json", "application/json")
        elif path == "/endless":
            self.endless()
        elif path == "/trickle":
            self.trickle()
        elif path == "/cookie":
            self.answer(200, b"cookie", extra=[("Set-Cookie", "session=cookie-secret; Path=/")])
        else:
            self.answer(404, b"not found")

    def endless(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        piece = b"x" * 65536
        try:
            # Bounded, so that a client without a limit fills only its own memory, and not for long.
            for _ in range(1024):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

    def trickle(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", "100")
        self.end_headers()
        try:
            for _ in range(100):
                self.wfile.write(b"t")
                self.wfile.flush()
                time.sleep(1)
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

    do_GET = do_POST = do_HEAD = do_PUT = handle_any


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
sys.stdout.write("PORT %d\n" % server.server_address[1])
sys.stdout.flush()
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
