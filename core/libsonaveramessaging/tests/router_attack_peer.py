#!/usr/bin/python3
"""Peers that misbehave towards the WAMP router, on plain sockets, beside a well-behaved witness
that must be served meanwhile and afterwards.

    router_attack_peer.py PORT ROUTER_PID SCENARIO

Scenarios:
  never-reads  a subscriber that never reads while a publisher sends 64 KiB events: the router
               closes it and stays small
  trickle      a subscriber that reads 16 KiB a second and answers pings: the same
  unfinished   more connections than the router has descriptors for, from eight other loopback
               addresses, none of which ends its request line (the router runs under a lowered
               RLIMIT_NOFILE): the witness, from 127.0.0.1, is served
               meanwhile, the router closes them all, and later clients are served
  caps         one session registers and subscribes past the per-session caps: refused with
               wamp.error.invalid_argument, and the router stays small
  sessions     from 127.0.0.5, as many sessions as the whole connection budget holds, and two
               more (from the router's descriptor limit): only a quarter are let in, the others are
               closed before their upgrade, the witness (from 127.0.0.1) is served meanwhile, and
               every held session still registers a procedure

Exits 0 when every check held; prints what failed otherwise.
"""

import base64
import json
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.environ["SONAVERA_TESTING_DIR"], "support"))
from peer_checks import check, connections_per_address, verdict, vm_rss_kib  # noqa: E402

TIMEOUT = 20.0
EVENT_SIZE = 64 * 1024
# 2 MiB: twice what the router lets wait for a peer, with room for what the kernel holds.
BURST_EVENTS = 32


class RssWatch:
    """The router's largest resident size seen, against the size at the start."""

    def __init__(self, pid):
        self.pid = pid
        self.start = vm_rss_kib(pid)
        self.peak = self.start

    def sample(self):
        self.peak = max(self.peak, vm_rss_kib(self.pid))

    def check_growth(self, bound_mib, what):
        self.sample()
        grown = (self.peak - self.start) / 1024.0
        print("%s: router VmRSS %.1f MiB at the start, %.1f MiB at most (bound: %d MiB more)"
              % (what, self.start / 1024.0, self.peak / 1024.0, bound_mib), flush=True)
        check(grown < bound_mib, "%s: the router grew by %.1f MiB" % (what, grown))


class Closed(Exception):
    pass


class WebSocket:
    """A client end of a WebSocket with the subprotocol wamp.2.json."""

    def __init__(self, port, receive_buffer=None, source="127.0.0.1"):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(TIMEOUT)
        self.sock.bind((source, 0))
        self.sock.connect(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n"
                           "Sec-WebSocket-Protocol: wamp.2.json\r\n\r\n" % (port, key)).encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise Closed("upgrade refused: %r" % head[:40])
        self.next_request = 0

    def _fill(self, size=65536):
        data = self.sock.recv(size)
        if not data:
            raise Closed("end of stream")
        self.buffer += data

    def send_frame(self, opcode, payload):
        mask = os.urandom(4)
        size = len(payload)
        if size < 126:
            header = struct.pack("!BB", 0x80 | opcode, 0x80 | size)
        elif size < 65536:
            header = struct.pack("!BBH", 0x80 | opcode, 0xFE, size)
        else:
            header = struct.pack("!BBQ", 0x80 | opcode, 0xFF, size)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload)) if size < 4096 else _mask(payload, mask)
        self.sock.sendall(header + mask + masked)

    def send(self, message):
        self.send_frame(0x1, json.dumps(message).encode())

    def read_frame(self):
        """The next frame as (opcode, payload); pings are answered on the way."""
        while True:
            while len(self.buffer) < 2:
                self._fill()
            size = self.buffer[1] & 0x7F
            offset = 2
            if size == 126:
                while len(self.buffer) < 4:
                    self._fill()
                size = struct.unpack("!H", self.buffer[2:4])[0]
                offset = 4
            elif size == 127:
                while len(self.buffer) < 10:
                    self._fill()
                size = struct.unpack("!Q", self.buffer[2:10])[0]
                offset = 10
            while len(self.buffer) < offset + size:
                self._fill()
            opcode = self.buffer[0] & 0x0F
            payload = self.buffer[offset:offset + size]
            self.buffer = self.buffer[offset + size:]
            if opcode == 0x9:
                self.send_frame(0xA, payload)
                continue
            return opcode, payload

    def receive(self):
        """The next WAMP message; Closed when the router closes the WebSocket."""
        opcode, payload = self.read_frame()
        if opcode == 0x8:
            code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
            raise Closed("close frame %s" % code)
        return json.loads(payload)

    def request(self, message):
        self.next_request += 1
        message[1] = self.next_request
        self.send(message)
        while True:
            answer = self.receive()
            if answer[0] in (8,) and answer[2] == self.next_request:
                return answer
            if answer[0] in (17, 33, 50, 65) and answer[1] == self.next_request:
                return answer

    def hello(self):
        self.send([1, "sonavera", {"roles": {"caller": {}, "callee": {}, "publisher": {}, "subscriber": {}}}])
        welcome = self.receive()
        if welcome[0] != 2:
            raise Closed("not welcomed: %r" % welcome)
        return self

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def _mask(payload, mask):
    repeated = (mask * (len(payload) // 4 + 1))[:len(payload)]
    return (int.from_bytes(payload, "big") ^ int.from_bytes(repeated, "big")).to_bytes(len(payload), "big")


def session(port, receive_buffer=None, source="127.0.0.1"):
    return WebSocket(port, receive_buffer, source).hello()


def witness(port, what):
    """A callee and a caller through the router; True when the call was answered."""
    try:
        callee = session(port)
        caller = session(port)
        procedure = "com.example.witness.echo%d" % int(time.monotonic() * 1e6)
        registered = callee.request([64, 0, {}, procedure])
        check(registered[0] == 65, "%s: witness registration answered with %r" % (what, registered[:3]))
        caller.next_request += 1
        caller.send([48, caller.next_request, {}, procedure, ["ping"]])
        invocation = callee.receive()
        callee.send([70, invocation[1], {}, invocation[4] if len(invocation) > 4 else []])
        result = caller.receive()
        ok = result[0] == 50 and result[3] == ["ping"]
        callee.close()
        caller.close()
    except (OSError, Closed, ValueError, IndexError) as error:
        ok = False
        print("%s: witness failed: %s" % (what, error), flush=True)
    check(ok, "%s: the witness was served" % what)
    return ok


def wait_for_end(ws, seconds, reader):
    """Reads with reader() until the router ends the connection; True when it did in time."""
    deadline = time.monotonic() + seconds
    ws.sock.settimeout(1.0)
    while time.monotonic() < deadline:
        try:
            reader()
        except (Closed, ConnectionError):
            return True
        except socket.timeout:
            continue
    return False


def flood_subscriber(port, pid, what, subscriber, on_tick):
    """Sends the subscriber a burst of 64 KiB events on a topic of its own, then publishes 64 KiB
    events, acknowledged, to it and a reader until 40 MiB went out; on_tick runs between
    publications."""
    rss = RssWatch(pid)
    topic = "com.example.load.topic"
    subscribed = subscriber.request([32, 0, {}, topic])
    check(subscribed[0] == 33, "%s: subscribed" % what)
    alone = topic + ".alone"
    check(subscriber.request([32, 0, {}, alone])[0] == 33, "%s: subscribed alone" % what)
    publisher = session(port)
    # The router also drops a peer that misses its pings for a while; on a busy machine the
    # acknowledged events below could come too slowly to reach the bound before that. The burst,
    # unacknowledged and read by no one else, is more than the bound at once.
    for number in range(BURST_EVENTS):
        publisher.next_request += 1
        publisher.send([16, publisher.next_request, {}, alone, [number, "x" * EVENT_SIZE]])
    # A second subscriber that reads everything: it must keep up.
    reader = session(port)
    check(reader.request([32, 0, {}, topic])[0] == 33, "%s: reader subscribed" % what)
    body = "x" * EVENT_SIZE
    received = 0
    for number in range(640):
        answer = publisher.request([16, 0, {"acknowledge": True}, topic, [number, body]])
        check(answer[0] == 17, "%s: publication %d acknowledged" % (what, number))
        while True:
            event = reader.receive()
            if event[0] == 36:
                received += 1
                break
        on_tick()
        rss.sample()
        if number == 320:
            witness(port, what + ", meanwhile")
    check(received == 640, "%s: the reading subscriber got %d of 640 events" % (what, received))
    rss.check_growth(16, what)
    publisher.close()
    reader.close()


def never_reads(port, pid):
    what = "subscriber that never reads"
    # A small receive buffer, so that the kernel holds little of what the router sends.
    subscriber = session(port, receive_buffer=16384)
    flood_subscriber(port, pid, what, subscriber, lambda: None)
    ended = wait_for_end(subscriber, TIMEOUT, subscriber.read_frame)
    check(ended, "%s: the router closed its connection" % what)
    subscriber.close()
    witness(port, what + ", afterwards")


def take_frames(ws):
    """The complete frames in what was read so far, taken out of the buffer."""
    frames = []
    while len(ws.buffer) >= 2:
        size = ws.buffer[1] & 0x7F
        offset = 2
        if size == 126 and len(ws.buffer) >= 4:
            size, offset = struct.unpack("!H", ws.buffer[2:4])[0], 4
        elif size == 127 and len(ws.buffer) >= 10:
            size, offset = struct.unpack("!Q", ws.buffer[2:10])[0], 10
        elif size >= 126 or len(ws.buffer) < offset + size:
            break
        if len(ws.buffer) < offset + size:
            break
        frames.append((ws.buffer[0] & 0x0F, ws.buffer[offset:offset + size]))
        ws.buffer = ws.buffer[offset + size:]
    return frames


def trickle(port, pid):
    what = "subscriber that trickles"
    subscriber = session(port, receive_buffer=16384)
    state = {"last": time.monotonic(), "ended": False}

    def sip():
        # 16 KiB a second; pings are answered as they come through.
        now = time.monotonic()
        if state["ended"] or now - state["last"] < 1.0:
            return
        state["last"] = now
        subscriber.sock.settimeout(0.0)
        try:
            data = subscriber.sock.recv(16384)
            if not data:
                state["ended"] = True
            subscriber.buffer += data
        except BlockingIOError:
            pass
        except OSError:
            state["ended"] = True
        finally:
            subscriber.sock.settimeout(TIMEOUT)
        for opcode, payload in take_frames(subscriber):
            if opcode == 0x9 and not state["ended"]:
                subscriber.send_frame(0xA, payload)

    flood_subscriber(port, pid, what, subscriber, sip)
    ended = state["ended"] or wait_for_end(subscriber, TIMEOUT, subscriber.read_frame)
    check(ended, "%s: the router closed its connection" % what)
    subscriber.close()
    witness(port, what + ", afterwards")


def unfinished(port, pid, count):
    what = "unfinished requests"
    rss = RssWatch(pid)
    attackers = []
    for number in range(count):
        try:
            # From eight other devices: one address may hold only a quarter of the connections.
            attacker = socket.create_connection(("127.0.0.1", port), timeout=5.0,
                                                source_address=("127.0.0.%d" % (2 + number % 8), 0))
            # The request line never ends.
            attacker.sendall(b"GET / HTT")
            attackers.append(attacker)
        except OSError as error:
            print("%s: connection %d: %s" % (what, len(attackers), error), flush=True)
            break
    print("%s: %d connections opened" % (what, len(attackers)), flush=True)
    witness(port, what + ", meanwhile")
    rss.sample()
    # The router closes every one: the oldest for newcomers, the rest when their time is up.
    deadline = time.monotonic() + TIMEOUT
    open_ones = list(attackers)
    while open_ones and time.monotonic() < deadline:
        still = []
        for attacker in open_ones:
            attacker.settimeout(0.05)
            try:
                if attacker.recv(4096) == b"":
                    attacker.close()
                    continue
            except socket.timeout:
                pass
            except OSError:
                attacker.close()
                continue
            still.append(attacker)
        open_ones = still
    check(not open_ones, "%s: %d of %d connections still open" % (what, len(open_ones), len(attackers)))
    for attacker in open_ones:
        attacker.close()
    served = sum(1 for number in range(10) if witness(port, "%s, later client %d" % (what, number)))
    check(served == 10, "%s: %d of 10 later clients served" % (what, served))
    rss.check_growth(32, what)


def caps(port, pid):
    what = "per-session caps"
    rss = RssWatch(pid)
    hoarder = session(port)
    refused = {}
    for kind, code, answer, prefix in (("registrations", 64, 65, "com.example.cap.procedure"),
                                       ("subscriptions", 32, 33, "com.example.cap.topic")):
        accepted = 0
        errors = []
        for number in range(1200):
            reply = hoarder.request([code, 0, {}, "%s%d" % (prefix, number)])
            if reply[0] == answer:
                accepted += 1
            else:
                errors.append(reply[4] if reply[0] == 8 else repr(reply[:2]))
            if number == 1100:
                witness(port, "%s, meanwhile" % what)
        check(accepted == 1000, "%s: %d %s accepted, expected 1000" % (what, accepted, kind))
        check(set(errors) == {"wamp.error.invalid_argument"}, "%s: %s refused with %s" % (what, kind, set(errors)))
        refused[kind] = len(errors)
    # The session still works: a subscription it holds still gets events.
    publisher = session(port)
    publisher.send([16, 1, {}, "com.example.cap.topic7", ["still here"]])
    event = hoarder.receive()
    check(event[0] == 36 and event[4] == ["still here"], "%s: the capped session still gets events" % what)
    publisher.close()
    hoarder.close()
    witness(port, what + ", afterwards")
    rss.check_growth(16, what)


def sessions(port, pid):
    what = "sessions from one address"
    share = connections_per_address(pid)
    held = []
    closed = 0
    for _ in range(4 * share + 2):
        try:
            held.append(session(port, source="127.0.0.5"))
        except (OSError, Closed):
            closed += 1
    print("%s: %d held, %d closed before their upgrade (one address may hold %d)"
          % (what, len(held), closed, share), flush=True)
    check(len(held) == share, "%s: %d sessions held, expected %d" % (what, len(held), share))
    witness(port, what + ", meanwhile")
    working = 0
    for number, held_session in enumerate(held):
        try:
            reply = held_session.request([64, 0, {}, "com.example.held.procedure%d" % number])
            working += reply[0] == 65
        except (OSError, Closed, ValueError, IndexError):
            pass
        held_session.close()
    check(working == len(held), "%s: %d of %d held sessions still work" % (what, working, len(held)))
    witness(port, what + ", afterwards")


def main():
    port, pid, scenario = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    if scenario == "never-reads":
        never_reads(port, pid)
    elif scenario == "trickle":
        trickle(port, pid)
    elif scenario == "unfinished":
        unfinished(port, pid, int(sys.argv[4]) if len(sys.argv) > 4 else 100)
    elif scenario == "caps":
        caps(port, pid)
    elif scenario == "sessions":
        sessions(port, pid)
    else:
        print("unknown scenario", scenario)
        return 2
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
