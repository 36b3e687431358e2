#!/usr/bin/env bash
# dsp-host: the worked example of a chain configuration turns a stereo file made by sox into what
# sox's own "vol 0.5" makes of it; block sizes do not change the result; bad command lines,
# configuration errors and malformed files end it with a failure.
# ctest: private-bus
source "$SONAVERA_TESTING_DIR/testlib.sh"

host=$SONAVERA_BUILD_DIR/testing/dsp-host/dsp-host
# Keeps the hardware daemon's client quiet about the daemon not being there.
export SONAVERA_LOG_LEVEL=warning
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

cp "$SONAVERA_SOURCE_DIR/core/libsonaveradsp/tests/example-chain.xml" example.xml

# "same length" and the largest difference between two files of little-endian signed samples
# of the given width.
compare() {
  /usr/bin/python3 - "$@" <<'PY'
import sys
width = int(sys.argv[1])
def samples(path):
    data = open(path, 'rb').read()
    return [int.from_bytes(data[i:i + width], 'little', signed=True) for i in range(0, len(data), width)]
a, b = samples(sys.argv[2]), samples(sys.argv[3])
print('same length' if len(a) == len(b) and a else 'different lengths', max(abs(x - y) for x, y in zip(a, b)))
PY
}

for row in "S24_3LE 24 3" "S16_LE 16 2"; do
  read -r format bits width <<<"$row"
  raw=(-r 48000 -c 2 -b "$bits" -e signed-integer -t raw)
  sox -R -n "${raw[@]}" in.raw synth 1 sine 440 pinknoise vol 0.9
  sox -D "${raw[@]}" in.raw "${raw[@]}" ref.raw vol 0.5
  expect_run "$format example" 0 "" "*" -- "$host" --config example.xml --input in.raw --output out.raw \
    --format "$format" --block 100
  # Within one step of the format, and the gain did something.
  read -r length diff <<<"$(compare "$width" out.raw ref.raw | sed 's/same length/same/')"
  expect_eq "$format length" "same" "$length"
  expect_eq "$format within one step of sox vol 0.5" "1" "$((diff <= 1))"
  read -r length diff <<<"$(compare "$width" out.raw in.raw | sed 's/same length/same/')"
  expect_eq "$format changed the signal" "1" "$((diff > 1000))"

  # Any block size gives the same samples.
  expect_run "$format blocks of 1280" 0 "" "*" -- "$host" -c example.xml -i in.raw -o big.raw -f "$format" -b 1280
  expect_run "$format blocks of 7" 0 "" "*" -- "$host" -c example.xml -i in.raw -o small.raw -f "$format" -b 7
  expect_eq "$format block sizes" "same" "$(cmp -s out.raw big.raw && cmp -s out.raw small.raw && echo same)"
done

# Bad command lines.
expect_run "no config" 1 "" "dsp-host: --config and --input are required" -- "$host" --input in.raw
expect_run "block too large" 1 "" "dsp-host: --block must lie between 1 and 1280" -- \
  "$host" -c example.xml -i in.raw -b 1281
expect_run "unknown format" 1 "" "dsp-host: unknown format U8" -- "$host" -c example.xml -i in.raw -f U8
expect_run "unknown option" 1 "" "dsp-host: Unknown option --volume" -- "$host" --volume 3
printf 'abc' >odd.raw
expect_run "partial frame" 1 "" "dsp-host: odd.raw does not hold whole stereo frames" -- \
  "$host" -c example.xml -i odd.raw -f S16_LE

# Configuration errors and files GMarkup cannot read.
sed 's/type="gain"/type="flanger"/' example.xml >unknown.xml
expect_run "unknown module type" 1 "" \
  $'Module type flanger not found in module factory\ndsp-host: configuration error: Module type flanger not found in module factory' \
  -- "$host" -c unknown.xml -i in.raw
head -c 200 example.xml >truncated.xml
status=0
"$host" -c truncated.xml -i in.raw 2>err.txt || status=$?
expect_eq "truncated file fails" "1" "$((status != 0))"
expect_eq "truncated file message" "1" "$(grep -c 'Could not parse dsp config file' err.txt)"

finish_tests
