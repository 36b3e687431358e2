#!/usr/bin/env bash
# System sounds through dsp-host: a 440 Hz tone runs through input -> "system-sounds" -> output,
# and the "ok" sound (880 Hz) is asked for before block 20. The tone falls to a quarter over
# 12001 frames from that block, the sound is mixed in once decoded, and the tone rises back
# after it. An independent reader (numpy) measures both frequencies block by block; sox's stat
# measures the levels before and after.
# ctest: sandbox
# ctest: private-bus
source "$SONAVERA_TESTING_DIR/testlib.sh"

host=$SONAVERA_BUILD_DIR/testing/dsp-host/dsp-host
export SONAVERA_LOG_LEVEL=warning
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

sounds=/usr/share/sonavera-1.0/sounds
mkdir -p "$sounds"
# One second, longer than the fade down, so that the tone reaches its quarter under the sound
# however soon the file is decoded.
sox -n -r 44100 -c 2 -b 16 "$sounds/ok.flac" synth 1 sine 880 vol 0.5
expect_run "the sound file is sound FLAC" 0 "" "*" -- flac --silent -t "$sounds/ok.flac"

cat >chain.xml <<'XML'
<chain>
  <module type="input" id="in"/>
  <module type="sounds" id="system-sounds"/>
  <module type="output" id="out">
    <parameter id="interleave-pattern">01</parameter>
  </module>
  <cable out="in" in="system-sounds"/>
  <cable out="system-sounds" in="out"/>
</chain>
XML

raw=(-r 48000 -c 2 -b 16 -e signed-integer -t raw)
# A minute: dsp-host runs faster than real time, and the sound must be decoded (on a
# thread of its own, on a machine that may be busy) well before the tone ends.
sox -n "${raw[@]}" tone.raw synth 60 sine 440 vol 0.5
expect_run "dsp-host plays ok before block 20" 0 "" "" -- \
  "$host" --config chain.xml --input tone.raw --output out.raw --block 1024 --play 3@20

# Levels at 440 Hz and 880 Hz per block of 1024 frames (left channel), Hann-windowed.
/usr/bin/python3 - out.raw >levels <<'PY'
import sys
import numpy as np
samples = np.fromfile(sys.argv[1], dtype='<i2').reshape(-1, 2)[:, 0] / 32768.0
n = 1024
window = np.hanning(n)
t = np.arange(n) / 48000.0
def amplitude(block, f):
    return 2 * abs(np.sum(block * window * np.exp(-2j * np.pi * f * t))) / np.sum(window)
for b in range(len(samples) // n):
    block = samples[b * n:(b + 1) * n]
    print(b, "%.4f" % amplitude(block, 440), "%.4f" % amplitude(block, 880))
PY
expect_eq "every block measured" "2812" "$(wc -l <levels)"

# The judgement, from the measured levels.
verdict=$(/usr/bin/python3 - levels <<'PY'
import sys
rows = [line.split() for line in open(sys.argv[1])]
tone = [float(r[1]) for r in rows]
sound = [float(r[2]) for r in rows]
def near(x, want, tolerance=0.01):
    return abs(x - want) <= tolerance * max(want, 0.05)
playing = [b for b, s in enumerate(sound) if s > 0.1]
out = []
out.append("before: " + ("full" if all(near(x, 0.5) for x in tone[:20]) else "wrong %s" % tone[:20]))
out.append("sound: " + ("after block 20" if playing and playing[0] >= 20 else "wrong %s" % playing[:3]))
first, last = playing[0], playing[-1]
# 1 s of sound at 48 kHz is 48042 frames: 47 blocks, give or take the partial ones.
out.append("length: " + ("ok" if 46 <= last - first + 1 <= 48 and playing == list(range(first, last + 1)) else "wrong %s" % playing))
# Down from frame 20480 over 12001 frames: block 31 still on the way, 32 at a quarter.
out.append("falling: " + ("ok" if tone[20] > 0.45 and tone[30] > 0.14 and tone[31] > 0.128 else "wrong %s" % tone[20:33]))
out.append("ducked: " + ("quarter" if last > 33 and all(near(tone[b], 0.125) for b in range(32, last)) else "wrong %s" % tone[32:last + 2]))
# Up again after the sound: the release comes in the sound's last block, the rise takes 12001
# frames (under 13 blocks), then the tone is whole again.
out.append("rising: " + ("ok" if tone[last + 2] < 0.2 and all(near(x, 0.5) for x in tone[last + 14:]) else "wrong %s" % tone[last:last + 16]))
print("\n".join(out))
PY
)
get() { grep "^$1: " <<<"$verdict" | cut -d' ' -f2-; }
expect_eq "tone at full level before the sound" "full" "$(get before)"
expect_eq "the sound is mixed in once asked for" "after block 20" "$(get sound)"
expect_eq "the sound plays once, whole" "ok" "$(get length)"
expect_eq "the tone falls over 12001 frames from block 20" "ok" "$(get falling)"
expect_eq "the tone is a quarter while the sound plays" "quarter" "$(get ducked)"
expect_eq "the tone rises back after the sound" "ok" "$(get rising)"

# sox's own measurement of the levels before the sound and at the end (under the sound sox would
# see the sum of both).
stat() { sox "${raw[@]}" out.raw -n trim "$@" stat 2>&1 | sed -n 's/^Maximum amplitude: *//p'; }
expect_eq "sox: 0.5 before block 20" "0.5" "$(printf '%.2g' "$(stat 0 20480s)")"
expect_eq "sox: 0.5 in the last second" "0.5" "$(printf '%.2g' "$(stat 59)")"
finish_tests
