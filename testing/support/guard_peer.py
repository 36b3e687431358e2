#!/usr/bin/python3
"""Ordinary and hostile HTTP clients on plain sockets against one guarded server on 127.0.0.1,
while the server's descriptors and resident size are watched.

    guard_peer.py SERVER_PID PORT SCENARIO ARGUMENT...

Scenarios:
  keepalive N PATH STATUS
      N requests for PATH, each on a connection of its own that asks to be kept alive; every
      answer must have STATUS and say "Connection: close", and the server closes the connection
      right after it (well within its header limit). Every other client closes its connection as
      soon as the answer is in, before the server does, as curl and browsers do. Afterwards the
      server holds as many descriptors as before and has grown by at most 4 MiB (not checked
      under AddressSanitizer, whose quarantine holds freed memory back).
  framing PATH
      Requests whose heads frame their bodies two ways, each followed in the same write by a GET
      of PATH: each is answered 400 once, with "Connection: close", and nothing behind it.
  pieces PATH LIMIT [CONNECTIONS]
      20 (or CONNECTIONS) connections at once send chunked bodies of LIMIT bytes (no more than the
      server takes) in chunks of one byte: each is refused 413 before its end, and the server grows
      by less than 32 MiB (not checked under AddressSanitizer). Then one body of LIMIT bytes in
      chunks of 8 KiB is taken.
  trickle PATH LIMIT_SECONDS [RATE SIZE]
      A body that comes at one byte a second is answered 408 and closed once LIMIT_SECONDS have
      passed (not before), while a GET of PATH from 127.0.0.2 is answered meanwhile. With RATE and
      SIZE, meanwhile a body of SIZE bytes sent to PATH at RATE bytes a second from 127.0.0.6 is
      answered, not refused.
  handshakes COUNT SILENT
      Against an HTTPS port, TLS handshakes that never complete: COUNT connections closed as soon
      as they are made (a port scan), COUNT plain HTTP requests (a client that got the scheme
      wrong), and SILENT connections that send nothing until the server closes them at its header
      limit (in batches from other loopback addresses, within one address's share). Afterwards the
      server holds as many descriptors as before and has grown by at most 4 MiB (not checked under
      AddressSanitizer).
  reset COUNT PATH [REQUEST_FILE]
      COUNT clients that send a request (a GET of PATH, or the raw request of REQUEST_FILE) and
      reset their connection right away, some before the server can have accepted it and some a
      moment later. The server holds as many descriptors as before and answers a GET of PATH
      afterwards; that it logged nothing about them is for the test to see.
  address PATH [REQUEST_FILE...]
      From 127.0.0.3, as many connections as one address may hold (from the server's descriptor
      limit), all left without a request line, and more connections from it that each send a
      request in their first write, before the server may have accepted them: a GET of PATH, POSTs
      to PATH of 1,000 and 100,000 bytes, one framed two ways, one in 600 one-byte chunks, and the
      raw request of each REQUEST_FILE. Each is closed without an answer (the test sees to it that
      none reached a handler), a request from 127.0.0.4 is served meanwhile, and the held ones end
      at the header limit.
  budget WS_PORT WS_PATH PATH [REQUEST_FILE...]
      From 127.0.0.5 to 127.0.0.8 in turn, WebSocket sessions with WS_PATH on WS_PORT (which may be
      another server of the process) until the server takes no more (or each address holds its
      share), so that they hold the connection budget; then the requests of "address" from
      127.0.0.9, each closed without an answer. Once the sessions are closed, a GET of PATH from
      127.0.0.9 is answered.

Prints what it saw, then "all checks passed" and exit status 0 when every check held, else
"checks failed: N" and status 1.
"""

import base64
import os
import resource
import select
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_checks import check, connections_per_address, received, verdict, vm_rss_kib  # noqa: E402

TIMEOUT = 60.0
UNDER_ASAN = "ASAN_OPTIONS" in os.environ


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def settled(pid, start_fds):
    """The server's descriptors and resident size (KiB) once it holds no more descriptors than
    start_fds, or once the time is up."""
    deadline = time.monotonic() + TIMEOUT
    while descriptors(pid) > start_fds and time.monotonic() < deadline:
        time.sleep(0.1)
    return descriptors(pid), vm_rss_kib(pid)


def connect(port, source="127.0.0.1"):
    return socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT, source_address=(source, 0))


def get_request(path, port):
    return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (path, port)).encode()


class Answer:
    def __init__(self):
        self.status = ""
        self.headers = {}
        self.body = b""
        self.raw = b""
        self.complete = False
        self.closed = False


def read_answer(connection, wait_for_close=True):
    """Reads one answer; with wait_for_close, then reads on until the server closes."""
    answer = Answer()
    buffer = b""
    connection.settimeout(TIMEOUT)
    while b"\r\n\r\n" not in buffer:
        data = connection.recv(65536)
        if not data:
            answer.closed = True
            answer.raw = buffer
            return answer
        buffer += data
    head, rest = buffer.split(b"\r\n\r\n", 1)
    lines = head.decode(errors="replace").split("\r\n")
    answer.status = lines[0]
    for line in lines[1:]:
        name, _, value = line.partition(":")
        answer.headers[name.strip().lower()] = value.strip()
    length = answer.headers.get("content-length")
    chunked = answer.headers.get("transfer-encoding", "").lower() == "chunked"
    body = rest
    while not answer.closed:
        if length is not None and len(body) >= int(length):
            answer.body = body[: int(length)]
            answer.complete = True
            break
        if chunked and body.endswith(b"0\r\n\r\n"):
            answer.body = body
            answer.complete = True
            break
        if length is None and not chunked and " 1" not in answer.status[8:10]:
            # No body framing: none follows (answers to heads, 204, 304).
            answer.complete = True
            break
        data = connection.recv(65536)
        if not data:
            answer.closed = True
        body += data
    answer.raw = buffer
    if wait_for_close and not answer.closed:
        answer.closed = received(connection) == b""
    return answer


def code_of(answer):
    parts = answer.status.split(" ")
    return parts[1] if len(parts) > 1 else ""


def keepalive(pid, port, count, path, status):
    request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: keep-alive\r\n\r\n" % (path, port)).encode()
    failures = {"status": 0, "not announced": 0, "kept": 0}

    def one(client_closes_first):
        connection = connect(port)
        try:
            connection.sendall(request)
            answer = read_answer(connection, wait_for_close=not client_closes_first)
        finally:
            connection.close()
        if code_of(answer) != status:
            failures["status"] += 1
            if failures["status"] == 1:
                print("keepalive: answered %r" % answer.status, flush=True)
        if answer.headers.get("connection", "").lower() != "close":
            failures["not announced"] += 1
        if not client_closes_first and not answer.closed:
            failures["kept"] += 1

    # Warm-up: the server's allocator and caches settle before the count starts.
    for number in range(min(200, count // 10)):
        one(number % 2 == 0)
        if failures["kept"]:
            break
    time.sleep(0.5)
    start_fds, start_rss = descriptors(pid), vm_rss_kib(pid)
    for number in range(count):
        one(number % 2 == 0)
        # A server that keeps connections makes every request wait out the peer's time limit.
        if failures["kept"]:
            break
    end_fds, end_rss = settled(pid, start_fds)
    grown = (end_rss - start_rss) / 1024.0
    print("keepalive: %d requests; descriptors %d before, %d after; VmRSS %.1f MiB before, %.1f MiB after"
          % (count, start_fds, end_fds, start_rss / 1024.0, end_rss / 1024.0), flush=True)
    check(failures["status"] == 0, "keepalive: %d answers were not %s" % (failures["status"], status))
    check(failures["not announced"] == 0,
          "keepalive: %d answers did not say Connection: close" % failures["not announced"])
    check(failures["kept"] == 0, "keepalive: the server kept %d connections open" % failures["kept"])
    check(end_fds <= start_fds, "keepalive: the server holds %d descriptors more" % (end_fds - start_fds))
    if not UNDER_ASAN:
        check(grown <= 4.0, "keepalive: the server grew by %.1f MiB" % grown)


# Heads that frame their bodies two ways, and what follows them as one reading takes the body.
FRAMINGS = [
    ("two differing lengths", "1.1", "Content-Length: 5\r\nContent-Length: 44\r\n", b"hello"),
    ("two lengths, the last past any limit", "1.1", "Content-Length: 5\r\nContent-Length: 100000000\r\n", b"hello"),
    ("identity coding and a length", "1.1", "Transfer-Encoding: identity\r\nContent-Length: 100000000\r\n", b""),
    ("chunked and a length", "1.1", "Transfer-Encoding: chunked\r\nContent-Length: 44\r\n", b"0\r\n\r\n"),
    ("a length and chunked", "1.1", "Content-Length: 44\r\nTransfer-Encoding: chunked\r\n", b"0\r\n\r\n"),
    ("chunked, identity and a length", "1.1", "Transfer-Encoding: chunked, identity\r\nContent-Length: 5\r\n",
     b"hello"),
    ("a negative length", "1.1", "Content-Length: -18446744073709551611\r\n", b"hello"),
    ("a signed length", "1.1", "Content-Length: +5\r\n", b"hello"),
    ("lengths 49 then 0", "1.1", "Content-Length: 49\r\nContent-Length: 0\r\n", b""),
    ("chunked in HTTP/1.0", "1.0", "Transfer-Encoding: chunked\r\n", b"0\r\n\r\n"),
]


def framing(pid, port, path):
    del pid
    behind = get_request(path, port)
    for name, version, headers, body in FRAMINGS:
        head = "POST %s HTTP/%s\r\nHost: 127.0.0.1:%d\r\n%s\r\n" % (path, version, port, headers)
        connection = connect(port)
        connection.sendall(head.encode() + body + behind)
        answer = read_answer(connection)
        connection.settimeout(2.0)
        rest = received(connection)
        connection.close()
        print("framing, %s: %s%s" % (name, answer.status or "no answer", ", closed" if answer.closed else ""),
              flush=True)
        check(code_of(answer) == "400", "framing, %s: answered %r" % (name, answer.status))
        check(answer.headers.get("connection", "").lower() == "close",
              "framing, %s: the answer did not say Connection: close" % name)
        check(answer.closed and not rest, "framing, %s: something followed the answer" % name)


def pieces(pid, port, path, limit, connections=20):
    head = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
            % (path, port)).encode()
    start = vm_rss_kib(pid)
    peak = start
    answers = []
    lock = threading.Lock()

    def sender():
        connection = connect(port)
        connection.sendall(head)
        sent = 0
        refused = None
        try:
            # Up to a thousand one-byte chunks per write, LIMIT bytes in all: within the byte limit.
            while sent < limit:
                count = min(1000, limit - sent)
                connection.sendall(b"1\r\nx\r\n" * count)
                sent += count
                readable, _, _ = select.select([connection], [], [], 0)
                if readable:
                    break
            connection.sendall(b"0\r\n\r\n")
        except OSError:
            pass
        try:
            refused = read_answer(connection)
        except OSError:
            refused = Answer()
        connection.close()
        with lock:
            answers.append((sent, refused))

    threads = [threading.Thread(target=sender) for _ in range(connections)]
    for thread in threads:
        thread.start()
    while any(thread.is_alive() for thread in threads):
        peak = max(peak, vm_rss_kib(pid))
        time.sleep(0.01)
    for thread in threads:
        thread.join()
    grown = (peak - start) / 1024.0
    refused = sum(1 for _, answer in answers if code_of(answer) == "413")
    print("pieces: %d of %d bodies refused 413; VmRSS %.1f MiB before, at most %.1f MiB"
          % (refused, connections, start / 1024.0, peak / 1024.0), flush=True)
    check(refused == connections, "pieces: %d of %d bodies in one-byte chunks were refused" % (refused, connections))
    if not UNDER_ASAN:
        check(grown < 32.0, "pieces: the server grew by %.1f MiB" % grown)
    connection = connect(port)
    sizes = [min(8192, limit - at) for at in range(0, limit, 8192)]
    body = b"".join(b"%x\r\n%s\r\n" % (size, b"x" * size) for size in sizes)
    connection.sendall(head + body + b"0\r\n\r\n")
    answer = read_answer(connection)
    connection.close()
    print("pieces: a body in chunks of 8 KiB: %s" % answer.status, flush=True)
    # Any answer of the server's own: a device's server may not like what the body says.
    check(code_of(answer) not in ("", "408", "413"), "pieces: a sound body was answered %r" % answer.status)


def steady_body(port, path, rate, size, outcome):
    """A body of size bytes sent at rate bytes a second from 127.0.0.6; its answer's status line."""
    connection = connect(port, "127.0.0.6")
    started = time.monotonic()
    try:
        connection.sendall(("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: %d\r\n\r\n"
                            % (path, port, size)).encode())
        sent = 0
        while sent < size:
            due = min(size, int((time.monotonic() - started) * rate))
            if due > sent:
                connection.sendall(b"x" * (due - sent))
                sent = due
            time.sleep(0.1)
    except OSError:
        pass
    # A refusal may be there even when the sending broke off.
    try:
        status = read_answer(connection).status
    except OSError:
        status = ""
    outcome.append((status, time.monotonic() - started))
    connection.close()


def trickle(pid, port, path, limit_seconds, rate=None, size=None):
    del pid
    steady = []
    sender = None
    if rate:
        sender = threading.Thread(target=steady_body, args=(port, path, rate, size, steady))
        sender.start()
    connection = connect(port)
    connection.sendall(("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 1000\r\n\r\n"
                        % (path, port)).encode())
    started = time.monotonic()
    served_meanwhile = None
    answer = b""
    closed = False
    while time.monotonic() - started < limit_seconds + TIMEOUT:
        if served_meanwhile is None and time.monotonic() - started > 1.0:
            other = connect(port, "127.0.0.2")
            other.sendall(get_request(path, port))
            served_meanwhile = read_answer(other).status
            other.close()
        readable, _, _ = select.select([connection], [], [], 1.0)
        if readable:
            data = received(connection)
            if not data:
                closed = True
                break
            answer += data
            continue
        try:
            connection.send(b"x")
        except OSError:
            pass
    took = time.monotonic() - started
    connection.close()
    status = answer.split(b"\r\n", 1)[0].decode(errors="replace")
    print("trickle: %s, %s after %.1f s; from 127.0.0.2 meanwhile: %s"
          % (status or "no answer", "closed" if closed else "still open", took, served_meanwhile), flush=True)
    check(status.split(" ")[1:2] == ["408"], "trickle: answered %r" % status)
    check(closed, "trickle: the connection stayed open")
    check(took >= limit_seconds - 1, "trickle: closed after %.1f s, before the limit" % took)
    # Any answer of the server's own (a device's server may not take a GET there).
    check(served_meanwhile is not None and served_meanwhile.split(" ")[1:2] not in ([], ["408"], ["413"]),
          "trickle: the other client was answered %r" % served_meanwhile)
    if sender:
        sender.join()
        status, took = steady[0]
        print("trickle: %d bytes at %d bytes a second from 127.0.0.6: %s after %.1f s"
              % (size, rate, status or "no answer", took), flush=True)
        # Any answer of the server's own but a refusal.
        check(status.startswith("HTTP/1.") and status.split(" ")[1:2] not in (["408"], ["413"]),
              "trickle: a body at %d bytes a second was answered %r" % (rate, status))


def handshakes(pid, port, count, silent):
    plain = get_request("/", port)

    def scan():
        connect(port).close()

    def wrong_scheme():
        connection = connect(port)
        try:
            connection.sendall(plain)
            while received(connection):
                pass
        except OSError:
            pass
        connection.close()

    def silent_batch(size, source):
        held = [connect(port, source) for _ in range(size)]
        ended = 0
        for connection in held:
            connection.settimeout(TIMEOUT)
            ended += received(connection) == b""
            connection.close()
        return ended

    # Warm-up: the TLS library's and the allocator's caches settle before the count starts.
    for _ in range(min(50, count)):
        scan()
        wrong_scheme()
    time.sleep(0.5)
    start_fds, start_rss = descriptors(pid), vm_rss_kib(pid)
    for _ in range(count):
        scan()
    for _ in range(count):
        wrong_scheme()
    batch = max(1, min(100, connections_per_address(pid) // 2))
    ended = 0
    batches = 0
    while batches * batch < silent:
        size = min(batch, silent - batches * batch)
        ended += silent_batch(size, "127.0.0.%d" % (10 + batches % 200))
        batches += 1
    end_fds, end_rss = settled(pid, start_fds)
    grown = (end_rss - start_rss) / 1024.0
    print("handshakes: %d closed at once, %d plain requests, %d silent (%d closed by the server); descriptors %d "
          "before, %d after; VmRSS %.1f MiB before, %.1f MiB after"
          % (count, count, silent, ended, start_fds, end_fds, start_rss / 1024.0, end_rss / 1024.0), flush=True)
    check(ended == silent, "handshakes: the server closed %d of %d silent connections" % (ended, silent))
    check(end_fds <= start_fds, "handshakes: the server holds %d descriptors more" % (end_fds - start_fds))
    if not UNDER_ASAN:
        check(grown <= 4.0, "handshakes: the server grew by %.1f MiB" % grown)


def reset(pid, port, count, path, request_file):
    request = get_request(path, port)
    if request_file:
        with open(request_file, "rb") as raw:
            request = raw.read()
    start_fds = descriptors(pid)
    for number in range(count):
        connection = connect(port)
        try:
            connection.sendall(request)
            if number % 2:
                time.sleep(0.002 * (number % 10))
        except OSError:
            pass
        # Closed with a reset rather than an end of stream.
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        connection.close()
    end_fds, _ = settled(pid, start_fds)
    other = connect(port)
    other.sendall(get_request(path, port))
    served = read_answer(other).status
    other.close()
    print("reset: %d requests reset after sending; descriptors %d before, %d after; then answered %r"
          % (count, start_fds, end_fds, served), flush=True)
    check(end_fds <= start_fds, "reset: the server holds %d descriptors more" % (end_fds - start_fds))
    # Any answer of the server's own (a device's server may not take a GET there).
    check(served.startswith("HTTP/1."), "reset: afterwards a GET was answered %r" % served)


def first_write_requests(path, port, request_files):
    """Requests a refused connection must not have served: (what, the bytes of the request)."""
    def post(headers, body):
        return ("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s\r\n" % (path, port, headers)).encode() + body

    requests = [
        ("a GET", get_request(path, port)),
        ("a POST of 1,000 bytes", post("Content-Length: 1000\r\n", b"x" * 1000)),
        ("a POST of 100,000 bytes", post("Content-Length: 100000\r\n", b"x" * 100000)),
        ("a POST framed two ways", post("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", b"0\r\n\r\n")),
        ("a POST in 600 one-byte chunks", post("Transfer-Encoding: chunked\r\n", b"1\r\nx\r\n" * 600 + b"0\r\n\r\n")),
    ]
    for name in request_files:
        with open(name, "rb") as request:
            requests.append((os.path.basename(name), request.read()))
    return requests


def refused_in_first_write(what, port, source, requests):
    """Each request from source on a connection of its own, sent as soon as it is made: each must be
    closed without an answer. The connections are all made at once, so that the server judges them
    right after what came before them, however slow it is to answer."""
    connections = [connect(port, source) for _ in requests]
    statuses = [""] * len(requests)

    def one(number):
        try:
            connections[number].sendall(requests[number][1])
            statuses[number] = read_answer(connections[number]).status
        except OSError:
            pass
        connections[number].close()

    threads = [threading.Thread(target=one, args=(number,)) for number in range(len(requests))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for (name, _), status in zip(requests, statuses):
        check(status == "", "%s, %s: answered %r" % (what, name, status))
    print("%s: %d requests sent in the first write from %s" % (what, len(requests), source), flush=True)


def address(pid, port, path, request_files):
    share = connections_per_address(pid)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    held = []
    for _ in range(share):
        held.append(connect(port, "127.0.0.3"))
    # The server accepts in the order the connections were made: the held ones are counted first.
    refused_in_first_write("address", port, "127.0.0.3", first_write_requests(path, port, request_files))
    other = connect(port, "127.0.0.4")
    other.sendall(get_request(path, port))
    served = read_answer(other).status
    other.close()
    ended = 0
    for connection in held:
        connection.settimeout(TIMEOUT)
        ended += received(connection) == b""
        connection.close()
    print("address: %d held from 127.0.0.3, 127.0.0.4 answered %r, %d held ones ended" % (share, served, ended),
          flush=True)
    check(served and served[9:10] in ("1", "2", "3"), "address: another address was answered %r" % served)
    check(ended == share, "address: %d of %d held connections ended" % (ended, share))
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def websocket_session(port, path, source):
    """A WebSocket upgraded on a connection from source; None when it was not upgraded."""
    connection = connect(port, source)
    key = base64.b64encode(os.urandom(16)).decode()
    connection.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n"
                        "Sec-WebSocket-Protocol: wamp.2.json\r\n\r\n" % (path, port, key)).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        data = received(connection)
        if not data:
            break
        head += data
    if not head.startswith(b"HTTP/1.1 101"):
        connection.close()
        return None
    return connection


def budget(pid, port, ws_port, ws_path, path, request_files):
    share = connections_per_address(pid)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    # Round the four addresses until the server takes no more: the budget is held.
    sessions = []
    full = False
    while not full and len(sessions) < 4 * share:
        session = websocket_session(ws_port, ws_path, "127.0.0.%d" % (5 + len(sessions) % 4))
        full = session is None
        if session:
            sessions.append(session)
    refused_in_first_write("budget", port, "127.0.0.9", first_write_requests(path, port, request_files))
    for session in sessions:
        session.close()
    # The sessions leave the budget once the server has seen them close.
    served = ""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        other = connect(port, "127.0.0.9")
        try:
            other.sendall(get_request(path, port))
            served = read_answer(other).status
        except OSError:
            served = ""
        other.close()
        if served:
            break
        time.sleep(0.2)
    print("budget: %d sessions from 4 addresses (each may hold %d)%s; afterwards 127.0.0.9 answered %r"
          % (len(sessions), share, ", then one more was refused" if full else "", served), flush=True)
    check(len(sessions) >= 4, "budget: %d sessions were upgraded" % len(sessions))
    check(served and served[9:10] in ("1", "2", "3", "4"), "budget: afterwards 127.0.0.9 was answered %r" % served)
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def main():
    try:
        return run_scenario()
    except Exception as error:  # a peer that breaks still tells the test so, at once
        check(False, "the peer broke: %r" % error)
        return verdict()


def run_scenario():
    pid, port, scenario, arguments = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4:]
    if scenario == "keepalive":
        keepalive(pid, port, int(arguments[0]), arguments[1], arguments[2])
    elif scenario == "framing":
        framing(pid, port, arguments[0])
    elif scenario == "pieces":
        pieces(pid, port, arguments[0], int(arguments[1]), *[int(argument) for argument in arguments[2:3]])
    elif scenario == "trickle":
        trickle(pid, port, arguments[0], float(arguments[1]), *[int(argument) for argument in arguments[2:4]])
    elif scenario == "handshakes":
        handshakes(pid, port, int(arguments[0]), int(arguments[1]))
    elif scenario == "reset":
        reset(pid, port, int(arguments[0]), arguments[1], arguments[2] if len(arguments) > 2 else None)
    elif scenario == "address":
        address(pid, port, arguments[0], arguments[1:])
    elif scenario == "budget":
        budget(pid, port, int(arguments[0]), arguments[1], arguments[2], arguments[3:])
    else:
        print("unknown scenario %s" % scenario, flush=True)
        return 2
    return verdict()


sys.exit(main())
