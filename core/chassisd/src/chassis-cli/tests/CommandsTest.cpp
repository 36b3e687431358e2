// ctest: private-bus
// The commands of chassis-cli against a stand-in hardware daemon on the private system bus, run
// as the program runs them: what each sends, how refusals are reported, the wait for a daemon
// that is not there, and the commands that listen to buttons and the encoder.

#include "ClientTestSupport.h"
#include "CommandParser.h"
#include "FixedCommands.h"

#include <sonaveracpp/ChassisdClient.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace ClientTestSupport;
using namespace DbusTestSupport;
using namespace Morvex;
using Morvex::Tools::String;

namespace
{

// Parses and runs a command line as main() does; false at the first failing command.
bool run(std::vector<const char *> tokens)
{
    // A fresh parser per call, with its output kept in string streams, so each run starts with no
    // parsed commands.
    std::ostringstream out, err;
    HardwareCli::CommandParser parser(out, err);
    addFixedCommands(parser);
    tokens.insert(tokens.begin(), "chassis-cli");
    EXPECT_TRUE(parser.parse(static_cast<int>(tokens.size()), tokens.data())) << err.str();
    // Like main(), this stops at the first command that returns false, so later commands are never
    // executed.
    for (const auto &command : parser.getParsedCommands()) {
        if (!command.first->execute(command.second)) {
            return false;
        }
    }
    return true;
}

void connect()
{
    // Runs the loop until the ChassisdClient singleton has its proxy to the daemon, then calls
    // drain before the test goes on.
    ASSERT_TRUE(runUntil([] { return ChassisdClient::get().hasProxy(); }));
    drain();
}

// Emits the signals from inside the command's own loop, delayMs after it started.
void emitLater(unsigned delayMs, std::function<void()> emit)
{
    // The callback is moved to the heap because the GLib source outlives this call. The destroy
    // notify deletes it when the source is removed, which returning G_SOURCE_REMOVE does after one
    // run.
    auto *job = new std::function<void()>(std::move(emit));
    // Added to the default main context, so it fires only while something iterates that loop, such
    // as a running command.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, delayMs,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()> *>(data))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()> *>(data); });
}

TEST(ChassisCliCommands, SetCommandsSendTheKeyAndJsonText)
{
    FakeChassisd daemon;
    connect();
    struct Case {
        std::vector<const char *> tokens;
        std::string call;
    };
    // The daemon records each call as method and arguments. Values go as the parser read them: 2.9
    // becomes 2, on and off become 1 and 0, and enums go as numbers. The equalizer goes as a JSON
    // object with its keys sorted.
    const std::vector<Case> cases = {
        {{"set-volume", "42"}, "SetProperty volume 42"},
        {{"set-volume", "2.9"}, "SetProperty volume 2"},
        {{"set-balance", "-100"}, "SetProperty balance -100"},
        {{"set-mute", "on"}, "SetProperty mute 1"},
        {{"set-mute", "off"}, "SetProperty mute 0"},
        {{"set-indication", "firmware-update"}, "SetProperty indication 14"},
        {{"set-audio-input-source", "optical"}, "SetProperty audio-input-source 2"},
        {{"set-display-test-pattern", "all-pulse"}, "SetProperty display-test-pattern 0"},
        {{"set-sample-rate", "48000"}, "SetProperty sample-rate 48000"},
        {{"set-power-state", "active"}, "SetProperty power-state 2"},
        {{"set-three-band-equalizer", "-3", "0", "5"},
         R"(SetProperty three-band-equalizer {"highGain":5,"lowGain":-3,"midGain":0})"},
        {{"simulate-button", "power", "long-press"}, "InvokeButtonEvent 12 6"},
        {{"set-standby-for-testing", "on"}, "SetStandbyForTesting true"},
        {{"emit-setup-event", "Success"}, "EmitEvent setup-event 3"},
        {{"emit-sonavera-source-change", "Tidal"}, "EmitEvent sonavera-source-change 5"},
    };
    for (const Case &c : cases) {
        // Cleared per case so each case sees only its own call.
        daemon.calls.clear();
        LogLinesCapture log;
        EXPECT_TRUE(run(c.tokens)) << c.call;
        EXPECT_EQ(std::vector<std::string>{c.call}, daemon.calls);
        // Each successful command also logs a success line at info level.
        EXPECT_TRUE(log.contains("info command succeeded")) << c.call;
    }
}

TEST(ChassisCliCommands, RefusalsNameTheSettingAndFailTheRun)
{
    FakeChassisd daemon;
    // failingNames get the not-supported answer and unknownNames the no-such-setting one.
    // readOnlyNames get a D-Bus read-only error, which translateSetPropertyError passes on
    // unchanged.
    daemon.failingNames = {"sample-rate", "mute", "three-band-equalizer"};
    daemon.unknownNames = {"lip-sync"};
    daemon.readOnlyNames = {"volume"};
    connect();
    struct Case {
        std::vector<const char *> tokens;
        std::string line;
    };
    // The value in the message is the JSON the command sent, so mute shows true rather than on,
    // and the equalizer shows its object.
    const std::vector<Case> cases = {
        {{"set-sample-rate", "48000"}, "error Property 'sample-rate' value '48000' not supported on current hardware"},
        {{"set-mute", "on"}, "error Property 'mute' value 'true' not supported on current hardware"},
        {{"set-three-band-equalizer", "1", "2", "3"},
         R"(error Property 'three-band-equalizer' value '{"highGain":3,"lowGain":1,"midGain":2}' not supported on current hardware)"},
        {{"set-lip-sync", "20"}, "error Property 'lip-sync' not available on current hardware"},
        // Passed on as GLib delivers it, with the remote error's name.
        {{"set-volume", "42"}, "org.freedesktop.DBus.Error.PropertyReadOnly: 'volume': Property is read-only"},
    };
    for (const Case &c : cases) {
        LogLinesCapture log;
        EXPECT_FALSE(run(c.tokens)) << c.line;
        EXPECT_TRUE(log.containsText(c.line)) << c.line;
    }

    // The run stops at the first failure; what came before stays done.
    daemon.calls.clear();
    // lip-sync is sent and refused; the second set-balance is never sent.
    EXPECT_FALSE(run({"set-balance", "5", "set-lip-sync", "20", "set-balance", "6"}));
    EXPECT_EQ((std::vector<std::string>{"SetProperty balance 5", "SetProperty lip-sync 20"}), daemon.calls);
}

TEST(ChassisCliCommands, VersionsArePrintedAndAFailedQueryFails)
{
    FakeChassisd daemon;
    connect();
    ::testing::internal::CaptureStdout();
    // dsp selects the component whose version is printed; each version goes to stdout on its own
    // line.
    EXPECT_TRUE(run({"mcu-version", "component-version", "dsp"}));
    EXPECT_EQ("1.2.3\ncomp-2\n", ::testing::internal::GetCapturedStdout());

    // With version queries failing, each command fails and logs the reason, and nothing may reach
    // stdout.
    daemon.failVersions = true;
    LogLinesCapture log;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(run({"mcu-version"}));
    EXPECT_FALSE(run({"component-version", "hdmi"}));
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout()) << "an error text is never printed as a version";
    EXPECT_TRUE(log.containsText("no answer from the MCU"));
}

TEST(ChassisCliCommands, WithoutADaemonACommandGivesUpAfterTwoSeconds)
{
    // No FakeChassisd exists in this test, so the client must start without a proxy for the wait
    // to be exercised.
    ASSERT_FALSE(ChassisdClient::get().hasProxy());
    LogLinesCapture log;
    // The command waits for the daemon itself and fails with the quitting error when no daemon
    // comes.
    EXPECT_FALSE(run({"set-volume", "42"}));
    EXPECT_TRUE(log.contains("error Could not connect to the requested dbus client in time, quitting..."));
}

TEST(ChassisCliCommands, WaitForButtonEndsOnAnyStateOfThatButtonOnly)
{
    FakeChassisd daemon;
    connect();
    // Set just before the power event, so a true result with powerSent set shows the command did
    // not return on the earlier events.
    bool powerSent = false;
    // Another button and the encoder come first; neither may end the wait for button-power.
    emitLater(0, [&] {
        sonavera_chassisd_dbus_emit_button_state_changed(daemon.skeleton(), 5, 0); // play-pause pressed
        sonavera_chassisd_dbus_emit_encoder_changed(daemon.skeleton(), 1);
    });
    emitLater(300, [&] {
        powerSent = true;
        // A long-release, not a press, still ends the wait, since any state of that button counts.
        sonavera_chassisd_dbus_emit_button_state_changed(daemon.skeleton(), 12, 3); // power long-release
    });
    EXPECT_TRUE(run({"wait-for-button", "button-power"}));
    EXPECT_TRUE(powerSent);
}

TEST(ChassisCliCommands, ExpectIsDecidedByTheFirstEvent)
{
    FakeChassisd daemon;
    connect();
    struct Case {
        const char *expected;
        std::function<void(SonaveraChassisdDbus *)> emit;
        bool result;
    };
    // Each case gives the expected event name, what is emitted while the command runs, and whether
    // the command succeeds.
    const std::vector<Case> cases = {
        {"encoder-up", [](SonaveraChassisdDbus *d) { sonavera_chassisd_dbus_emit_encoder_changed(d, 2); }, true},
        {"encoder-up", [](SonaveraChassisdDbus *d) { sonavera_chassisd_dbus_emit_encoder_changed(d, -1); }, false},
        {"encoder-down", [](SonaveraChassisdDbus *d) { sonavera_chassisd_dbus_emit_encoder_changed(d, -1); }, true},
        {"button-power",
         [](SonaveraChassisdDbus *d) {
             // The encoder event comes first and decides the case as a failure, even though a
             // power press follows.
             sonavera_chassisd_dbus_emit_encoder_changed(d, 1);
             sonavera_chassisd_dbus_emit_button_state_changed(d, 12, 0);
         },
         false},
        {"button-power", [](SonaveraChassisdDbus *d) { sonavera_chassisd_dbus_emit_button_state_changed(d, 12, 0); },
         true},
        // A button the tool has no name for is neither a crash nor a match.
        {"button-power", [](SonaveraChassisdDbus *d) { sonavera_chassisd_dbus_emit_button_state_changed(d, 999, 77); },
         false},
    };
    for (const Case &c : cases) {
        // Captures c by reference; the timer fires inside this iteration's run, before c changes.
        emitLater(0, [&] { c.emit(daemon.skeleton()); });
        EXPECT_EQ(c.result, run({"expect", c.expected})) << c.expected;
        // An event after the deciding one must not reach the next case's command.
        syncWithBus();
    }

    // A zero delta is logged as a warning and skipped, so it does not decide; the -3 after it
    // matches encoder-down.
    LogLinesCapture log;
    emitLater(0, [&] {
        sonavera_chassisd_dbus_emit_encoder_changed(daemon.skeleton(), 0);
        sonavera_chassisd_dbus_emit_encoder_changed(daemon.skeleton(), -3);
    });
    EXPECT_TRUE(run({"expect", "encoder-down"}));
    EXPECT_TRUE(log.contains("warning got delta 0 from encoder; this does not make sense, ignoring"));
}

} // namespace
