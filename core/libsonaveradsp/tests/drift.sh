#!/usr/bin/env bash
# dsp-host --drift: the platform's compensator (time stretching on this machine's hardware type)
# bound to a chain with a stereo time stretcher. Positive deltas, one per block, shorten every
# block from the fourteenth on, negative ones lengthen it; the marker file, put in place by
# testing/sandbox, turns the frame-delta reports on with its period.
source "$SONAVERA_TESTING_DIR/testlib.sh"

host=$SONAVERA_BUILD_DIR/testing/dsp-host/dsp-host
# Outside /tmp: each run gets a fresh /tmp in its sandbox.
work=$(mktemp -d -p "$SONAVERA_BUILD_DIR" drift-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The host under a private bus in a sandbox of its own; further sandbox options first, then "--".
run_host() {
  local options=()
  while [[ "$1" != "--" ]]; do options+=("$1"); shift; done
  shift
  "$SONAVERA_TESTING_DIR/sandbox" "${options[@]}" -- "$SONAVERA_TESTING_DIR/with-private-bus" "$host" "$@"
}

cat >stretch.xml <<'XML'
<chain>
  <module type="input" id="in"/>
  <stereo-module type="timestretcher" id="timestretcher"/>
  <module type="output" id="out"><parameter id="interleave-pattern">01</parameter></module>
  <cable out="in" in="timestretcher"/>
  <cable out="timestretcher" in="out"/>
</chain>
XML
raw=(-r 48000 -c 2 -b 16 -e signed-integer -t raw)
sox -R -n "${raw[@]}" music.raw synth 1 sine 440 pinknoise vol 0.5
frames() { echo $(($(stat -c %s "$1") / 4)); }
export SONAVERA_LOG_LEVEL=warning

# 100 blocks of 480 frames; the filter crosses 0.5 with the fourteenth delta of one sign.
for row in "1 47913" "-1 48087" "0 48000"; do
  read -r delta expected <<<"$row"
  for _ in $(seq 100); do echo "$delta"; done >deltas.txt
  expect_run "deltas of $delta" 0 "" "*" -- run_host -- -c stretch.xml -i music.raw -o out.raw -b 480 --drift \
    --deltas deltas.txt
  expect_eq "deltas of $delta: output frames" "$expected" "$(frames out.raw)"
done
# A chain without the stretcher: the fatal entry ends a host that installed no handler for it.
sed -E 's/(id|in|out)="timestretcher"/\1="other"/g' stretch.xml >other.xml
status=0
run_host -- -c other.xml -i music.raw -b 480 --drift 2>log.txt || status=$?
expect_eq "no stretcher: the host ends" 1 "$((status != 0))"
expect_eq "no stretcher: the fatal entry" 1 "$(grep -c 'fatal .*There is no timestretcher with id timestretcher in the dsp chain' log.txt)"

expect_run "deltas without drift" 1 "" "dsp-host: --deltas needs --drift" -- \
  "$host" -c stretch.xml -i music.raw --deltas deltas.txt
printf '1\nfast\n' >bad.txt
expect_run "bad delta" 1 "" "dsp-host: bad.txt holds a line that is no frame delta" -- \
  "$host" -c stretch.xml -i music.raw --drift --deltas bad.txt

# The report period from the marker file: absent, empty, below 50 ms, 1000 ms.
export SONAVERA_LOG_LEVEL=notice
marker=/etc/sonavera/drift_comp_info_enabled
for row in "none -" "empty 500" "20 500" "1000 1000"; do
  read -r content period <<<"$row"
  options=()
  case "$content" in
    none) ;;
    empty) options=(--text "$marker=") ;;
    *) options=(--text "$marker=$content") ;;
  esac
  run_host "${options[@]}" -- -c stretch.xml -i music.raw -b 480 --drift 2>log.txt || fail "marker $content: status"
  if [[ "$period" == - ]]; then
    expect_eq "no marker: no reports" 0 "$(grep -c 'enabling logging' log.txt)"
  else
    expect_eq "marker $content: period" 1 "$(grep -c "DriftCompensator::enabling logging with every $period ms" log.txt)"
  fi
done

finish_tests
