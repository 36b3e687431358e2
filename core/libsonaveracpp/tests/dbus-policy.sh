#!/usr/bin/env bash
# The system-bus policy of the system's interfaces, on a private bus with the system bus's
# restrictive defaults: only root owns the names and changes state; anybody introspects and reads.
source "$SONAVERA_TESTING_DIR/testlib.sh"
source "$SONAVERA_TESTING_DIR/private-bus.sh"

service=$SONAVERA_BUILD_DIR/core/libsonaveracpp/sonaveracpp-dbus-test-service
work=$(mktemp -d)
policy=$work/system.d
make_system_policy_dir "$policy"
start_private_bus "$policy"
# The bus lives in a private folder; open it so that the unprivileged caller reaches the socket.
socket=${DBUS_SYSTEM_BUS_ADDRESS#unix:path=}
chmod 755 "$(dirname "${socket%%,*}")"
pids=()
trap 'for p in "${pids[@]}"; do kill $p 2>/dev/null; wait $p 2>/dev/null; done; stop_private_bus; rm -rf "$work"' EXIT

# A sanitizer-built service on a machine busy with other tests can take many seconds to start:
# the wait ends as soon as the line is there, and gives up only after a minute.
wait_for_last_line() { # FILE LINE
  for _ in $(seq 600); do grep -qx "$2" "$1" && break; sleep 0.1; done
  tail -n1 "$1"
}

# Not root: every name is refused, although nobody owns them.
run_as_nobody "$service" >"$work/nobody.out" 2>"$work/nobody.err" &
pids+=($!)
expect_eq "non-root may not own the names" refused "$(wait_for_last_line "$work/nobody.out" refused)"
expect_eq "each name refused" 4 "$(grep -c '^lost ' "$work/nobody.out")"

"$service" >"$work/root.out" 2>"$work/root.err" &
pids+=($!)
expect_eq "root owns the names" ready "$(wait_for_last_line "$work/root.out" ready)"

call() { # [--nobody] DEST PATH METHOD ARGS...
  local prefix=()
  if [[ $1 == --nobody ]]; then
    prefix=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    shift
  fi
  local dest=$1 path=$2 method=$3
  shift 3
  "${prefix[@]}" gdbus call --system --dest "$dest" --object-path "$path" --method "$method" "$@"
}
denied() { # command...: succeeds when the bus refused the call
  local err
  err=$("$@" 2>&1 >/dev/null) && return 1
  grep -q 'org.freedesktop.DBus.Error.AccessDenied' <<<"$err"
}
C=(com.sonavera.chassisd /com/sonavera/chassisd)
R=(com.sonavera.consumer.Renderer /com/sonavera/consumer/Renderer)
D=(com.sonaveradsp.Chain /com/sonaveradsp/Chain)
M=(com.sonavera.MediaPlayer.Sonavera /com/sonavera/media_player/Sonavera)

# Not root: state-changing calls are refused ...
for c in "${C[*]} com.sonavera.chassisd.SetProperty volume 42" \
         "${C[*]} com.sonavera.chassisd.EnterSuspend" \
         "${C[*]} org.freedesktop.DBus.Properties.Set com.sonavera.chassisd Volume <42>" \
         "${R[*]} com.sonavera.consumer.GrantResources" \
         "${D[*]} com.sonaveradsp.Chain.PlaySystemSound 3" \
         "${M[*]} com.sonavera.MediaPlayer.Play" \
         "${M[*]} com.sonavera.MediaPlayer.Seek 5000" \
         "${M[*]} com.sonavera.MediaPlayer.SetRepeat all"; do
  # shellcheck disable=SC2086
  if denied call --nobody $c; then pass; else fail "not refused to nobody: $c"; fi
done
# ... and reading is allowed: properties, firmware versions, introspection.
for c in "${C[*]} com.sonavera.chassisd.GetMcuFirmwareVersion" \
         "${C[*]} com.sonavera.chassisd.GetComponentFirmwareVersion 1"; do
  # shellcheck disable=SC2086
  if denied call --nobody $c; then fail "refused to nobody: $c"; else pass; fi
done
expect_run "nobody reads Volume" 0 "(<25>,)" "" -- call --nobody "${C[@]}" org.freedesktop.DBus.Properties.Get com.sonavera.chassisd Volume
expect_run "nobody reads all" 0 "*" "" -- call --nobody "${C[@]}" org.freedesktop.DBus.Properties.GetAll com.sonavera.chassisd
expect_run "nobody reads the consumer" 0 "(<(uint32 0, uint32 0)>,)" "" -- call --nobody "${R[@]}" org.freedesktop.DBus.Properties.Get com.sonavera.consumer ResourceRequestState
expect_run "nobody introspects the chain" 0 "*" "" -- call --nobody "${D[@]}" org.freedesktop.DBus.Introspectable.Introspect
expect_run "nobody reads the media player" 0 "(<''>,)" "" -- call --nobody "${M[@]}" org.freedesktop.DBus.Properties.Get com.sonavera.MediaPlayer Status
expect_run "nobody reads all of the media player" 0 "*" "" -- call --nobody "${M[@]}" org.freedesktop.DBus.Properties.GetAll com.sonavera.MediaPlayer
expect_run "nobody pings" 0 "()" "" -- call --nobody "${C[@]}" org.freedesktop.DBus.Peer.Ping

# Root changes state.
expect_run "root sets volume" 0 "()" "" -- call "${C[@]}" com.sonavera.chassisd.SetProperty volume 42
expect_run "the change is visible" 0 "(<42>,)" "" -- call --nobody "${C[@]}" org.freedesktop.DBus.Properties.Get com.sonavera.chassisd Volume
expect_run "root grants" 0 "()" "" -- call "${R[@]}" com.sonavera.consumer.GrantResources
expect_run "root plays a sound" 0 "()" "" -- call "${D[@]}" com.sonaveradsp.Chain.PlaySystemSound 3
expect_run "root plays" 0 "()" "" -- call "${M[@]}" com.sonavera.MediaPlayer.Play
# Every context's media-player name is root's alone, not only the one the service owns.
own() { # [--nobody] NAME: the outcome of asking the bus for the name
  local prefix=()
  if [[ $1 == --nobody ]]; then
    prefix=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    shift
  fi
  "${prefix[@]}" /usr/bin/python3 -c '
import os, sys, dbus
bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
try:
    print(bus.request_name(sys.argv[1]))
except dbus.exceptions.DBusException as e:
    print(e.get_dbus_name())' "$1"
}
expect_eq "nobody may not own a context's name" org.freedesktop.DBus.Error.AccessDenied "$(own --nobody com.sonavera.MediaPlayer.Bluetooth)"
expect_eq "root owns a context's name" 1 "$(own com.sonavera.MediaPlayer.Bluetooth)"
# Properties are not writable over the bus, not even for root.
if call "${C[@]}" org.freedesktop.DBus.Properties.Set com.sonavera.chassisd Volume '<7>' >/dev/null 2>&1; then
  fail "root wrote a property over the bus"
else
  pass
fi

finish_tests
