#!/usr/bin/env bash
# Round trip of one SetProperty through chassis-cli next to a bare gdbus call of the same method,
# on one private bus against one chassisd: the median of RUNS runs each, and their ratio.
#   benchmarks/set-volume-roundtrip.sh BUILD_DIR [RUNS] [HARDWARE_TYPE]
# Not run by CTest. The daemon's device settings start host discovery, so everything runs in a
# network namespace of its own.
set -euo pipefail
build=$(cd "${1:?usage: set-volume-roundtrip.sh BUILD_DIR [RUNS] [HARDWARE_TYPE]}" && pwd)
runs=${2:-50}
type=${3:-0}
top=$(cd "$(dirname "$0")/../../../../.." && pwd)
testing=$top/testing

if [[ "${_ROUNDTRIP_SANDBOX:-}" != 1 ]]; then
  # The sandbox keeps the build folder as the host's wherever it lies.
  SONAVERA_BUILD_DIR=$build _ROUNDTRIP_SANDBOX=1 exec "$testing/sandbox" --net -- bash "$0" "$build" "$runs" "$type"
fi
source "$testing/private-bus.sh"
start_private_bus
export SONAVERA_VIRTUALISED_HARDWARE_ID=$type SONAVERA_MOCK_ALSA=1 SONAVERA_LOG_TARGET=stderr SONAVERA_LOG_LEVEL=warning

work=$(mktemp -d)
"$build/core/chassisd/src/chassisd/chassisd" 2>"$work/chassisd.log" &
daemon=$!
trap 'kill $daemon 2>/dev/null; wait $daemon 2>/dev/null; stop_private_bus; rm -rf "$work"' EXIT
for _ in $(seq 400); do
  gdbus call --system --dest com.sonavera.chassisd --object-path /com/sonavera/chassisd \
    --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && break
  sleep 0.05
done

# Microseconds of one run of the command.
time_us() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%d\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/cli" && : >"$work/gdbus"
for i in $(seq "$runs"); do
  volume=$((i % 100))
  time_us "$build/core/chassisd/src/chassis-cli/chassis-cli" set-volume $volume >>"$work/cli"
  time_us gdbus call --system --dest com.sonavera.chassisd --object-path /com/sonavera/chassisd \
    --method com.sonavera.chassisd.SetProperty volume "'$volume'" >>"$work/gdbus"
done
cli=$(median <"$work/cli")
bus=$(median <"$work/gdbus")
echo "chassis-cli set-volume: median $((cli / 1000)).$(printf %03d $((cli % 1000))) ms over $runs runs"
echo "gdbus call SetProperty: median $((bus / 1000)).$(printf %03d $((bus % 1000))) ms over $runs runs"
awk -v a="$cli" -v b="$bus" 'BEGIN { printf "ratio chassis-cli / gdbus: %.2f\n", a / b }'
