# Sourced by test scripts that drive chassisd over the private system bus with gdbus (after
# testlib.sh and private-bus.sh). They set daemon_pid when they start the daemon.
# Every wait ends as soon as its condition holds and gives up after a minute: sanitizer-built
# programs on a machine busy with other tests can take many seconds to answer.

# Waits until FILE holds at least COUNT lines matching the extended PATTERN (default 1).
wait_for() { # FILE PATTERN [COUNT]
  local file=$1 pattern=$2 count=${3:-1}
  for _ in $(seq 2400); do
    (($(grep -cE -- "$pattern" "$file" 2>/dev/null) >= count)) && return 0
    sleep 0.025
  done
  return 1
}

count() { # FILE PATTERN
  grep -cE -- "$2" "$1" 2>/dev/null
}

name_owned() {
  gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner com.sonavera.chassisd 2>/dev/null | grep -q true
}

# What gdbus prints: the reply, or the D-Bus error name and message.
call() { # METHOD ARGS...
  local method=$1 out
  shift
  if out=$(gdbus call --system --dest com.sonavera.chassisd --object-path /com/sonavera/chassisd \
    --method "com.sonavera.chassisd.$method" -- "$@" 2>&1); then
    echo "$out"
  else
    head -n1 <<<"$out" | sed 's/^Error: GDBus.Error://'
  fi
}

property() { # NAME
  gdbus call --system --dest com.sonavera.chassisd --object-path /com/sonavera/chassisd \
    --method org.freedesktop.DBus.Properties.Get com.sonavera.chassisd "$1" | sed 's/^(<\(.*\)>,)$/\1/'
}

wait_property() { # NAME VALUE
  for _ in $(seq 2400); do
    [[ "$(property "$1")" == "$2" ]] && return 0
    sleep 0.025
  done
  return 1
}

stop_daemon() { # EXPECTED_STATUS
  local status=0
  kill -TERM "$daemon_pid"
  wait "$daemon_pid" || status=$?
  daemon_pid=
  expect_eq "daemon ends on SIGTERM" "${1:-0}" "$status"
}

# Starts testing/mcu-sim on a line of its own with ARGS, logging to sim.log and taking commands
# written to file descriptor 7 (the FIFO "control"); sets sim_pid and sim_line, the line's path
# (empty when the simulator named none in time).
start_mcu_sim() { # ARGS...
  mkfifo control
  "$SONAVERA_TESTING_DIR/mcu-sim" --log sim.log --control control "$@" >sim.out 2>sim.err &
  sim_pid=$!
  exec 7>control
  for _ in $(seq 2400); do
    [[ -s sim.out ]] && break
    sleep 0.025
  done
  sim_line=$(head -n1 sim.out)
}
