#!/usr/bin/env bash
# The files of the DSP loops built for one instruction set (SONAVERADSP_LOOP_OBJECTS, their object
# files) define no weak or unique symbol: an out-of-line copy of a header's inline function or of
# a template, compiled with AVX2, could be the one the linker keeps for the whole library, and the
# library would then fail on processors without AVX2.
source "$SONAVERA_TESTING_DIR/testlib.sh"

IFS=: read -r -a objects <<<"${SONAVERADSP_LOOP_OBJECTS:-}"
# Two SSE4.1 and six AVX2 files on x86-64; none elsewhere.
if [[ "$(uname -m)" == x86_64 ]]; then
  expect_eq "object files" 8 "${#objects[@]}"
fi
for object in "${objects[@]}"; do
  expect_eq "$(basename "$object") exists" yes "$([[ -f "$object" ]] && echo yes)"
  expect_eq "weak or unique symbols in $(basename "$object")" "" \
    "$(nm -C --defined-only "$object" | awk '$2 ~ /^[uvVwW]$/ { print }')"
done
finish_tests
