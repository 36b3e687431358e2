#!/usr/bin/python3
"""An update location for the update tests: serves a folder on 127.0.0.1 (port chosen by the
system, printed as "PORT <n>" once listening) and can record requests, answer every request
with one status, send files without a Content-Length (chunked), or flood paths with more bytes
than any download may take."""
import argparse
import http.server
import json
import os
import sys

# What a flooded path sends at most: far beyond every download limit, yet finite, so that a
# client without limits fills a small file system and not the machine.
FLOOD_SIZE = 32 * 1024 * 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--directory", default=".")
    parser.add_argument("--record", help="append one JSON line per request (path and headers)")
    parser.add_argument("--status", type=int, help="answer every request with this status")
    parser.add_argument("--chunked", action="store_true", help="send files chunked")
    parser.add_argument("--flood", action="append", default=[],
                        help="answer this path (repeatable) with FLOOD_SIZE bytes, chunked")
    parser.add_argument("--announce", type=int,
                        help="flooded paths announce this Content-Length instead of being chunked")
    args = parser.parse_args()

    class Handler(http.server.SimpleHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def __init__(self, *a, **kw):
            super().__init__(*a, directory=args.directory, **kw)

        def log_message(self, *a):
            pass

        def do_GET(self):
            if args.record:
                with open(args.record, "a") as out:
                    out.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
            if args.status:
                body = b"status %d\n" % args.status
                self.send_response(args.status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            if self.path.split("?", 1)[0] in args.flood:
                return self.flood()
            if not args.chunked:
                return super().do_GET()
            path = self.translate_path(self.path)
            if not os.path.isfile(path):
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            with open(path, "rb") as f:
                while True:
                    piece = f.read(5000)
                    if not piece:
                        break
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")

        def flood(self):
            self.send_response(200)
            if args.announce is not None:
                self.send_header("Content-Length", str(args.announce))
            else:
                self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            piece = b"u" * 65536
            try:
                for _ in range(FLOOD_SIZE // len(piece)):
                    if args.announce is not None:
                        self.wfile.write(piece)
                    else:
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                if args.announce is None:
                    self.wfile.write(b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
