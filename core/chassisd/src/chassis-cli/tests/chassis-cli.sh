#!/usr/bin/env bash
# chassis-cli as a program: exit statuses of the command line, the two-second wait for a daemon
# that never comes (and the commands after it not run), and the system-sound commands against
# the chain service of a running dsp-host.
[[ "${_CHASSIS_CLI_TEST_SANDBOX:-}" == 1 ]] ||
  _CHASSIS_CLI_TEST_SANDBOX=1 exec "$SONAVERA_TESTING_DIR/sandbox" bash "$0" "$@"
source "$SONAVERA_TESTING_DIR/testlib.sh"
source "$SONAVERA_TESTING_DIR/private-bus.sh"

cli=$SONAVERA_BUILD_DIR/core/chassisd/src/chassis-cli/chassis-cli
host=$SONAVERA_BUILD_DIR/testing/dsp-host/dsp-host
work=$(mktemp -d)
host_pid=
cleanup() {
  [[ -n "$host_pid" ]] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
  stop_private_bus
  rm -rf "$work"
}
cd "$work" || exit 1
start_private_bus
trap cleanup EXIT
export SONAVERA_VIRTUALISED_HARDWARE_ID=19 SONAVERA_LOG_TARGET=stderr

# Runs chassis-cli with standard output in out and standard error in err; checks the status.
cli() { # NAME STATUS ARGS...
  local name=$1 status=$2 actual=0
  shift 2
  "$cli" "$@" >out 2>err || actual=$?
  expect_eq "$name: exit status" "$status" "$actual"
}
# Whether a file has a line with the text.
has() { # NAME FILE TEXT
  grep -qF -- "$3" "$2" && pass || fail "$1: no [$3] in $2: $(cat "$2")"
}
lacks() { # NAME FILE TEXT
  grep -qF -- "$3" "$2" && fail "$1: [$3] in $2" || pass
}

cli "an empty line" 1
has "an empty line prints usage" out "Usage: <command> [<command>...]"
cli "--help alone" 0 --help
has "--help lists the commands" out "For help with a particular command, use --help <command>"
cli "a bad value" 1 set-volume 42 set-mute yes
has "a bad value is named" err "chassis-cli: error: 'set-mute': invalid value 'yes' for argument 'mute'; valid values are: 'off', 'on'"
lacks "a bad value runs nothing" err "ChassisdClient"

# No daemon: the first command gives up, the second never starts.
cli "no daemon" 1 set-volume 42 mcu-version
has "no daemon: the time-out line" err "Could not connect to the requested dbus client in time, quitting..."
lacks "no daemon: the second command is not run" err "get_mcu_firmware_version"

# No chain service: a chain command fails by the time-out only.
cli "no chain service" 1 play-system-sound Ok
has "no chain service: the time-out line" err "Could not connect to the requested dbus client in time, quitting..."

# The chain service of dsp-host, on a soundbar of the family that has four of the sounds only.
cp "$SONAVERA_SOURCE_DIR/core/libsonaveradsp/tests/chain-service.xml" chain.xml
sox -R -n -r 48000 -c 2 -b 16 -e signed-integer -t raw in.raw synth 0.5 sine 440 vol 0.5
SONAVERA_VIRTUALISED_HARDWARE_ID=16 "$host" --serve -c chain.xml -i in.raw -o out.raw -b 1024 2>host.log &
host_pid=$!
for _ in $(seq 1200); do
  gdbus call --system --dest com.sonaveradsp.Chain --object-path /com/sonaveradsp/Chain \
    --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && break
  sleep 0.05
done

cli "play-system-sound" 0 play-system-sound Ok
lacks "play-system-sound: no warning" err "failed"
cli "loop-system-sound" 0 loop-system-sound Touch 60000
id=$(sed -n 's/.*started looping system sound Touch ; use the id \([0-9]*\) to stop it.*/\1/p' err)
expect_eq "loop-system-sound names its id" yes "$([[ "$id" =~ ^[0-9]+$ ]] && echo yes || cat err)"
cli "stop-looping-system-sound with that id" 0 stop-looping-system-sound "$id"
# A failed chain call is a warning, not a failure.
cli "a sound this device lacks" 0 play-system-sound ConnectedBt
has "a sound this device lacks: the warning" err \
  "Dbus call to PlaySystemSound failed; are you sure that you can play sound ConnectedBt on your device?"

finish_tests
