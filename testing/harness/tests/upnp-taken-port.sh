#!/usr/bin/env bash
# The test programs that make UPnP contexts, with the first bind() of a TCP socket to a given
# loopback port in each of their processes refused (testing/first-bind-refused: EADDRINUSE, as
# when the port GUPnP took for a context is held by another socket already). Each runs, inside its
# own sandbox and network namespace as CTest runs it, a case that makes a context first; the
# context must be made again, GUPnP's warning must not fail the case, and the stand-ins and tools
# it starts must come through in the same way. The test program's own refused bind must be a
# context's.
source "$SONAVERA_TESTING_DIR/testlib.sh"

folder=$SONAVERA_BUILD_DIR/testing/first-bind-refused
preload=$folder/libfirst-bind-refused.so
# In the build folder: the sandboxes of the programs see it, not this script's /tmp.
work=$(mktemp -d "$folder/run.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Program and the case it runs. Not here: the configuration-service provider's tests, whose
# context manager makes its contexts before any TCP socket exists in their namespace (and GUPnP's
# manager never makes a failed context again).
cat >"$work/cases" <<'CASES'
libsonavera-AccountManagerTest AccountManagerTest.RebuildsOncePerChangeOfTheAccounts
libsonavera-AvControlTest RendererTest.TransportActionsSendTheirArguments
libsonavera-ConfigServiceTest ConfigServiceTest.FollowsRevisionsFromChangeEvents
libsonavera-ContentDirectoryTest ContentDirectoryTest.UpdateIdsSearchCapabilitiesAndEdits
libsonavera-ControlPointTest ControlPoint.GetsKnownDevicesWithinActivationAndLetsGoOnDispose
libsonavera-DiscoveryPluginMissingTest DiscoveryPluginMissing.*
libsonavera-DlnaTest DlnaTest.ARootDeviceServesItsDescriptionAsItStandsNow
libsonavera-EventingTest EventingTest.ARateBelowTheMinimumIsRefused
libsonavera-PrefsShellTest PrefsShellTest.CommandsFromTheCommandLine
libsonavera-PrefsStorageTest PrefsStorageTest.ListShowsTheLocalEntries
libsonavera-TimeFactoryTest TimeFactory.TheBrowserReportsAnnouncementsWithAnAddressAndAPort
libsonavera-UpdateBrowserTest UpdateBrowser.ItsTargetIsTheUpdatesTypeAndDisposingStopsItsMonitor
libsonavera-UpdateBrowserWithoutPluginTest UpdateBrowserWithoutPlugin.*
libsonavera-ZoneConfigTest ZoneConfigTest.ActivityFollowsTheDevicesTheControlPointSees
libsonaveracpp-MountableTest MountableAccountsTest.WrongStoredCredentialsEndTheSeriesAtOnce
libsonaveracpp-PlaybackContextWriterTest PlaybackContextWriterTest.WriteThenClear
libsonaveracpp-PreferencesListenerTest PreferencesListenerTest.ChangesWithAKeyAskTheListenerFirst
libsonaveracpp-SoundCloudSessionTest SoundCloudSessionTest.ReadsTheAccountAndFollowsItsChanges
libsonaveraupnp-ControlPointTest ControlPointTest.FindsDevicesByUdnAndName
libsonaveraupnp-HostedDeviceTest HostedDeviceTest.AnnouncedOnBothRoadsFromTheFirstIdleCycle
chassisd-ConsumerChangeHandlerTest ConsumerChangeHandlerTest.RoomWithoutZoneStaysAsItIs
CASES

# Each program's command as CTest runs it (its environment, sandbox and network namespace), with
# the library preloaded into the program and a case filter: "NAME<TAB>shell-quoted command".
ctest --test-dir "$SONAVERA_BUILD_DIR" --show-only=json-v1 >"$work/tests.json" ||
  fail "ctest cannot list the tests"
/usr/bin/python3 - "$work/tests.json" "$work/cases" "$preload" "$work" >"$work/commands" <<'PYTHON' ||
import json, shlex, sys
tests = {test["name"]: test for test in json.load(open(sys.argv[1]))["tests"]}
for line in open(sys.argv[2]):
    name, cases = line.split()
    test = tests.get(name)
    if test is None:
        print(f"{name}\tfalse 'no such test'")
        continue
    environment = next((p["value"] for p in test.get("properties", []) if p["name"] == "ENVIRONMENT"), [])
    command = test["command"]
    program = next(i for i, word in enumerate(command) if word.endswith("/" + name))
    preload = ["env", "LD_PRELOAD=" + sys.argv[3], "FIRST_BIND_REFUSED_REPORT=" + sys.argv[4] + "/" + name + ".refused"]
    command = (["env"] + environment + command[:program] + preload + [command[program], "--gtest_brief=1",
               "--gtest_filter=" + cases])
    print(name + "\t" + " ".join(shlex.quote(word) for word in command))
PYTHON
  fail "the commands could not be made"

# Four programs at a time: they spend most of their time waiting for each other's answers.
run() { # NAME COMMAND
  local status=0
  eval "$2" >"$work/$1.log" 2>&1 </dev/null || status=$?
  echo "$status" >"$work/$1.status"
}
while IFS=$'\t' read -r name command; do
  while (($(jobs -rp | wc -l) >= 4)); do wait -n; done
  run "$name" "$command" &
done <"$work/commands"
wait

while IFS=$'\t' read -r name _; do
  status=$(cat "$work/$name.status")
  expect_eq "$name: exit status" 0 "$status"
  # Lines "PROGRAM refused ADDRESS:PORT": the test program's own, and those of the stand-ins and
  # tools it started.
  refused=$(count "$work/$name.refused" ' refused ')
  ((refused > 0)) && pass || fail "$name: no bind was refused"
  # The program's own was a GUPnP context's, whose warning it logged (the stand-ins' and tools'
  # standard error may be the test's to check).
  while read -r program _ address; do
    [[ "$program" == "$name" ]] || continue
    grep -q "Unable to listen on $address .*Address already in use" "$work/$name.log" && pass ||
      fail "$name: its refused bind of $address was not a UPnP context's"
  done < <(cat "$work/$name.refused" 2>/dev/null)
  if ((status != 0 || refused == 0)); then
    cat "$work/$name.refused" >&2 2>/dev/null
    tail -n 40 "$work/$name.log" >&2
  fi
done <"$work/commands"
finish_tests
