#!/usr/bin/env bash
# testing/sandbox started from checkouts in folders below /var, /mnt and /tmp, each folder made
# as mktemp -d makes it (only root may enter), with the option sets the suite uses: the program of
# the build runs, reads its folder directly (not through an overlay), and the file it writes there
# is on the host afterwards, while /var, /etc and /tmp stay private and a --mkdir inside the
# checkout is refused. A program of such a build also runs as nobody (run_as_nobody), and a build
# folder the sandbox cannot keep is refused with one line before anything starts. The outer
# sandbox is the "host": whatever the runs leave behind ends with it.
# ctest: sandbox
source "$SONAVERA_TESTING_DIR/testlib.sh"

made=()
trap 'rm -rf "${made[@]}"' EXIT
exists() { [[ -e "$1" ]] && echo yes || echo no; }

# The program of the fake build: it writes into its build folder the device of that folder
# (another one when read through an overlay) and whether it sees this script's /tmp, and leaves
# files in private folders and beside the checkout.
program='#!/bin/sh
seen=no
[ -e "$HOST_TMP_MARK" ] && seen=yes
echo "$(stat -c %d "$SONAVERA_BUILD_DIR") host-tmp-$seen" >"$SONAVERA_BUILD_DIR/ran.$1"
: >"/var/sandbox-folders.$1"
: >"/etc/sandbox-folders.$1"
: >"$CHECKOUT/../beside.$1"
'
host_tmp_mark=$(mktemp)
made+=("$host_tmp_mark")

option_sets=("" "--net" "--net --veth" "--dev" "--pid" "--pid --root" "--net --pid --root --dev"
  "--pid --root --mkdir /update --mkdir /var/sonavera-1.0")

for parent in /var/tmp /var/lib /mnt /tmp; do
  # The checkout: a copy of the sandbox script and a build folder beside it.
  folder=$(mktemp -d -p "$parent" sandbox-folders.XXXXXX)
  made+=("$folder")
  checkout=$folder/checkout
  build=$checkout/build
  mkdir -p "$checkout/testing" "$build"
  cp "$SONAVERA_TESTING_DIR/sandbox" "$checkout/testing/"
  printf '%s' "$program" >"$build/program"
  printf '#!/bin/sh\necho ran\n' >"$build/hello"
  chmod 755 "$build/program" "$build/hello"
  device=$(stat -c %d "$build")

  for i in "${!option_sets[@]}"; do
    name="$parent [${option_sets[$i]}]"
    status=0
    # shellcheck disable=SC2086 # the option set is words
    SONAVERA_BUILD_DIR=$build CHECKOUT=$checkout HOST_TMP_MARK=$host_tmp_mark \
      "$checkout/testing/sandbox" ${option_sets[$i]} -- "$build/program" "$i" >"$folder/out.$i" 2>&1 || status=$?
    expect_eq "$name: status and output" "0 []" "$status [$(cat "$folder/out.$i")]"
    expect_eq "$name: its file, on the host" "$device host-tmp-no" "$(cat "$build/ran.$i" 2>&1)"
    expect_eq "$name: /var and /etc stay private" "no no" \
      "$(exists "/var/sandbox-folders.$i") $(exists "/etc/sandbox-folders.$i")"
    rm -f "/var/sandbox-folders.$i" "/etc/sandbox-folders.$i"
    case "$parent" in
      /var/* | /tmp) expect_eq "$name: beside the checkout stays private" no "$(exists "$folder/beside.$i")" ;;
    esac
  done

  expect_run "$parent: --mkdir inside the checkout" 2 "" "*" -- \
    env SONAVERA_BUILD_DIR="$build" "$checkout/testing/sandbox" --mkdir "$checkout/made" -- true
  expect_eq "$parent: nothing made inside the checkout" no "$(exists "$checkout/made")"

  expect_run "$parent: a program of the build as nobody" 0 "ran" "" -- run_as_nobody "$build/hello"
done

# Folders that cannot be kept: nothing runs, and the sandbox says why in one line.
for refused in /dev/shm /proc/self /sys/kernel /usr; do
  rm -f "$folder/refused-ran"
  status=0
  SONAVERA_BUILD_DIR=$refused "$checkout/testing/sandbox" -- touch "$folder/refused-ran" 2>"$folder/refused.err" ||
    status=$?
  expect_eq "build folder $refused: refused" "2 1 no" \
    "$status $(wc -l <"$folder/refused.err") $(exists "$folder/refused-ran")"
  expect_eq "build folder $refused: the line" yes "$(grep -q '^sandbox: cannot keep ' "$folder/refused.err" && echo yes)"
done

finish_tests
