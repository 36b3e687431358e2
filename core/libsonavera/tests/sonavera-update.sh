#!/usr/bin/env bash
# sonavera-update against an update location on 127.0.0.1 (the test's own network namespace)
# that serves a description, an image and its signature made with a key of this test run: no
# update, a failed update (the master process comes back, status 1) and the road to kexec. A
# virtual hardware type 16 (no microcontroller) running 4.1.0. The tool can reach kexec: the
# script is PID 1 of its own PID namespace in a private root, each run has a namespace of its own.
source "$SONAVERA_TESTING_DIR/update-stubs/stubs.sh"
[[ -n "${SANDBOX_DIR:-}" ]] || exec "$SONAVERA_TESTING_DIR/sandbox" --net "${update_sandbox_options[@]}" -- bash "$0" "$@"
require_pid_namespace
source "$SONAVERA_TESTING_DIR/testlib.sh"

tool=$SONAVERA_BUILD_DIR/core/libsonavera/tools/sonavera-update
export SONAVERA_VIRTUALISED_HARDWARE_ID=16
kernel=/tmp/sonavera-update.zImage
cmdline=$(cat /proc/cmdline)
work=$SANDBOX_DIR/work
location=$work/location
mkdir -p "$work/records" "$location" "$work/root/tmp"

# The update-signing key: its public half is where the update service looks for it.
openssl genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/signer.key"
mkdir -p /etc/sonavera
openssl pkey -in "$work/signer.key" -pubout -out /etc/sonavera/update-signing-key.pem

# offer VERSION ARCHIVE: the location's only update; sets id.
offer() {
  rm -f "$location"/*
  id=$(sha256sum "$2" | cut -c1-64)
  cp "$2" "$location/$id"
  openssl dgst -sha256 -sign "$work/signer.key" -out "$location/$id.sign" "$location/$id"
  printf '[%s]\ndescription=test\nversion=%s\nerror-after-num-files=3\n' "$id" "$1" >"$location/16.updates"
}

coproc server { exec /usr/bin/python3 -u "$SONAVERA_SOURCE_DIR/core/libsonavera/tests/update-location.py" \
  --directory "$location" --record "$work/requests"; }
read -r -u "${server[0]}" _ port
url=http://127.0.0.1:$port
# A port nothing listens on.
closed=http://127.0.0.1:$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# update NAME ARGS...: runs the tool; sets records, status and the outputs in $records.out/.err.
update() {
  local name=$1
  shift
  rm -f /update/* "$kernel" "$work/requests"
  records=$work/records/$name
  status=0
  run_isolated "$records" "$tool" "$@" >"$records.out" 2>"$records.err" || status=$?
}

expect_output() {
  expect_eq "$1: standard output" "$2" "$(cat "$records.out")"
}

expect_logged() {
  if grep -qF -- "$2" "$records.err"; then pass; else fail "$1: [$2] not logged: $(cat "$records.err")"; fi
}

expect_calls() {
  local name=$1
  shift
  expect_eq "$name: calls" "$(printf '%s\n' "$@")" "$(cat "$records/calls" 2>/dev/null)"
}

current="Current software version is '4.1.0'."
stopping="Stopping all Sonavera processes before performing the update"

# No version known and no --force: the tool refuses before it asks anyone.
rm -f /etc/sonavera-version
update refusal "$url"
expect_eq "refusal: status" 1 "$status"
expect_output "refusal" "Can't parse current version, cowardly refusing to update."
expect_eq "refusal: no request" "" "$(cat "$work/requests" 2>/dev/null)"
echo 4.1.0 >/etc/sonavera-version

# Nothing newer; two words are both locations, the first unreachable. The ids reach the server.
head -c 1000 /dev/urandom >"$work/same.bin"
offer 4.1.0 "$work/same.bin"
update "no update" -d dev-1 -s sys-1 "$closed" "$url"
expect_eq "no update: status" 0 "$status"
expect_output "no update" "$current"$'\n'"No update available."
expect_calls "no update"
expect_eq "no update: device id sent" dev-1 \
  "$(/usr/bin/python3 -c 'import json, sys; print(json.loads(open(sys.argv[1]).readline())["headers"]["X-DeviceId"])' "$work/requests")"
expect_eq "no update: system id sent" sys-1 \
  "$(/usr/bin/python3 -c 'import json, sys; print(json.loads(open(sys.argv[1]).readline())["headers"]["X-SystemId"])' "$work/requests")"

stop_master=$(stub_call S99master-process stop)
start_master=$(stub_call S99master-process start)
indication=$(stub_call chassis-cli set-indication firmware-update)
stop_daemon=$(stub_call S85chassisd stop)

# An image without a kernel: the update fails, the master process is started again, status 1.
echo "no kernel here" >"$work/root/tmp/other.bin"
tar -C "$work/root" -cf "$work/without-kernel.tar" ./tmp/other.bin
offer 4.2.0 "$work/without-kernel.tar"
update "without kernel" "$url"
expect_eq "without kernel: status" 1 "$status"
expect_output "without kernel" "$current"$'\n'"Updating to version '4.2.0'."$'\n'"$stopping"
expect_logged "without kernel" "FATAL: Kernel image not found in update"
expect_logged "without kernel" "Update failed!!"
expect_calls "without kernel" "$stop_master" "$indication" "$stop_daemon" "$start_master"

# A sound image: downloaded, verified, the master process stopped, and on to kexec with the
# update id (the stub ends the process with status 0).
head -c 200000 /dev/urandom >"$work/root$kernel"
tar -C "$work/root" -cf "$work/update.tar" ".$kernel"
offer 4.3.0 "$work/update.tar"
update "update" "$url"
expect_eq "update: status" 0 "$status"
expect_output "update" "$current"$'\n'"Updating to version '4.3.0'."$'\n'"$stopping"
expect_calls "update" "$stop_master" "$indication" "$stop_daemon" \
  "$(stub_call kexec --force "$kernel" "--append=$cmdline nosmp sonavera-update=$id,3 ")"
if cmp -s "$work/root$kernel" "$kernel" && cmp -s "$work/update.tar" "/update/$id"; then pass; else fail "update: image or kernel differ"; fi

finish_tests
