#!/usr/bin/python3
"""Requests with bodies against an HTTP server on 127.0.0.1, on plain sockets, while the server's
resident size is watched.

    body_limit_peer.py SERVER_PID PORT ROW...

Each ROW is one request, "METHOD PATH FRAMING SIZE EXPECTED [upgrade]":
  FRAMING   "length" (a Content-Length of SIZE) or "chunked" (SIZE bytes in chunks of 64 KiB)
  EXPECTED  the status the server must answer; 413 also asks that the server closes the
            connection and grows by less than 32 MiB however large SIZE is; "taken" asks for any
            answer but 413 after the whole body went out
  upgrade   the request is a WebSocket handshake (Upgrade: websocket and its headers)
The body goes out while the answer is read, as a client that sends a large body does, and stops
once the answer has come. Every request asks for "Connection: close" (a handshake for
"Connection: Upgrade"). Prints one line per row, then "all checks passed" and exit status 0 when
every check held, else "checks failed: N" and status 1.
"""

import base64
import os
import select
import socket
import sys
import time

from peer_checks import check, received, verdict, vm_rss_kib

TIMEOUT = 60.0
PIECE = 64 * 1024
GROWTH_BOUND_MIB = 32


class Body:
    """The bytes of the body as they are sent, made piece by piece."""

    def __init__(self, framing, size):
        self.framing = framing
        self.left = size
        self.done = False
        self.block = b"x" * PIECE

    def next_piece(self):
        if self.done:
            return b""
        if self.left == 0:
            self.done = True
            return b"0\r\n\r\n" if self.framing == "chunked" else b""
        size = min(PIECE, self.left)
        self.left -= size
        if self.framing == "chunked":
            return b"%x\r\n" % size + self.block[:size] + b"\r\n"
        return self.block[:size]


def head(method, path, port, framing, size, upgrade):
    lines = ["%s %s HTTP/1.1" % (method, path), "Host: 127.0.0.1:%d" % port]
    if upgrade:
        key = base64.b64encode(os.urandom(16)).decode()
        lines += ["Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Key: " + key,
                  "Sec-WebSocket-Version: 13", "Sec-WebSocket-Protocol: wamp.2.json"]
    else:
        lines.append("Connection: close")
    lines.append("Content-Length: %d" % size if framing == "length" else "Transfer-Encoding: chunked")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def run(pid, port, row):
    words = row.split()
    method, path, framing, size, expected = words[0], words[1], words[2], int(words[3]), words[4]
    upgrade = "upgrade" in words[5:]
    start = vm_rss_kib(pid)
    peak = start
    connection = socket.create_connection(("127.0.0.1", port), timeout=5.0)
    connection.setblocking(False)
    body = Body(framing, size)
    pending = bytearray(head(method, path, port, framing, size, upgrade))
    sent = 0
    broken = False
    answer = b""
    closed = False
    sampled = 0.0
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        answered = b"\r\n\r\n" in answer
        # A refusal must end with the connection; any other answer is all this peer waits for.
        if answered and expected != "413":
            break
        if not pending and not answered and not broken:
            pending += body.next_piece()
        writing = [connection] if pending else []
        readable, writable, _ = select.select([connection], writing, [], 0.1)
        now = time.monotonic()
        if now - sampled > 0.01:
            peak = max(peak, vm_rss_kib(pid))
            sampled = now
        if readable:
            data = received(connection)
            if not data:
                closed = True
                break
            answer += data
        if writable and not answered:
            try:
                count = connection.send(pending)
            except OSError:
                # The server closed while the body was still going out; its answer may be waiting.
                pending.clear()
                broken = True
                continue
            sent += count
            del pending[:count]
    connection.close()
    peak = max(peak, vm_rss_kib(pid))
    status = answer.split(b"\r\n", 1)[0].decode(errors="replace")
    whole = body.done and not pending and not broken
    grown = (peak - start) / 1024.0
    print("%s: %s; %.1f MiB of %.1f MiB sent, %s; server VmRSS %.1f MiB, at most %.1f MiB"
          % (row, status or "no answer", sent / 1048576.0, size / 1048576.0,
             "closed by the server" if closed else "left open", start / 1024.0, peak / 1024.0), flush=True)
    code = status.split(" ")[1] if status.count(" ") >= 1 else ""
    if expected == "taken":
        check(whole and code not in ("", "413"), "%s: the body was not taken (%s)" % (row, status))
    else:
        check(code == expected, "%s: answered %s" % (row, status or "nothing"))
    if expected == "413":
        check(closed, "%s: the connection stayed open" % row)
        check(grown < GROWTH_BOUND_MIB, "%s: the server grew by %.1f MiB" % (row, grown))


def main():
    pid, port = int(sys.argv[1]), int(sys.argv[2])
    for row in sys.argv[3:]:
        run(pid, port, row)
    return verdict()


sys.exit(main())
