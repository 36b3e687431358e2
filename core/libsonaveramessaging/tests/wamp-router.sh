#!/usr/bin/env bash
# The router program in a network namespace of its own: it answers discovery requests and serves
# autobahn sessions, refuses to start when its port is taken, and ends cleanly on SIGTERM.
source "$SONAVERA_TESTING_DIR/testlib.sh"

if [[ "${1:-}" != inner ]]; then
  exec "$SONAVERA_TESTING_DIR/sandbox" --net --mac 00:11:22:33:44:55 \
    --text /var/sonavera-1.0/system-id=household-9 -- bash "$0" inner
fi

router=$SONAVERA_BUILD_DIR/testing/wamp-router/wamp-router
tests=$SONAVERA_SOURCE_DIR/core/libsonaveramessaging/tests
work=$(mktemp -d)
pid=
trap '[[ -n "$pid" ]] && kill $pid 2>/dev/null; rm -rf "$work"' EXIT

"$router" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 1200); do grep -qx ready "$work/out" && break; sleep 0.05; done
expect_eq "router ready" ready "$(cat "$work/out")"

expect_run "discovery answer" 0 "all checks passed" "*" -- \
  /usr/bin/python3 "$tests/discovery_peer.py" 55554 00:11:22:33:44:55 household-9
/usr/bin/python3 "$tests/wamp_peer.py" ws://127.0.0.1:55555 replace >"$work/peer.out" 2>&1
expect_eq "autobahn sessions through the router program" "0 all checks passed" "$? $(tail -n1 "$work/peer.out")"

# A second router finds the port taken.
expect_run "second router" 1 "" "*" -- "$router"
expect_eq "second router names the failure" 1 \
  "$("$router" 2>&1 >/dev/null | grep -c '^wamp-router: listen failed: err 98, ')"

kill -TERM $pid
wait $pid
expect_eq "exit status after SIGTERM" 0 $?
pid=

finish_tests
