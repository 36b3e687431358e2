#!/usr/bin/env bash
# The FLAC encoder module in a running dsp-host: what a listener writes is a stream the flac
# program accepts, 24 bits per sample, that decodes to the input bit for bit, also across the
# chain service applying all parameters again; a signal above full scale is clamped, not refused.
# ctest: sandbox
source "$SONAVERA_TESTING_DIR/testlib.sh"
source "$SONAVERA_TESTING_DIR/private-bus.sh"

host=$SONAVERA_BUILD_DIR/testing/dsp-host/dsp-host
export SONAVERA_LOG_LEVEL=warning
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

cp "$SONAVERA_SOURCE_DIR/core/libsonaveradsp/tests/flac-encoder.xml" chain.xml
raw=(-r 48000 -c 2 -b 24 -e signed-integer -t raw)
decode=(--force-raw-format --endian=little --sign=signed)

# Serves the chain with a listener on "flac" until the stream holds BYTES, then ends the host.
serve() { # CONFIG INPUT BYTES [SETPARAMETERS]
  "$host" --serve -c "$1" -i "$2" -f S24_3LE -b 1024 --flac flac=stream.flac 2>host.log &
  host_pid=$!
  local half=$(($3 / 2)) called=
  for _ in $(seq 500); do
    local size
    size=$(stat -c %s stream.flac 2>/dev/null || echo 0)
    if [[ -n "${4:-}" && -z "$called" ]] && ((size >= half)); then
      gdbus call --system --dest com.sonaveradsp.Chain --object-path /com/sonaveradsp/Chain \
        --method com.sonaveradsp.Chain.SetParameters "$4" >call.txt 2>&1
      called=1
    fi
    ((size >= $3)) && break
    sleep 0.02
  done
  kill -TERM "$host_pid"
  local status=0
  wait "$host_pid" || status=$?
  host_pid=
  expect_eq "host ends on SIGTERM" 0 "$status"
}

# "same" when the first file is a prefix of the second repeated, with the frame count.
prefix_of_repeated() { # DECODED INPUT
  /usr/bin/python3 - "$@" <<'PY'
import sys
decoded, source = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
repeated = source * (len(decoded) // len(source) + 1)
print('same' if decoded and repeated[:len(decoded)] == decoded else 'different', len(decoded) // 6)
PY
}

# Noise and a tone at 24 bits, 0.5 s: the host plays it three times over.
sox -R -n "${raw[@]}" in.raw synth 0.5 pinknoise synth 0.5 sine mix 997 vol 0.7
serve chain.xml in.raw 400000 "[('flac','unused','1'),('vol','gain','0')]"
expect_eq "SetParameters answered" "()" "$(cat call.txt)"
expect_run "flac -t accepts the stream" 0 "" "*" -- flac -s -t stream.flac
expect_eq "24 bits per sample" "24" "$(metaflac --show-bps stream.flac)"
expect_run "flac -d decodes it" 0 "" "*" -- flac -s -d -f "${decode[@]}" -o decoded.raw stream.flac
read -r same frames <<<"$(prefix_of_repeated decoded.raw in.raw)"
expect_eq "the input bit for bit" "same" "$same"
expect_eq "more than one pass of the input" "1" "$((frames > 24000))"

# A square at full scale raised by 6 dB: clamped to the 24-bit range, still a valid stream.
rm -f stream.flac
sed 's|<parameter id="gain">0</parameter>|<parameter id="gain">6</parameter>|' chain.xml >loud.xml
sox -R -n "${raw[@]}" square.raw synth 0.2 square 100 vol 1.0
serve loud.xml square.raw 100000
expect_run "flac -t accepts the clamped stream" 0 "" "*" -- flac -s -t stream.flac
expect_run "flac -d decodes the clamped stream" 0 "" "*" -- flac -s -d -f "${decode[@]}" -o square-out.raw stream.flac
expect_eq "peaks at the 24-bit limits" "8388607 -8388608" "$(/usr/bin/python3 - square-out.raw <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
s = [int.from_bytes(d[i:i + 3], 'little', signed=True) for i in range(0, len(d), 3)]
print(max(s), min(s))
PY
)"
expect_eq "no encoder error" "0" "$(grep -c 'FlacEncoder error' host.log)"

finish_tests
