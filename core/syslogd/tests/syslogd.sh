#!/usr/bin/env bash
# sonavera-syslogd as a whole program, on the sandbox's own /dev/log: logger and raw datagrams
# become tracer entries, a syslog log target never feeds entries back, and the exit statuses.
# ctest: sandbox --dev
exec /usr/bin/python3 "$(dirname "$0")/syslogd_cases.py" "$SONAVERA_BUILD_DIR/core/syslogd/sonavera-syslogd" \
  "$SONAVERA_SOURCE_DIR/core/libsonaveracpp/tests/logring.py"
