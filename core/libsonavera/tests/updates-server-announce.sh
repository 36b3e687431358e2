#!/usr/bin/env bash
# ctest: net
# How sonavera-updates-server makes itself known: its SSDP announcement on lo, its location on the
# household's broker (testing/wamp-router, watched through testing/discovery-host and the real
# discovery plug-in) and the withdrawal when its archive goes away; SIGTERM before any router was
# found, a run without any plug-in, and a second server on a port that is taken.
source "$SONAVERA_TESTING_DIR/testlib.sh"

server=$SONAVERA_BUILD_DIR/core/libsonavera/tools/sonavera-updates-server
plugin=$SONAVERA_BUILD_DIR/core/discovery-plugin
work=$SANDBOX_DIR/announce
mkdir -p "$work/files"
pids=()
trap 'for p in "${pids[@]}"; do kill $p 2>/dev/null; done' EXIT

wait_tenths() { # FILE PATTERN [TENTHS]: its own limits, in tenths of a second
  for _ in $(seq "${3:-300}"); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# Waits for the server's HEAD "/" to answer.
wait_serving() {
  for _ in $(seq 300); do
    [[ $(curl -s -o /dev/null -w '%{http_code}' -I http://127.0.0.1:55553/) == 204 ]] && return 0
    sleep 0.1
  done
  return 1
}

# Ends a process with SIGTERM; sets status.
stop() {
  kill -TERM "$1"
  wait "$1"
  status=$?
}

head -c 4096 /dev/urandom >"$work/files/member.bin"
archive=$work/update.tar
bsdtar -cf "$archive" -C "$work/files" member.bin

# SSDP: the announcement names the server's port on lo's address.
LD_LIBRARY_PATH=$plugin "$server" "$archive" 2>"$work/ssdp.err" &
ssdp=$!
pids+=($ssdp)
wait_serving || fail "ssdp: the server does not answer"
"$SONAVERA_TESTING_DIR/ssdp-listen" --target sonavera:updates --seconds 3 >"$work/heard" 2>/dev/null
if grep -q '^answer sonavera:updates uuid:[0-9a-f-]\{36\} http://127.0.0.1:55553$' "$work/heard"; then
  pass
else
  fail "ssdp: no answer naming http://127.0.0.1:55553: $(cat "$work/heard")"
fi
expect_eq "ssdp: the context is named" "*** Serving updates on http://127.0.0.1:55553 ..." \
  "$(grep '^\*\*\* Serving' "$work/ssdp.err")"
# SIGTERM before any session reported its address: nothing is withdrawn, the end is clean.
stop $ssdp
expect_eq "no router: status after SIGTERM" 0 "$status"
expect_eq "no router: Bye." 1 "$(grep -c '^sonavera-updates-server: Bye.$' "$work/ssdp.err")"
expect_eq "no router: nothing withdrawn" 0 "$(grep -c 'Publisher: removing' "$work/ssdp.err")"

# The broker: the server publishes its location once its session is connected; removing the
# archive withdraws it and ends the server within about five seconds.
"$SONAVERA_BUILD_DIR/testing/wamp-router/wamp-router" >"$work/router" 2>"$work/router.err" &
router=$!
pids+=($router)
wait_tenths "$work/router" '^ready$' || fail "the router does not start: $(cat "$work/router.err")"
LD_LIBRARY_PATH=$plugin "$SONAVERA_BUILD_DIR/testing/discovery-host/discovery-host" watch-updates \
  >"$work/watch" 2>"$work/watch.err" &
watch=$!
pids+=($watch)
LD_LIBRARY_PATH=$plugin "$server" "$archive" 2>"$work/broker.err" &
broker=$!
pids+=($broker)
wait_tenths "$work/watch" '^appeared http://127.0.0.1:55553$' 600 ||
  fail "broker: the location did not appear: $(cat "$work/watch") $(tail -5 "$work/broker.err")"
rm "$archive"
wait_tenths "$work/watch" '^disappeared http://127.0.0.1:55553$' 150 ||
  fail "broker: the location did not disappear: $(cat "$work/watch")"
wait $broker
expect_eq "archive gone: status" 0 $?
expect_eq "archive gone: said so" 1 "$(grep -c '^Archive is gone, exiting ...$' "$work/broker.err")"
expect_eq "archive gone: Bye." 1 "$(grep -c '^sonavera-updates-server: Bye.$' "$work/broker.err")"
stop $watch
stop $router
pids=()

# Without any plug-in the server gives up at once, with status 0.
bsdtar -cf "$archive" -C "$work/files" member.bin
LD_LIBRARY_PATH=$SANDBOX_DIR/nowhere "$server" "$archive" >"$work/alone.out" 2>"$work/alone.err"
expect_eq "no plug-in: status" 0 $?
if grep -q '\*\*\* sonavera-updates-server: discovery plugin not available, giving up!' "$work/alone.err" &&
  grep -q '^sonavera-updates-server: Bye.$' "$work/alone.err"; then
  pass
else
  fail "no plug-in: $(cat "$work/alone.err")"
fi

# A second server on a port that is taken ends with 1 and one line naming the failure.
LD_LIBRARY_PATH=$plugin "$server" "$archive" 2>"$work/first.err" &
first=$!
pids+=($first)
wait_serving || fail "the first server does not answer"
LD_LIBRARY_PATH=$plugin "$server" "$archive" >"$work/second.out" 2>"$work/second.err"
expect_eq "taken port: status" 1 $?
if [[ $(wc -l <"$work/second.err") == 1 ]] &&
  grep -q '^sonavera-updates-server: unable to listen on 0.0.0.0:55553: .' "$work/second.err"; then
  pass
else
  fail "taken port: $(cat "$work/second.err")"
fi
stop $first
expect_eq "the first server ends with 0" 0 "$status"
pids=()

finish_tests
