#!/usr/bin/env bash
# sonavera-platform: every command's output and exit status on virtual devices.
# ctest: sandbox
source "$SONAVERA_TESTING_DIR/testlib.sh"

tool=$SONAVERA_BUILD_DIR/core/libsonavera/tools/sonavera-platform
usage=$'Usage:\n  sonavera-platform <command>\n\nAvailable commands:
  software-version     Prints the software version
  model                Prints the model description
  model-id             Prints the model ID
  device-id            Prints the device ID
  revision             Prints the hardware revision
  hostname             Prints a suggestion for the hostname based on the device model
  arch                 Prints the architecture, possible values are arm, armada, geode, imx7
  is <platform>        Returns 0 if the device is of the given platform, 1 otherwise
                       platform can be pxa300, geode, sue-q240 or sue-q250
  has-mcu              Returns 0 if the device has an MCU, 1 otherwise'

on() { SONAVERA_VIRTUALISED_HARDWARE_ID=$1 "$tool" "${@:2}"; }

# A device with no identity files at all.
rm -f /etc/sonavera-version /sys/class/net/*/address
expect_run "software-version unknown" 1 "" "ERROR: Could not determine software version" -- on 16 software-version
expect_run "device-id unknown" 1 "" "ERROR: Could not determine device ID" -- on 16 device-id
expect_run "model unknown" 1 "" "ERROR: Could not determine model" -- on 0 model
expect_run "model-id undetermined" 0 "0" "" -- on 0 model-id
expect_run "hostname unknown" 1 "unknown" "" -- on 0 hostname
expect_run "arch unknown" 1 "" "" -- on 0 arch

printf '4.1.2\nsecond line\n' >/etc/sonavera-version
mkdir -p /sys/class/net/eth0 && echo 00:11:22:33:44:55 >/sys/class/net/eth0/address
expect_run "software-version" 0 "4.1.2" "" -- on 16 software-version
expect_run "device-id" 0 "00:11:22:33:44:55" "" -- on 16 device-id
expect_run "model" 0 "Sonavera Bar" "" -- on 16 model
expect_run "model second generation" 0 "Sonavera Stream (second generation)" "" -- on 9 model
expect_run "model-id" 0 "16" "" -- on 16 model-id
expect_run "revision" 0 "0" "" -- on 16 revision
expect_run "hostname" 0 "sonavera-bar" "" -- on 25 hostname

for row in "3 arm" "16 armada" "5 geode" "27 imx7"; do
  set -- $row
  expect_run "arch of $1" 0 "$2" "" -- on "$1" arch
done

for row in "5 geode 0" "5 pxa300 1" "3 pxa300 0" "16 sue-q240 0" "19 sue-q250 0" "19 sue-q240 1" "0 geode 1"; do
  set -- $row
  expect_run "is $2 on $1" "$3" "" "" -- on "$1" is "$2"
done

for row in "19 0" "16 0" "17 0" "26 0" "9 1" "0 1"; do
  set -- $row
  expect_run "has-mcu on $1" "$2" "" "" -- on "$1" has-mcu
done

expect_run "no command" 1 "" "$usage" -- on 16
expect_run "unknown command" 1 "" "$usage" -- on 16 frobnicate
expect_run "is armada" 1 "" "$usage" -- on 16 is armada
expect_run "is without platform" 1 "" "$usage" -- on 16 is
expect_run "is with two words" 1 "" "$usage" -- on 16 is geode pxa300
expect_run "arch extra" 1 "" "$usage" -- on 16 arch extra

finish_tests
