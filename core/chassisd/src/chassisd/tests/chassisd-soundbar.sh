#!/usr/bin/env bash
# The display soundbar (hardware type 27) as the whole chassisd program against testing/mcu-sim on a
# pseudo-terminal, on a private system bus, driven over D-Bus with gdbus and by consumer-stub: the
# scripted source switch and a fault during it, the soundbar's settings as Set packets, bounded
# notifications, CEC volume steps, the sound mode after an unmute, and the way back to the streaming
# module. Properties D-Bus does not show are read from the values file after the daemon ended. The
# daemon's device settings start host discovery, so everything runs in a network namespace of its
# own.
# ctest: net
source "$SONAVERA_TESTING_DIR/testlib.sh"
source "$SONAVERA_TESTING_DIR/private-bus.sh"
source "$SONAVERA_TESTING_DIR/chassisd-lib.sh"

daemon=$SONAVERA_BUILD_DIR/core/chassisd/src/chassisd/chassisd
stub=$SONAVERA_BUILD_DIR/testing/consumer-stub/consumer-stub
values=/var/sonavera-1.0/hardware-control-values.json
work=$(mktemp -d)
cd "$work" || exit 1
export SONAVERA_VIRTUALISED_HARDWARE_ID=27 SONAVERA_MOCK_ALSA=1 SONAVERA_LOG_TARGET=stderr

daemon_pid=
sim_pid=
stub_pid=
cleanup() {
  local pid
  for pid in "$stub_pid" "$daemon_pid" "$sim_pid"; do
    [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  exec 7>&- 8>&-
  stop_private_bus
  cd / && rm -rf "$work"
}
start_private_bus || exit 1
trap cleanup EXIT

sets() { # COMMAND [VALUE]
  count sim.log "rx Set $1 value=${2:-[0-9]+} tid"
}
# Requests a source and waits until the switch has ended unmuted.
switch_to() { # SOURCE
  expect_eq "SetProperty audio-input-source $1" "()" "$(call SetProperty audio-input-source "$1")"
  wait_property AudioInputSource "uint32 $1" || fail "the source becomes $1: $(property AudioInputSource)"
  wait_property HiddenMute "uint32 0" || fail "unmuted after the switch to $1"
}
# "KEY JSON" for each key named on standard input, from the values file.
stored() {
  /usr/bin/python3 -c '
import json, sys
document = json.load(open(sys.argv[1]))
for key in sys.stdin.read().split():
    print(key, json.dumps(document.get(key)))' "$values"
}

mkdir -p /var/sonavera-1.0
echo '{"__version": 1, "onboarded": true}' >"$values"

start_mcu_sim --hardware-type 27
[[ -n "$sim_line" ]] || fail "the simulator names its line"
"$daemon" -d "$sim_line" 2>daemon.log &
daemon_pid=$!
for _ in $(seq 400); do
  name_owned && break
  sleep 0.025
done
name_owned || fail "the soundbar claims its name: $(tail -n5 daemon.log)"
grep -q "using theatre beam hardware handler" daemon.log || fail "type 27 gets the display soundbar's handler"
# The stored source is applied at start-up with a switch of its own.
wait_for sim.log "rx Set AudioInputSource value=0 tid" || fail "the stored source is applied"
wait_property AudioInputSource "uint32 0" || fail "the start-up source is som"
wait_property HiddenMute "uint32 0" || fail "unmuted after the start-up switch"

# --- the source switch ---------------------------------------------------------------------------

# The switch mutes, sets the source and unmutes; the source is taken from the microcontroller's echo.
# (The display's commands for the new source may come in between.)
mark=$(wc -l <sim.log)
logged=$(wc -l <daemon.log)
expect_eq "SetProperty audio-input-source 2" "()" "$(call SetProperty audio-input-source 2)"
wait_property AudioInputSource "uint32 2" || fail "the echo commits the source: $(property AudioInputSource)"
wait_property HiddenMute "uint32 0" || fail "unmuted after the switch"
expect_eq "mute, source (bits 8-15 source, 0-7 amplifier), unmute" \
  "Mute value=1,AudioInputSource value=514,Mute value=0" \
  "$(tail -n +$((mark + 1)) sim.log | grep -oE 'rx Set [A-Za-z]+ value=[0-9]+' | grep -v ' Display' |
    sed 's/rx Set //' | paste -sd, -)"
expect_eq "the echo, then the property" "echo,property" \
  "$(tail -n +$((logged + 1)) daemon.log |
    grep -oE 'received "Notify AudioInputSource" with value 514|setting audio-input-source property to 2' |
    sed 's/^received.*/echo/; s/^setting.*/property/' | paste -sd, -)"

# "spotify" after "som" changes only the property.
switch_to 0
before=$(sets AudioInputSource)
expect_eq "SetProperty audio-input-source 5" "()" "$(call SetProperty audio-input-source 5)"
expect_eq "spotify at once" "uint32 5" "$(property AudioInputSource)"
sleep 0.2
expect_eq "nothing sent for spotify" "$before" "$(sets AudioInputSource)"

# Unanswered, the switch ends unmuted and leaves the source; the same request again is a change.
control only 21
control silence on
expect_eq "SetProperty audio-input-source 1 (unheard)" "()" "$(call SetProperty audio-input-source 1)"
wait_for daemon.log "Setting audio input source failed or was cancelled" || fail "the failed switch is logged"
wait_property HiddenMute "uint32 0" || fail "unmuted after the failed switch"
expect_eq "the source stays" "uint32 5" "$(property AudioInputSource)"
control silence off
control only off
before=$(sets AudioInputSource 257)
switch_to 1
(($(sets AudioInputSource 257) > before)) || fail "the repeated request is sent"

# --- settings ------------------------------------------------------------------------------------

# Each setting's command and value layout; the echo commits it.
while read -r name json command sent; do
  before=$(sets "$command" "$sent")
  expect_eq "SetProperty $name $json" "()" "$(call SetProperty "$name" "$json")"
  wait_for sim.log "rx Set $command value=$sent tid" $((before + 1)) || fail "$name $json goes out as $command $sent"
done <<'EOF'
audio-dynamic-range-control false AudioDynamicRangeControl 0
audio-spatiora true AudioSpatiora 1
lip-sync 55 LipSync 55
rears-distance-left 3 RearsDistanceLeft 3
rears-distance-right 120 RearsDistanceRight 120
rears-level-left -1 RearsLevelLeft 255
rears-level-right 10 RearsLevelRight 10
rears-stereo-upmix false RearsStereoUpmix 0
soundbar-distance 45 SoundbarDistance 45
sound-mode 1 SoundMode 1
speaker-pairing true SpeakerPairing 1
subwoofer-connection-type 2 SubwooferConnectionType 2
subwoofer-distance 100 SubwooferDistance 100
subwoofer-phase 180 SubwooferPhase 180
display-test-pattern 0 DisplayTestPattern 0
subwoofer-volume-adjustment -3 SubwooferVolumeAdjustment 253
auto-on-aux 4 AnalogInputSignalLevelThreshold 193
EOF
wait_property SoundMode "uint32 1" || fail "the sound mode follows its echo"
wait_property AudioSpatiora "uint32 1" || fail "Spatiora follows its echo"
wait_property SubwooferVolumeAdjustment "-3" || fail "the subwoofer level follows its echo"

# A refused request is an error reply and sends nothing.
invalid=org.freedesktop.DBus.Error.InvalidArgs
before=$(sets SubwooferPhase)
expect_eq "phase 90" "$invalid: 'subwoofer-phase': Invalid property value" "$(call SetProperty subwoofer-phase 90)"
expect_eq "rears level 11" "$invalid: 'rears-level-left': Invalid property value" \
  "$(call SetProperty rears-level-left 11)"
expect_eq "the microcontroller's own" \
  "org.freedesktop.DBus.Error.PropertyReadOnly: 'audio-dolby-pro-logic2': Read only property" \
  "$(call SetProperty audio-dolby-pro-logic2 true)"
sleep 0.2
expect_eq "nothing sent for the refused phase" "$before" "$(sets SubwooferPhase)"

# Reports out of their bounds are logged and change nothing.
notify 172 0xF6
notify 172 0xF5
notify 174 121
notify 174 120
notify 171 360
notify 183 -61
for warning in "245 from mcu for property rears-level-left" "121 from mcu for property soundbar-distance" \
  "360 from mcu for property subwoofer-phase"; do
  grep -q "Ignoring invalid value $warning" daemon.log || fail "logged: $warning"
done

# --- CEC volume steps ----------------------------------------------------------------------------

# The TV's steps move the volume only while "cec" is on and the source is a TV input; the step is
# saturated to a signed byte, never cut to one.
switch_to 3
expect_eq "SetProperty volume 50" "()" "$(call SetProperty volume 50)"
wait_property Volume 50 || fail "the volume is 50"
notify 136 2
wait_property Volume 52 || fail "CEC +2: $(property Volume)"
notify 136 200
wait_property Volume 100 || fail "CEC +200 is +127: $(property Volume)"
notify 136 -200
wait_property Volume 0 || fail "CEC -200 is -128: $(property Volume)"
expect_eq "SetProperty cec false" "()" "$(call SetProperty cec false)"
notify 136 2
grep -q "Q250SoundbarHardwareHandler: ignoring CEC volume change 2" daemon.log || fail "CEC off: logged only"
expect_eq "CEC off: the volume stays" 0 "$(property Volume)"
expect_eq "SetProperty cec true" "()" "$(call SetProperty cec true)"

# --- the sound mode after an unmute --------------------------------------------------------------

expect_eq "SetProperty hidden-mute true" "()" "$(call SetProperty hidden-mute true)"
wait_property HiddenMute "uint32 1" || fail "hidden mute on"
notify 166 2
wait_property SoundMode "uint32 2" || fail "the reported sound mode is taken"
before=$(sets SoundMode)
expect_eq "SetProperty hidden-mute false" "()" "$(call SetProperty hidden-mute false)"
wait_for sim.log "rx Set SoundMode value=2 tid" || fail "the sound mode is sent on the unmute"
for state in true false; do
  expect_eq "SetProperty hidden-mute $state" "()" "$(call SetProperty hidden-mute $state)"
  wait_property HiddenMute "uint32 $([[ $state == true ]] && echo 1 || echo 0)" || fail "hidden mute $state"
done
sleep 0.2
expect_eq "the sound mode is sent once" $((before + 1)) "$(sets SoundMode)"

# --- back to the streaming module ----------------------------------------------------------------

switch_to 1
mkfifo Bluetooth.in
"$stub" Bluetooth <Bluetooth.in >Bluetooth.out 2>Bluetooth.err &
stub_pid=$!
exec 8>Bluetooth.in
wait_for Bluetooth.out "^ready$" || fail "the Bluetooth consumer is on the bus"
expect_eq "register Bluetooth" "()" "$(call RegisterConsumer 3 0 false)"
wait_for Bluetooth.out "^changed None$" || fail "Bluetooth learns the owner"
before=$(sets AudioInputSource 0)
echo request >&8
wait_for Bluetooth.out "^changed Bluetooth$" || fail "Bluetooth takes the audio"
wait_for sim.log "rx Set AudioInputSource value=0 tid" $((before + 1)) || fail "Bluetooth switches to som"
wait_property AudioInputSource "uint32 0" || fail "the source is som for Bluetooth"
grep -q "SoundbarHardwareHandler: disable line-in routing for non-renderer consumer" daemon.log ||
  fail "the consumer's switch is logged"

switch_to 2
before=$(sets AudioInputSource 0)
expect_eq "EmitEvent setup-event 3" "()" "$(call EmitEvent setup-event 3)"
wait_for sim.log "rx Set AudioInputSource value=0 tid" $((before + 1)) || fail "setup success switches to som"
wait_property AudioInputSource "uint32 0" || fail "the source is som after the setup"

# --- what the values file keeps ------------------------------------------------------------------

stop_daemon 0
expected='audio-dynamic-range-control false
lip-sync 55
rears-distance-left 3
rears-distance-right 120
rears-level-left -10
rears-level-right 10
rears-stereo-upmix false
soundbar-distance 120
subwoofer-connection-type 2
subwoofer-distance 100
subwoofer-phase 180
auto-on-aux 3
cec true
speaker-pairing null'
expect_eq "the stored values" "$expected" "$(cut -d' ' -f1 <<<"$expected" | stored)"

finish_tests
