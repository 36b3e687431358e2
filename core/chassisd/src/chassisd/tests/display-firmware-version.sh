#!/usr/bin/env bash
# The software version on the display (text id 184) is read once per process, so each version
# file gets a process and a sandbox of its own: the display texts test runs its version case
# with /etc/sonavera-version as given and the text the display should show.
source "$SONAVERA_TESTING_DIR/testlib.sh"

test_program=$SONAVERA_BUILD_DIR/core/chassisd/src/chassisd/chassisd-DisplayStringsTest
filter=--gtest_filter=DisplayStringsTest.FirmwareVersionFromTheVersionFile

shows() { # NAME EXPECTED SANDBOX-ARGS...
  local name=$1 expected=$2 out
  shift 2
  if out=$(DISPLAY_EXPECTED_FIRMWARE_VERSION=$expected "$SONAVERA_TESTING_DIR/sandbox" "$@" \
    "$test_program" "$filter" 2>&1); then
    if grep -q '\[  PASSED  \] 1 test' <<<"$out"; then
      pass
      return
    fi
  fi
  fail "$name: expected the display to show [$expected]"
  echo "$out" >&2
}

# Digits and dots as they are; only the first line counts.
shows "version" "4.1.2" --text /etc/sonavera-version=4.1.2
shows "first line" "4.10.27" --text /etc/sonavera-version=$'4.10.27\nbuilt on a machine\n'
shows "printable punctuation" "4.1.2-rc1 (test)" --text "/etc/sonavera-version=4.1.2-rc1 (test)"
# Bytes outside 0x20..0x7E.
shows "tab" "unknown" --text /etc/sonavera-version=$'4.1\t2'
shows "byte above 0x7E" "unknown" --text /etc/sonavera-version=$'4.1.2\x7f'
shows "UTF-8 text" "unknown" --text /etc/sonavera-version=$'4.1.\xc3\xa4'
# No version: an empty text, which passes.
shows "empty file" "" --text /etc/sonavera-version=
shows "no file" "" bash -c 'rm -f /etc/sonavera-version && exec "$@"' sandboxed

finish_tests
