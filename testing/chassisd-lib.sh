# Sourced by test scripts that drive chassisd over the private system bus with gdbus (after
# testlib.sh and private-bus.sh). They set daemon_pid when they start the daemon.
# Every wait ends as soon as its condition holds and gives up after a minute: sanitizer-built
# programs on a machine busy with other tests can take many seconds to answer.

name_owned() { # [NAME], by default the daemon's
  gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "${1:-com.sonavera.chassisd}" 2>/dev/null | grep -q true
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

# Writes a command to the simulator started by start_mcu_sim and waits until it has taken it.
control() { # COMMAND...
  local before
  before=$(count sim.log " ctl ")
  echo "$*" >&7
  wait_for sim.log " ctl " $((before + 1)) || fail "the simulator takes '$*'"
}

# Sends a notification and waits until the daemon, logging to daemon.log, has received it (it is
# handled at once).
notify() { # ID VALUE
  local value=$(($2 & 0xFFFFFFFF)) before
  before=$(count daemon.log "received \"Notify [A-Za-z0-9]+\" with value $value ")
  control notify "$1" "$2"
  wait_for daemon.log "received \"Notify [A-Za-z0-9]+\" with value $value " $((before + 1)) ||
    fail "the daemon receives notify $*"
}
