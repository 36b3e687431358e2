#!/usr/bin/env bash
# The chain service of a running dsp-host, called with gdbus as other programs call it: loops
# wait for the first SetParameters, parameters merged in call order change what is heard,
# refused values name their module while the rest of the call applies and the host goes on,
# system sounds follow the platform family, loops are bounded, and the bus policy keeps callers
# other than root out.
#
# No module type of the library mixes system sounds in yet: a play shows as the player's warning
# about the missing "system-sounds" module in the host's log.
[[ "${_CHAIN_SERVICE_TEST_SANDBOX:-}" == 1 ]] ||
  _CHAIN_SERVICE_TEST_SANDBOX=1 exec "$SONAVERA_TESTING_DIR/sandbox" bash "$0" "$@"
source "$SONAVERA_TESTING_DIR/testlib.sh"
source "$SONAVERA_TESTING_DIR/private-bus.sh"

host=$SONAVERA_BUILD_DIR/testing/dsp-host/dsp-host
work=$(mktemp -d)
host_pid=
cleanup() {
  [[ -n "$host_pid" ]] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
  stop_private_bus
  rm -rf "$work"
}
cd "$work" || exit 1

cp "$SONAVERA_SOURCE_DIR/core/libsonaveradsp/tests/chain-service.xml" chain.xml
# Half of full scale: a peak of 16383 at unity gain.
sox -R -n -r 48000 -c 2 -b 16 -e signed-integer -t raw in.raw synth 0.5 sine 440 vol 0.5

block=1024
play_line="SystemSoundsPlayer::play(): could not find module system-sounds"

# The host on the bus in use, for the hardware type given.
start_host() { # TYPE
  : >host.log
  SONAVERA_VIRTUALISED_HARDWARE_ID=$1 "$host" --serve -c chain.xml -i in.raw -o out.raw -b $block 2>host.log &
  host_pid=$!
  for _ in $(seq 1200); do
    gdbus call --system --dest com.sonaveradsp.Chain --object-path /com/sonaveradsp/Chain \
      --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  fail "host of type $1 did not come onto the bus"
  cat host.log >&2
}
stop_host() {
  local status=0
  kill -TERM "$host_pid"
  wait "$host_pid" || status=$?
  host_pid=
  expect_eq "host ends on SIGTERM" 0 "$status"
}

# What gdbus prints: the reply, or the error's first line without gdbus's own prefix.
chain() { # [--nobody] METHOD ARGS...
  local prefix=()
  if [[ $1 == --nobody ]]; then
    prefix=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    shift
  fi
  local method=$1 out
  shift
  if out=$("${prefix[@]}" gdbus call --system --dest com.sonaveradsp.Chain --object-path /com/sonaveradsp/Chain \
    --method "com.sonaveradsp.Chain.$method" "$@" 2>&1); then
    echo "$out"
  else
    head -n1 <<<"$out" | sed 's/^Error: GDBus.Error://'
  fi
}
invalid="org.freedesktop.DBus.Error.InvalidArgs"

frames_written() { echo $(($(stat -c %s out.raw) / 4)); }
# The peak of both channels over 0.1 s of output that begins a few blocks after now, so that
# whatever the main loop changed before has reached the audio thread.
level_from_now() {
  local start=$(($(frames_written) + 3 * block)) length=4800
  for _ in $(seq 1500); do
    (($(frames_written) >= start + length)) && break
    sleep 0.02
  done
  /usr/bin/python3 - out.raw "$start" "$length" <<'PY'
import struct, sys
path, start, length = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, 'rb') as f:
    f.seek(start * 4)
    data = f.read(length * 4)
samples = struct.unpack('<%dh' % (len(data) // 2), data)
print(max(abs(s) for s in samples) if len(data) == length * 4 else 'short')
PY
}
# "yes" when the level lies within 1 % of the expected one.
about() { # EXPECTED ACTUAL
  /usr/bin/python3 -c 'import sys; e, a = float(sys.argv[1]), sys.argv[2]; print("yes" if a != "short" and abs(float(a) - e) <= e / 100 else "no " + a)' "$1" "$2"
}
plays() { grep -c "$play_line" host.log; }
wait_for_plays() { # COUNT
  for _ in $(seq 1500); do (($(plays) >= $1)) && return; sleep 0.02; done
}

start_private_bus
trap cleanup EXIT

# --- Q250 family: everything but the policy.
start_host 19
# An hour between plays: however slowly a busy machine runs this script, the loop plays once.
expect_eq "a loop before the chain is ready" "(uint32 1,)" "$(chain LoopSystemSound 3 3600000)"
expect_eq "the host runs" yes "$(about 16383 "$(level_from_now)")"
expect_eq "the waiting loop plays nothing" 0 "$(plays)"
expect_eq "an empty SetParameters" "()" "$(chain SetParameters "@a(sss) []")"
wait_for_plays 1
expect_eq "the loop starts with the ready chain" 1 "$(plays)"

expect_eq "merged in call order" "()" \
  "$(chain SetParameters "[('user-eq','gain','2'),('user-eq','gain','-6')]")"
expect_eq "the later value is heard" yes "$(about 8191 "$(level_from_now)")"
expect_eq "an unknown module" "()" "$(chain SetParameters "[('nosuchmodule','gain','-12')]")"
expect_eq "nothing changed" yes "$(about 8191 "$(level_from_now)")"
expect_eq "one parameter" "()" "$(chain SetParameter vol gain "'-6'")"
expect_eq "one parameter is heard" yes "$(about 4095 "$(level_from_now)")"

expect_eq "a malformed number names its module" "$invalid: unable to set parameters of module user-eq: invalid number (stod)" \
  "$(chain SetParameters "[('user-eq','gain','loud'),('vol','gain','-12')]")"
expect_eq "the other module applied, the host going on" yes "$(about 2047 "$(level_from_now)")"
expect_eq "SetParameter names module and key" \
  "$invalid: unable to set parameter gain of module vol: The gain 30 of module vol-left is not below 24 dB" \
  "$(chain SetParameter vol gain 30)"
expect_eq "the refused value is not kept" "()" "$(chain SetParameters "@a(sss) []")"
expect_eq "still as before" yes "$(about 2047 "$(level_from_now)")"

expect_eq "sound 11" "$invalid: unable to play system sound" "$(chain PlaySystemSound 11)"
before=$(plays)
expect_eq "sound 0 on the Q250 family" "()" "$(chain PlaySystemSound 0)"
wait_for_plays $((before + 1))
expect_eq "sound 0 played" $((before + 1)) "$(plays)"

expect_eq "an unknown loop id" "()" "$(chain StopLoopingSystemSound 99)"
expect_eq "the player warns" 1 \
  "$(grep -c 'SystemSoundsPlayer::stopRepeatingSound(): sound with id 99 neither registered nor started' host.log)"
# Loop 1 is still there: fifteen more make sixteen.
for i in $(seq 2 16); do
  expect_eq "loop $i" "(uint32 $i,)" "$(chain LoopSystemSound 4 60000)"
done
expect_eq "a seventeenth loop" "$invalid: unable to loop system sound" "$(chain LoopSystemSound 4 60000)"
expect_eq "stopping one" "()" "$(chain StopLoopingSystemSound 1)"
expect_eq "makes room for one" "(uint32 17,)" "$(chain LoopSystemSound 4 60000)"
stop_host

# --- The other families.
start_host 10
expect_eq "sound 11 on the Q240 family" "$invalid: unable to play system sound" "$(chain PlaySystemSound 11)"
expect_eq "sound 0 on the Q240 family" "$invalid: unable to play system sound" "$(chain PlaySystemSound 0)"
expect_eq "no loop of sound 0 either" "$invalid: unable to loop system sound" "$(chain LoopSystemSound 0 1000)"
expect_eq "sound 3 on the Q240 family" "()" "$(chain PlaySystemSound 3)"
stop_host
start_host 3
for sound in 0 3 9 11; do
  expect_eq "sound $sound on a streaming box of neither family" "$invalid: unable to play system sound" \
    "$(chain PlaySystemSound $sound)"
done
expect_eq "no loop there" "$invalid: unable to loop system sound" "$(chain LoopSystemSound 3 1000)"
expect_eq "no play was made" 0 "$(plays)"
stop_host

# --- The policy of the system bus: only root changes the chain.
stop_private_bus
policy=$work/system.d
make_system_policy_dir "$policy"
start_private_bus "$policy"
trap cleanup EXIT
start_host 19
expect_eq "nobody may not set parameters" "org.freedesktop.DBus.Error.AccessDenied" \
  "$(chain --nobody SetParameters "[('vol','gain','-12')]" | cut -d: -f1)"
expect_eq "nothing changed for nobody" yes "$(about 16383 "$(level_from_now)")"
expect_eq "root may" "()" "$(chain SetParameters "[('vol','gain','-12')]")"
expect_eq "root's change is heard" yes "$(about 4095 "$(level_from_now)")"
stop_host

finish_tests
