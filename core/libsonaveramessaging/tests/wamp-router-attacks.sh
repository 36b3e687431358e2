#!/usr/bin/env bash
# The router program against peers that misbehave (tests/router_attack_peer.py, plain sockets):
# subscribers that do not read, requests that never end under a lowered descriptor limit, one
# address's sessions past its share of the connections, and a session past the per-session caps.
# Each time a well-behaved client is served meanwhile and afterwards, and the router's resident
# size stays within a bound. Requests with bodies (testing/support/body_limit_peer.py) are refused
# before the body is read; plain requests, kept alive or framed two ways
# (testing/support/guard_peer.py), are answered once each and leave no descriptor behind.
# ctest: net
source "$SONAVERA_TESTING_DIR/testlib.sh"

router=$SONAVERA_BUILD_DIR/testing/wamp-router/wamp-router
peer=$SONAVERA_SOURCE_DIR/core/libsonaveramessaging/tests/router_attack_peer.py
work=$(mktemp -d)
pid=
current=
trap '[[ -n "$pid" ]] && kill $pid 2>/dev/null; rm -rf "$work"' EXIT
# Freed memory that AddressSanitizer holds back would count as the router's.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=4

# start_router NAME [prlimit options...]
start_router() {
  local name=$1
  current=$name
  shift
  if (($#)); then
    prlimit "$@" -- "$router" >"$work/$name.out" 2>"$work/$name.err" &
  else
    "$router" >"$work/$name.out" 2>"$work/$name.err" &
  fi
  pid=$!
  for _ in $(seq 400); do grep -qx ready "$work/$name.out" && break; sleep 0.05; done
  expect_eq "$name: router ready" ready "$(cat "$work/$name.out")"
}

stop_router() {
  local name=$1
  kill -TERM $pid
  wait $pid
  expect_eq "$name: router ended by SIGTERM" 0 $?
  pid=
}

# scenario NAME WARNING [peer arguments...]: the peer's checks pass and the router warned.
scenario() {
  local name=$1 warning=$2
  shift 2
  /usr/bin/python3 "$peer" 55555 $pid "$@" >"$work/$name.peer" 2>&1
  local status=$?
  expect_eq "$name: peer checks" "0 all checks passed" "$status $(tail -n1 "$work/$name.peer")"
  ((status == 0)) || cat "$work/$name.peer" >&2
  grep -q "$warning" "$work/$current.err" || fail "$name: no warning [$warning] in the router's log"
  grep -E "VmRSS" "$work/$name.peer"
}

start_router slow-readers
scenario never-reads "bytes wait for a peer that does not read" never-reads
scenario trickle "bytes wait for a peer that does not read" trickle
stop_router slow-readers

# 64 descriptors: a few the process holds, a reserve of 16, the rest for connections.
start_router unfinished --nofile=64:64
scenario unfinished "Wamp-Router: closed\|Wamp-Router: refused" unfinished 100
stop_router unfinished

# The router takes no request body, a WebSocket handshake's least of all: refused with 413 before
# any of it is read, the router's resident size bounded; a handshake without a body is answered.
start_router bodies
/usr/bin/python3 "$SONAVERA_TESTING_DIR/support/body_limit_peer.py" $pid 55555 "POST / length 268435456 413" \
  "GET / length 268435456 413 upgrade" "GET / chunked 268435456 413 upgrade" "GET / length 1 413 upgrade" \
  "GET / length 0 101 upgrade" >"$work/bodies.peer" 2>&1
expect_eq "bodies: peer checks" "0 all checks passed" "$? $(tail -n1 "$work/bodies.peer")"
cat "$work/bodies.peer"
grep -q "Wamp-Router: refused a request whose body would pass the limit of 0 bytes" "$work/bodies.err" ||
  fail "bodies: no warning in the router's log"
stop_router bodies

# One address's sessions hold at most a quarter of what the 64 descriptors leave for connections.
start_router sessions --nofile=64:64
scenario sessions "Wamp-Router: refused a connection from 127.0.0.5" sessions
stop_router sessions

# Plain requests: each answered 400 on a connection of its own, which closes after it. Clients that
# reset their connections right after sending cost no line of a library in the log.
start_router plain
for rows in "keepalive 1000 / 400" "framing /" "reset 200 /"; do
  # shellcheck disable=SC2086
  /usr/bin/python3 "$SONAVERA_TESTING_DIR/support/guard_peer.py" $pid 55555 $rows >"$work/plain.peer" 2>&1
  expect_eq "plain requests, ${rows%% *}: peer checks" "0 all checks passed" "$? $(tail -n1 "$work/plain.peer")"
  cat "$work/plain.peer"
done
expect_eq "plain requests: no warning or critical of a library in the log" "" \
  "$(grep -iE 'warning|critical' "$work/plain.err" | grep -v 'Wamp-Router: ')"
stop_router plain

start_router caps
scenario caps "refusing more" caps
expect_eq "caps: one warning per kind" 2 "$(grep -c 'refusing more' "$work/caps.err")"
stop_router caps

finish_tests
