#!/usr/bin/env bash
# ctest: net
# testing/discovery-host as later tests use it: its router, a UPnP watcher that sees the stand-in
# renderer come and go, and an updates watcher that sees a server an autobahn peer adds to the
# broker; SIGTERM ends each with 0.
source "$SONAVERA_TESTING_DIR/testlib.sh"

host=$SONAVERA_BUILD_DIR/testing/discovery-host/discovery-host
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill $p 2>/dev/null; done; rm -rf "$work"' EXIT

"$host" router >"$work/router" 2>"$work/router.err" &
router=$!
pids+=($router)
wait_for "$work/router" '^ready$'
expect_eq "router ready" ready "$(cat "$work/router")"

urn=urn:schemas-upnp-org:device:MediaRenderer:1
"$host" watch-upnp $urn >"$work/upnp" 2>"$work/upnp.err" &
upnp=$!
pids+=($upnp)
mkfifo "$work/renderer-in"
"$SONAVERA_BUILD_DIR/testing/av-devices/media-renderer" --udn uuid:watched <"$work/renderer-in" >"$work/renderer" 2>&1 &
pids+=($!)
exec 7>"$work/renderer-in"
wait_for "$work/upnp" "^appeared uuid:watched::$urn http://127.0.0.1:[0-9]*/watched.xml$"
expect_eq "renderer appeared" 1 "$(grep -c "^appeared uuid:watched::$urn " "$work/upnp")"
exec 7>&-
wait_for "$work/upnp" "^disappeared uuid:watched::$urn "
expect_eq "renderer disappeared" 1 "$(grep -c "^disappeared uuid:watched::$urn " "$work/upnp")"

"$host" watch-updates >"$work/updates" 2>"$work/updates.err" &
updates=$!
pids+=($updates)
sleep 1
/usr/bin/python3 "$SONAVERA_SOURCE_DIR/core/discovery-plugin/tests/broker_call.py" \
  com.sonavera.servers.UpdatesServer.add '{"id": "http://10.0.0.3:55553/"}' >"$work/peer" 2>&1
wait_for "$work/updates" '^appeared http://10.0.0.3:55553/$'
expect_eq "updates server appeared" "appeared http://10.0.0.3:55553/" "$(cat "$work/updates")"

for p in $updates $upnp $router; do
  kill -TERM $p
  wait $p
  expect_eq "exit status after SIGTERM" 0 $?
done
pids=()

"$host" watch-upnp >/dev/null 2>&1
expect_eq "a missing URN is a usage error" 2 $?

finish_tests
