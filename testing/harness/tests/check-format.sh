#!/usr/bin/env bash
# scripts/check-format passes a formatted repository and fails, naming the file, on one planted
# difference.
source "$SONAVERA_TESTING_DIR/testlib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
git init -q .
cp "$SONAVERA_SOURCE_DIR/.clang-format" .
printf 'int main()\n{\n    return 0;\n}\n' >a.cpp
clang-format -i a.cpp
git add .clang-format a.cpp
expect_run "formatted" 0 "" "" -- "$SONAVERA_SOURCE_DIR/scripts/check-format"
printf 'int  f( ){return 1;}\n' >>a.cpp
expect_run "planted difference" 1 "" "check-format: differs from clang-format: a.cpp" -- \
  "$SONAVERA_SOURCE_DIR/scripts/check-format"
finish_tests
