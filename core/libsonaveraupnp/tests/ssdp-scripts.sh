#!/usr/bin/env bash
# The SSDP harness of the tests: testing/ssdp-listen hears what testing/ssdp-announce sends, and
# both refuse to run outside a private network namespace.
source "$SONAVERA_TESTING_DIR/testlib.sh"

if [[ "${1:-}" != inner ]]; then
  # Only where this namespace has an interface of its own to protect (a container with lo alone
  # is as private as the sandbox).
  if ip -o link show | awk -F': ' '{print $2}' | grep -qvE '^(lo|veth.*)(@.*)?$'; then
    expect_run "ssdp-announce outside a namespace" 2 "" "*" -- \
      "$SONAVERA_TESTING_DIR/ssdp-announce" alive --usn u --nt t
    expect_run "ssdp-listen outside a namespace" 2 "" "*" -- "$SONAVERA_TESTING_DIR/ssdp-listen" --seconds 0
  fi
  "$SONAVERA_TESTING_DIR/sandbox" --net -- bash "$0" inner
  status=$?
  expect_eq "inside the sandbox" 0 $status
  finish_tests
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$SONAVERA_TESTING_DIR/ssdp-listen" --target upnp:rootdevice --seconds 30 >"$work/out" 2>"$work/err" &
listener=$!
for _ in $(seq 400); do grep -qx listening "$work/err" && break; sleep 0.05; done
expect_eq "listening" listening "$(cat "$work/err")"
urn=urn:schemas-upnp-org:device:MediaRenderer:1
"$SONAVERA_TESTING_DIR/ssdp-announce" alive --usn "uuid:1::$urn" --nt "$urn" --location http://127.0.0.1:1/d.xml
"$SONAVERA_TESTING_DIR/ssdp-announce" alive --usn "uuid:2::$urn" --nt "$urn"
"$SONAVERA_TESTING_DIR/ssdp-announce" byebye --usn "uuid:1::$urn" --nt "$urn"
for _ in $(seq 400); do (($(wc -l <"$work/out") >= 3)) && break; sleep 0.05; done
kill $listener
wait $listener 2>/dev/null
expect_eq "what was heard" "alive $urn uuid:1::$urn http://127.0.0.1:1/d.xml
alive $urn uuid:2::$urn -
byebye $urn uuid:1::$urn -" "$(cat "$work/out")"
finish_tests
