#!/usr/bin/env bash
# The chassisd program with the real device handlers, on a private system bus, driven over D-Bus
# with gdbus: a device without microcontroller on the mock ALSA controls (its front LEDs are the
# sandbox's /sys/class/leds files), and a microcontroller device against testing/mcu-sim on a
# pseudo-terminal (chassisd -d), with faults injected through the simulator's control FIFO. The
# daemon's device settings start host discovery, so everything runs in a network namespace of
# its own.
# ctest: net
source "$SONAVERA_TESTING_DIR/testlib.sh"
source "$SONAVERA_TESTING_DIR/private-bus.sh"
source "$SONAVERA_TESTING_DIR/chassisd-lib.sh"

daemon=$SONAVERA_BUILD_DIR/core/chassisd/src/chassisd/chassisd
work=$(mktemp -d)
cd "$work" || exit 1
export SONAVERA_MOCK_ALSA=1 SONAVERA_LOG_TARGET=stderr

daemon_pid=
sim_pid=
cleanup() {
  [[ -n "$daemon_pid" ]] && kill -KILL "$daemon_pid" 2>/dev/null && wait "$daemon_pid" 2>/dev/null
  [[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  exec 7>&-
  stop_private_bus
  cd / && rm -rf "$work"
}
start_private_bus || exit 1
trap cleanup EXIT

wait_owned() {
  for _ in $(seq 2400); do
    name_owned && return 0
    kill -0 "$daemon_pid" 2>/dev/null || return 1
    sleep 0.025
  done
  return 1
}

# --- the factory ---------------------------------------------------------------------------------

# Each soundbar gets its family's handler (chassisd-soundbar.sh and chassisd-q240-soundbar.sh drive
# them), which needs the serial device as every microcontroller handler does; type 27 also belongs
# to the microcontroller family of the rule after its own.
for type in 16 17 25 26 27; do
  handler="soundbar hardware handler"
  ((type == 27)) && handler="theatre beam hardware handler"
  status=0
  SONAVERA_VIRTUALISED_HARDWARE_ID=$type timeout 120 "$daemon" -d "$work/no-such-line" >out.txt 2>err.txt ||
    status=$?
  expect_eq "type $type without its serial device ends with 1" 1 "$status"
  grep -q "using $handler" err.txt || fail "type $type gets the $handler: $(tail -n3 err.txt)"
  expect_eq "type $type: one rule decides" 1 "$(grep -c "using [a-z ]* hardware handler" err.txt)"
done

# A microcontroller device without its serial device ends the daemon.
status=0
SONAVERA_VIRTUALISED_HARDWARE_ID=21 timeout 120 "$daemon" -d "$work/no-such-line" >out.txt 2>err.txt || status=$?
expect_eq "a missing serial device ends with 1" 1 "$status"
grep -q "using mcu hardware handler" err.txt || fail "type 21 gets the microcontroller handler: $(tail -n3 err.txt)"
grep -q "\*\* Caught exception: SerialConnection: can't open serial device $work/no-such-line" err.txt ||
  fail "the serial device's failure is logged: $(tail -n3 err.txt)"

# --- a device without microcontroller ------------------------------------------------------------

for n in 1 2 3; do
  mkdir -p "/sys/class/leds/sonavera:$n"
  : >"/sys/class/leds/sonavera:$n/brightness"
done
led() { tail -n1 "/sys/class/leds/sonavera:$1/brightness"; }

SONAVERA_VIRTUALISED_HARDWARE_ID=12 "$daemon" 2>legacy.log &
daemon_pid=$!
wait_owned || fail "the legacy device claims its name: $(tail -n5 legacy.log)"
grep -q "using legacy hardware handler" legacy.log || fail "type 12 gets the legacy handler"

expect_eq "SetProperty volume 42" "()" "$(call SetProperty volume 42)"
wait_property Volume "42" || fail "the volume reads back 42: $(property Volume)"
expect_eq "SetProperty mute" "()" "$(call SetProperty mute true)"
wait_property Mute "uint32 1" || fail "the mute reads back: $(property Mute)"
expect_eq "SetProperty indication apps-running" "()" "$(call SetProperty indication 10)"
wait_property Indication "uint32 10" || fail "the indication reads back: $(property Indication)"
expect_eq "the front LEDs show apps-running" "1 1 1" "$(led 1) $(led 2) $(led 3)"
stop_daemon 0

# --- a microcontroller device ------------------------------------------------------------------

start_mcu_sim
[[ -n "$sim_line" ]] || fail "the simulator names its line"

# While the simulator withholds the power state, the daemon does not offer its service.
control power-hold
SONAVERA_VIRTUALISED_HARDWARE_ID=21 "$daemon" -d "$sim_line" 2>mcu.log &
daemon_pid=$!
wait_for mcu.log "using mcu hardware handler" || fail "type 21 gets the microcontroller handler"
wait_for sim.log "rx Get McuFirmwareVersion" || fail "the daemon asks for the firmware version"
wait_for sim.log "rx Set AudioInputSource value=256" || fail "the daemon selects the streaming input when ready"
# Ready, but the active state is not confirmed yet.
sleep 0.3
name_owned && fail "the name is owned before the power state was confirmed"
control power-release
wait_owned || fail "the name is owned after the power state was confirmed: $(tail -n5 mcu.log)"
expect_eq "the firmware version" "('1.2.3',)" "$(call GetMcuFirmwareVersion)"

# A request goes out as a Set; the property follows only what the simulator reports back.
before=$(property Volume)
control silence on
expect_eq "SetProperty volume 42 (unheard)" "()" "$(call SetProperty volume 42)"
wait_for sim.log "rx Set Volume value=42 .*silent" || fail "the Set reaches the simulator"
expect_eq "no echo, no change" "$before" "$(property Volume)"
control silence off
expect_eq "SetProperty volume 42" "()" "$(call SetProperty volume 42)"
wait_property Volume "42" || fail "the volume follows the echo: $(property Volume)"

# A failed Set is sent again; a refused one is not.
control fail 1 1
expect_eq "SetProperty volume 43" "()" "$(call SetProperty volume 43)"
wait_for sim.log "rx Set Volume value=43" 2 || fail "a failed Set is sent again"
wait_property Volume "43" || fail "the repeated Set is taken: $(property Volume)"
control fail 1 2
expect_eq "SetProperty volume 44" "()" "$(call SetProperty volume 44)"
wait_for mcu.log "\"Set Volume\" failed with code: badparameter" || fail "the refusal is logged"
expect_eq "SetProperty mute (marker)" "()" "$(call SetProperty mute true)"
wait_property Mute "uint32 1" || fail "the mute follows: $(property Mute)"
expect_eq "a refused Set is not sent again" 1 "$(count sim.log "rx Set Volume value=44")"
expect_eq "a refused Set changes nothing" "43" "$(property Volume)"

# Busy, checksum and silence faults of the line are survived.
control busy 2
expect_eq "SetProperty volume 45" "()" "$(call SetProperty volume 45)"
wait_property Volume "45" || fail "a busy microcontroller takes the Set later: $(property Volume)"
control checksum-error 1
expect_eq "SetProperty volume 46" "()" "$(call SetProperty volume 46)"
wait_property Volume "46" || fail "the Set is repeated after a checksum error: $(property Volume)"
control silence 1
expect_eq "SetProperty volume 47" "()" "$(call SetProperty volume 47)"
wait_property Volume "47" || fail "the Set is repeated after no answer: $(property Volume)"

# The microcontroller hanging up ends the daemon with 1.
control quit
status=0
wait "$daemon_pid" || status=$?
daemon_pid=
expect_eq "losing the line ends the daemon with 1" 1 "$status"
grep -q "\*\* Caught exception: McuHardwareHandler: the serial connection to the MCU was lost" mcu.log ||
  fail "the lost line is logged: $(tail -n3 mcu.log)"
wait "$sim_pid" 2>/dev/null
sim_pid=

finish_tests
