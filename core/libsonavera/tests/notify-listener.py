#!/usr/bin/python3
# Receives UPnP event notifications on 127.0.0.1 for the eventing tests. Prints "port N" once
# listening, then for every state variable of every NOTIFY one line:
#   notify SEQ MONOTONIC-MICROSECONDS NAME BASE64-VALUE
# (a body that does not parse gives "bad-body SEQ").
import base64
import http.server
import sys
import time
import xml.etree.ElementTree as ET


class Handler(http.server.BaseHTTPRequestHandler):
    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length", 0)))

    def do_NOTIFY(self):
        received = int(time.monotonic() * 1000000)
        seq = self.headers.get("SEQ", "")
        body = self.read_body()
        lines = []
        try:
            for prop in ET.fromstring(body):
                for variable in prop:
                    name = variable.tag.split("}")[-1]
                    value = base64.b64encode((variable.text or "").encode()).decode()
                    lines.append(f"notify {seq} {received} {name} {value}")
        except ET.ParseError:
            lines = [f"bad-body {seq}"]
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()
        print("\n".join(lines), flush=True)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(f"port {server.server_port}", flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    sys.exit(0)
