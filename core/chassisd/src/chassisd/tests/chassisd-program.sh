#!/usr/bin/env bash
# The chassisd program with the device handler its factory builds, on a private system bus, driven as its
# clients drive it: gdbus for the D-Bus interface, consumer-stub programs for the audio-resource
# arbitration, signals for the quit path. The daemon's device settings start host discovery, so
# everything runs in a network namespace of its own. Nothing here depends on the kind of handler
# the factory builds, as long as it takes values at once on a platform without microcontroller.
[[ "${_CHASSISD_PROGRAM_SANDBOX:-}" == 1 ]] ||
  _CHASSISD_PROGRAM_SANDBOX=1 exec "$SONAVERA_TESTING_DIR/sandbox" --net bash "$0" "$@"
source "$SONAVERA_TESTING_DIR/testlib.sh"
source "$SONAVERA_TESTING_DIR/private-bus.sh"
source "$SONAVERA_TESTING_DIR/chassisd-lib.sh"

daemon=$SONAVERA_BUILD_DIR/core/chassisd/src/chassisd/chassisd
stub=$SONAVERA_BUILD_DIR/testing/consumer-stub/consumer-stub
work=$(mktemp -d)
cd "$work" || exit 1
export SONAVERA_VIRTUALISED_HARDWARE_ID=0 SONAVERA_MOCK_ALSA=1 SONAVERA_LOG_TARGET=stderr

daemon_pid=
declare -A stub_pid stub_fd
monitor_pid=
cleanup() {
  local pid
  for pid in "${stub_pid[@]}" "$monitor_pid" "$daemon_pid"; do
    [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  stop_private_bus
  cd / && rm -rf "$work"
}
start_private_bus || exit 1
trap cleanup EXIT

start_daemon() { # LOG ARGS...
  local log=$1
  shift
  "$daemon" "$@" 2>"$log" &
  daemon_pid=$!
  for _ in $(seq 2400); do
    name_owned && return 0
    kill -0 "$daemon_pid" 2>/dev/null || break
    sleep 0.025
  done
  fail "chassisd $* did not claim its name"
  cat "$log" >&2
  return 1
}

# --- the command line --------------------------------------------------------------------------

status=0
"$daemon" stray >out.txt 2>err.txt || status=$?
expect_eq "a stray argument ends with 1" 1 "$status"
grep -q -- "--hardware-type" out.txt || fail "a stray argument prints the help on standard output"
expect_eq "a stray argument starts no tracer" "" "$(cat err.txt)"

status=0
"$daemon" --hardware-type=abc >out.txt 2>err.txt || status=$?
expect_eq "a bad option value ends with 1" 1 "$status"
[[ -s err.txt ]] || fail "a bad option value is reported on standard error"

status=0
"$daemon" -n --list-hardware-types >out.txt 2>err.txt || status=$?
expect_eq "--list-hardware-types ends with 0" 0 "$status"
grep -qE "^	0 = " out.txt && grep -qE "^	27 = " out.txt || fail "--list-hardware-types lists types 0 to 27: $(cat out.txt)"

# A platform without power strategy ends the daemon through the exception path.
status=0
timeout 120 "$daemon" -H 1 >out.txt 2>err.txt || status=$?
expect_eq "a platform without power strategy ends with 1" 1 "$status"
grep -q "\*\* Caught exception: Unsupported Platform" err.txt || fail "the exception is logged: $(cat err.txt)"

# --- the D-Bus service -------------------------------------------------------------------------

start_daemon daemon.log || finish_tests
grep -q "using .*hardware handler" daemon.log || fail "the factory names the handler it built"
expect_eq "HardwareId without -H" "uint32 0" "$(property HardwareId)"

dbus-monitor --system "type='signal',interface='org.freedesktop.DBus.Properties',path='/com/sonavera/chassisd'" \
  >changes.txt 2>&1 &
monitor_pid=$!
wait_for changes.txt "NameAcquired|member=" || fail "dbus-monitor did not start"
sleep 0.2

expect_eq "SetProperty volume 42" "()" "$(call SetProperty volume 42)"
wait_for changes.txt '"Volume"' || fail "PropertiesChanged for Volume"
expect_eq "Volume is 42" "42" "$(property Volume)"
expect_eq "the same value again" "()" "$(call SetProperty volume 42)"
expect_eq "another property as a marker" "()" "$(call SetProperty mute true)"
wait_for changes.txt '"Mute"' || fail "PropertiesChanged for Mute"
expect_eq "one PropertiesChanged for Volume" 1 "$(grep -c '"Volume"' changes.txt)"

invalid=org.freedesktop.DBus.Error.InvalidArgs
expect_eq "bad JSON" "$invalid: Argument for 'volume' must be valid json" "$(call SetProperty volume '{"a":')"
expect_eq "trailing JSON" "$invalid: Argument for 'volume' must be valid json" "$(call SetProperty volume '42 43')"
expect_eq "out of range" "$invalid: 'volume': Invalid property value" "$(call SetProperty volume 101)"
expect_eq "unknown name" \
  "org.freedesktop.DBus.Error.UnknownProperty: 'nonsense': Unknown or unsupported property" \
  "$(call SetProperty nonsense 1)"
expect_eq "read-only name" "org.freedesktop.DBus.Error.PropertyReadOnly: 'hardware-id': Read only property" \
  "$(call SetProperty hardware-id 3)"
expect_eq "bad event JSON" "$invalid: Argument for 'setup-event' must be valid json" \
  "$(call EmitEvent setup-event '[')"
expect_eq "unknown event" "()" "$(call EmitEvent no-such-event 1)"

# Values beyond the enumerations are refused at full width, before anything narrows them.
expect_eq "component 258" "$invalid: unknown component 258" "$(call GetComponentFirmwareVersion 258)"
expect_eq "button 65537" "$invalid: unknown button 65537" "$(call InvokeButtonEvent 65537 0)"
expect_eq "button event 9" "$invalid: unknown button event 9" "$(call InvokeButtonEvent 1 9)"
expect_eq "consumer 7" "$invalid: unknown consumer 7" "$(call RegisterConsumer 7 0 false)"
expect_eq "resource type 1" "$invalid: unknown resource type 1" "$(call RegisterConsumer 1 1 false)"
expect_eq "MCU firmware" "('<unknown>',)" "$(call GetMcuFirmwareVersion)"
expect_eq "DSP firmware" "('<unknown>',)" "$(call GetComponentFirmwareVersion 2)"

# The whole 32-bit delta reaches the handler, which saturates it.
call SetProperty volume 30 >/dev/null
expect_eq "AdjustVolume 300" "()" "$(call AdjustVolume 300)"
expect_eq "volume after +300" 100 "$(property Volume)"
expect_eq "AdjustVolume -200" "()" "$(call AdjustVolume -200)"
expect_eq "volume after -200" 0 "$(property Volume)"
expect_eq "AdjustVolume 256" "()" "$(call AdjustVolume 256)"
expect_eq "volume after +256" 100 "$(property Volume)"

kill "$monitor_pid" 2>/dev/null
wait "$monitor_pid" 2>/dev/null
monitor_pid=

# --- audio-resource arbitration ------------------------------------------------------------------

dbus-monitor --system "type='method_call',interface='com.sonavera.consumer',member='ConsumerChanged'" \
  >calls.txt 2>&1 &
monitor_pid=$!
wait_for calls.txt "NameAcquired|member=" || fail "dbus-monitor did not start"

start_stub() { # CONSUMER [--release-on-revoke]
  local name=$1
  mkfifo "$name.in"
  "$stub" "$@" <"$name.in" >"$name.out" 2>"$name.err" &
  stub_pid[$name]=$!
  exec {fd}>"$name.in"
  stub_fd[$name]=$fd
  wait_for "$name.out" "^ready$" || fail "consumer $name did not come onto the bus"
}
tell() { # CONSUMER COMMAND
  local before
  before=$(grep -c "^done $2$" "$1.out")
  echo "$2" >&"${stub_fd[$1]}"
  wait_for "$1.out" "^done $2$" $((before + 1)) || fail "$1 did not carry out $2"
}
# The lines a consumer printed after its ready line (or after its last mark), joined with commas.
declare -A marked
mark() { marked[$1]=$(wc -l <"$1.out"); }
heard() { tail -n +$((${marked[$1]:-0} + 1)) "$1.out" | grep -v -e '^ready$' -e '^done ' | paste -sd, -; }

start_stub Renderer --release-on-revoke
start_stub GoogleCast --release-on-revoke
start_stub Bluetooth
expect_eq "register Renderer" "()" "$(call RegisterConsumer 1 0 false)"
# Registering again before the name is followed is harmless.
expect_eq "register Renderer again" "()" "$(call RegisterConsumer 1 0 false)"
expect_eq "register GoogleCast" "()" "$(call RegisterConsumer 2 0 false)"
expect_eq "register Bluetooth" "()" "$(call RegisterConsumer 3 0 false)"
for name in Renderer GoogleCast Bluetooth; do
  wait_for "$name.out" "^changed None$" || fail "$name learns the owner None"
done
expect_eq "one watch per consumer" 1 \
  "$(grep -c "DbusServiceWatcher: com.sonavera.consumer.Renderer appeared" daemon.log)"

tell Renderer request
wait_for Renderer.out "^changed Renderer$" || fail "Renderer is announced"
expect_eq "Renderer granted" "changed None,granted,changed Renderer" "$(heard Renderer)"

tell GoogleCast request
wait_for GoogleCast.out "^changed GoogleCast$" || fail "GoogleCast is announced"
wait_for Renderer.out "^changed GoogleCast$"
expect_eq "Renderer handed over" "changed None,granted,changed Renderer,revoked,changed GoogleCast" "$(heard Renderer)"
expect_eq "GoogleCast granted" "changed None,changed Renderer,granted,changed GoogleCast" "$(heard GoogleCast)"

tell Bluetooth request
wait_for Bluetooth.out "^changed Bluetooth$" || fail "Bluetooth is announced"
# Bluetooth keeps playing after the revocation: the next request waits, and a newer one denies it.
tell Renderer request
wait_for Bluetooth.out "^revoked$" || fail "Bluetooth is revoked"
tell GoogleCast request
wait_for Renderer.out "^denied$" || fail "Renderer is denied"
wait_for Bluetooth.out "^revoked$" 2 || fail "Bluetooth is revoked again"
tell Bluetooth release
wait_for GoogleCast.out "^granted$" 2 || fail "GoogleCast is granted"
for name in Renderer GoogleCast Bluetooth; do
  wait_for "$name.out" "^changed GoogleCast$" 2 || fail "$name learns GoogleCast"
done
expect_eq "Renderer after the denial" \
  "changed None,granted,changed Renderer,revoked,changed GoogleCast,changed Bluetooth,denied,changed GoogleCast" \
  "$(heard Renderer)"

# Every announcement goes to the consumers in ascending order of their numbers.
expect_eq "ConsumerChanged order" \
  "Renderer,GoogleCast,Bluetooth,Renderer,GoogleCast,Bluetooth,Renderer,GoogleCast,Bluetooth,Renderer,GoogleCast,Bluetooth" \
  "$(grep -o "path=/com/sonavera/consumer/[A-Za-z]*" calls.txt | sed 's#.*/##' | tail -n 12 | paste -sd, -)"

# Standby takes the resource from its owner first; nothing is announced until the device wakes.
mark GoogleCast
mark Renderer
expect_eq "standby" "()" "$(call SetStandbyForTesting true)"
wait_for GoogleCast.out "^revoked$" || fail "standby revokes GoogleCast"
for _ in $(seq 2400); do [[ "$(property PowerState)" == "uint32 1" ]] && break; sleep 0.025; done
expect_eq "automatic standby" "uint32 1" "$(property PowerState)"
expect_eq "nothing announced in standby" "" "$(heard Renderer)"
expect_eq "wake up" "()" "$(call SetStandbyForTesting false)"
wait_for Renderer.out "^changed None$" || fail "None is announced after the wake-up"
expect_eq "GoogleCast through standby" "revoked,changed None" "$(heard GoogleCast)"
grep -q "ResourceLock: GoogleCast releases resource" daemon.log || fail "GoogleCast released before standby"

# A consumer that goes away and comes back is watched anew.
echo quit >&"${stub_fd[Bluetooth]}"
wait "${stub_pid[Bluetooth]}"
unset 'stub_pid[Bluetooth]'
wait_for daemon.log "ResourceLock: consumer Bluetooth disconnected" || fail "the daemon sees Bluetooth go"
rm -f Bluetooth.in
unset 'marked[Bluetooth]'
start_stub Bluetooth
expect_eq "register Bluetooth anew" "()" "$(call RegisterConsumer 3 0 false)"
wait_for Bluetooth.out "^changed None$" || fail "the returning Bluetooth learns the owner"

stop_daemon 0
grep -q "caught quit signal..." daemon.log || fail "SIGTERM is logged"

# --- quitting -------------------------------------------------------------------------------------

# Each of two SIGTERMs is logged; the loop is quit once and the daemon ends with 0. The daemon's
# main loop is held in a suspend (the power-state file is a FIFO nobody reads yet) while the two
# signals arrive one after the other, so neither can be merged with the other or come too late.
signal_taken() { # PID
  local mask
  for mask in $(awk '/^(ShdPnd|SigPnd):/ {print $2}' "/proc/$1/status" 2>/dev/null); do
    ((0x$mask & (1 << 14))) && return 1
  done
  return 0
}
mkfifo power-state
mount --bind power-state /sys/power/state
# Type 9 suspends; the factory sees the type given.
start_daemon quit.log -H 9 || finish_tests
expect_eq "HardwareId with -H 9" "uint32 9" "$(property HardwareId)"
gdbus call --system --dest com.sonavera.chassisd --object-path /com/sonavera/chassisd \
  --method com.sonavera.chassisd.EnterSuspend >suspend.txt 2>&1 &
suspend_pid=$!
wait_for quit.log "Entering suspend mode" || fail "the daemon enters suspend"
for _ in 1 2; do
  kill -TERM "$daemon_pid"
  for _ in $(seq 2400); do signal_taken "$daemon_pid" && break; sleep 0.01; done
done
expect_eq "written to the power-state file" "mem" "$(cat power-state)"
wait "$suspend_pid"
expect_eq "EnterSuspend answers" "(true,)" "$(cat suspend.txt)"
status=0
wait "$daemon_pid" || status=$?
daemon_pid=
umount /sys/power/state
expect_eq "two SIGTERMs end with 0" 0 "$status"
expect_eq "two SIGTERMs, two log lines" 2 "$(grep -c "caught quit signal..." quit.log)"

# SIGPIPE does not end it.
start_daemon pipe.log || finish_tests
kill -PIPE "$daemon_pid"
expect_eq "still there after SIGPIPE" "('<unknown>',)" "$(call GetMcuFirmwareVersion)"
stop_daemon 0

finish_tests
