#!/usr/bin/env bash
# The library log guard of every GoogleTest program: a case in which GLib or another library logs
# a critical or a warning fails, on any thread and through either logging road, unless the case
# declares it; our own domains and lower levels pass.
source "$SONAVERA_TESTING_DIR/testlib.sh"

probe=$SONAVERA_BUILD_DIR/testing/harness/harness-library-log-probe

run_case() {
  local name=$1 status=$2 text=$3
  local out actual=0
  out=$("$probe" --gtest_filter="LibraryLogProbe.$name" 2>&1) || actual=$?
  expect_eq "$name: exit status" "$status" "$actual"
  if [[ -n "$text" && "$out" != *"$text"* ]]; then
    fail "$name: output lacks [$text]: $out"
  else
    pass
  fi
}

run_case GlibCriticalFails 1 'A library logged a critical during this case (domain "GLib")'
run_case DeclaredCriticalPasses 0 ""
run_case DeclarationOfAnotherMessageDoesNotCover 1 "hash_table != NULL"
run_case OwnDomainCriticalPasses 0 ""
run_case LibraryMessageBelowWarningPasses 0 ""
run_case CriticalOnAnotherThreadFails 1 'A library logged a critical during this case (domain "GLib")'
run_case StructuredWarningFails 1 'A library logged a warning during this case (domain "libsoup"): a structured warning'
run_case WarningBehindTheProgramsHandlerFails 1 'domain "gupnp-service-proxy"'
finish_tests
