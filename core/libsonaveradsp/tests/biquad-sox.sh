#!/usr/bin/env bash
# Biquads through dsp-host against sox's own biquad: a stereo file made by sox goes through a
# chain with one stereo biquad, and sox filters the same file with "biquad b0 b1 b2 1 a1 a2" on
# the coefficients worked out here in Python from the designs (rounded through single precision
# to Q4.27, as the chain's designer does). Both outputs are 24-bit; they may differ by the
# rounding of each side plus what the chain's truncated Q4.27 products add up to through the
# filter's feedback.
# ctest: private-bus
source "$SONAVERA_TESTING_DIR/testlib.sh"

host=$SONAVERA_BUILD_DIR/testing/dsp-host/dsp-host
export SONAVERA_LOG_LEVEL=warning
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

raw=(-r 48000 -c 2 -b 24 -e signed-integer -t raw)
sox -R -n "${raw[@]}" in.raw synth 0.5 whitenoise vol 0.3

# For each row "type frequency q gain" of the arguments: the five coefficients for sox and the
# bound in 24-bit steps, on one line.
design() {
  /usr/bin/python3 - "$@" <<'PY'
import math, sys
import numpy as np
def design(kind, f, q, g):
  fs = 48000.0
  v = math.pow(10.0, abs(g) / 20.0)
  k = math.tan((f / fs) * math.pi)
  d = k * k
  r = k * 1.4142135623730951
  s = math.sqrt(v + v)
  w = v * d
  if kind in ('lopass', 'hipass', 'bandpass', 'notch'):
      n = 1.0 / (d + (k / q + 1.0))
      a1, a2 = ((d - 1.0) * 2.0) * n, (d + (1.0 - k / q)) * n
      b = {'lopass': (d * n, 2.0 * d * n, d * n), 'hipass': (n, n * -2.0, n),
           'bandpass': ((k / q) * n, 0.0, -(k / q) * n), 'notch': ((d + 1.0) * n, a1, (d + 1.0) * n)}[kind]
  elif kind == 'peak':
      A, B = (k * (1.0 / q), k * (v / q)) if g >= 0 else (k * (v / q), k * (1.0 / q))
      n = 1.0 / (d + (A + 1.0))
      b = ((d + (B + 1.0)) * n, ((d - 1.0) * 2.0) * n, (d + (1.0 - B)) * n)
      a1, a2 = b[1], (d + (1.0 - A)) * n
  elif kind == 'loshelf' and g >= 0:
      n = 1.0 / (d + (r + 1.0))
      b = (((1.0 + k * s) + w) * n, ((w - 1.0) * 2.0) * n, (w + (1.0 - k * s)) * n)
      a1, a2 = ((d - 1.0) * 2.0) * n, (d + (1.0 - r)) * n
  elif kind == 'loshelf':
      n = 1.0 / ((1.0 + k * s) + w)
      b = ((d + (r + 1.0)) * n, ((d - 1.0) * 2.0) * n, (d + (1.0 - r)) * n)
      a1, a2 = ((w - 1.0) * 2.0) * n, (w + (1.0 - k * s)) * n
  elif kind == 'hishelf' and g >= 0:
      n = 1.0 / (d + (r + 1.0))
      b = ((d + (v + k * s)) * n, ((d - v) * 2.0) * n, (d + (v - k * s)) * n)
      a1, a2 = ((d - 1.0) * 2.0) * n, (d + (1.0 - r)) * n
  else:
      n = 1.0 / (d + (v + k * s))
      b = ((d + (r + 1.0)) * n, ((d - 1.0) * 2.0) * n, (d + (1.0 - r)) * n)
      a1, a2 = ((d - v) * 2.0) * n, (d + (v - k * s)) * n
  # Single precision, times 2^27 in single precision, truncated: the chain's coefficients.
  c = [int(np.float32(x) * np.float32(2.0**27)) / 2.0**27 for x in (*b, a1, a2)]
  # Feedback gain of 1 / (1 + a1 z^-1 + a2 z^-2): how far the truncation steps can carry.
  prev, cur, total = 0.0, 1.0, 0.0
  for i in range(1000000):
      total += abs(cur)
      prev, cur = cur, -c[3] * cur - c[4] * prev
      if i > 1000 and abs(cur) + abs(prev) < 1e-12 * total:
          break
  # Up to five units of 2^-27 per sample through the feedback, 16 units to a 24-bit step, and half
  # a step of rounding on each side.
  return ' '.join(repr(x) for x in c) + ' ' + repr(5.0 * total / 16.0 + 1.0)
for row in sys.argv[1:]:
  kind, f, q, g = row.split()
  print(design(kind, float(f), float(q), float(g)))
PY
}

# For each "out ref bound" of the arguments: whether the two files of 24-bit little-endian
# samples differ by no more than the bound, and whether the filter changed in.raw.
compare() {
  /usr/bin/python3 - "$@" <<'PY'
import sys
import numpy as np
def samples(path):
    data = np.frombuffer(open(path, 'rb').read(), dtype=np.uint8).reshape(-1, 3).astype(np.int32)
    value = data[:, 0] | (data[:, 1] << 8) | (data[:, 2] << 16)
    return np.where(value >= 1 << 23, value - (1 << 24), value)
source = samples('in.raw')
for out, ref, bound in (row.split() for row in sys.argv[1:]):
    a, b = samples(out), samples(ref)
    diff = int(np.max(np.abs(a - b))) if len(a) == len(b) and len(a) else -1
    moved = int(np.max(np.abs(a - source))) if len(a) == len(source) else 0
    print('within' if 0 <= diff <= float(bound) else 'beyond (%d, bound %s)' % (diff, bound),
          'changed' if moved > 1000 else 'same')
PY
}

# type frequency q gain: every type, a boost and a cut, and the designs hipass 60 Hz Q 0.7 and
# peak 2900 Hz Q 4 +6 dB, which run a kernel of the bank.
rows=("lopass 2000 0.9 0" "hipass 60 0.7 0" "bandpass 1000 3 0" "notch 3000 4 0" "peak 2900 4 6"
  "peak 300 1.5 -9" "loshelf 300 0 -6" "hishelf 3000 0 4")
mapfile -t designs < <(design "${rows[@]}")
expect_eq "one design per row" "${#rows[@]}" "${#designs[@]}"
pairs=()
for i in "${!rows[@]}"; do
  read -r type frequency q gain <<<"${rows[$i]}"
  read -r b0 b1 b2 a1 a2 bound <<<"${designs[$i]}"
  cat >chain.xml <<XML
<chain>
  <module type="input" id="in"/>
  <stereo-module type="biquad" id="filter">
    <parameter id="type">$type</parameter>
    <parameter id="frequency">$frequency</parameter>
    <parameter id="q">$q</parameter>
    <parameter id="gain">$gain</parameter>
  </stereo-module>
  <module type="output" id="out"><parameter id="interleave-pattern">01</parameter></module>
  <cable out="in" in="filter"/>
  <cable out="filter[0]" in="out[0]"/>
  <cable out="filter[1]" in="out[1]"/>
</chain>
XML
  expect_run "${rows[$i]} dsp-host" 0 "" "*" -- "$host" -c chain.xml -i in.raw -o "out$i.raw" -f S24_3LE -b 256
  sox -D "${raw[@]}" in.raw "${raw[@]}" "ref$i.raw" biquad "$b0" "$b1" "$b2" 1 "$a1" "$a2"
  pairs+=("out$i.raw ref$i.raw $bound")
done
mapfile -t results < <(compare "${pairs[@]}")
for i in "${!rows[@]}"; do
  expect_eq "${rows[$i]} against sox" "within changed" "${results[$i]:-}"
done

finish_tests
