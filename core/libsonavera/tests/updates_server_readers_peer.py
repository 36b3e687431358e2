#!/usr/bin/python3
"""Clients of sonavera-updates-server that never read, on plain sockets from several loopback
addresses, beside clients that do.

    updates_server_readers_peer.py PORT LARGE_PATH SMALL_PATH SMALL_SIZE

1. Four clients from 127.0.0.11 GET LARGE_PATH with a tiny receive buffer, take the status line
   and never read again.
2. A fifth GET from 127.0.0.11 is answered 503; a GET of SMALL_PATH from 127.0.0.2 gets all of its
   SMALL_SIZE bytes.
3. Twelve more such clients, four each from 127.0.0.12 to 127.0.0.14: every reader of the server
   is held, and a GET from 127.0.0.15 is answered 503.
4. A GET of SMALL_PATH from 127.0.0.15, tried once a second for up to 120 s, is served whole: the
   responses nobody reads were closed and their readers freed. The sixteen still never read.

Prints what it saw and "all checks passed", exit status 0, when every check held.
"""

import http.client
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.environ["SONAVERA_TESTING_DIR"], "support"))
from peer_checks import check, verdict  # noqa: E402

TIMEOUT = 20.0


def connect(address, port, receive_buffer=None):
    connection = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    connection.bind((address, 0))
    connection.settimeout(TIMEOUT)
    connection.connect(("127.0.0.1", port))
    return connection


def status_line(connection):
    line = b""
    while not line.endswith(b"\r\n"):
        byte = connection.recv(1)
        if not byte:
            break
        line += byte
    return line.decode(errors="replace").strip()


def non_reader(address, port, path):
    """A GET whose client takes the status line and then nothing more."""
    connection = connect(address, port, receive_buffer=4096)
    connection.sendall(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path.encode())
    return connection, status_line(connection)


def status_of(address, port, path):
    """The status a GET gets; the body is not read."""
    connection = connect(address, port)
    connection.sendall(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % path.encode())
    line = status_line(connection)
    connection.close()
    return line


def fetch(address, port, path):
    """Status and body of a GET read whole."""
    client = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT, source_address=(address, 0))
    try:
        client.request("GET", path, headers={"Connection": "close"})
        response = client.getresponse()
        return response.status, response.read()
    except (OSError, http.client.HTTPException) as error:
        return str(error), b""
    finally:
        client.close()


def main():
    port, large, small, small_size = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
    held = []

    for _ in range(4):
        connection, line = non_reader("127.0.0.11", port, large)
        held.append(connection)
        check(line == "HTTP/1.1 200 OK", "a client that never reads: %s" % line)
    line = status_of("127.0.0.11", port, large)
    print("a fifth GET from 127.0.0.11:", line, flush=True)
    check(line.startswith("HTTP/1.1 503"), "a fifth GET from one address: %s" % line)
    status, body = fetch("127.0.0.2", port, small)
    print("a GET from 127.0.0.2: %s, %d bytes" % (status, len(body)), flush=True)
    check(status == 200 and len(body) == small_size, "another address is not served: %s" % status)

    for address in ("127.0.0.12", "127.0.0.13", "127.0.0.14"):
        for _ in range(4):
            connection, line = non_reader(address, port, large)
            held.append(connection)
            check(line == "HTTP/1.1 200 OK", "a client from %s that never reads: %s" % (address, line))
    line = status_of("127.0.0.15", port, small)
    print("with sixteen readers held, a GET from 127.0.0.15:", line, flush=True)
    check(line.startswith("HTTP/1.1 503"), "sixteen held readers leave one free: %s" % line)

    start = time.monotonic()
    served = False
    while not served and time.monotonic() - start < 120.0:
        status, body = fetch("127.0.0.15", port, small)
        served = status == 200 and len(body) == small_size
        if not served:
            time.sleep(1.0)
    print("127.0.0.15 %s after %.0f s" % ("served" if served else "not served", time.monotonic() - start),
          flush=True)
    check(served, "the readers of clients that never read are never freed")

    for connection in held:
        connection.close()
    return verdict()


sys.exit(main())
