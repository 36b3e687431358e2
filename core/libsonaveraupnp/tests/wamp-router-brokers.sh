#!/usr/bin/env bash
# The router program loads the discovery and UPnP libraries: it says so in its three registration
# lines, and an independent peer (python3-autobahn) finds all six brokers' get procedures.
# ctest: net
source "$SONAVERA_TESTING_DIR/testlib.sh"

router=$SONAVERA_BUILD_DIR/testing/wamp-router/wamp-router
work=$(mktemp -d)
pid=
trap '[[ -n "$pid" ]] && kill $pid 2>/dev/null; rm -rf "$work"' EXIT

SONAVERA_LOG_TARGET=stderr "$router" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 400); do grep -qx ready "$work/out" && break; sleep 0.05; done
expect_eq "router ready" ready "$(cat "$work/out")"
for kind in time-server-broker updates-server-broker UPnP-broker; do
  expect_eq "registration line of the $kind" 1 "$(grep -c "registering $kind with WAMP-router\$" "$work/err")"
done

/usr/bin/python3 - >"$work/peer" 2>&1 <<'PYTHON'
import asyncio
import txaio
txaio.use_asyncio()
from autobahn.asyncio.wamp import ApplicationRunner, ApplicationSession

BASES = ["com.sonavera.servers.TimeServer", "com.sonavera.servers.UpdatesServer",
         "com.sonavera.upnpDevices.MediaRenderer", "com.sonavera.upnpDevices.MediaServer",
         "com.sonavera.upnpDevices.ConfigDevice", "com.sonavera.upnpDevices.SonaveraDevice"]


class Session(ApplicationSession):
    async def onJoin(self, details):
        for base in BASES:
            print(base, await self.call(base + ".get", None))
        self.leave()

    def onDisconnect(self):
        asyncio.get_event_loop().stop()


ApplicationRunner("ws://127.0.0.1:55555", "sonavera").run(Session)
PYTHON
expect_eq "six brokers answer get with an empty list" 6 "$(grep -c ' \[\]$' "$work/peer")"
[[ $(grep -c ' \[\]$' "$work/peer") == 6 ]] || cat "$work/peer" >&2

kill -TERM $pid
wait $pid
expect_eq "exit status after SIGTERM" 0 $?
pid=

finish_tests
