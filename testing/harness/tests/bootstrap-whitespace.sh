#!/usr/bin/env bash
# scripts/bootstrap (and so scripts/test and scripts/demo) refuses a checkout whose path holds
# whitespace, in one line and before it installs or builds anything. In a network namespace of
# its own: a bootstrap that went on could reach no package server.
# ctest: net
source "$SONAVERA_TESTING_DIR/testlib.sh"

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
for name in "a checkout" $'a\tcheckout'; do
  checkout=$folder/$name
  mkdir -p "$checkout/scripts"
  cp "$SONAVERA_SOURCE_DIR/scripts/bootstrap" "$SONAVERA_SOURCE_DIR/scripts/debian-packages.txt" "$checkout/scripts/"
  expect_run "${name@Q}: refused" 2 "" "bootstrap: refusing the checkout '$checkout': its path holds whitespace, which LD_PRELOAD and alsa-lib's configuration path cannot hold" -- \
    "$checkout/scripts/bootstrap" test
  expect_eq "${name@Q}: nothing made" "scripts" "$(ls "$checkout")"
done
finish_tests
