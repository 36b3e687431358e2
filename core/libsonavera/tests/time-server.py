#!/usr/bin/python3
"""A stand-in household time server for the time-client tests.

Each --server ADDRESS[:DELAY_MS] is one server on its own UDP socket (port chosen by the system):
it answers every ping and probe after DELAY_MS milliseconds by echoing the request's first five
words, and once a client has pinged it, sends that client a numbered timecode packet every
--interval milliseconds, stamped with a server clock that runs --drift ppm fast.

Packets are six unsigned 32-bit big-endian words: type, session, sequence, seconds,
microseconds, interval (ms).

Prints "ready PORT..." (one port per server, in order) once listening, then "ping SESSION SEQ"
and "probe SESSION" for every request. Commands on standard input:
  short     sends every known client a 10-byte datagram (a timecode packet's type and session
            and two more bytes)
  silent    answers nothing and sends no timecode from now on (requests are still printed)
  speak     answers again
  quit
"""
import argparse
import heapq
import os
import selectors
import socket
import struct
import sys
import time

PING = 0x23421111
PROBE = 0x23422222
TIMECODE = 0x23420000
PACKET = struct.Struct("!6I")


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Server:
    def __init__(self, address, delay):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 0))
        self.sock.setblocking(False)
        self.delay = delay
        self.clients = {}  # address -> session


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", action="append", default=[], help="ADDRESS[:DELAY_MS]")
    parser.add_argument("--interval", type=int, default=20, help="timecode interval in ms, 0 for none")
    parser.add_argument("--drift", type=float, default=0.0, help="server clock drift in ppm")
    parser.add_argument("--silent", action="store_true", help="start without answering")
    args = parser.parse_args()

    servers = []
    for entry in args.server or ["127.0.0.1"]:
        address, _, delay = entry.partition(":")
        servers.append(Server(address, float(delay or 0) / 1000))
    start = time.monotonic()

    def server_time():
        elapsed = (time.monotonic() - start) * (1 + args.drift / 1e6)
        micros = int(elapsed * 1e6) + 1000 * 1000000
        return micros // 1000000, micros % 1000000

    selector = selectors.DefaultSelector()
    for server in servers:
        selector.register(server.sock, selectors.EVENT_READ, server)
    selector.register(sys.stdin, selectors.EVENT_READ, None)
    say("ready " + " ".join(str(s.sock.getsockname()[1]) for s in servers))

    silent = args.silent
    replies = []  # (due, order, server, data, address)
    order = 0
    sequence = 0
    next_timecode = time.monotonic() + args.interval / 1000 if args.interval else None

    while True:
        now = time.monotonic()
        deadlines = [d for d in (replies[0][0] if replies else None, next_timecode) if d is not None]
        timeout = max(0.0, min(deadlines) - now) if deadlines else None
        for key, _ in selector.select(timeout):
            if key.data is None:
                line = sys.stdin.readline()
                command = line.strip()
                if not line or command == "quit":
                    return
                if command == "silent":
                    silent = True
                elif command == "speak":
                    silent = False
                elif command == "short":
                    for server in servers:
                        for address, session in server.clients.items():
                            server.sock.sendto(struct.pack("!II", TIMECODE, session) + b"\x00\x01", address)
                say("done " + command)
                continue
            server = key.data
            while True:
                try:
                    data, address = server.sock.recvfrom(64)
                except BlockingIOError:
                    break
                if len(data) < PACKET.size:
                    continue
                words = PACKET.unpack(data[:PACKET.size])
                if words[0] == PING:
                    server.clients[address] = words[1]
                    say("ping %d %d" % (words[1], words[2]))
                elif words[0] == PROBE:
                    say("probe %d" % words[1])
                else:
                    continue
                if silent:
                    continue
                reply = PACKET.pack(*words[:5], 0)
                order += 1
                heapq.heappush(replies, (time.monotonic() + server.delay, order, server, reply, address))
        now = time.monotonic()
        while replies and replies[0][0] <= now:
            _, _, server, reply, address = heapq.heappop(replies)
            server.sock.sendto(reply, address)
        if next_timecode is not None and next_timecode <= now:
            next_timecode += args.interval / 1000
            if not silent:
                sequence += 1
                seconds, micros = server_time()
                for server in servers:
                    for address, session in server.clients.items():
                        server.sock.sendto(
                            PACKET.pack(TIMECODE, session, sequence, seconds, micros, args.interval), address)


if __name__ == "__main__":
    try:
        main()
    except (KeyboardInterrupt, BrokenPipeError):
        pass
    os._exit(0)
