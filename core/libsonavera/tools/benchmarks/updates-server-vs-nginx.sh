#!/usr/bin/env bash
# Throughput of sonavera-updates-server beside Debian's nginx on the same two files, by hand, as
# root (never by CTest):
#
#   core/libsonavera/tools/benchmarks/updates-server-vs-nginx.sh BUILD_DIR
#
# BUILD_DIR is an optimised build without sanitizers (scripts/bootstrap bench makes build-bench/)
# holding sonavera-updates-server and the stub discovery plug-in, on which the server serves
# without a router. nginx and wrk come with the [bench] package group (scripts/bootstrap bench).
# The whole run takes place in a network namespace of its own (testing/sandbox --net, entered by
# the script), so the ports are free and nothing leaves the machine; the system's nginx service
# is never touched.
#
# The archive is an uncompressed tar of small.bin (16 KiB) and large.bin (32 MiB) from
# /dev/urandom; nginx serves the two files extracted from it, with a configuration written into
# the run's own folder. Each server runs in turn on core 1, wrk on cores 2 and 3: after 5 s of
# warm-up, three runs of `wrk -t2 -c4 -d20s` on each member (four connections: wrk connects from
# one address, and the updates server gives one address at most four readers at once).
# The medians of requests/s and MB/s of the member bodies (10^6 bytes) are printed per server and
# member, with the ratios (updates server / nginx). The goal is a ratio of at least 0.80 for both.
set -euo pipefail
top=$(cd "$(dirname "$0")/../../../.." && pwd)
if [[ -z "${SANDBOX_DIR:-}" ]]; then
  (($# == 1)) || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
  build=$(cd "$1" && pwd)
  # The sandbox keeps the build folder as the host's wherever it lies.
  SONAVERA_BUILD_DIR=$build exec "$top/testing/sandbox" --net -- bash "$0" "$build"
fi
build=$1
server=$build/core/libsonavera/tools/sonavera-updates-server
stub=$build/testing/stub-discovery-plugin
for needed in "$server" "$stub/libsonavera-discovery-plugin.so" "$(command -v nginx)" "$(command -v wrk)"; do
  [[ -n "$needed" && -e "$needed" ]] || { echo "missing: ${needed:-nginx or wrk} (scripts/bootstrap bench)" >&2; exit 1; }
done

work=$SANDBOX_DIR/bench
mkdir -p "$work/files" "$work/nginx/www"
head -c 16384 /dev/urandom >"$work/files/small.bin"
head -c 33554432 /dev/urandom >"$work/files/large.bin"
archive=$work/update.tar
bsdtar -cf "$archive" -C "$work/files" small.bin large.bin
bsdtar -xf "$archive" -C "$work/nginx/www"
chmod -R a+rX "$work"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    keepalive_requests 100000;
    server {
        listen 127.0.0.1:8080;
        root $work/nginx/www;
    }
}
CONF

running=""
trap '[[ -n "$running" ]] && kill $running 2>/dev/null; true' EXIT

wait_up() { # URL
  for _ in $(seq 100); do
    curl -s -o /dev/null -f "$1" && return 0
    sleep 0.1
  done
  echo "no answer from $1" >&2
  exit 1
}

median() { sort -g | sed -n 2p; }

# measure NAME BASE: warm-up, then three runs per member; prints "NAME MEMBER REQ/S MB/S".
measure() {
  local name=$1 base=$2 member connections size requests
  taskset -c 2,3 wrk -t2 -c4 -d5s "$base/small.bin" >/dev/null
  for member in small.bin large.bin; do
    connections=4
    size=$(stat -c %s "$work/files/$member")
    requests=$(for _ in 1 2 3; do
      taskset -c 2,3 wrk -t2 -c$connections -d20s "$base/$member" | sed -n 's/^Requests\/sec: *//p'
    done | median)
    echo "$name $member $requests $(awk -v r="$requests" -v s="$size" 'BEGIN {print r * s / 1000000}')"
  done
}

echo "CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

LD_LIBRARY_PATH=$stub taskset -c 1 "$server" "$archive" 2>"$work/server.err" &
running=$!
wait_up http://127.0.0.1:55553/small.bin
ours=$(measure updates-server http://127.0.0.1:55553)
kill -TERM $running
wait $running || true

taskset -c 1 nginx -p "$work/nginx" -e "$work/nginx/error.log" -c nginx.conf &
running=$!
wait_up http://127.0.0.1:8080/small.bin
peer=$(measure nginx http://127.0.0.1:8080)
kill -TERM $running
wait $running || true
running=""

echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-16s %-10s %12s %10s\n' server member requests/s MB/s
printf '%s\n%s\n' "$ours" "$peer" | while read -r name member requests rate; do
  printf '%-16s %-10s %12.1f %10.1f\n' "$name" "$member" "$requests" "$rate"
done
for member in small.bin large.bin; do
  a=$(awk -v m=$member '$2 == m {print $3}' <<<"$ours")
  b=$(awk -v m=$member '$2 == m {print $3}' <<<"$peer")
  awk -v m="$member" -v a="$a" -v b="$b" \
    'BEGIN {r = a / b; printf "ratio %-10s %.2f (goal >= 0.80: %s)\n", m, r, (r >= 0.80 ? "met" : "NOT met")}'
done
