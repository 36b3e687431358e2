# Sourced by whole-program test scripts: checks that count, and a summary at exit.
#   expect_eq NAME EXPECTED ACTUAL
#   expect_run NAME STATUS EXPECTED_STDOUT EXPECTED_STDERR -- command...   ("*" skips a stream)
#   wait_for FILE PATTERN [COUNT], count FILE PATTERN: lines a program writes to its log
#   run_as_nobody command...: a program of the build run as an unprivileged user
# End the script with finish_tests: it prints the counts and exits 1 when any check failed.
set -uo pipefail

_tests_failed=0
_tests_passed=0

fail() {
  echo "FAIL: $*" >&2
  _tests_failed=$((_tests_failed + 1))
}

pass() {
  _tests_passed=$((_tests_passed + 1))
}

expect_eq() {
  local name=$1 expected=$2 actual=$3
  if [[ "$expected" == "$actual" ]]; then
    pass
  else
    fail "$name: expected [$expected], got [$actual]"
  fi
}

expect_run() {
  local name=$1 status=$2 out=$3 err=$4
  shift 5
  local tmp actual_status=0
  tmp=$(mktemp -d)
  "$@" >"$tmp/out" 2>"$tmp/err" || actual_status=$?
  local ok=1
  [[ "$actual_status" == "$status" ]] || { fail "$name: status $actual_status, expected $status"; ok=0; }
  if [[ "$out" != "*" && "$(cat "$tmp/out")" != "$out" ]]; then
    fail "$name: stdout [$(cat "$tmp/out")], expected [$out]"; ok=0
  fi
  if [[ "$err" != "*" && "$(cat "$tmp/err")" != "$err" ]]; then
    fail "$name: stderr [$(cat "$tmp/err")], expected [$err]"; ok=0
  fi
  ((ok)) && pass
  rm -rf "$tmp"
}

# Every wait ends as soon as its condition holds and gives up after a minute: sanitizer-built
# programs on a machine busy with other tests can take many seconds to answer.
# Waits until FILE holds at least COUNT lines matching the extended PATTERN (default 1); a file
# not made yet holds none.
wait_for() { # FILE PATTERN [COUNT]
  local file=$1 pattern=$2 count=${3:-1}
  for _ in $(seq 2400); do
    (($(count "$file" "$pattern") >= count)) && return 0
    sleep 0.025
  done
  return 1
}

# The number of lines of FILE matching the extended PATTERN; 0 when there is no such file.
count() { # FILE PATTERN
  local found
  found=$(grep -cE -- "$2" "$1" 2>/dev/null)
  echo "${found:-0}"
}

# Runs a command as the unprivileged user nobody. A checkout may lie in a folder that only root
# can enter (/root, a home folder, one made by mktemp -d), so nobody keeps the right to look
# through folders and read files (CAP_DAC_READ_SEARCH) and can start the programs of the build;
# it writes, owns bus names and calls methods as any other user.
run_as_nobody() { # command...
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    --inh-caps=+dac_read_search --ambient-caps=+dac_read_search -- "$@"
}

finish_tests() {
  echo "$_tests_passed passed, $_tests_failed failed"
  ((_tests_failed == 0)) && exit 0 || exit 1
}
