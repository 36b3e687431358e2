#!/usr/bin/python3
"""An independent WAMP peer (autobahn) for the router tests.

    wamp_peer.py URL SCENARIO

Scenarios:
  interop     two autobahn sessions register, call, subscribe and publish through the router;
              they call procedures offered inside the router process and receive an event the
              router publishes; errors must arrive as URIs autobahn accepts.
  replace     a raw client takes over an autobahn session's procedure with REGISTER
              {"invoke": "replace"}; the old callee's departure leaves the procedure with it.
  malformed   a table of malformed frames, each on a connection of its own, answered by ABORT or
              ERROR; a normal session works afterwards.
  settings    device settings of the device "uuid:AB-CD" offered by the test process: reads and
              writes "volume", is refused by "broken" (its setter throws) and by the read-only
              "model", and hears "volume" announced after calling com.example.settings.announce.

Exits 0 when every check held; prints what failed otherwise.
"""

import asyncio
import json
import os
import sys

import txaio

txaio.use_asyncio()

from autobahn.asyncio.wamp import ApplicationRunner, ApplicationSession  # noqa: E402
from autobahn.asyncio.websocket import WebSocketClientFactory, WebSocketClientProtocol  # noqa: E402
from autobahn.wamp.exception import ApplicationError  # noqa: E402
from autobahn.wamp.types import PublishOptions, SubscribeOptions  # noqa: E402

sys.path.insert(0, os.path.join(os.environ["SONAVERA_TESTING_DIR"], "support"))
from peer_checks import check, verdict  # noqa: E402

REALM = "sonavera"
TIMEOUT = 10.0


def host_port(url):
    rest = url.split("://", 1)[1].rstrip("/")
    host, port = rest.rsplit(":", 1)
    return host, int(port)


async def open_session(url, make=ApplicationSession):
    """An autobahn session joined to the realm, and a future resolved when it leaves."""
    joined = asyncio.get_event_loop().create_future()
    left = asyncio.get_event_loop().create_future()

    class Session(make):
        def onJoin(self, details):
            if not joined.done():
                joined.set_result(self)

        def onLeave(self, details):
            if not left.done():
                left.set_result(details)
            super().onLeave(details)

        def onDisconnect(self):
            if not left.done():
                left.set_result(None)
            if not joined.done():
                joined.set_exception(RuntimeError("disconnected before joining"))

    runner = ApplicationRunner(url, REALM)
    await runner.run(Session, start_loop=False)
    session = await asyncio.wait_for(joined, TIMEOUT)
    return session, left


async def expect_error(coro, uri, what):
    try:
        await asyncio.wait_for(coro, TIMEOUT)
        check(False, what + ": no error")
    except ApplicationError as error:
        check(error.error == uri, "%s: error %s, expected %s" % (what, error.error, uri))


async def interop(url):
    a, a_left = await open_session(url)
    b, b_left = await open_session(url)

    # A offers a procedure, B calls it.
    await a.register(lambda x, y: x + y, "com.example.add")
    check(await b.call("com.example.add", 2, 3) == 5, "call through the router")
    await a.register(lambda: [1, {"k": "v"}], "com.example.structure")
    check(await b.call("com.example.structure") == [1, {"k": "v"}], "structured result")

    # A callee error keeps its URI; a procedure nobody offers is reported as such.
    def refuse():
        raise ApplicationError("com.example.refused", "no")
    await a.register(refuse, "com.example.refuse")
    await expect_error(b.call("com.example.refuse"), "com.example.refused", "callee error")
    await expect_error(b.call("com.example.nobody"), "wamp.error.no_such_procedure", "unknown procedure")

    # B and A subscribe; A publishes: both receive it, the publisher too.
    received_a = asyncio.get_event_loop().create_future()
    received_b = asyncio.get_event_loop().create_future()
    await a.subscribe(lambda value: received_a.done() or received_a.set_result(value), "com.example.topic")
    await b.subscribe(lambda value: received_b.done() or received_b.set_result(value), "com.example.topic")
    published = await a.publish("com.example.topic", {"n": 1}, options=PublishOptions(acknowledge=True))
    check(published is not None and published.id > 0, "acknowledged publication")
    check(await asyncio.wait_for(received_b, TIMEOUT) == {"n": 1}, "event to the subscriber")
    check(await asyncio.wait_for(received_a, TIMEOUT) == {"n": 1}, "event to the publisher itself")

    # Procedures offered inside the router process, and an event it publishes.
    check(await b.call("com.example.router.echo", {"x": [1, 2]}) == {"x": [1, 2]}, "router-internal procedure")
    router_event = asyncio.get_event_loop().create_future()
    await b.subscribe(lambda value: router_event.done() or router_event.set_result(value),
                      "com.example.router.topic")
    await b.call("com.example.router.announce", "hello")
    check(await asyncio.wait_for(router_event, TIMEOUT) == "hello", "event published by the router")
    await expect_error(b.call("com.example.router.unsupported"), "com.sonavera.error.errno.95",
                       "router-internal errno without a WAMP error")
    await expect_error(b.call("com.example.router.throws"), "wamp.error.invalid_argument",
                       "router-internal procedure that throws")
    await expect_error(b.call("com.example.router.dropped"), "wamp.error.no_such_procedure",
                       "router-internal procedure whose handler was dropped")
    await expect_error(b.call("com.example.router.missing"), "wamp.error.no_such_procedure",
                       "router-internal procedure that reports ENOTCONN")

    # After all those errors both sessions are still open.
    check(await b.call("com.example.add", 20, 22) == 42, "session open after errors")
    check(not a_left.done() and not b_left.done(), "no session was closed by the router")

    # A pattern subscription is refused (exact matching only), without ending the session.
    try:
        await asyncio.wait_for(b.subscribe(lambda: None, "com.example", options=SubscribeOptions(match="prefix")),
                               TIMEOUT)
        check(False, "prefix subscription accepted")
    except ApplicationError as error:
        check(error.error == "wamp.error.invalid_argument", "prefix subscription: " + error.error)

    a.leave()
    b.leave()
    await asyncio.wait_for(a_left, TIMEOUT)
    await asyncio.wait_for(b_left, TIMEOUT)


class RawClient(WebSocketClientProtocol):
    """A WebSocket client that sends and receives WAMP messages as raw JSON texts."""

    def __init__(self):
        super().__init__()
        self.messages = asyncio.Queue()
        self.opened = asyncio.get_event_loop().create_future()
        self.closed = asyncio.get_event_loop().create_future()

    def onOpen(self):
        self.opened.set_result(True)

    def onMessage(self, payload, isBinary):
        self.messages.put_nowait(json.loads(payload.decode("utf8")) if not isBinary else payload)

    def onClose(self, wasClean, code, reason):
        if not self.closed.done():
            self.closed.set_result(code)
        if not self.opened.done():
            self.opened.set_exception(RuntimeError("closed before open"))

    def send_text(self, text):
        self.sendMessage(text.encode("utf8"), isBinary=False)

    async def receive(self):
        return await asyncio.wait_for(self.messages.get(), TIMEOUT)


async def open_raw(url):
    host, port = host_port(url)
    factory = WebSocketClientFactory(url, protocols=["wamp.2.json"])
    factory.protocol = RawClient
    _, protocol = await asyncio.get_event_loop().create_connection(factory, host, port)
    await asyncio.wait_for(protocol.opened, TIMEOUT)
    return protocol


async def raw_hello(raw):
    raw.send_text(json.dumps([1, REALM, {"roles": {"caller": {}, "callee": {}}}]))
    welcome = await raw.receive()
    check(welcome[0] == 2, "raw session welcomed: %r" % (welcome,))
    return welcome


async def replace(url):
    old, old_left = await open_session(url)
    caller, _ = await open_session(url)
    await old.register(lambda: "old", "com.example.service")
    check(await caller.call("com.example.service") == "old", "first callee answers")

    # autobahn refuses invoke "replace" in its options, so the new callee speaks raw WAMP.
    raw = await open_raw(url)
    await raw_hello(raw)
    raw.send_text(json.dumps([64, 1, {"invoke": "replace"}, "com.example.service"]))
    registered = await raw.receive()
    check(registered[0] == 65 and registered[1] == 1, "REGISTER replace accepted: %r" % (registered,))

    async def serve(count):
        for _ in range(count):
            invocation = await raw.receive()
            check(invocation[0] == 68, "INVOCATION for the new callee: %r" % (invocation,))
            raw.send_text(json.dumps([70, invocation[1], {}, ["new"]]))

    server = asyncio.ensure_future(serve(2))
    check(await caller.call("com.example.service") == "new", "the new callee answers")
    # The old callee leaves: the procedure stays with the new one.
    old.leave()
    await asyncio.wait_for(old_left, TIMEOUT)
    check(await caller.call("com.example.service") == "new", "still the new callee after the old one left")
    await asyncio.wait_for(server, TIMEOUT)

    # Without "replace" the procedure is refused as taken.
    other, _ = await open_session(url)
    try:
        await asyncio.wait_for(other.register(lambda: "other", "com.example.service"), TIMEOUT)
        check(False, "second REGISTER without replace accepted")
    except ApplicationError as error:
        check(error.error == "wamp.error.procedure_already_exists", "second REGISTER: " + error.error)
    raw.sendClose()
    other.leave()
    caller.leave()


# (name, says HELLO first, frame, binary, expected first answer, whether the session stays open)
HELLO = json.dumps([1, REALM, {}])
MALFORMED = [
    ("not JSON", False, "hello", False, (3, "wamp.error.protocol_violation"), False),
    ("not an array", False, '{"a": 1}', False, (3, "wamp.error.protocol_violation"), False),
    ("empty array", False, "[]", False, (3, "wamp.error.protocol_violation"), False),
    ("unknown message type", False, "[999]", False, (3, "wamp.error.protocol_violation"), False),
    ("type not a number", False, '["1", "sonavera", {}]', False, (3, "wamp.error.protocol_violation"), False),
    ("HELLO without details", False, '[1, "sonavera"]', False, (3, "wamp.error.protocol_violation"), False),
    ("HELLO realm not a string", False, "[1, 5, {}]", False, (3, "wamp.error.protocol_violation"), False),
    ("HELLO for another realm", False, '[1, "elsewhere", {}]', False, (3, "wamp.error.no_such_realm"), False),
    ("CALL before HELLO", False, '[48, 1, {}, "com.example.x"]', False, (3, "wamp.error.protocol_violation"), False),
    ("binary frame", False, b"\x01\x02", True, (3, "wamp.error.protocol_violation"), False),
    ("second HELLO", True, HELLO, False, (3, "wamp.error.protocol_violation"), False),
    ("WELCOME from a client", True, "[2, 1, {}]", False, (3, "wamp.error.protocol_violation"), False),
    ("CALL id a string", True, '[48, "1", {}, "com.example.x"]', False, (3, "wamp.error.protocol_violation"), False),
    ("CALL id negative", True, '[48, -1, {}, "com.example.x"]', False, (3, "wamp.error.protocol_violation"), False),
    ("CALL id above 2^53", True, '[48, 9007199254740993, {}, "com.example.x"]', False,
     (3, "wamp.error.protocol_violation"), False),
    ("CALL options a list", True, '[48, 1, [], "com.example.x"]', False, (3, "wamp.error.protocol_violation"), False),
    ("CALL arguments an object", True, '[48, 1, {}, "com.example.x", {}]', False,
     (3, "wamp.error.protocol_violation"), False),
    ("CALL keyword arguments a list", True, '[48, 1, {}, "com.example.x", [], []]', False,
     (3, "wamp.error.protocol_violation"), False),
    ("CALL with too many elements", True, '[48, 1, {}, "com.example.x", [], {}, 1]', False,
     (3, "wamp.error.protocol_violation"), False),
    ("ERROR answering a CALL", True, '[8, 48, 1, {}, "com.example.error"]', False,
     (3, "wamp.error.protocol_violation"), False),
    ("nested too deeply", True, "[48, 1, {}, \"com.example.x\", " + "[" * 200 + "]" * 200 + "]", False,
     (3, "wamp.error.protocol_violation"), False),
    ("CALL with an invalid URI", True, '[48, 7, {}, "com..example"]', False, (8, "wamp.error.invalid_uri"), True),
    ("CALL of an unknown procedure", True, '[48, 7, {}, "com.example.nobody"]', False,
     (8, "wamp.error.no_such_procedure"), True),
    ("SUBSCRIBE with an invalid URI", True, '[32, 7, {}, "com.example#"]', False, (8, "wamp.error.invalid_uri"), True),
    ("UNSUBSCRIBE of an unknown id", True, "[34, 7, 12345]", False, (8, "wamp.error.no_such_subscription"), True),
    ("UNREGISTER of an unknown id", True, "[66, 7, 12345]", False, (8, "wamp.error.no_such_registration"), True),
]


async def malformed(url):
    for name, hello, frame, binary, expected, stays_open in MALFORMED:
        raw = await open_raw(url)
        if hello:
            await raw_hello(raw)
        if binary:
            raw.sendMessage(frame, isBinary=True)
        else:
            raw.send_text(frame)
        try:
            answer = await raw.receive()
        except asyncio.TimeoutError:
            check(False, name + ": no answer")
            continue
        code, uri = expected
        got_uri = answer[2] if code == 3 else answer[4] if len(answer) > 4 else None
        check(answer[0] == code and got_uri == uri, "%s: answer %r" % (name, answer))
        if code == 8:
            check(answer[2] == 7, "%s: the ERROR names the request" % name)
        if stays_open:
            raw.send_text(json.dumps([48, 8, {}, "com.example.nobody"]))
            again = await raw.receive()
            check(again[0] == 8 and again[2] == 8, "%s: session still open: %r" % (name, again))
            raw.sendClose()
        else:
            try:
                await asyncio.wait_for(raw.closed, TIMEOUT)
            except asyncio.TimeoutError:
                check(False, name + ": the router did not close the connection")
    # The router is still there for a well-behaved session.
    session, left = await open_session(url)
    await session.register(lambda: "fine", "com.example.after")
    check(await session.call("com.example.after") == "fine", "normal session after the malformed ones")
    session.leave()
    await asyncio.wait_for(left, TIMEOUT)


async def settings(url):
    session, left = await open_session(url)
    prefix = "com.sonavera.devices.uuid_ab_cd.settings."
    check(await session.call(prefix + "volume", ["get"]) == 30, "read a setting")
    check(await session.call(prefix + "volume", ["set", 45]) is None, "write a setting")
    check(await session.call(prefix + "volume", {"action": "get"}) == 45, "read it back")
    check(await session.call(prefix + "model", "get") == "model-x", "read a read-only setting")
    await expect_error(session.call(prefix + "model", ["set", "other"]), "com.sonavera.error.errno.95",
                       "write a read-only setting")
    await expect_error(session.call(prefix + "broken", ["set", 1]), "wamp.error.invalid_argument",
                       "a setter that throws")
    await expect_error(session.call(prefix + "volume", ["reset"]), "wamp.error.invalid_argument",
                       "an unknown action")

    announced = asyncio.get_event_loop().create_future()
    await session.subscribe(lambda value: announced.done() or announced.set_result(value), prefix + "volume")
    await session.call("com.example.settings.announce", 77)
    check(await asyncio.wait_for(announced, TIMEOUT) == 77, "an announced value reaches the subscriber")
    session.leave()
    await asyncio.wait_for(left, TIMEOUT)


def main():
    url, scenario = sys.argv[1], sys.argv[2]
    txaio.start_logging(level="warn")
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    txaio.config.loop = loop
    try:
        loop.run_until_complete(asyncio.wait_for({"interop": interop, "replace": replace,
                                                  "malformed": malformed, "settings": settings}[scenario](url), 60))
    except Exception as error:  # anything unexpected fails the run with its description
        check(False, "%s: %r" % (scenario, error))
    sys.exit(verdict())


if __name__ == "__main__":
    main()
