#!/usr/bin/python3
"""Connections that never finish their request line, on plain sockets.

    slow-http-client.py [--from=ADDRESS,...] PORT COUNT [START]

Opens COUNT connections to 127.0.0.1:PORT, from the given loopback addresses in turn (127.0.0.1
when not given: a server lets one address hold only a share of its connections), and sends on each
START (the start of a request line when not given; may be empty) and no more. Prints "OPEN <n>"
once they are open (n may be smaller when connecting fails), then "CLOSED <k>" each time the server
closes k of them in all, and "ALL CLOSED" when none is left. Gives up after 60 s.
"""

import resource
import select
import socket
import sys
import time

arguments = [argument for argument in sys.argv[1:] if not argument.startswith("--from=")]
sources = [argument[len("--from="):].split(",") for argument in sys.argv[1:] if argument.startswith("--from=")]
sources = sources[-1] if sources else ["127.0.0.1"]
port, count = int(arguments[0]), int(arguments[1])
start = (arguments[2] if len(arguments) > 2 else "GET /a HTT").encode()
# The test may have lowered the descriptor limit it hands on; this peer needs its own.
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

connections = []
for number in range(count):
    try:
        # Generous: on a busy machine the server may take a while to accept from a full backlog.
        connection = socket.create_connection(("127.0.0.1", port), timeout=60.0,
                                              source_address=(sources[number % len(sources)], 0))
        if start:
            connection.sendall(start)
        connections.append(connection)
    except OSError:
        break
    # The server's accept queue is short: a connect that finds it full waits a second for its
    # retry, and the first connections would reach their time limit before the last are open.
    time.sleep(0.005)
print("OPEN %d" % len(connections), flush=True)

closed = 0
deadline = time.monotonic() + 60.0
while connections and time.monotonic() < deadline:
    readable, _, _ = select.select(connections, [], [], 0.5)
    for connection in readable:
        try:
            data = connection.recv(4096)
        except OSError:
            data = b""
        if not data:
            connections.remove(connection)
            connection.close()
            closed += 1
            print("CLOSED %d" % closed, flush=True)
if not connections:
    print("ALL CLOSED", flush=True)
