#!/usr/bin/python3
"""Four clients of sonavera-updates-server from one loopback address, each asking for a member
again as soon as the whole answer arrived: as many readers as one address may hold, used one
after the other, must never be refused.

    updates_server_steady_peer.py PORT SERVER_PID PATH FILE

Every client keeps its connection (keep-alive) from 127.0.0.21; when the server closes it after
an answer, the next GET goes out on a new connection from the same address.

1. strace holds back the return of every close() of every reader thread of SERVER_PID by 20 ms
   (the server must have started at least four; it keeps them), and the clients GET PATH 12
   times each. A reader that let go of its place only after closing its end of the pipe would
   then still hold it when its client, having had the whole answer, asks again: that order shows
   at once, not only when the scheduler happens to stop a reader at that point.
2. strace lets go, and the clients GET PATH at full speed for 2 s (at most 5000 times each; the
   time only bounds the run and is never judged).

Checks, for each phase: no answer is 503, every answer is 200 with the whole member (the bytes of
FILE, the chunked body ended by its last chunk), every client got answers. Prints the counts and
"all checks passed", exit status 0, when every check held.
"""

import os
import select
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.environ["SONAVERA_TESTING_DIR"], "support"))
from peer_checks import check, verdict  # noqa: E402

ADDRESS = "127.0.0.21"
CLIENTS = 4
TIMEOUT = 60.0
CLOSE_DELAY = "20ms"
SLOWED_REQUESTS = 12
FAST_REQUESTS = 5000
FAST_SECONDS = 2.0


class Broken(Exception):
    """The answer ended before it was whole."""


class Connection:
    def __init__(self, port):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.socket.bind((ADDRESS, 0))
        self.socket.settimeout(TIMEOUT)
        self.socket.connect(("127.0.0.1", port))
        self.reader = self.socket.makefile("rb")

    def close(self):
        self.reader.close()
        self.socket.close()

    def line(self):
        line = self.reader.readline(65536)
        if not line.endswith(b"\r\n"):
            raise Broken("a line without its end: %r" % line[-40:])
        return line[:-2]

    def exactly(self, size):
        data = self.reader.read(size)
        if len(data) != size:
            raise Broken("%d of %d bytes" % (len(data), size))
        return data

    def status(self):
        """The status of the next answer; None when the connection ended before any byte of it
        (a kept-alive connection the server closed)."""
        try:
            first = self.reader.readline(65536)
        except ConnectionResetError:
            return None
        if not first:
            return None
        if not first.endswith(b"\r\n"):
            raise Broken("a status line without its end: %r" % first)
        return int(first.split(b" ", 2)[1])

    def rest(self):
        """Headers and body of the answer whose status was read."""
        headers = {}
        while True:
            line = self.line()
            if not line:
                break
            name, _, value = line.partition(b":")
            headers[name.strip().lower().decode()] = value.strip().lower().decode()
        body = b""
        if headers.get("transfer-encoding") == "chunked":
            pieces = []
            while True:
                size = int(self.line().split(b";")[0], 16)
                if size == 0:
                    while self.line():
                        pass
                    break
                pieces.append(self.exactly(size))
                if self.exactly(2) != b"\r\n":
                    raise Broken("a chunk without its end")
            body = b"".join(pieces)
        elif "content-length" in headers:
            body = self.exactly(int(headers["content-length"]))
        return headers, body


class Client:
    def __init__(self, port):
        self.port = port
        self.connection = None
        self.counts = {}

    def drop(self):
        if self.connection:
            self.connection.close()
            self.connection = None

    def send(self, path):
        """Sends a GET and reads its status: on the kept connection, or on a new one when the
        server closed it."""
        request = b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path.encode()
        if self.connection:
            try:
                self.connection.socket.sendall(request)
                status = self.connection.status()
            except (BrokenPipeError, ConnectionResetError):
                status = None
            if status is not None:
                return status
            self.drop()
            self.count("new connections after a close")
        self.connection = Connection(self.port)
        self.connection.socket.sendall(request)
        status = self.connection.status()
        if status is None:
            raise Broken("no answer on a new connection")
        return status

    def count(self, what):
        self.counts[what] = self.counts.get(what, 0) + 1

    def judge(self, status, expected):
        """Reads the rest of the answer and counts what it was."""
        headers, body = self.connection.rest()
        if status == 200 and body == expected:
            self.count("whole")
        elif status == 503:
            self.count("503")
        else:
            self.count("other")
            print("  status %d with %d bytes" % (status, len(body)), flush=True)
        if "close" in headers.get("connection", ""):
            self.drop()
            self.count("new connections after a close")

    def ask(self, path, expected, requests, deadline=None):
        """GETs path again as soon as the whole answer arrived."""
        for _ in range(requests):
            if deadline and time.monotonic() > deadline:
                break
            try:
                self.judge(self.send(path), expected)
            except (OSError, ValueError, IndexError, Broken) as error:
                self.count("other")
                print("  %s: %s" % (type(error).__name__, error), flush=True)
                self.drop()


def run_all(clients, work):
    threads = [threading.Thread(target=work, args=(client,)) for client in clients]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def judge_phase(name, clients):
    counts = {}
    for client in clients:
        for what, count in client.counts.items():
            counts[what] = counts.get(what, 0) + count
    print("%s: %s" % (name, ", ".join("%d %s" % (counts[what], what) for what in sorted(counts))), flush=True)
    check(counts.get("503", 0) == 0, "%s: a client holding no more readers than its address may was refused %d "
          "times" % (name, counts.get("503", 0)))
    check(counts.get("other", 0) == 0, "%s: %d answers were no whole member" % (name, counts.get("other", 0)))
    check(all(client.counts.get("whole", 0) > 0 for client in clients), "%s: a client got no whole member" % name)
    for client in clients:
        client.counts = {}


def slow_readers(server_pid):
    """strace, attached to every reader thread of the server (checked)."""
    task = "/proc/%d/task" % server_pid
    readers = []
    for tid in os.listdir(task):
        with open(os.path.join(task, tid, "comm")) as comm:
            if comm.read().strip() == "archive reader":
                readers.append(tid)
    print("reader threads:", len(readers), flush=True)
    check(len(readers) >= CLIENTS, "%d reader threads, fewer than the clients" % len(readers))
    command = ["strace", "-o", "/dev/null", "-e", "trace=close", "-e", "inject=close:delay_exit=" + CLOSE_DELAY]
    for tid in readers:
        command += ["-p", tid]
    tracer = subprocess.Popen(command, stderr=subprocess.PIPE)
    said = b""
    end = time.monotonic() + TIMEOUT
    while said.count(b" attached") < len(readers) and time.monotonic() < end:
        if select.select([tracer.stderr], [], [], 1.0)[0]:
            piece = os.read(tracer.stderr.fileno(), 4096)
            if not piece:
                break
            said += piece
    attached = said.count(b" attached")
    check(attached == len(readers), "strace attached to %d of %d reader threads" % (attached, len(readers)))
    return tracer


def main():
    port, server_pid, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    with open(sys.argv[4], "rb") as member:
        expected = member.read()
    clients = [Client(port) for _ in range(CLIENTS)]

    tracer = slow_readers(server_pid)
    try:
        run_all(clients, lambda client: client.ask(path, expected, SLOWED_REQUESTS))
    finally:
        tracer.terminate()
        tracer.wait()
    judge_phase("with the reader threads' close() held back", clients)

    deadline = time.monotonic() + FAST_SECONDS
    run_all(clients, lambda client: client.ask(path, expected, FAST_REQUESTS, deadline))
    judge_phase("at full speed", clients)
    for client in clients:
        client.drop()
    return verdict()


sys.exit(main())
