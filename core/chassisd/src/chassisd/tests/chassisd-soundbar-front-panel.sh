#!/usr/bin/env bash
# The display soundbar's front panel as the whole chassisd program against testing/mcu-sim, whose
# log shows what the display shows ("event display texts [short][long][third] alignment"): the
# first-setup screen ended by play-pause (welcome sound, greeting, menu), by remote-power (standby)
# and by its time limit, a setup success with and without a working switch to the streaming
# module (the welcome sound only after one that worked, the success text after both), the
# settings menu and its keys, the source switcher, the reset key, the menu switched off, a
# firmware version longer than the link carries, and a scrolling text that scrolls pass by pass.
# The daemon's device settings start host discovery, so everything runs in a network namespace of
# its own; the version file is the sandbox's.
# ctest: net --text /etc/sonavera-version=4.1.77777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777
source "$SONAVERA_TESTING_DIR/testlib.sh"
source "$SONAVERA_TESTING_DIR/private-bus.sh"
source "$SONAVERA_TESTING_DIR/chassisd-lib.sh"

daemon=$SONAVERA_BUILD_DIR/core/chassisd/src/chassisd/chassisd
host=$SONAVERA_BUILD_DIR/testing/dsp-host/dsp-host
values=/var/sonavera-1.0/hardware-control-values.json
version=$(head -n1 /etc/sonavera-version)
work=$(mktemp -d)
cd "$work" || exit 1
export SONAVERA_VIRTUALISED_HARDWARE_ID=27 SONAVERA_MOCK_ALSA=1 SONAVERA_LOG_TARGET=stderr

daemon_pid=
sim_pid=
host_pid=
monitor_pid=
cleanup() {
  local pid
  for pid in "$monitor_pid" "$host_pid" "$daemon_pid" "$sim_pid"; do
    [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  exec 7>&-
  stop_private_bus
  cd / && rm -rf "$work"
}
start_private_bus || exit 1
trap cleanup EXIT

displayed() { # EXTENDED-PATTERN [COUNT]
  wait_for sim.log "event display texts .*$1" "${2:-1}"
}
# A key from the remote through the microcontroller, in its numbering; waits until the daemon
# has handled it.
key() { # MCU-BUTTON MCU-STATE
  local before
  before=$(count daemon.log "Q250SoundbarHardwareHandler::handleButtonStateChanged:")
  control button "$1" "$2"
  wait_for daemon.log "Q250SoundbarHardwareHandler::handleButtonStateChanged:" $((before + 1)) ||
    fail "the daemon takes button $1 $2"
}
# A key through D-Bus, in the daemon's numbering.
invoke() { # BUTTON STATE
  local before
  before=$(count daemon.log "Q250SoundbarHardwareHandler::handleButtonStateChanged:")
  expect_eq "InvokeButtonEvent $*" "()" "$(call InvokeButtonEvent "$1" "$2")"
  wait_for daemon.log "Q250SoundbarHardwareHandler::handleButtonStateChanged:" $((before + 1)) ||
    fail "the daemon takes button $1 $2"
}
# A fresh simulator and daemon; the values file is left as it is.
start() { # DAEMON-ARGS...
  rm -f sim.log daemon.log control
  start_mcu_sim --hardware-type 27 --value 170=1
  [[ -n "$sim_line" ]] || fail "the simulator names its line"
  "$daemon" -d "$sim_line" "$@" 2>daemon.log &
  daemon_pid=$!
  wait_for daemon.log "Setting up display subsystem" || fail "the display is set up: $(tail -n5 daemon.log)"
}
wait_name() {
  for _ in $(seq 2400); do
    name_owned && return 0
    sleep 0.025
  done
  return 1
}
stop() {
  stop_daemon 0
  kill "$sim_pid" && wait "$sim_pid" 2>/dev/null
  sim_pid=
  exec 7>&-
}
onboarded() {
  /usr/bin/python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1])).get("onboarded")))' "$values"
}
# Presses play-pause until the first-setup screen has ended: the first presses may only dismiss
# the greeting and the prompt.
end_with_play_pause() {
  for _ in 1 2 3 4 5; do
    key 34 1
    grep -q "first setup screen closed with remote-play-pause" daemon.log && return 0
  done
  return 1
}
# The milliseconds between the first simulator log lines matching two patterns.
ms_between() { # FROM TO
  local from to
  from=$(grep -m1 -E -- "$1" sim.log | cut -d' ' -f1)
  to=$(grep -E -- "$2" sim.log | awk -v from="$from" '$1 >= from { print $1; exit }')
  echo $((to - from))
}

mkdir -p /var/sonavera-1.0

# --- first setup, ended with play-pause, no chain service -----------------------------------------

echo '{"__version": 1}' >"$values"
start
displayed '\[Hi\]' || fail "the screen greets: $(grep 'event display' sim.log | tail -n3)"
displayed 'Select Language' || fail "the screen asks for the language"
name_owned && fail "no bus name while the first setup runs"
wait_for sim.log "rx Set Indication value=6 tid" || fail "the indication waits for the setup"
end_with_play_pause || fail "play-pause ends the first setup"
wait_name || fail "the bus name follows the first setup"
# The welcome sound fails after its 5 s without a chain service: the short greeting.
wait_for daemon.log "greeting for 1500 ms, welcome sound not played" || fail "the short greeting"
displayed "Let's get started!" || fail "the greeting is shown"
wait_for daemon.log "Setting up menu" || fail "the menu follows the greeting"
wait_for sim.log "rx Set AudioInputSource value=771 tid" || fail "the source goes to arc after the greeting"
(($(ms_between "event display texts .*Let's get started" "rx Set AudioInputSource value=771") >= 1500)) ||
  fail "the greeting lasts 1500 ms"
stop
expect_eq "onboarded after play-pause" true "$(onboarded)"

# --- first setup with the welcome sound --------------------------------------------------------

cp "$SONAVERA_SOURCE_DIR/core/libsonaveradsp/tests/chain-service.xml" chain.xml
sox -R -n -r 48000 -c 2 -b 16 -e signed-integer -t raw in.raw synth 0.5 sine 440 vol 0.5
"$host" --serve -c chain.xml -i in.raw -o out.raw -b 1024 2>host.log &
host_pid=$!
for _ in $(seq 1200); do
  gdbus call --system --dest com.sonaveradsp.Chain --object-path /com/sonaveradsp/Chain \
    --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && break
  sleep 0.05
done
echo '{"__version": 1}' >"$values"
start
displayed 'Select Language' || fail "the screen asks for the language (chain service)"
end_with_play_pause || fail "play-pause ends the first setup (chain service)"
wait_for daemon.log "greeting for 8000 ms, welcome sound played" || fail "the long greeting after the sound"
wait_for sim.log "rx Set AudioInputSource value=771 tid" || fail "the source goes to arc after the long greeting"
(($(ms_between "event display texts .*Let's get started" "rx Set AudioInputSource value=771") >= 8000)) ||
  fail "the greeting lasts 8000 ms"
stop

# --- setup success, and setup success while the switch to the streaming module fails -------------

echo '{"__version": 1, "onboarded": true}' >"$values"
start
wait_name || fail "the onboarded soundbar claims its name (setup success)"
# The switch works: the welcome sound plays, then the display shows the success.
expect_eq "SetProperty audio-input-source 1" "()" "$(call SetProperty audio-input-source 1)"
wait_property AudioInputSource "uint32 1" || fail "the source is aux before the setup success"
expect_eq "EmitEvent setup-event 3" "()" "$(call EmitEvent setup-event 3)"
wait_for daemon.log "ChainClient: playing system sound 9 via dbus" || fail "the welcome sound plays after the switch"
displayed "Setup Successful" || fail "the success is shown after the welcome sound"
stop
# The microcontroller does not answer the switch to som, which fails: no welcome sound, the
# success is shown all the same. A fresh daemon, so that the display shows nothing yet.
start
wait_name || fail "the onboarded soundbar claims its name (failed switch)"
expect_eq "SetProperty audio-input-source 1 (failed switch)" "()" "$(call SetProperty audio-input-source 1)"
wait_property AudioInputSource "uint32 1" || fail "the source is aux before the failed switch"
volumes=$(count sim.log "rx Set Volume ")
control only 21
control silence on
expect_eq "EmitEvent setup-event 3 (switch fails)" "()" "$(call EmitEvent setup-event 3)"
wait_for daemon.log "Setting audio input source failed or was cancelled" || fail "the failed switch is logged"
displayed "Setup Successful" || fail "the success is shown without the welcome sound"
control silence off
control only off
# The welcome sound would start 1 s after its request; wait well past that.
sleep 2
expect_eq "no welcome sound after the failed switch" 0 "$(count daemon.log "ChainClient: playing system sound")"
expect_eq "no volume for a welcome sound" "$volumes" "$(count sim.log "rx Set Volume ")"
expect_eq "the source stays aux" "uint32 1" "$(property AudioInputSource)"
stop
kill "$host_pid" && wait "$host_pid" 2>/dev/null
host_pid=

# --- first setup, ended with remote-power ------------------------------------------------------

echo '{"__version": 1}' >"$values"
start
displayed 'Select Language' || fail "the screen asks for the language (remote-power)"
key 24 1
wait_for sim.log "rx Set PowerState value=2 tid" || fail "remote-power puts the device into standby"
wait_for daemon.log "Setting up menu" || fail "the menu follows the standby"
wait_name || fail "the bus name follows the standby"
expect_eq "standby after remote-power" "uint32 0" "$(property PowerState)"
stop
expect_eq "onboarded after remote-power" true "$(onboarded)"

# --- first setup ended by its limit ------------------------------------------------------------

echo '{"__version": 1}' >"$values"
SONAVERA_TEST_ONBOARDING_TIME_DIVISOR=1000 start
wait_for sim.log "rx Set PowerState value=2 tid" || fail "the limit puts the device into standby"
wait_for daemon.log "first setup screen closed with remote-power" || fail "the limit closes the screen"
wait_name || fail "the bus name follows the limit"
stop

# --- the settings menu -------------------------------------------------------------------------

echo '{"__version": 1, "onboarded": true}' >"$values"
start
wait_name || fail "the onboarded soundbar claims its name"
gdbus monitor --system --dest com.sonavera.chassisd >monitor.log 2>&1 &
monitor_pid=$!
wait_for daemon.log "Setting up menu" || fail "the menu is set up"
# remote-menu pressed opens the menu on its first entry.
invoke 20 0
displayed '\[Sound\]' || fail "the menu opens on Sound: $(grep 'event display' sim.log | tail -n2)"
# right: High, right: its value; plus raises the treble.
invoke 32 0
displayed '\[High\]' || fail "right enters the sound settings"
invoke 32 0
invoke 33 0
wait_for sim.log "rx Set 3BandEq value=65536 tid" || fail "plus raises the treble: $(grep 'Set 3BandEq' sim.log)"

# source pressed steps the source switcher; the source goes out 1000 ms later.
switches=$(count sim.log "rx Set AudioInputSource")
invoke 19 0
wait_for sim.log "rx Set AudioInputSource" $((switches + 1)) || fail "the source switcher applies its step"

# remote-num-2 closes the menu: remote-menu opens it again on its first entry.
invoke 20 0
displayed '\[Sound\]' 2 || fail "the menu opens again"
invoke 28 0
grep -q "button mapped to num-2 pressed" daemon.log || fail "remote-num-2 goes on as num-2"

# The reset entry arms the reset key: down to System, its last entry, minus on it.
invoke 20 0
displayed '\[Sound\]' 3 || fail "the menu opens a third time"
invoke 34 0
invoke 34 0
displayed '\[System\]' || fail "minus moves to System"
invoke 32 0
for _ in $(seq 12); do
  grep "event display texts" sim.log | tail -n1 | grep -q '\[Reset\]' && break
  invoke 34 0
done
grep "event display texts" sim.log | tail -n1 | grep -q '\[Reset\]' || fail "the reset entry is reached"
invoke 32 0
displayed '\[\]\[Press' || fail "the reset prompt scrolls: $(grep 'event display' sim.log | tail -n1)"

# A scrolling text is sent again only after the display has shown it once.
before=$(count sim.log "event display texts \[\]\[")
sleep 1
expect_eq "no pass, no new scroll" "$before" "$(count sim.log "event display texts \[\]\[")"
control display-pass auto 500
wait_for sim.log "event display texts \[\]\[" $((before + 3)) || fail "the text scrolls again after each pass"
control display-pass auto off

invoke 34 0
key 32 7
wait_for monitor.log "ButtonStateChanged \(uint32 9, uint32 0\)" ||
  fail "a double-press of remote-minus with the reset key armed is reset pressed: $(grep ButtonState monitor.log | tail -n2)"

# The status page: the firmware version cut to what the link carries.
invoke 25 0
invoke 25 0
invoke 25 0
invoke 38 0
displayed "$(printf '7%.0s' $(seq 150))" || fail "the status page shows the version"
expect_eq "no packet refused" 0 "$(count sim.log rx-reject)"
grep -q "display texts cut to" daemon.log || fail "the cut is logged"
stop
kill "$monitor_pid" 2>/dev/null && wait "$monitor_pid" 2>/dev/null
monitor_pid=

# --- the menu switched off ---------------------------------------------------------------------

start --disable-menu
wait_name || fail "the soundbar without menu claims its name"
wait_for daemon.log "Setting up menu" || fail "the menu set-up runs"
invoke 20 0
sleep 0.5
expect_eq "remote-menu opens nothing" 0 "$(count sim.log 'event display texts \[Sound\]')"
stop

finish_tests
