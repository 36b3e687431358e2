#!/usr/bin/env bash
# ctest: net veth
# sonavera-updates-server -i veth0: it announces itself on that interface only (lo hears nothing),
# while HTTP is answered on every interface.
source "$SONAVERA_TESTING_DIR/testlib.sh"

server=$SONAVERA_BUILD_DIR/core/libsonavera/tools/sonavera-updates-server
export LD_LIBRARY_PATH=$SONAVERA_BUILD_DIR/core/discovery-plugin
work=$SANDBOX_DIR/interface
mkdir -p "$work/files"
head -c 5000 /dev/urandom >"$work/files/member.bin"
bsdtar -cf "$work/update.tar" -C "$work/files" member.bin

"$server" -i veth0 "$work/update.tar" 2>"$work/server.err" &
running=$!
trap 'kill $running 2>/dev/null' EXIT
for _ in $(seq 300); do
  grep -q '^\*\*\* Serving' "$work/server.err" && [[ $(curl -s -o /dev/null -w '%{http_code}' -I http://127.0.0.1:55553/) == 204 ]] && break
  sleep 0.1
done
# The contexts come up one after the other: give any other one the time to show.
sleep 2
expect_eq "announced on veth0 only" "*** Serving updates on http://192.0.2.1:55553 ..." \
  "$(grep '^\*\*\* Serving' "$work/server.err")"
for address in 127.0.0.1 192.0.2.1; do
  expect_eq "HEAD / on $address" 204 "$(curl -s -o /dev/null -w '%{http_code}' -I http://$address:55553/)"
  curl -s -o "$work/body" http://$address:55553/member.bin
  if cmp -s "$work/body" "$work/files/member.bin"; then pass; else fail "GET /member.bin on $address"; fi
done
"$SONAVERA_TESTING_DIR/ssdp-listen" --target sonavera:updates --seconds 2 >"$work/heard" 2>/dev/null
expect_eq "lo hears no announcement" "" "$(grep 'sonavera:updates' "$work/heard")"

kill -TERM $running
wait $running
expect_eq "status after SIGTERM" 0 $?
running=""
finish_tests
