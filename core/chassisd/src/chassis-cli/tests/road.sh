#!/usr/bin/env bash
# The road of one request, end to end: chassis-cli set-volume 42 goes to chassisd over the
# private system bus, the daemon sends the Set to the microcontroller (testing/mcu-sim on a
# pseudo-terminal), the property follows the microcontroller's echo, and the values file is
# replaced, by rename, with the new volume some seconds later. Beside it: the version of the
# simulated firmware, a setup event reaching the daemon, the firmware-update indication, and a
# chain of commands stopping at its first failure. The daemon's device settings start host
# discovery, so everything runs in a network namespace of its own.
[[ "${_ROAD_SANDBOX:-}" == 1 ]] ||
  _ROAD_SANDBOX=1 exec "$SONAVERA_TESTING_DIR/sandbox" --net --mkdir /var/sonavera-1.0 bash "$0" "$@"
source "$SONAVERA_TESTING_DIR/testlib.sh"
source "$SONAVERA_TESTING_DIR/private-bus.sh"
source "$SONAVERA_TESTING_DIR/chassisd-lib.sh"

daemon=$SONAVERA_BUILD_DIR/core/chassisd/src/chassisd/chassisd
cli=$SONAVERA_BUILD_DIR/core/chassisd/src/chassis-cli/chassis-cli
values=/var/sonavera-1.0/hardware-control-values.json
work=$(mktemp -d)
cd "$work" || exit 1
export SONAVERA_MOCK_ALSA=1 SONAVERA_LOG_TARGET=stderr SONAVERA_VIRTUALISED_HARDWARE_ID=21

daemon_pid=
sim_pid=
cleanup() {
  # Only the daemon and the simulator: the private bus is a job of this shell too.
  [[ -n "$daemon_pid" ]] && kill -KILL "$daemon_pid" 2>/dev/null && wait "$daemon_pid" 2>/dev/null
  [[ -n "$sim_pid" ]] && kill -KILL "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  exec 7>&-
  stop_private_bus
  cd / && rm -rf "$work"
}
start_private_bus || exit 1
trap cleanup EXIT

cli() { # NAME STATUS ARGS...
  local name=$1 status=$2 actual=0
  shift 2
  "$cli" "$@" >out 2>err || actual=$?
  expect_eq "$name: exit status" "$status" "$actual"
}

# The simulated microcontroller, and the daemon on its line.
start_mcu_sim --firmware 7.8.9
"$daemon" -d "$sim_line" 2>chassisd.log &
daemon_pid=$!

# The command waits for the daemon to come onto the bus (well within its two seconds once the
# microcontroller has answered the start-up queries).
wait_for chassisd.log "using mcu hardware handler" || fail "type 21 gets the microcontroller handler"
for _ in $(seq 2400); do
  gdbus call --system --dest com.sonavera.chassisd --object-path /com/sonavera/chassisd \
    --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && break
  sleep 0.025
done
# 42 must be a change.
if [[ "$(property Volume)" == 42 ]]; then
  gdbus call --system --dest com.sonavera.chassisd --object-path /com/sonavera/chassisd \
    --method com.sonavera.chassisd.SetProperty volume 41 >/dev/null
  wait_property Volume 41 || fail "the volume moves away from 42 first"
fi
inode_before=$(stat -c %i "$values" 2>/dev/null || echo none)

cli "set-volume 42" 0 set-volume 42
grep -q "command succeeded" err || fail "the command reports success: $(cat err)"
wait_for sim.log "rx Set Volume value=42" || fail "the simulator receives the Set: $(tail -n3 sim.log)"
wait_property Volume 42 || fail "the Volume property reads 42 after the echo: $(property Volume)"
# The values file is written some seconds after the change, whole, by rename.
for _ in $(seq 800); do
  [[ -f "$values" ]] && grep -q '"volume" *: *42' "$values" && break
  sleep 0.025
done
grep -q '"volume" *: *42' "$values" 2>/dev/null || fail "the values file holds 42: $(cat "$values" 2>&1)"
python3 -m json.tool "$values" >/dev/null || fail "the values file is JSON"
inode_after=$(stat -c %i "$values")
[[ "$inode_after" != "$inode_before" ]] || fail "the values file was replaced (inode $inode_before)"

cli "mcu-version" 0 mcu-version
expect_eq "mcu-version prints the firmware" "7.8.9" "$(cat out)"

# The welcome sequence sets the default volume on the microcontroller.
sets_before=$(grep -c "rx Set Volume" sim.log)
cli "emit-setup-event Success" 0 emit-setup-event Success
wait_for chassisd.log '"setup-event".*3|setup-event.*3' || fail "the daemon takes setup-event 3: $(tail -n3 chassisd.log)"
wait_for sim.log "rx Set Volume" $((sets_before + 1)) || fail "the welcome sequence sets the volume"

cli "set-indication firmware-update" 0 set-indication firmware-update
wait_for sim.log "rx Set Indication value=14" || fail "the simulator receives the indication: $(tail -n3 sim.log)"

# A chain of commands stops at its first failure; what came before stays done.
cli "a chain with a failing command" 1 set-mute on set-lip-sync 20 set-mute off
grep -q "Property 'lip-sync' not available on current hardware" err || fail "the refusal names the setting: $(cat err)"
wait_for sim.log "rx Set Mute value=1" || fail "the first command took effect: $(tail -n3 sim.log)"
expect_eq "the command after the failure is not run" 0 "$(grep -c 'setting mute to 0' err)"

finish_tests
