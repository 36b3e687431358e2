#!/usr/bin/env bash
# ctest: net
# The soundbar without display (hardware type 16) as the whole chassisd program against
# testing/mcu-sim on a pseudo-terminal, on a private system bus, driven over D-Bus with gdbus and by
# the simulator's notifications and buttons: the source switch with its three steps, the volume and
# audio mode kept per source, the TV's CEC activity and speakers, the remote's and the TV's keys,
# the indication on the front LEDs (the sandbox's /sys/class/leds files), and a values file with
# broken per-source entries. The daemon's device settings start host discovery, so everything runs
# in a network namespace of its own.
source "$SONAVERA_TESTING_DIR/testlib.sh"
source "$SONAVERA_TESTING_DIR/private-bus.sh"
source "$SONAVERA_TESTING_DIR/chassisd-lib.sh"

daemon=$SONAVERA_BUILD_DIR/core/chassisd/src/chassisd/chassisd
values=/var/sonavera-1.0/hardware-control-values.json
work=$(mktemp -d)
cd "$work" || exit 1
export SONAVERA_VIRTUALISED_HARDWARE_ID=16 SONAVERA_MOCK_ALSA=1 SONAVERA_LOG_TARGET=stderr

daemon_pid=
sim_pid=
cleanup() {
  local pid
  for pid in "$daemon_pid" "$sim_pid"; do
    [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  exec 7>&-
  stop_private_bus
  cd / && rm -rf "$work"
}
start_private_bus || exit 1
trap cleanup EXIT

# The Sets the simulator received after line MARK of its log, as "Command=value,...".
sets_since() { # MARK
  tail -n +$(($1 + 1)) sim.log | grep -oE 'rx Set [A-Za-z]+ value=[0-9]+' | sed 's/rx Set //; s/ value=/=/' |
    paste -sd, -
}
last_set() { # COMMAND
  grep -oE "rx Set $1 value=[0-9]+" sim.log | tail -n1 | sed 's/.*value=//'
}
# Waits until a switch that began after line MARK of the simulator's log has ended: its last step
# sets the audio mode, then the switch unmutes.
wait_switch_end() { # MARK
  for _ in $(seq 2400); do
    sets_since "$1" | grep -qE "AudioInputSource=[0-9]+,.*AudioMode=[0-9]+(,.*)?,Mute=0" &&
      wait_property HiddenMute "uint32 0" && return 0
    sleep 0.025
  done
  return 1
}
# Requests a source and waits until the switch has ended unmuted; switched holds the Sets it sent.
switched=
switch_to() { # SOURCE
  local mark
  mark=$(wc -l <sim.log)
  expect_eq "SetProperty audio-input-source $1" "()" "$(call SetProperty audio-input-source "$1")"
  wait_property AudioInputSource "uint32 $1" || fail "the source becomes $1: $(property AudioInputSource)"
  wait_switch_end "$mark" || fail "the switch to $1 ends"
  switched=$(sets_since "$mark")
}
button() { # CODE STATE (the microcontroller's numbering)
  local before
  before=$(count daemon.log "Q240SoundbarHardwareHandler::handleButtonStateChanged:")
  control button "$1" "$2"
  wait_for daemon.log "Q240SoundbarHardwareHandler::handleButtonStateChanged:" $((before + 1)) ||
    fail "the daemon takes button $*"
}
# "KEY JSON" for each key named on standard input, from the values file.
stored() {
  /usr/bin/python3 -c '
import json, sys
document = json.load(open(sys.argv[1]))
for key in sys.stdin.read().split():
    value = document
    for part in key.split("."):
        value = value.get(part) if isinstance(value, dict) else None
    print(key, json.dumps(value))' "$values"
}
start_daemon() {
  "$daemon" -d "$sim_line" 2>>daemon.log &
  daemon_pid=$!
  for _ in $(seq 2400); do
    name_owned && return 0
    kill -0 "$daemon_pid" 2>/dev/null || break
    sleep 0.025
  done
  fail "the soundbar claims its name: $(tail -n5 daemon.log)"
}

for n in 1 2 3; do
  mkdir -p "/sys/class/leds/sonavera:$n"
  : >"/sys/class/leds/sonavera:$n/brightness"
done
led() { tail -n1 "/sys/class/leds/sonavera:$1/brightness"; }

mkdir -p /var/sonavera-1.0
echo '{"__version": 1, "onboarded": true}' >"$values"

start_mcu_sim --hardware-type 16
[[ -n "$sim_line" ]] || fail "the simulator names its line"
mark=$(wc -l <sim.log)
start_daemon
grep -q "using soundbar hardware handler" daemon.log || fail "type 16 gets the soundbar handler"
wait_for sim.log "rx Get CecActive" || fail "the daemon asks whether the TV is active"
# Every start begins on the TV's input ("tv-source" "arc" by default), amplifier byte 0.
wait_for sim.log "rx Set AudioInputSource value=768 tid" || fail "the start-up switch goes to arc"
wait_property AudioInputSource "uint32 3" || fail "the start-up source is arc"
wait_switch_end "$mark" || fail "the start-up switch ends"
expect_eq "the TV's input" "uint32 1" "$(property TvSource)"

# --- the source switch ---------------------------------------------------------------------------

# Mute, the source, then the source's volume, the TV's speakers (audible: optical does not follow
# the TV on "arc") and the source's audio mode (theater on a fresh device), unmute.
mark=$(wc -l <sim.log)
logged=$(wc -l <daemon.log)
expect_eq "SetProperty audio-input-source 2" "()" "$(call SetProperty audio-input-source 2)"
wait_property AudioInputSource "uint32 2" || fail "the echo commits the source: $(property AudioInputSource)"
wait_switch_end "$mark" || fail "the switch ends"
expect_eq "the switch's Sets" \
  "Mute=1,AudioInputSource=512,Volume=50,TvSpeakersActive=1,AudioMode=1,Mute=0" "$(sets_since "$mark")"
expect_eq "the echo, then the property" "echo,property" \
  "$(tail -n +$((logged + 1)) daemon.log |
    grep -oE 'received "Notify AudioInputSource" with value 512|setting audio-input-source property to 2' |
    sed 's/^received.*/echo/; s/^setting.*/property/' | paste -sd, -)"
wait_property AudioMode "uint32 1" || fail "the audio mode follows its echo"

# --- per-source memory ---------------------------------------------------------------------------

# What the microcontroller reports while "aux" plays becomes aux's volume and audio mode.
switch_to 1
notify 17 35
notify 128 2
wait_property Volume 35 || fail "the reported volume is committed"
wait_property AudioMode "uint32 2" || fail "the reported audio mode is committed"
# A fresh device: "som" has the default volume (50 on this type) and stereo.
switch_to 0
expect_eq "to som" "Mute=1,AudioInputSource=0,Volume=50,TvSpeakersActive=1,AudioMode=3,Mute=0" "$switched"
switch_to 1
expect_eq "back to aux" "Mute=1,AudioInputSource=256,Volume=35,TvSpeakersActive=1,AudioMode=2,Mute=0" \
  "$switched"
# Out of range: a warning, nothing stored.
notify 17 101
notify 128 4
grep -q "Ignoring invalid value 101 from mcu for property volume" daemon.log || fail "volume 101 is refused"
grep -q "Ignoring invalid value 4 from mcu for property audio-mode" daemon.log || fail "audio mode 4 is refused"
expect_eq "the volume stays" 35 "$(property Volume)"

# --- CEC and the TV's speakers -------------------------------------------------------------------

switch_to 0
expect_eq "SetProperty power-state 0" "()" "$(call SetProperty power-state 0)"
wait_property PowerState "uint32 0" || fail "standby"
wait_for sim.log "rx Set PowerState value=2 tid" || fail "standby goes to the microcontroller"
expect_eq "som: the TV's speakers stay audible" 1 "$(last_set TvSpeakersActive)"
# The TV becomes active while "som" plays: to the TV's input, without waking.
wakes=$(count sim.log "rx Set PowerState value=0 tid")
notify 131 1
wait_property AudioInputSource "uint32 3" || fail "CEC activity switches to the TV's input"
wait_property HiddenMute "uint32 0" || fail "unmuted after the CEC switch"
expect_eq "in standby: the TV's speakers audible" 1 "$(last_set TvSpeakersActive)"
expect_eq "still in standby" "uint32 0" "$(property PowerState)"
expect_eq "not woken" "$wakes" "$(count sim.log "rx Set PowerState value=0 tid")"
# Again, now on the TV's input: wakes the device; the TV's speakers go silent.
notify 131 1
wait_property PowerState "uint32 2" || fail "CEC activity on the TV's input wakes the device"
wait_for sim.log "rx Set TvSpeakersActive value=0 tid" || fail "active on the TV's input: speakers silent"
# The TV goes inactive: manual standby, its speakers audible again.
notify 131 0
wait_property PowerState "uint32 0" || fail "CEC inactivity sends the device to standby"
for _ in $(seq 2400); do
  [[ "$(last_set TvSpeakersActive)" == 1 ]] && break
  sleep 0.025
done
expect_eq "in standby: the TV's speakers audible" 1 "$(last_set TvSpeakersActive)"
# Inactivity from a TV not seen active since does nothing.
notify 131 0
expect_eq "SetProperty power-state 2" "()" "$(call SetProperty power-state 2)"
wait_property PowerState "uint32 2" || fail "active again"
notify 131 0
sleep 0.3
expect_eq "a second inactivity changes nothing" "uint32 2" "$(property PowerState)"

# --- keys ----------------------------------------------------------------------------------------

passed() { # BUTTON-NAME STATE-NAME
  count daemon.log "ChassisdDbusService: sending $2 for button $1\$"
}
# "num-2" while a TV input plays picks "arena" and is not passed on.
before=$(passed num-2 short-release)
expect_eq "InvokeButtonEvent num-2" "()" "$(call InvokeButtonEvent 1 1)"
wait_property AudioMode "uint32 0" || fail "num-2 on arc: arena"
expect_eq "num-2 on arc is not passed on" "$before" "$(passed num-2 short-release)"
# The remote's "remote-num-4" through the microcontroller: voice.
button 28 1
wait_property AudioMode "uint32 2" || fail "remote-num-4 on arc: voice"
# "cec-volume-up" is "plus" while the source follows the TV ...
before=$(passed plus pressed)
button 37 0
wait_for daemon.log "ChassisdDbusService: sending pressed for button plus\$" $((before + 1)) ||
  fail "cec-volume-up on arc is plus"
# ... and itself on "som", where "num-2" goes on to the common handling.
switch_to 0
before=$(passed cec-volume-up pressed)
button 37 0
wait_for daemon.log "ChassisdDbusService: sending pressed for button cec-volume-up\$" $((before + 1)) ||
  fail "cec-volume-up on som stays"
modes=$(count sim.log "rx Set AudioMode")
before=$(passed num-2 short-release)
expect_eq "InvokeButtonEvent num-2 on som" "()" "$(call InvokeButtonEvent 1 1)"
wait_for daemon.log "ChassisdDbusService: sending short-release for button num-2\$" $((before + 1)) ||
  fail "num-2 on som is passed on"
expect_eq "num-2 on som sets no audio mode" "$modes" "$(count sim.log "rx Set AudioMode")"

# "remote-power" in standby, then the change to active: one switch to the TV's input.
expect_eq "SetProperty power-state 0" "()" "$(call SetProperty power-state 0)"
wait_property PowerState "uint32 0" || fail "standby before remote-power"
expect_eq "InvokeButtonEvent remote-power" "()" "$(call InvokeButtonEvent 26 1)"
to_arc=$(count sim.log "rx Set AudioInputSource value=768 tid")
expect_eq "SetProperty power-state 2" "()" "$(call SetProperty power-state 2)"
wait_property AudioInputSource "uint32 3" || fail "the change to active switches to the TV's input"
wait_property HiddenMute "uint32 0" || fail "unmuted after the switch to the TV's input"
switch_to 0
for state in 0 2; do
  expect_eq "SetProperty power-state $state" "()" "$(call SetProperty power-state $state)"
  wait_property PowerState "uint32 $state" || fail "power state $state"
done
sleep 0.3
expect_eq "one switch to arc" $((to_arc + 1)) "$(count sim.log "rx Set AudioInputSource value=768 tid")"
expect_eq "the source stays som" "uint32 0" "$(property AudioInputSource)"

# --- the front LEDs ------------------------------------------------------------------------------

expect_eq "SetProperty indication apps-running" "()" "$(call SetProperty indication 10)"
wait_property Indication "uint32 10" || fail "the indication is committed"
expect_eq "the front LEDs show apps-running" "1 1 1" "$(led 1) $(led 2) $(led 3)"
expect_eq "SetProperty indication standby" "()" "$(call SetProperty indication 8)"
wait_property Indication "uint32 8" || fail "the standby indication is committed"
for _ in $(seq 2400); do
  [[ "$(led 1) $(led 2) $(led 3)" == "0 0 0" ]] && break
  sleep 0.025
done
expect_eq "the front LEDs show standby" "0 0 0" "$(led 1) $(led 2) $(led 3)"
expect_eq "no Indication packet" 0 "$(count sim.log "rx Set Indication")"

# --- what the values file keeps ------------------------------------------------------------------

stop_daemon 0
expected='volumes.aux 35
audio-modes.aux 2
volumes.som 50
audio-modes.som 3
audio-modes.arc 2'
expect_eq "the stored maps" "$expected" "$(cut -d' ' -f1 <<<"$expected" | stored)"

# --- broken entries ------------------------------------------------------------------------------

# Broken entries read as missing (50, stereo) with one warning each; the rest of the file applies,
# and the start is on the TV's input whatever source was stored.
cat >"$values" <<'EOF'
{"__version": 1, "onboarded": true, "audio-input-source": 0, "tv-source": 1, "night-mode": true,
 "volumes": {"aux": "x", "opt": 12.5, "som": 30}, "audio-modes": {"arc": 9, "aux": 0}}
EOF
: >daemon.log
mark=$(wc -l <sim.log)
start_daemon
wait_property AudioInputSource "uint32 3" || fail "a stored som with tv-source arc starts on arc"
wait_switch_end "$mark" || fail "the start-up switch ends"
wait_property NightMode "uint32 1" || fail "the stored night mode applies"
expect_eq "arc: 50 and stereo" "50 3" "$(last_set Volume) $(last_set AudioMode)"
switch_to 1
expect_eq "aux: 50 and arena" "Mute=1,AudioInputSource=256,Volume=50,TvSpeakersActive=1,AudioMode=0,Mute=0" \
  "$switched"
switch_to 2
expect_eq "opt: 50 and stereo" "Mute=1,AudioInputSource=512,Volume=50,TvSpeakersActive=1,AudioMode=3,Mute=0" \
  "$switched"
switch_to 0
expect_eq "som: 30" 30 "$(last_set Volume)"
switch_to 1
for entry in "of arc in audio-modes" "of aux in volumes" "of opt in volumes"; do
  expect_eq "one warning $entry" 1 \
    "$(count daemon.log "Q240SoundbarHardwareHandler: ignoring the stored entry $entry")"
done
stop_daemon 0
# The device's own values replace the broken entries; the others stay.
expected='volumes.aux 50
volumes.opt 50
volumes.som 30
audio-modes.arc 3
audio-modes.aux 0'
expect_eq "the stored maps" "$expected" "$(cut -d' ' -f1 <<<"$expected" | stored)"

finish_tests
