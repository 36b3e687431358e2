#!/usr/bin/env bash
# A script's marker lines give it a network namespace of its own (only loopback), a private /tmp
# and a private system bus, as they do a GoogleTest program.
# ctest: net
# ctest: private-bus
source "$SONAVERA_TESTING_DIR/testlib.sh"

expect_eq "interfaces" lo "$(ip -o link show | awk -F': ' '{print $2}')"
expect_eq "sandbox folder" yes "$([[ -n "${SANDBOX_DIR:-}" && -d "$SANDBOX_DIR" ]] && echo yes)"
expect_eq "private bus" yes "$([[ "${DBUS_SYSTEM_BUS_ADDRESS:-}" == unix:path=*private-bus* ]] && echo yes)"
expect_run "the private bus answers" 0 "*" "" -- gdbus call --system --dest org.freedesktop.DBus \
  --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.GetId
finish_tests
