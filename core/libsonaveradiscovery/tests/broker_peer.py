#!/usr/bin/python3
"""An independent WAMP peer (autobahn) for the broker tests.

    broker_peer.py URL SCENARIO

Scenarios (the router at URL offers the time-server and updates-server brokers):
  protocol  add, get and remove of time servers, the added and removed topics: removed-then-added
            on changed content, nothing on a renewal or a key-order change, the full object in
            every removed event, get in ascending id order.
  crafted   a table of crafted adds and removes, each refused with wamp.error.invalid_argument or
            accepted as the broker's rules say; the router answers on.
  limits    a record of 5 KiB is refused, and so is a new id once 256 are kept; renewing and
            changing a kept one still works; what was kept stays as it was.
  events    crafted events on the time-server topics of a base without broker,
            com.example.Unbrokered (not objects, no string "id", invalid time servers), then one
            valid time server "10.9.9.9:9" on the added topic.
  forged    events published on the brokers' own topics: refused with wamp.error.not_authorized
            (acknowledged) or dropped, so a second session sees only the brokers' events, among
            them the time server "10.9.9.7:7" added through the broker; other topics stay open.
  expiry    on the broker at com.example.Expiring (validity 2 s): an entry renewed once is removed
            no earlier than 2 s after its last renewal, with one removed event carrying it whole.

Exits 0 when every check held; prints what failed otherwise.
"""

import asyncio
import os
import sys
import time

import txaio

txaio.use_asyncio()

from autobahn.asyncio.wamp import ApplicationRunner, ApplicationSession  # noqa: E402
from autobahn.wamp.exception import ApplicationError  # noqa: E402
from autobahn.wamp.types import PublishOptions  # noqa: E402

sys.path.insert(0, os.path.join(os.environ["SONAVERA_TESTING_DIR"], "support"))
from peer_checks import check, verdict  # noqa: E402

REALM = "sonavera"
TIMEOUT = 20.0
TIME_SERVER = "com.sonavera.servers.TimeServer"
UPDATES_SERVER = "com.sonavera.servers.UpdatesServer"
INVALID = "wamp.error.invalid_argument"


async def open_session(url):
    joined = asyncio.get_event_loop().create_future()

    class Session(ApplicationSession):
        def onJoin(self, details):
            if not joined.done():
                joined.set_result(self)

        def onDisconnect(self):
            if not joined.done():
                joined.set_exception(RuntimeError("disconnected before joining"))

    runner = ApplicationRunner(url, REALM)
    await runner.run(Session, start_loop=False)
    return await asyncio.wait_for(joined, TIMEOUT)


async def call(session, procedure, *args):
    """The call's result, or the error URI it failed with."""
    try:
        return ("ok", await asyncio.wait_for(session.call(procedure, *args), TIMEOUT))
    except ApplicationError as error:
        return ("error", error.error)


class Events:
    """The events of a kind's two topics, in the order they arrive."""

    def __init__(self):
        self.queue = asyncio.Queue()

    async def follow(self, session, base):
        await session.subscribe(lambda value: self.queue.put_nowait(("added", value, time.monotonic())),
                                base + ".added")
        await session.subscribe(lambda value: self.queue.put_nowait(("removed", value, time.monotonic())),
                                base + ".removed")

    async def next(self):
        try:
            return await asyncio.wait_for(self.queue.get(), TIMEOUT)
        except asyncio.TimeoutError:
            return ("timeout", None, None)


def time_server(ip, port, device="dev1"):
    return {"id": "%s:%d" % (ip, port), "deviceId": device, "ip": ip, "port": port}


async def expect_events(events, expected, what):
    for kind, value in expected:
        got = await events.next()
        check(got[:2] == (kind, value), "%s: event %r, expected %r" % (what, got[:2], (kind, value)))


async def protocol(url):
    s = await open_session(url)
    events = Events()
    await events.follow(s, TIME_SERVER)

    first = time_server("10.9.1.5", 4950)
    check(await call(s, TIME_SERVER + ".add", first) == ("ok", None), "add answers null")
    await expect_events(events, [("added", first)], "add")
    status, all_servers = await call(s, TIME_SERVER + ".get", None)
    check(status == "ok" and first in all_servers, "get lists the added time server: %r" % (all_servers,))

    # A renewal and the same object with its keys in another order are silent; the changed
    # content that follows is the next thing published, removed before added.
    check(await call(s, TIME_SERVER + ".add", first) == ("ok", None), "renewal answers null")
    reordered = {"port": 4950, "ip": "10.9.1.5", "deviceId": "dev1", "id": "10.9.1.5:4950"}
    check(await call(s, TIME_SERVER + ".add", reordered) == ("ok", None), "key-order change answers null")
    changed = time_server("10.9.1.5", 4950, "dev2")
    check(await call(s, TIME_SERVER + ".add", changed) == ("ok", None), "changed content answers null")
    await expect_events(events, [("removed", first), ("added", changed)], "changed content")

    # Get lists ids in ascending order: "10.9.1.10:1" sorts before "10.9.1.5:4950".
    second = time_server("10.9.1.10", 1)
    await call(s, TIME_SERVER + ".add", second)
    await expect_events(events, [("added", second)], "second add")
    status, all_servers = await call(s, TIME_SERVER + ".get", None)
    ids = [server["id"] for server in all_servers]
    check(ids == sorted(ids), "get in ascending id order: %r" % ids)
    check(ids.index("10.9.1.10:1") < ids.index("10.9.1.5:4950"), "byte-wise id order: %r" % ids)

    # Remove by id alone publishes the whole stored object; an unknown id answers null and
    # publishes nothing (the next event is the removal that follows it).
    check(await call(s, TIME_SERVER + ".remove", {"id": "10.9.1.5:4950"}) == ("ok", None), "remove answers null")
    await expect_events(events, [("removed", changed)], "remove by id")
    check(await call(s, TIME_SERVER + ".remove", {"id": "10.9.1.99:1"}) == ("ok", None), "unknown id answers null")
    check(await call(s, TIME_SERVER + ".remove", second) == ("ok", None), "remove with the whole object")
    await expect_events(events, [("removed", second)], "remove after an unknown id")
    status, all_servers = await call(s, TIME_SERVER + ".get", None)
    check(not any(server["id"].startswith("10.9.1.") for server in all_servers), "all removed: %r" % all_servers)

    # The updates-server kind: {"id": url}.
    updates = Events()
    await updates.follow(s, UPDATES_SERVER)
    check(await call(s, UPDATES_SERVER + ".add", {"id": "http://10.9.1.7:55553/"}) == ("ok", None), "updates add")
    await expect_events(updates, [("added", {"id": "http://10.9.1.7:55553/"})], "updates add")
    check(await call(s, UPDATES_SERVER + ".remove", {"id": "http://10.9.1.7:55553/"}) == ("ok", None),
          "updates remove")
    await expect_events(updates, [("removed", {"id": "http://10.9.1.7:55553/"})], "updates remove")
    s.leave()


# (procedure, argument, expected answer): ("ok", None) or ("error", INVALID).
OK = ("ok", None)
REFUSED = ("error", INVALID)
CRAFTED = [
    (TIME_SERVER + ".add", "x", REFUSED),
    (TIME_SERVER + ".add", 5, REFUSED),
    (TIME_SERVER + ".add", None, REFUSED),
    (TIME_SERVER + ".add", [], REFUSED),
    (TIME_SERVER + ".add", {}, REFUSED),
    (TIME_SERVER + ".add", {"id": "10.9.2.1:1"}, REFUSED),
    (TIME_SERVER + ".add", {"id": "10.9.2.1:1", "ip": "10.9.2.1", "port": 1}, REFUSED),
    (TIME_SERVER + ".add", {"id": "10.9.2.1:1", "deviceId": 5, "ip": "10.9.2.1", "port": 1}, REFUSED),
    (TIME_SERVER + ".add", {"id": "10.9.2.1:1", "deviceId": "d", "ip": None, "port": 1}, REFUSED),
    (TIME_SERVER + ".add", {"id": "10.9.2.1:4950", "deviceId": "d", "ip": "10.9.2.1", "port": "4950"}, REFUSED),
    (TIME_SERVER + ".add", {"id": "10.9.2.1:70000", "deviceId": "d", "ip": "10.9.2.1", "port": 70000}, REFUSED),
    (TIME_SERVER + ".add", {"id": "10.9.2.1:0", "deviceId": "d", "ip": "10.9.2.1", "port": 0}, REFUSED),
    (TIME_SERVER + ".add", {"id": "10.9.2.1:-1", "deviceId": "d", "ip": "10.9.2.1", "port": -1}, REFUSED),
    (TIME_SERVER + ".add", {"id": "10.9.2.1:1", "deviceId": "d", "ip": "10.9.2.1", "port": 1.5}, REFUSED),
    (TIME_SERVER + ".add", {"id": "10.9.2.1:1", "deviceId": "d", "ip": "10.9.2.1", "port": True}, REFUSED),
    (TIME_SERVER + ".add", {"deviceId": "d", "ip": "10.9.2.1", "port": 1}, REFUSED),
    (TIME_SERVER + ".add", {"id": 5, "deviceId": "d", "ip": "10.9.2.1", "port": 1}, REFUSED),
    (TIME_SERVER + ".add", {"id": ["x"], "deviceId": "d", "ip": "10.9.2.1", "port": 1}, REFUSED),
    (TIME_SERVER + ".add", {"id": None, "deviceId": "d", "ip": "10.9.2.1", "port": 1}, REFUSED),
    (TIME_SERVER + ".add", {"id": "10.9.2.1:1", "deviceId": "d", "ip": "10.9.2.1", "port": 1}, OK),
    (TIME_SERVER + ".add", {"id": "10.9.2.1:65535", "deviceId": "d", "ip": "10.9.2.1", "port": 65535}, OK),
    (TIME_SERVER + ".add", {"id": "any text", "deviceId": "", "ip": "", "port": 123, "extra": [1]}, OK),
    (TIME_SERVER + ".remove", "x", REFUSED),
    (TIME_SERVER + ".remove", None, REFUSED),
    (TIME_SERVER + ".remove", [], REFUSED),
    (TIME_SERVER + ".remove", {}, REFUSED),
    (TIME_SERVER + ".remove", {"id": 5}, REFUSED),
    (TIME_SERVER + ".remove", {"id": None}, REFUSED),
    (TIME_SERVER + ".remove", {"id": "10.9.2.99:1"}, OK),
    (TIME_SERVER + ".remove", {"id": "10.9.2.1:1"}, OK),
    (TIME_SERVER + ".remove", {"id": "10.9.2.1:65535", "port": "ignored"}, OK),
    (TIME_SERVER + ".remove", {"id": "any text"}, OK),
    (UPDATES_SERVER + ".add", {"id": 5}, REFUSED),
    (UPDATES_SERVER + ".add", {}, REFUSED),
    (UPDATES_SERVER + ".add", "http://10.9.2.1:55553/", REFUSED),
    (UPDATES_SERVER + ".add", {"id": "http://10.9.2.1:55553/"}, OK),
    (UPDATES_SERVER + ".add", {"id": "any string at all"}, OK),
    (UPDATES_SERVER + ".remove", {"id": "http://10.9.2.1:55553/"}, OK),
    (UPDATES_SERVER + ".remove", {"id": "any string at all"}, OK),
    (UPDATES_SERVER + ".remove", {"url": "x"}, REFUSED),
]


async def crafted(url):
    s = await open_session(url)
    status, before = await call(s, TIME_SERVER + ".get", None)
    for procedure, argument, expected in CRAFTED:
        got = await call(s, procedure, argument)
        check(got == expected, "%s %r: %r, expected %r" % (procedure, argument, got, expected))
    status, after = await call(s, TIME_SERVER + ".get", None)
    check(status == "ok" and after == before, "crafted calls leave the broker as it was: %r" % (after,))
    # The router answers on.
    status, result = await call(s, UPDATES_SERVER + ".get", None)
    check(status == "ok" and isinstance(result, list), "the router answers on: %r" % ((status, result),))
    s.leave()


async def limits(url):
    s = await open_session(url)
    status, before = await call(s, TIME_SERVER + ".get", None)

    big = time_server("10.9.5.5", 1, "x" * 5120)
    check(await call(s, TIME_SERVER + ".add", big) == REFUSED, "a 5 KiB record is refused")

    added = []
    for i in range(256 - len(before)):
        server = time_server("10.8.%d.%d" % (i // 256, i % 256), 1)
        if await call(s, TIME_SERVER + ".add", server) != OK:
            check(False, "add %d of %d refused" % (i, 256 - len(before)))
            break
        added.append(server)
    check(await call(s, TIME_SERVER + ".add", time_server("10.9.5.6", 1)) == REFUSED, "the 257th entry is refused")
    check(await call(s, TIME_SERVER + ".add", added[0]) == OK, "renewal while full")
    changed = dict(added[-1], deviceId="dev9")
    check(await call(s, TIME_SERVER + ".add", changed) == OK, "changed content while full")
    added[-1] = changed
    status, full = await call(s, TIME_SERVER + ".get", None)
    check(len(full) == 256, "256 entries kept: %d" % len(full))
    check(all(server in full for server in before + added), "what was kept stays")
    check(not any(server["id"] in ("10.9.5.5:1", "10.9.5.6:1") for server in full), "refused ones not kept")

    for server in added:
        await call(s, TIME_SERVER + ".remove", {"id": server["id"]})
    status, after = await call(s, TIME_SERVER + ".get", None)
    check(after == before, "back to what was there before")
    s.leave()


CRAFTED_EVENTS = [
    ("added", "x"),
    ("added", 5),
    ("added", None),
    ("added", [{"id": "10.9.6.1:1"}]),
    ("added", {}),
    ("added", {"id": 5, "deviceId": "d", "ip": "10.9.6.1", "port": 1}),
    ("added", {"id": "10.9.6.1:70000", "deviceId": "d", "ip": "10.9.6.1", "port": 70000}),
    ("added", {"id": "10.9.6.1:1", "deviceId": "d", "ip": "10.9.6.1", "port": "1"}),
    ("added", {"id": "10.9.6.1:1"}),
    ("removed", "x"),
    ("removed", {}),
    ("removed", {"id": 5}),
]


async def events(url):
    # Topics that no broker of this router keeps, as a router that does not keep its brokers'
    # topics would let them through.
    base = "com.example.Unbrokered"
    s = await open_session(url)
    for topic, value in CRAFTED_EVENTS:
        await s.publish(base + "." + topic, value, options=PublishOptions(acknowledge=True))
    await s.publish(base + ".added", time_server("10.9.9.9", 9), options=PublishOptions(acknowledge=True))
    s.leave()


async def publish_refused(session, topic, value):
    """The error URI an acknowledged publication fails with, or "published"."""
    try:
        await asyncio.wait_for(session.publish(topic, value, options=PublishOptions(acknowledge=True)), TIMEOUT)
        return "published"
    except ApplicationError as error:
        return error.error


async def forged(url):
    forger = await open_session(url)
    watcher = await open_session(url)
    times = Events()
    await times.follow(watcher, TIME_SERVER)
    updates = Events()
    await updates.follow(watcher, UPDATES_SERVER)

    fake_time = time_server("10.9.9.8", 8)
    fake_updates = {"id": "http://10.9.9.8:55553/"}
    for base, fake in ((TIME_SERVER, fake_time), (UPDATES_SERVER, fake_updates)):
        for topic in ("added", "removed"):
            refused = await publish_refused(forger, base + "." + topic, fake)
            check(refused == "wamp.error.not_authorized", "%s.%s: %s" % (base, topic, refused))
            forger.publish(base + "." + topic, fake)

    # The brokers' own events still come, and they are the first the watcher sees.
    real_time = time_server("10.9.9.7", 7)
    check(await call(forger, TIME_SERVER + ".add", real_time) == OK, "time-server add")
    await expect_events(times, [("added", real_time)], "the broker's time-server event")
    check(await call(forger, TIME_SERVER + ".remove", real_time) == OK, "time-server remove")
    await expect_events(times, [("removed", real_time)], "the broker's time-server removal")
    real_updates = {"id": "http://10.9.9.7:55553/"}
    check(await call(forger, UPDATES_SERVER + ".add", real_updates) == OK, "updates-server add")
    check(await call(forger, UPDATES_SERVER + ".remove", real_updates) == OK, "updates-server remove")
    await expect_events(updates, [("added", real_updates), ("removed", real_updates)],
                        "the broker's updates-server events")

    # Every other topic stays open, also one below a broker's base.
    for topic in ("com.sonavera.devices.dev1.settings.volume", UPDATES_SERVER + ".other"):
        heard = asyncio.Queue()
        await watcher.subscribe(lambda value: heard.put_nowait(value), topic)
        check(await publish_refused(forger, topic, 42) == "published", "%s is open" % topic)
        try:
            check(await asyncio.wait_for(heard.get(), TIMEOUT) == 42, "%s: the event arrives" % topic)
        except asyncio.TimeoutError:
            check(False, "%s: no event" % topic)
    forger.leave()
    watcher.leave()


async def expiry(url):
    base = "com.example.Expiring"
    s = await open_session(url)
    removed = Events()
    await removed.follow(s, base)
    entry = time_server("10.9.7.1", 1)
    check(await call(s, base + ".add", entry) == OK, "add")
    await asyncio.sleep(1.0)
    last_renewal = time.monotonic()
    check(await call(s, base + ".add", entry) == OK, "renewal")
    renewed = time.monotonic()
    # Events from before the renewal's answer are left aside: a machine slow enough may have let
    # the first add expire already.
    while True:
        kind, value, at = await removed.next()
        if kind == "timeout":
            check(False, "no removed event")
            break
        if kind == "removed" and at >= renewed:
            check(value == entry, "the removed event carries the whole entry: %r" % (value,))
            check(at >= last_renewal + 2.0 - 0.05,
                  "removed %.3f s after the last renewal" % (at - last_renewal))
            break
    status, left = await call(s, base + ".get", None)
    check(left == [], "nothing left: %r" % (left,))
    s.leave()


def main():
    url, scenario = sys.argv[1], sys.argv[2]
    txaio.start_logging(level="warn")
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    txaio.config.loop = loop
    scenarios = {"protocol": protocol, "crafted": crafted, "limits": limits, "events": events, "forged": forged,
                 "expiry": expiry}
    try:
        loop.run_until_complete(asyncio.wait_for(scenarios[scenario](url), 120))
    except Exception as error:  # anything unexpected fails the run with its description
        check(False, "%s: %r" % (scenario, error))
    sys.exit(verdict())


if __name__ == "__main__":
    main()
