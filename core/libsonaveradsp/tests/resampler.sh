#!/usr/bin/env bash
# The resampler in dsp-host: a 1 kHz sine made by sox at 44.1 kHz, in host blocks of 441 frames,
# into a 48 kHz chain: 477 frames from the first block, 48/44.1 times the input's length in all,
# still 1 kHz; with equal rates the output is the input stage's, bit for bit; a source rate the
# module refuses is a configuration error, and over D-Bus an error reply while the host goes on.
[[ "${_RESAMPLER_TEST_BUS:-}" == 1 ]] || _RESAMPLER_TEST_BUS=1 exec "$SONAVERA_TESTING_DIR/with-private-bus" bash "$0" "$@"
source "$SONAVERA_TESTING_DIR/testlib.sh"

host=$SONAVERA_BUILD_DIR/testing/dsp-host/dsp-host
export SONAVERA_LOG_LEVEL=warning
work=$(mktemp -d)
host_pid=
trap '[[ -n "$host_pid" ]] && kill "$host_pid" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"

chain() { # source-rate, or "input" for the plain input stage
  local module='<module type="resampler" id="in"><parameter id="source-rate">'$1'</parameter></module>'
  [[ "$1" == input ]] && module='<module type="input" id="in"/>'
  cat <<XML
<chain>
  $module
  <module type="output" id="out"><parameter id="interleave-pattern">01</parameter></module>
  <cable out="in" in="out"/>
</chain>
XML
}
frames() { echo $(($(stat -c %s "$1") / 4)); } # S16_LE stereo

raw=(-c 2 -b 16 -e signed-integer -t raw)
sox -R -n -r 44100 "${raw[@]}" sine.raw synth 1 sine 1000 vol 0.5
chain 44100 >cd.xml

head -c $((441 * 4)) sine.raw >first.raw
expect_run "first block" 0 "" "*" -- "$host" -c cd.xml -i first.raw -o first-out.raw -b 441
expect_eq "477 frames from the first block" 477 "$(frames first-out.raw)"

expect_run "one second" 0 "" "*" -- "$host" -c cd.xml -i sine.raw -o out.raw -b 441
# The last two input samples wait for more input.
produced=$(frames out.raw)
expect_eq "48/44.1 times the input's length" 1 "$((produced >= 47997 && produced <= 48000))"
frequency=$(sox -r 48000 "${raw[@]}" out.raw -n remix 1 stat 2>&1 | awk '/^Rough/ {print $3}')
expect_eq "1000 Hz (read $frequency)" 1 "$((frequency >= 990 && frequency <= 1010))"
peak=$(sox -r 48000 "${raw[@]}" out.raw -n remix 1 stat 2>&1 | awk '/^Maximum amplitude/ {print $3}')
expect_eq "amplitude kept (read $peak)" 1 "$(awk -v p="$peak" 'BEGIN {print (p > 0.49 && p < 0.51)}')"

sox -R -n -r 48000 "${raw[@]}" music.raw synth 0.5 sine 440 pinknoise vol 0.5
chain 48000 >same.xml
chain input >input.xml
expect_run "equal rates" 0 "" "*" -- "$host" -c same.xml -i music.raw -o same.raw -b 300
expect_run "input stage" 0 "" "*" -- "$host" -c input.xml -i music.raw -o plain.raw -b 300
expect_eq "equal rates are the input stage, bit for bit" same "$(cmp -s same.raw plain.raw && echo same)"
expect_eq "and the input" same "$(cmp -s same.raw music.raw && echo same)"

chain 0 >zero.xml
status=0
"$host" -c zero.xml -i music.raw 2>err.txt || status=$?
expect_eq "source rate 0 refused" 1 "$status"
expect_eq "with its reason" 1 "$(grep -c 'configuration error: The source-rate 0 of module in is no positive number of Hz' err.txt)"
chain 1536000 >fast.xml
status=0
"$host" -c fast.xml -i music.raw 2>err.txt || status=$?
expect_eq "32 times the chain rate refused" 1 "$status"

# The source rate over D-Bus, while the host serves: refused values get an error reply, the host
# goes on, and the resampler still takes good ones.
"$host" --serve -c cd.xml -i sine.raw -o served.raw -b 441 2>served.log &
host_pid=$!
chain_call() { # METHOD ARGS...: the reply, or the error's name
  local method=$1 out
  shift
  if out=$(gdbus call --system --dest com.sonaveradsp.Chain --object-path /com/sonaveradsp/Chain \
    --method "com.sonaveradsp.Chain.$method" "$@" 2>&1); then
    echo "$out"
  else
    head -n1 <<<"$out" | sed 's/^Error: GDBus.Error://; s/:.*//'
  fi
}
for _ in $(seq 1200); do
  gdbus call --system --dest com.sonaveradsp.Chain --object-path /com/sonaveradsp/Chain \
    --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && break
  sleep 0.05
done
# (" -5": gdbus would take "-5" for an option; the number reads the same)
for bad in 0 1536000 " -5" fast; do
  expect_eq "source-rate $bad over D-Bus" org.freedesktop.DBus.Error.InvalidArgs \
    "$(chain_call SetParameter in source-rate "$bad")"
done
expect_eq "source-rate 32000 over D-Bus" "()" "$(chain_call SetParameter in source-rate 32000)"
expect_eq "the same rate in a whole set" "()" "$(chain_call SetParameters "[('in', 'source-rate', '32000')]")"
written=$(stat -c %s served.raw)
for _ in $(seq 1200); do
  (($(stat -c %s served.raw) > written)) && break
  sleep 0.05
done
expect_eq "the host goes on" 1 "$(($(stat -c %s served.raw) > written))"
kill -TERM "$host_pid"
status=0
wait "$host_pid" || status=$?
host_pid=
expect_eq "host ends on SIGTERM" 0 "$status"

finish_tests
