#!/usr/bin/env bash
# Performing update images on a virtual hardware type 27 (MCU and both components): what is
# extracted into /tmp (owner and mode too), which programs run in which order with which arguments
# and log level, the restart after a failing flasher, the kexec hand-over, and what a second user
# (nobody) achieves by planting files and folders in /tmp before and during the sequence. Archives are made by tar; bsdtar gives
# the bytes each extracted file must hold. Every run can reach reboot(2) and kexec: the script is
# PID 1 of its own PID namespace in a private root, and each run has a PID namespace of its own.
source "$SONAVERA_TESTING_DIR/update-stubs/stubs.sh"
[[ -n "${SANDBOX_DIR:-}" ]] || exec "$SONAVERA_TESTING_DIR/sandbox" "${update_sandbox_options[@]}" -- bash "$0" "$@"
require_pid_namespace
source "$SONAVERA_TESTING_DIR/testlib.sh"

driver=$SONAVERA_BUILD_DIR/testing/update-perform/update-perform
export SONAVERA_VIRTUALISED_HARDWARE_ID=27
unset SONAVERA_LOG_LEVEL
kernel=/tmp/sonavera-update.zImage
firmware=(/tmp/mcu-bar-studio.bin /tmp/dsp-bar-studio.bin /tmp/hdmi-bar-studio.bin)
cmdline=$(cat /proc/cmdline)
flash=(--path=/tmp --display-text=Updating)

# ---------------------------------------------------------------------------------------------
# Fixture archives

mkdir -p "$SANDBOX_DIR/records"
fixtures=$SANDBOX_DIR/fixtures
root=$fixtures/root
mkdir -p "$root/tmp"
head -c 300000 /dev/urandom >"$root$kernel"
head -c 70001 /dev/urandom >"$root${firmware[0]}"
head -c 5000 /dev/urandom >"$root${firmware[1]}"
head -c 12345 /dev/urandom >"$root${firmware[2]}"
echo "not wanted" >"$root/tmp/other.bin"
members=(".$kernel" ".${firmware[0]}" ".${firmware[1]}" ".${firmware[2]}" ./tmp/other.bin)

tar -C "$root" -czf "$fixtures/sound.tar.gz" ./tmp
tar -C "$root" -cf "$fixtures/sound.tar" "${members[@]}"
# The kernel without the leading '.', the firmware with it.
tar -C "$root" -cf "$fixtures/kernel-without-dot.tar" "${members[@]:1}"
tar -C "$root" -rf "$fixtures/kernel-without-dot.tar" "${kernel#/}"
# The kernel last, cut off in the middle of its data.
tar -C "$root" -cf "$fixtures/full.tar" "${members[@]:1}" ".$kernel"
kernel_data=0
for file in "${firmware[@]}" /tmp/other.bin; do
  kernel_data=$((kernel_data + 512 + ($(stat -c %s "$root$file") + 511) / 512 * 512))
done
kernel_data=$((kernel_data + 512))
head -c $((kernel_data + 100000)) "$fixtures/full.tar" >"$fixtures/truncated.tar"
# A symbolic link named like the kernel, pointing at a file outside /tmp.
symlinked=$fixtures/symlinked
mkdir -p "$symlinked/tmp"
cp "$root"/tmp/*.bin "$symlinked/tmp/"
echo "outside" >"$SANDBOX_DIR/outside"
ln -s "$SANDBOX_DIR/outside" "$symlinked$kernel"
tar -C "$symlinked" -cf "$fixtures/symlinked.tar" ./tmp
# Without the MCU firmware.
tar -C "$root" -cf "$fixtures/without-mcu.tar" ".$kernel" ".${firmware[1]}" ".${firmware[2]}"
# Members that belong to another user: writable by all, set-uid, set-gid.
foreign=(--owner=nobody --group=nogroup)
tar -C "$root" -cf "$fixtures/foreign-owner.tar" "${foreign[@]}" --mode=0666 ".$kernel"
tar -C "$root" -rf "$fixtures/foreign-owner.tar" "${foreign[@]}" --mode=4755 ".${firmware[0]}"
tar -C "$root" -rf "$fixtures/foreign-owner.tar" "${foreign[@]}" --mode=2777 ".${firmware[1]}" ".${firmware[2]}"
head -c 20000 /dev/urandom >"$fixtures/not-an-archive"

# ---------------------------------------------------------------------------------------------
# Runs

# perform NAME ARCHIVE [driver options...]: installs the archive as /update/<its sha256>, runs
# the driver on it with error-after-num-files 7; sets id, records, status. With plant=FILE,
# links to FILE stand at the kernel's and the MCU firmware's paths beforehand; with
# prepare="COMMAND ARGS", that command runs last before the driver.
perform() {
  local name=$1 archive=$2
  shift 2
  rm -rf /update/* "$kernel" "${firmware[@]}" /tmp/moved /tmp/user-file
  if [[ -n "${plant:-}" ]]; then
    ln -s "$plant" "$kernel"
    ln -s "$plant" "${firmware[0]}"
  fi
  if [[ -n "${prepare:-}" ]]; then
    $prepare
  fi
  id=$(sha256sum "$archive" | cut -c1-64)
  cp "$archive" "/update/$id"
  records=$SANDBOX_DIR/records/$name
  status=0
  run_isolated "$records" "$driver" "/update/$id" 7 "$@" >"$records.out" 2>"$records.err" || status=$?
}

expect_calls() {
  local name=$1
  shift
  expect_eq "$name: calls" "$(printf '%s\n' "$@")" "$(cat "$records/calls" 2>/dev/null)"
}

expect_logged() {
  local name=$1 text=$2
  if grep -qF -- "$text" "$records.err"; then pass; else fail "$name: [$text] not logged: $(cat "$records.err")"; fi
}

expect_extracted() {
  local name=$1 path
  shift
  for path in "$@"; do
    if [[ -f "$path" && ! -L "$path" ]] && cmp -s <(bsdtar -xOf "/update/$id" ".$path" 2>/dev/null) "$path"; then
      pass
    else
      fail "$name: $path does not hold the archive's bytes"
    fi
  done
}

# The path is named once, as the reason the sequence ended.
expect_refused() {
  local name=$1 path=$2
  expect_eq "$name: refusal of $path logged once" 1 \
    "$(grep -cF -- "FATAL: $path is not a file extracted from the update" "$records.err")"
}

# Each path is root's, mode 0600.
expect_private() {
  local name=$1 path
  shift
  for path in "$@"; do
    expect_eq "$name: owner and mode of $path" "root 600" "$(stat -c '%U %a' "$path" 2>&1)"
  done
}

expect_absent() {
  local name=$1 path
  shift
  for path in "$@"; do
    if [[ -e "$path" || -L "$path" ]]; then fail "$name: $path exists"; else pass; fi
  done
}

indication=$(stub_call chassis-cli set-indication firmware-update)
stop=$(stub_call S85chassisd stop)
mcu=$(stub_call mcu-burn --no-application-start "${flash[@]}")
dsp=$(stub_call partflash -c dsp "${flash[@]}")
hdmi=$(stub_call partflash -c hdmi "${flash[@]}")

# A sound image: links planted in /tmp under the names of the kernel and the MCU firmware are
# replaced, never written through; the flashers see the log level "notice", the process keeps
# its environment (kexec inherits it unchanged).
echo "victim" >"$SANDBOX_DIR/victim"
plant=$SANDBOX_DIR/victim perform sound "$fixtures/sound.tar.gz"
expect_eq "sound: status (kexec stub ended the process)" 0 "$status"
expect_calls "sound" "$indication" "$stop" "$mcu" "$dsp" "$hdmi" \
  "$(stub_call kexec --force "$kernel" "--append=$cmdline nosmp sonavera-update=$id,7 ")"
expect_extracted "sound" "$kernel" "${firmware[@]}"
expect_absent "sound: other members" /tmp/other.bin
expect_private "sound" "$kernel" "${firmware[@]}"
expect_eq "sound: planted link target unchanged" "victim" "$(cat "$SANDBOX_DIR/victim")"
for n in 3 4 5; do
  expect_eq "sound: log level of flasher call $n" notice "$(stub_env "$records"/$n-*.env SONAVERA_LOG_LEVEL)"
done
expect_eq "sound: log level kexec inherited" unset "$(stub_env "$records"/6-kexec.env SONAVERA_LOG_LEVEL)"
expect_logged "sound" "Calling kexec..."

# Forced and silent, with the log level "debug" already set: "--force" ends each flasher's
# command line, the flashers keep "debug", fw_setenv keeps the LEDs dark (its failure is logged
# and kexec still runs), and the append argument ends with the silent-update word.
SONAVERA_LOG_LEVEL=debug STUB_FAIL='fw_setenv*' perform forced "$fixtures/sound.tar" --silent --force
expect_eq "forced: status" 0 "$status"
expect_calls "forced" "$indication" "$stop" "$mcu --force" "$dsp --force" "$hdmi --force" \
  "$(stub_call fw_setenv disable_leds 1)" \
  "$(stub_call kexec --force "$kernel" "--append=$cmdline nosmp sonavera-update=$id,7 sv_silent_update")"
for n in 3 4 5 7; do
  expect_eq "forced: log level at call $n" debug "$(stub_env "$records"/$n-*.env SONAVERA_LOG_LEVEL)"
done
expect_logged "forced" "kexec: Could not set u-boot environment:"
expect_extracted "forced" "$kernel" "${firmware[@]}"

# Kernels that must never be booted: stored without the leading '.', cut short, or a link. The
# flashers run, the sequence returns with the kernel missing.
for row in "kernel without dot:kernel-without-dot.tar" "truncated kernel:truncated.tar" "symlinked kernel:symlinked.tar"; do
  name=${row%%:*}
  perform "$name" "$fixtures/${row#*:}"
  expect_eq "$name: status" 3 "$status"
  expect_calls "$name" "$indication" "$stop" "$mcu" "$dsp" "$hdmi"
  expect_logged "$name" "FATAL: Kernel image not found in update"
  expect_absent "$name" "$kernel"
  expect_extracted "$name" "${firmware[@]}"
done
expect_eq "symlinked kernel: link target unchanged" "outside" "$(cat "$SANDBOX_DIR/outside")"

# A missing MCU member, with the MCU firmware file of an earlier attempt still in /tmp: that file
# goes first, the MCU flasher is not started (this update holds no file for it) and the system
# restarts at once, the daemon stopped; nothing else runs.
plant_stale_mcu_firmware() { echo "earlier attempt" >"${firmware[0]}" && chmod 600 "${firmware[0]}"; }
prepare=plant_stale_mcu_firmware perform "without mcu" "$fixtures/without-mcu.tar"
expect_eq "without mcu: ended by the restart" 129 "$status"
expect_calls "without mcu" "$indication" "$stop"
expect_logged "without mcu" "Updating MCU firmware failed: ${firmware[0]} was not extracted from the update"
expect_absent "without mcu" "${firmware[0]}"

# A failing component flasher restarts the system after the DSP was flashed.
STUB_FAIL='partflash -c hdmi*' STUB_FAIL_STATUS=3 perform "hdmi fails" "$fixtures/sound.tar"
expect_eq "hdmi fails: ended by the restart" 129 "$status"
expect_calls "hdmi fails" "$indication" "$stop" "$mcu" "$dsp" "$hdmi"
expect_logged "hdmi fails" "Updating component firmware failed, partflash exited with code: 3"

# An image that is no archive: the daemon is still stopped, then the MCU firmware is missing and
# the system restarts.
perform "not an archive" "$fixtures/not-an-archive"
expect_eq "not an archive: ended by the restart" 129 "$status"
expect_logged "not an archive" "Unable to open archive:"
expect_calls "not an archive" "$indication" "$stop"
expect_absent "not an archive" "$kernel" "${firmware[@]}"

# Owner and mode do not come from the archive: a kernel packed as another user's file that all
# may write, set-uid and set-gid firmware files, all come out as root's with mode 0600.
perform "foreign owner" "$fixtures/foreign-owner.tar"
expect_eq "foreign owner: status" 0 "$status"
expect_calls "foreign owner" "$indication" "$stop" "$mcu" "$dsp" "$hdmi" \
  "$(stub_call kexec --force "$kernel" "--append=$cmdline nosmp sonavera-update=$id,7 ")"
expect_extracted "foreign owner" "$kernel" "${firmware[@]}"
expect_private "foreign owner" "$kernel" "${firmware[@]}"

# ---------------------------------------------------------------------------------------------
# A second user, nobody, plants things in /tmp

as_nobody() { setpriv --reuid nobody --regid nogroup --clear-groups "$@"; }

# Control: that user's files at every firmware path and their link at the kernel's are replaced;
# the update flashes and boots what the image holds.
plant_user_files() {
  as_nobody bash -c 'for f; do echo mine >"$f"; done' _ /tmp/user-file "${firmware[@]}"
  as_nobody ln -s /tmp/user-file "$kernel"
}
prepare=plant_user_files perform "user files" "$fixtures/sound.tar"
expect_eq "user files: status" 0 "$status"
expect_calls "user files" "$indication" "$stop" "$mcu" "$dsp" "$hdmi" \
  "$(stub_call kexec --force "$kernel" "--append=$cmdline nosmp sonavera-update=$id,7 ")"
expect_extracted "user files" "$kernel" "${firmware[@]}"
expect_private "user files" "$kernel" "${firmware[@]}"
expect_eq "user files: link target unchanged" "mine" "$(cat /tmp/user-file)"

# A folder that holds something, at a wanted path, makes that member's extraction fail.
plant_user_folder() { as_nobody mkdir -p "$1/inside" && as_nobody touch "$1/inside/file"; }

# At the MCU firmware's path, with the user swapping in a file of their own while the daemon stops
# (the init script's stand-in runs the swap): the sequence ends before the stop, names the path
# once and flashes nothing.
hook=$SANDBOX_DIR/swap-hook
cat >"$hook" <<'HOOK'
#!/bin/bash
setpriv --reuid nobody --regid nogroup --clear-groups \
  bash -c 'mv "$1" /tmp/moved && echo "user firmware" >"$1"' _ "$SWAP_PATH"
HOOK
chmod 755 "$hook"
prepare="plant_user_folder ${firmware[0]}" SWAP_PATH=${firmware[0]} STUB_HOOK_ON='S85chassisd stop' \
  STUB_HOOK=$hook perform "user folder at mcu" "$fixtures/sound.tar"
expect_eq "user folder at mcu: status" 3 "$status"
expect_calls "user folder at mcu" "$indication"
expect_refused "user folder at mcu" "${firmware[0]}"
expect_eq "user folder at mcu: folder left alone" "nobody" "$(stat -c %U "${firmware[0]}/inside/file" 2>&1)"

# At the kernel's path: nothing is stopped or flashed either (the kernel is not found only after
# every component was flashed, on every attempt, otherwise).
prepare="plant_user_folder $kernel" perform "user folder at kernel" "$fixtures/sound.tar"
expect_eq "user folder at kernel: status" 3 "$status"
expect_calls "user folder at kernel" "$indication"
expect_refused "user folder at kernel" "$kernel"

# At a path whose member the image lacks: no file of this update, and the flasher would look there.
prepare="plant_user_folder ${firmware[0]}" perform "user folder, member missing" "$fixtures/without-mcu.tar"
expect_eq "user folder, member missing: status" 3 "$status"
expect_calls "user folder, member missing" "$indication"
expect_refused "user folder, member missing" "${firmware[0]}"

# No image at all: nothing is done.
records=$SANDBOX_DIR/records/missing
status=0
run_isolated "$records" "$driver" /update/0000 7 >"$records.out" 2>"$records.err" || status=$?
expect_eq "missing image: status" 3 "$status"
expect_logged "missing image" "FATAL: update not found"
expect_eq "missing image: no calls" "" "$(cat "$records/calls" 2>/dev/null)"

finish_tests
