#!/usr/bin/env bash
# sonavera-syslogd as a whole program, on the sandbox's own /dev/log: logger and raw datagrams
# become tracer entries, a syslog log target never feeds entries back, and the exit statuses.
[[ -n "${SANDBOX_DIR:-}" ]] || exec "$SONAVERA_TESTING_DIR/sandbox" --dev -- bash "$0" "$@"
exec /usr/bin/python3 "$(dirname "$0")/syslogd_cases.py" "$SONAVERA_BUILD_DIR/core/syslogd/sonavera-syslogd" \
  "$SONAVERA_SOURCE_DIR/core/libsonaveracpp/tests/logring.py"
