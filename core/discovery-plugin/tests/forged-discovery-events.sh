#!/usr/bin/env bash
# ctest: net
# Discovery events come only from the brokers: testing/discovery-host runs the router and two
# watchers (updates servers, media renderers); an independent peer (python3-autobahn) forges
# events on every broker's added and removed topics, acknowledged and not, and finds them refused
# with wamp.error.not_authorized while other topics stay open. The watchers report exactly what
# was added through the brokers, before and after the forgeries.
source "$SONAVERA_TESTING_DIR/testlib.sh"

host=$SONAVERA_BUILD_DIR/testing/discovery-host/discovery-host
call=$SONAVERA_SOURCE_DIR/core/discovery-plugin/tests/broker_call.py
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill $p 2>/dev/null; done; rm -rf "$work"' EXIT

urn=urn:schemas-upnp-org:device:MediaRenderer:1
renderer() { # NUMBER: the broker record of a media renderer
  echo "{\"id\": \"http://10.0.0.$1:1400/d.xml\", \"udn\": \"uuid:renderer-$1\", \"type\": 1,
         \"location\": \"http://10.0.0.$1:1400/d.xml\", \"description\": \"renderer\", \"name\": \"r$1\"}"
}

SONAVERA_LOG_TARGET=stderr "$host" router >"$work/router" 2>"$work/router.err" &
pids+=($!)
wait_for "$work/router" '^ready$'
expect_eq "router ready" ready "$(cat "$work/router")"
"$host" watch-updates >"$work/updates" 2>"$work/updates.err" &
pids+=($!)
"$host" watch-upnp $urn >"$work/upnp" 2>"$work/upnp.err" &
pids+=($!)

# What the brokers hold reaches both watchers, so their subscriptions stand.
/usr/bin/python3 "$call" com.sonavera.servers.UpdatesServer.add '{"id": "http://10.0.0.3:55553/"}' \
  com.sonavera.upnpDevices.MediaRenderer.add "$(renderer 3)" >"$work/call1" 2>&1
wait_for "$work/updates" '^appeared http://10.0.0.3:55553/$'
wait_for "$work/upnp" "^appeared uuid:renderer-3::$urn http://10.0.0.3:1400/d.xml$"

/usr/bin/python3 - >"$work/forger" 2>&1 <<'PYTHON'
import asyncio
import txaio
txaio.use_asyncio()
from autobahn.asyncio.wamp import ApplicationRunner, ApplicationSession
from autobahn.wamp.exception import ApplicationError
from autobahn.wamp.types import PublishOptions

BASES = ["com.sonavera.servers.TimeServer", "com.sonavera.servers.UpdatesServer",
         "com.sonavera.upnpDevices.MediaRenderer", "com.sonavera.upnpDevices.MediaServer",
         "com.sonavera.upnpDevices.ConfigDevice", "com.sonavera.upnpDevices.SonaveraDevice"]


def renderer(n):
    location = "http://10.9.%d.%d:1400/d.xml" % (n // 256, n % 256)
    return {"id": location, "udn": "uuid:forged-%d" % n, "type": 1, "location": location,
            "description": "forged", "name": "f%d" % n}


class Session(ApplicationSession):
    async def publish_acknowledged(self, topic, value):
        try:
            await asyncio.wait_for(self.publish(topic, value, options=PublishOptions(acknowledge=True)), 20)
            return "published"
        except ApplicationError as error:
            return error.error

    async def onJoin(self, details):
        for base in BASES:
            for topic in ("added", "removed"):
                print(base + "." + topic, await self.publish_acknowledged(base + "." + topic, {"id": "forged"}))
        # Unacknowledged ones are dropped without an answer.
        for n in range(100):
            self.publish("com.sonavera.servers.UpdatesServer.added", {"id": "http://10.9.0.%d:55553/" % n})
            self.publish("com.sonavera.upnpDevices.MediaRenderer.added", renderer(n))
        # Other topics stay open: an event a session of its own hears.
        heard = asyncio.get_event_loop().create_future()
        topic = "com.sonavera.devices.dev1.settings.volume"
        await self.subscribe(lambda value: heard.done() or heard.set_result(value), topic)
        published = await self.publish(topic, 42, options=PublishOptions(acknowledge=True, exclude_me=False))
        print("open topic", await asyncio.wait_for(heard, 20) if published else "refused")
        self.leave()

    def onDisconnect(self):
        asyncio.get_event_loop().stop()


ApplicationRunner("ws://127.0.0.1:55555", "sonavera").run(Session)
PYTHON
expect_eq "twelve forged events refused with not_authorized" 12 \
  "$(grep -c '\.\(added\|removed\) wamp.error.not_authorized$' "$work/forger")"
expect_eq "the open topic carries events" "open topic 42" "$(grep '^open topic' "$work/forger")"
grep -q 'not_authorized$' "$work/forger" || cat "$work/forger" >&2

/usr/bin/python3 "$call" com.sonavera.servers.UpdatesServer.add '{"id": "http://10.0.0.4:55553/"}' \
  com.sonavera.upnpDevices.MediaRenderer.add "$(renderer 4)" >"$work/call2" 2>&1
wait_for "$work/updates" '^appeared http://10.0.0.4:55553/$'
wait_for "$work/upnp" "^appeared uuid:renderer-4::$urn http://10.0.0.4:1400/d.xml$"
expect_eq "the updates watcher saw the brokers' servers only" \
  "$(printf 'appeared http://10.0.0.3:55553/\nappeared http://10.0.0.4:55553/')" "$(cat "$work/updates")"
expect_eq "the renderer watcher saw the brokers' renderers only" \
  "$(printf 'appeared uuid:renderer-3::%s http://10.0.0.3:1400/d.xml\nappeared uuid:renderer-4::%s http://10.0.0.4:1400/d.xml' $urn $urn)" \
  "$(cat "$work/upnp")"
expect_eq "one warning for the forging session" 1 "$(grep -c 'may not publish on' "$work/router.err")"

for p in "${pids[@]}"; do
  kill -TERM $p
  wait $p
  expect_eq "exit status after SIGTERM" 0 $?
done
pids=()

finish_tests
