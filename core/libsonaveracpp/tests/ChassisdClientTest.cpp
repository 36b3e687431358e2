// ctest: private-bus
// The process-wide client of the hardware daemon against a stand-in daemon on the private system
// bus: connection state, the typed settings and their JSON texts, the other methods and their
// arguments, firmware versions and suspend with and without the daemon, the cached power state,
// and calls in flight when the daemon goes away.

#include "ClientTestSupport.h"

#include <sonaveracpp/ChassisdClient.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ClientTestSupport;
using namespace DbusTestSupport;
using namespace Morvex;
using Morvex::Tools::Connection;
using Morvex::Tools::String;

namespace
{

ChassisdClient &connectedClient()
{
    ChassisdClient &client = ChassisdClient::get();
    EXPECT_TRUE(runUntil([&] { return client.hasProxy(); }));
    drain();
    return client;
}

void waitForCalls(const FakeChassisd &daemon, size_t count)
{
    // Waits for at least count calls, not exactly count, so callers compare calls.back(). A
    // failing ASSERT here only leaves this helper, and the test goes on.
    ASSERT_TRUE(runUntil([&] { return daemon.calls.size() >= count; }));
}

TEST(ChassisdClient, ConnectionStateFollowsTheDaemon)
{
    ChassisdClient &client = ChassisdClient::get();
    std::vector<bool> states;
    // The first report is not given during subscription but from the main loop. Without a daemon
    // it is false, and each start and stop of the daemon then adds one entry: {false}, {false,
    // true}, {false, true, false}.
    Connection connection = client.onConnectionStateChanged([&](bool state) { states.push_back(state); });
    EXPECT_TRUE(states.empty()) << "the initial state comes from the main loop";
    drain();
    EXPECT_EQ(std::vector<bool>{false}, states);

    auto daemon = std::make_unique<FakeChassisd>();
    ASSERT_TRUE(runUntil([&] { return states.size() == 2; }));
    EXPECT_EQ((std::vector<bool>{false, true}), states);

    daemon.reset();
    ASSERT_TRUE(runUntil([&] { return states.size() == 3; }));
    EXPECT_EQ((std::vector<bool>{false, true, false}), states);
    EXPECT_FALSE(client.hasProxy());
}

TEST(ChassisdClient, ConnectionStateWhileConnectedIsTrueOnceFromTheMainLoop)
{
    FakeChassisd daemon;
    ChassisdClient &client = connectedClient();
    std::vector<bool> states;
    // Subscribing while connected yields a single true, again only after the main loop runs.
    Connection connection = client.onConnectionStateChanged([&](bool state) { states.push_back(state); });
    EXPECT_TRUE(states.empty());
    drain();
    EXPECT_EQ(std::vector<bool>{true}, states);
}

// One row of the settings table: a label for failure messages, the action that sends the setting,
// the call text the fake records, and the expected log line.
struct PropertyCase {
    const char *what;
    std::function<void(ChassisdClient &)> send;
    const char *call;
    const char *logLine;
};

TEST(ChassisdClient, SettingsTravelAsKeyAndJsonText)
{
    // Two-valued settings travel as 0 or 1, numbers as decimal text including negatives, and
    // enumerations as their number with the name in the log. An unnamed value 9 logs "<invalid>"
    // but is still sent.
    const PropertyCase cases[] = {
        {"two-valued on", [](ChassisdClient &c) { c.setProperty(HW::Mute::On); }, "SetProperty mute 1",
         "info ChassisdClient: setting mute to 1 (on)"},
        {"two-valued off", [](ChassisdClient &c) { c.setProperty(HW::NightMode::Off); }, "SetProperty night-mode 0",
         "info ChassisdClient: setting night-mode to 0 (off)"},
        {"signed number", [](ChassisdClient &c) { c.setProperty(HW::Volume(42)); }, "SetProperty volume 42",
         "info ChassisdClient: setting volume to 42"},
        {"negative number", [](ChassisdClient &c) { c.setProperty(HW::Balance(-30)); }, "SetProperty balance -30",
         "info ChassisdClient: setting balance to -30"},
        {"unsigned number", [](ChassisdClient &c) { c.setProperty(HW::SampleRate(48000)); },
         "SetProperty sample-rate 48000", "info ChassisdClient: setting sample-rate to 48000"},
        {"enumeration", [](ChassisdClient &c) { c.setProperty(HW::PowerState::Active); }, "SetProperty power-state 2",
         "info ChassisdClient: setting power-state to 2 (active)"},
        {"enumeration without a name", [](ChassisdClient &c) { c.setProperty(static_cast<HW::AudioMode>(9)); },
         "SetProperty audio-mode 9", "info ChassisdClient: setting audio-mode to 9 (<invalid>)"},
        {"equaliser",
         [](ChassisdClient &c) {
             // Low, mid and high gains are 1, -2 and 3. The JSON text lists its keys in
             // alphabetical order, so highGain 3 comes first.
             c.setProperty(HW::ThreeBandEqualizerValues{1, -2, 3});
         },
         R"(SetProperty three-band-equalizer {"highGain":3,"lowGain":1,"midGain":-2})",
         R"(info ChassisdClient: setting three-band-equalizer to {"highGain":3,"lowGain":1,"midGain":-2})"},
    };
    FakeChassisd daemon;
    ChassisdClient &client = connectedClient();
    for (const auto &c : cases) {
        // A fresh capture for each case, so each row's log checks see only that row's lines.
        LogLinesCapture log;
        size_t before = daemon.calls.size();
        // Calls are counted before sending, so back() is this row's call even though earlier rows
        // already filled the list.
        c.send(client);
        waitForCalls(daemon, before + 1);
        EXPECT_EQ(c.call, daemon.calls.back()) << c.what;
        EXPECT_TRUE(log.contains(c.logLine)) << c.what;
        EXPECT_TRUE(log.contains("info DbusMethodInvoker: trying to invoke D-Bus method "
                                 "sonavera_chassisd_dbus_call_set_property"))
            << c.what;
    }
}

TEST(ChassisdClient, RefusedSettingReachesTheErrorCallbackOrTheDefaultLogger)
{
    FakeChassisd daemon;
    daemon.failingNames = {"led-brightness"};
    ChassisdClient &client = connectedClient();

    LogLinesCapture log;
    std::string error;
    bool succeeded = false;
    client.setProperty(
        HW::LedBrightness(50), [&] { succeeded = true; },
        [&](const GError &e) {
            // The error arrives as a const reference, so a copy is stripped.
            // g_dbus_error_strip_remote_error removes the remote error name from the message,
            // leaving only the daemon's text to compare.
            CPointer<GError> copy(g_error_copy(&e));
            g_dbus_error_strip_remote_error(copy.get());
            error = copy->message;
        });
    ASSERT_TRUE(runUntil([&] { return !error.empty(); }));
    EXPECT_EQ("'led-brightness': Invalid property value", error);
    EXPECT_FALSE(succeeded);
    // When an error callback is given, the default logger stays silent.
    EXPECT_FALSE(log.containsText("failed:"));

    // Without callbacks, the same refusal goes to the default logger as a warning naming the
    // action.
    client.setProperty(HW::LedBrightness(50));
    ASSERT_TRUE(runUntil([&] { return log.containsText("ChassisdClient: setting led-brightness failed:"); }));
    EXPECT_TRUE(log.containsText("warning ChassisdClient: setting led-brightness failed:"));
    EXPECT_TRUE(log.containsText("'led-brightness': Invalid property value"));

    bool done = false;
    client.setProperty(HW::Volume(60), [&] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; })) << "an accepted value reaches the success callback";
}

TEST(ChassisdClient, MethodsSendTheirArgumentsAndLogTheirLines)
{
    FakeChassisd daemon;
    ChassisdClient &client = connectedClient();
    LogLinesCapture log;
    int answered = 0;
    auto success = [&] { ++answered; };

    // Seven calls share one success counter. Waiting for all seven answers lets the call list be
    // compared in send order. Enumerations travel as numbers while the log lines name them.
    client.registerConsumer(HW::Resource::Consumer::Undefined, HW::Resource::Type::AudioHardware, true, success);
    client.invokeButtonEvent(HW::Button::Power, HW::ButtonState::LongPress, success);
    client.setStandbyForTesting(true, success);
    client.adjustVolume(-3, success);
    client.invokeEncoderEvent(2, success);
    client.setHiddenVolumeDelta(-1.5, success);
    // The JSON argument is re-serialised compactly: spaces are dropped and the non-ASCII text
    // passes unchanged.
    client.emitEventImpl("setup-event", nlohmann::json::parse(R"({"name": "Küche", "step": 2})"), success);
    ASSERT_TRUE(runUntil([&] { return answered == 7; }));

    EXPECT_EQ((std::vector<std::string>{
                  "RegisterConsumer 4294967295 0 true",
                  "InvokeButtonEvent 12 6",
                  "SetStandbyForTesting true",
                  "AdjustVolume -3",
                  "InvokeEncoderEvent 2",
                  "SetHiddenVolumeDelta -1.5",
                  R"(EmitEvent setup-event {"name":"Küche","step":2})",
              }),
              daemon.calls);
    for (const char *line : {
             "info ChassisdClient: registering consumer Undefined for AudioHardware - owner: 1",
             "info ChassisdClient: sending long-press for button power",
             "info ChassisdClient: setting standby mode to on (testing)",
             "info ChassisdClient: adjusting volume via dbus by -3",
             "info ChassisdClient: encoder event with delta 2",
             "info ChassisdClient: setting hidden volume delta to -1.5",
             R"(info ChassisdClient: emitting setup-event event: {"name":"Küche","step":2})",
         }) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
}

TEST(ChassisdClient, NamelessButtonIsRefusedBeforeAnythingIsSent)
{
    FakeChassisd daemon;
    ChassisdClient &client = connectedClient();
    LogLinesCapture log;
    // A button without a name, or the out-of-range consumer 17, throws std::out_of_range before
    // anything is logged or sent. The following adjustVolume must then be the daemon's first call.
    EXPECT_THROW(client.invokeButtonEvent(HW::Button::None, HW::ButtonState::Pressed), std::out_of_range);
    EXPECT_THROW(
        client.registerConsumer(static_cast<HW::Resource::Consumer>(17), HW::Resource::Type::AudioHardware, false),
        std::out_of_range);
    EXPECT_TRUE(log.lines().empty());
    client.adjustVolume(1);
    waitForCalls(daemon, 1);
    EXPECT_EQ(std::vector<std::string>{"AdjustVolume 1"}, daemon.calls);
}

TEST(ChassisdClient, FirmwareVersionsWithoutTheDaemonFailAtOnce)
{
    ChassisdClient &client = ChassisdClient::get();
    std::vector<std::string> versions;
    std::vector<std::string> errors;
    auto onVersion = [&](const String &version) { versions.push_back(version); };
    auto onError = [&](const GError &e) { errors.push_back(e.message); };

    // Without the daemon both error callbacks run synchronously, before these calls return, and no
    // version callback ever runs.
    client.getMcuFirmwareVersion(onVersion, onError);
    client.getComponentFirmwareVersion(HW::Component::Dsp, onVersion, onError);
    EXPECT_TRUE(versions.empty()) << "a failure never passes for a version";
    ASSERT_EQ(2u, errors.size()) << "reported before the call returns";
    EXPECT_EQ("com.sonavera.chassisd is not on the bus", errors[0]);

    LogLinesCapture log;
    // With a null error callback the failure is logged as a warning naming the action instead.
    client.getMcuFirmwareVersion(onVersion, nullptr);
    EXPECT_TRUE(log.contains("warning ChassisdClient: getting MCU firmware version failed: com.sonavera.chassisd is "
                             "not on the bus"));
    EXPECT_TRUE(versions.empty());
}

TEST(ChassisdClient, FirmwareVersionsFromTheDaemonAndItsErrors)
{
    FakeChassisd daemon;
    ChassisdClient &client = connectedClient();
    std::vector<std::string> versions;
    std::vector<std::string> errors;
    auto onVersion = [&](const String &version) { versions.push_back(version); };
    auto onError = [&](const GError &e) {
        CPointer<GError> copy(g_error_copy(&e));
        g_dbus_error_strip_remote_error(copy.get());
        errors.push_back(copy->message);
    };

    // The fake answers "1.2.3" for the MCU and "comp-3" for a component. With failVersions it
    // sends errors, and the version list stays at two.
    client.getMcuFirmwareVersion(onVersion, onError);
    client.getComponentFirmwareVersion(HW::Component::Hdmi, onVersion, onError);
    ASSERT_TRUE(runUntil([&] { return versions.size() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"1.2.3", "comp-3"}), versions);
    EXPECT_TRUE(errors.empty());

    daemon.failVersions = true;
    client.getMcuFirmwareVersion(onVersion, onError);
    client.getComponentFirmwareVersion(HW::Component::Dsp, onVersion, onError);
    ASSERT_TRUE(runUntil([&] { return errors.size() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"no answer from the MCU", "no answer from the component"}), errors);
    EXPECT_EQ(2u, versions.size()) << "error texts never arrive as versions";
}

TEST(ChassisdClient, EnterSuspendAnswersFalseWithoutTheDaemon)
{
    ChassisdClient &client = ChassisdClient::get();
    std::vector<bool> answers;
    // Without the daemon the answer is false, synchronously. With it, true arrives asynchronously
    // and the fake records EnterSuspend.
    client.enterSuspend([&](bool suspended) { answers.push_back(suspended); });
    EXPECT_EQ(std::vector<bool>{false}, answers);

    FakeChassisd daemon;
    connectedClient();
    client.enterSuspend([&](bool suspended) { answers.push_back(suspended); });
    ASSERT_TRUE(runUntil([&] { return answers.size() == 2; }));
    EXPECT_TRUE(answers[1]);
    EXPECT_TRUE(daemon.received("EnterSuspend"));
}

TEST(ChassisdClient, PowerStateReaders)
{
    // Without a proxy the reader falls back to ManualStandby and logs a no-proxy warning. Both
    // standby states count as standby; active (2) does not.
    ChassisdClient &client = ChassisdClient::get();
    {
        LogLinesCapture log;
        EXPECT_TRUE(client.isPowerStateStandby());
        EXPECT_EQ(HW::PowerState::ManualStandby, client.getPowerState());
        EXPECT_TRUE(log.contains("warning DbusServiceWatcher::getProperty: property power-state  - no proxy."));
    }

    FakeChassisd daemon(1);
    connectedClient();
    EXPECT_TRUE(client.isPowerStateStandby());
    EXPECT_EQ(HW::PowerState::AutomaticStandby, client.getPowerState());

    daemon.setPowerState(2);
    ASSERT_TRUE(runUntil([&] { return client.getPowerState() == HW::PowerState::Active; }));
    EXPECT_FALSE(client.isPowerStateStandby());
}

TEST(ChassisdClient, ToggleMuteSendsTheOtherValue)
{
    // The daemon starts in a state where the first toggle sends mute 1.
    FakeChassisd daemon(2, 0);
    ChassisdClient &client = connectedClient();
    client.toggleMute();
    waitForCalls(daemon, 1);
    EXPECT_EQ("SetProperty mute 1", daemon.calls.back());

    daemon.setMute(1);
    // Waiting until the client has seen mute 1 makes the next toggle read the new value rather
    // than a stale one, so it sends 0.
    ASSERT_TRUE(runUntil([&] { return client.getProperty<HW::Mute>("mute") == HW::Mute::On; }));
    client.toggleMute();
    waitForCalls(daemon, 2);
    EXPECT_EQ("SetProperty mute 0", daemon.calls.back());
}

TEST(ChassisdClient, ToggleMuteWithoutTheDaemonSendsNothing)
{
    ChassisdClient &client = ChassisdClient::get();
    LogLinesCapture log;
    // Without a daemon, toggleMute reads mute (no-proxy warning), treats it as off, logs setting
    // 1, and only then does the invoker refuse. The three indices check that order.
    client.toggleMute();
    const long noProxy = log.indexOf("warning DbusServiceWatcher::getProperty: property mute  - no proxy.");
    const long setting = log.indexOf("info ChassisdClient: setting mute to 1 (on)");
    const long refused =
        log.indexOf("warning DbusMethodInvoker: proxy unavailable for method sonavera_chassisd_dbus_call_set_property");
    ASSERT_GE(noProxy, 0);
    EXPECT_GT(setting, noProxy);
    EXPECT_GT(refused, setting);
}

TEST(ChassisdClient, CallInFlightWhenTheDaemonStopsNeverReports)
{
    auto daemon = std::make_unique<FakeChassisd>();
    ChassisdClient &client = connectedClient();
    // held is copied before the daemon is destroyed, so the test can still answer the held
    // invocation afterwards.
    auto held = daemon->held;
    int reports = 0;
    // The fake keeps the "hold" call without answering it, leaving it in flight.
    client.setPropertyImpl(
        "hold", "1", "", [&] { ++reports; }, [&](const GError &) { ++reports; });
    ASSERT_TRUE(runUntil([&] { return held->size() == 1; }));

    daemon.reset();
    ASSERT_TRUE(runUntil([&] { return !client.hasProxy(); }));
    // The late answer finds the call cancelled.
    g_dbus_method_invocation_return_dbus_error(held->front(), "org.freedesktop.DBus.Error.Failed", "late");
    // g_dbus_method_invocation_return_dbus_error takes ownership of the invocation, so the pointer
    // is dropped rather than used again.
    held->clear();
    syncWithBus();
    // Neither callback ran for the late answer, and the in-flight count is back to zero.
    EXPECT_EQ(0, reports);
    EXPECT_EQ(0u, client.getCallsInFlight());
}

TEST(ChassisdClient, ErrorLoggerNamesTheAction)
{
    ChassisdClient &client = ChassisdClient::get();
    LogLinesCapture log;
    GError *error = g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "busy");
    // getErrorLogger returns a callable that logs one warning: the action, then "failed:", then
    // the error message.
    client.getErrorLogger("setting hidden volume delta")(*error);
    g_error_free(error);
    EXPECT_EQ(std::vector<std::string>{"warning ChassisdClient: setting hidden volume delta failed: busy"},
              log.lines());
}

} // namespace
