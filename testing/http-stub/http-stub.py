#!/usr/bin/python3
"""A scripted HTTP(S) peer on 127.0.0.1 for tests of HTTP clients.

    http-stub.py --replies FILE [--port N] [--tls CERT KEY]

Listens on 127.0.0.1 (port N, default one the system picks), over TLS with the given PEM
certificate and key when --tls is given. Prints "PORT <n>" once it listens, then one JSON line per
request (method, path with query, headers in the order received, body) before it answers.

The replies FILE is read anew for every request, so a test may change it between requests: a JSON
object whose keys are "METHOD /path" or "/path" (the path without its query; the first form wins)
and whose values are {"status": n, "body": text, "contentType": text, "headers": [[name, value]],
"delay": seconds} (all optional: 200, empty, "application/json", none, 0; a delay holds the answer
back, so a test can act while a request is in flight). Requests without an entry get 404.
"""
import argparse
import json
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--replies", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length", "0") or "0")
            body = self.rfile.read(length) if length > 0 else b""
            sys.stdout.write(json.dumps({
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
            }) + "\n")
            sys.stdout.flush()
            try:
                with open(args.replies, encoding="utf-8") as f:
                    replies = json.load(f)
            except (OSError, ValueError):
                replies = {}
            if not isinstance(replies, dict):
                replies = {}
            path = self.path.split("?", 1)[0]
            reply = replies.get(self.command + " " + path, replies.get(path))
            if reply is None:
                reply = {"status": 404, "body": "not found", "contentType": "text/plain"}
            delay = float(reply.get("delay", 0))
            if delay > 0:
                time.sleep(min(delay, 30))
            status = int(reply.get("status", 200))
            payload = reply.get("body", "").encode("utf-8")
            self.send_response(status)
            for name, value in reply.get("headers", []):
                self.send_header(name, value)
            self.send_header("Content-Type", reply.get("contentType", "application/json"))
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(payload)

        do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any

    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


main()
