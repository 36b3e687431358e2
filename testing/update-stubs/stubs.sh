# shellcheck shell=bash disable=SC2034
# Sourced by the tests that perform updates. Every such test can reach reboot(2) and kexec: it
# runs in testing/sandbox --pid --root --dev with the stubs in place (update_sandbox_options),
# checks with require_pid_namespace that it is PID 1 of its own PID namespace before it does
# anything, and runs each update in a further PID namespace (run_isolated).
update_stubs=$SONAVERA_TESTING_DIR/update-stubs

# Options of testing/sandbox that put the stubs where the update sequence starts them from;
# fw_setenv is found on PATH (see with_stub_path).
update_sandbox_options=(
  --pid --root --dev
  --mkdir /update
  --text /dev/fb0=
  --file "/sonavera/chassisd/chassis-cli=$update_stubs/chassis-cli"
  --file "/sonavera/chassisd/mcu-burn=$update_stubs/mcu-burn"
  --file "/sonavera/chassisd/partflash=$update_stubs/partflash"
  --file "/etc/init.d/S85chassisd=$update_stubs/S85chassisd"
  --file "/etc/init.d/S99master-process=$update_stubs/S99master-process"
  --file "/usr/sbin/kexec=$update_stubs/kexec"
)

# Ends the script unless it is PID 1 of a PID namespace and the programs an update starts are
# the stubs: a mistake here would restart the machine or boot a kernel on it.
require_pid_namespace() {
  if (($$ != 1)); then
    echo "$0: not PID 1 of a PID namespace of its own (testing/sandbox --pid); refusing to run" >&2
    exit 1
  fi
  local program
  for program in /usr/sbin/kexec /sonavera/chassisd/mcu-burn /sonavera/chassisd/partflash; do
    if ! cmp -s "$program" "$update_stubs/stub"; then
      echo "$0: $program is not the stub; refusing to run" >&2
      exit 1
    fi
  done
}

# run_isolated RECORDS COMMAND...: runs the command in a PID namespace of its own, with the stubs
# recording into the folder RECORDS; returns its status (129 when a reboot ended the namespace).
run_isolated() {
  local records=$1
  shift
  mkdir -p "$records"
  # The shell stays PID 1 (no exec of the last command), so a reboot(2) by the command ends the
  # namespace with SIGHUP as the kernel reports it to the caller.
  STUB_RECORDS=$records PATH=$update_stubs:$PATH \
    unshare --pid --fork --kill-child --mount-proc -- bash -c '"$@"; exit $?' isolated "$@"
}

# stub_call NAME ARGS...: the line the stub records for such a call.
stub_call() {
  local line=$1
  shift
  (($#)) && line+=" $(printf '%q ' "$@")" && line=${line% }
  echo "$line"
}

# The value of a variable in the environment a stub saw at call N (N-NAME.env); "unset" if none.
stub_env() {
  local file=$1 variable=$2 line
  line=$(grep "^$variable=" "$file") || { echo unset; return; }
  echo "${line#*=}"
}
