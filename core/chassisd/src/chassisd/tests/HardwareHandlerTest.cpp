// ctest: sandbox
// ctest: private-bus
// The common device handler through a handler subclass that records what reaches the hardware:
// the combined requests, the commits, the start-up with onboarding, input and named events.
// The process runs as hardware type 12 (SONAVERA_VIRTUALISED_HARDWARE_ID), a stereo speaker
// pair with system sounds; cases of other platforms switch the type before the handler is made.
// The handler's chain link watches the system bus: a private one, without a chain service.

#include "HandlerTestSupport.h"
#include "LogLinesCapture.h"
#include "Options.h"

#include <DbusTestSupport.h>
#include <MainLoopTestSupport.h>
#include <TestSessionProvider.h>

#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/ScopedHardwareType.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace HandlerTestSupport;
using LogLinesTesting::LogLinesCapture;
using Morvex::Tools::Hardware;
using Morvex::Tools::ScopedHardwareType;
using Strings = std::vector<std::string>;

namespace
{

class HardwareHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!HandlerFiles::inSandbox())
            GTEST_SKIP() << "runs in testing/sandbox only: it uses the daemon's real /var and /tmp files";
        ASSERT_EQ(12, Hardware::getType());
        // Nothing here may reach the household: a session that never connects.
        static bool sessionInstalled = false;
        if (!sessionInstalled) {
            MessagingTestSupport::installTestSession();
            sessionInstalled = true;
        }
    }
    // Some cases switch options off for the process: the next case starts from the defaults.
    void TearDown() override { Options::restoreDefaults(); }

    // A handler whose values are loaded (none stored) and applied, with the record cleared.
    static std::unique_ptr<TestHandler> makeStarted(const std::vector<Button> &buttons = {})
    {
        auto handler = std::make_unique<TestHandler>(buttons);
        handler->loadInitialValues(nullptr);
        handler->sent.clear();
        return handler;
    }

    HandlerFiles files;
};

TEST_F(HardwareHandlerTest, BalanceIsSwappedWhereTheChannelConfigurationSaysSo)
{
    struct Case {
        Platform type;
        int configuration;
        int requested;
        const char *sent;
    };
    // Type 12 swaps for stereo-active-left, type 4 for stereo-active-right.
    for (const Case &c : {Case{Platform(12), 0, 30, "balance -30"}, Case{Platform(12), 0, -100, "balance 100"},
                          Case{Platform(12), 1, 30, "balance 30"}, Case{Platform(4), 1, 30, "balance -30"},
                          Case{Platform(4), 0, 30, "balance 30"}}) {
        SCOPED_TRACE(std::to_string(c.type) + " configuration " + std::to_string(c.configuration) + " balance " +
                     std::to_string(c.requested));
        ScopedHardwareType type(c.type);
        TestHandler handler;
        ASSERT_EQ(PropertyStatus::Ok, handler.setProperty("channel-configuration", c.configuration));
        handler.sent.clear();
        ASSERT_EQ(PropertyStatus::Ok, handler.setProperty("balance", c.requested));
        EXPECT_EQ(Strings{c.sent}, handler.sent);
        // The hardware's confirmation of the swapped value reads as the request.
        EXPECT_EQ(std::to_string(c.requested), handler.value("balance"));
    }
}

TEST_F(HardwareHandlerTest, ChangingTheChannelConfigurationRequestsTheLastBalanceAgain)
{
    TestHandler handler;
    handler.setProperty("channel-configuration", 1);
    handler.sent.clear();
    // No balance yet: only the configuration goes out.
    handler.setProperty("channel-configuration", 0);
    EXPECT_EQ(Strings{"channel-configuration 0"}, handler.sent);

    handler.setProperty("balance", 20);
    handler.sent.clear();
    handler.setProperty("channel-configuration", 1);
    EXPECT_EQ((Strings{"channel-configuration 1", "balance 20"}), handler.sent);
    handler.sent.clear();
    handler.setProperty("channel-configuration", 0);
    EXPECT_EQ((Strings{"channel-configuration 0", "balance -20"}), handler.sent);
    EXPECT_EQ("20", handler.value("balance"));

    // The same configuration again changes nothing.
    handler.sent.clear();
    handler.setProperty("channel-configuration", 0);
    EXPECT_TRUE(handler.sent.empty());
}

TEST_F(HardwareHandlerTest, UserMuteAndHiddenMuteCombine)
{
    TestHandler handler;
    handler.setProperty("hidden-mute", true);
    handler.setProperty("mute", false);
    // The unmute does not lift the hidden mute: the hardware stays muted.
    EXPECT_EQ(Strings{"mute 1"}, handler.sent);
    EXPECT_EQ("false", handler.value("mute"));
    EXPECT_EQ("true", handler.value("hidden-mute"));

    handler.sent.clear();
    handler.setProperty("hidden-mute", false);
    EXPECT_EQ(Strings{"mute 0"}, handler.sent);
    EXPECT_EQ("false", handler.value("mute"));
    EXPECT_EQ("false", handler.value("hidden-mute"));

    // With the user's mute on, a hidden unmute is only committed.
    handler.setProperty("mute", true);
    handler.sent.clear();
    handler.setProperty("hidden-mute", false);
    EXPECT_TRUE(handler.sent.empty());
    EXPECT_EQ("true", handler.value("mute"));
    EXPECT_EQ("false", handler.value("hidden-mute"));

    // A hardware report follows into "mute" only while no hidden mute holds or the user asked
    // for the same.
    handler.setProperty("hidden-mute", true);
    handler.setProperty("mute", false);
    handler.sent.clear();
    handler.commitProperty(Mute::On);
    EXPECT_EQ("false", handler.value("mute"));
    EXPECT_EQ("true", handler.value("hidden-mute"));

    EXPECT_FALSE(handler.setMute(Mute::Off, Mute::On));
    EXPECT_TRUE(handler.sent.empty());
    EXPECT_TRUE(handler.setMute(Mute::On, Mute::On));
    EXPECT_EQ(Strings{"mute 1"}, handler.sent);
}

// Whatever a platform commits goes one road: a type with a duty through the duty, every other
// type straight to the data model.
TEST_F(HardwareHandlerTest, ACommitTakesTheDutyOfItsType)
{
    auto handler = makeStarted();
    // While the hidden mute holds, the hardware's mute is "hidden-mute" alone.
    handler->setProperty("hidden-mute", true);
    handler->commit(Mute::On);
    EXPECT_EQ("false", handler->value("mute"));
    EXPECT_EQ("true", handler->value("hidden-mute"));

    // Type 12 swaps the balance for "stereo-active-left": the hardware's -30 is the user's 30.
    handler->setProperty("channel-configuration", 0);
    handler->commit(Balance(-30));
    EXPECT_EQ("30", handler->value("balance"));

    // Waking up lowers the volume to the limit.
    handler->setProperty("volume", 80);
    handler->commit(PowerState::ManualStandby);
    handler->sent.clear();
    handler->commit(PowerState::Active);
    EXPECT_EQ(Strings{"volume 50"}, handler->sent);

    // The brightness is committed by its request alone.
    const std::string brightness = handler->value("led-brightness");
    handler->commit(LedBrightness(40));
    EXPECT_EQ(brightness, handler->value("led-brightness"));
    EXPECT_NE("40", brightness);

    // No duty: straight to the model, nothing sent.
    handler->sent.clear();
    handler->commit(Volume(33));
    EXPECT_EQ("33", handler->value("volume"));
    EXPECT_TRUE(handler->sent.empty());
}

// A value the data model refuses comes back to the platform as the model's status and is logged
// once with its name and value, whether it goes straight to the model or through a duty.
TEST_F(HardwareHandlerTest, ARefusedCommitIsAnsweredAndLogged)
{
    auto handler = makeStarted();
    struct Case {
        std::function<PropertyStatus()> commit;
        PropertyStatus status;
        const char *line; // "" for none
    } const cases[] = {
        {[&] { return handler->commit(Volume(33)); }, PropertyStatus::Ok, ""},
        // No sample rate of this platform's.
        {[&] { return handler->commit(SampleRate(12345)); }, PropertyStatus::InvalidValue,
         "warning HardwareHandler: the data model refused the commit of sample-rate 12345 with status 3"},
        // A row of another platform.
        {[&] { return handler->commit(NightMode::On); }, PropertyStatus::UnknownProperty,
         "warning HardwareHandler: the data model refused the commit of night-mode true with status 1"},
        // Through a duty: the status is the duty's own property's.
        {[&] { return handler->commit(Balance(-30)); }, PropertyStatus::Ok, ""},
        {[&] { return handler->commit(PowerState::Active); }, PropertyStatus::Ok, ""},
    };
    for (const Case &c : cases) {
        LogLinesCapture log;
        EXPECT_EQ(c.commit(), c.status) << c.line;
        const size_t refusals = log.countText("the data model refused");
        if (*c.line) {
            EXPECT_TRUE(log.containsText(c.line)) << log.text();
            EXPECT_EQ(refusals, 1u);
        } else {
            EXPECT_EQ(refusals, 0u) << log.text();
        }
    }
    // The refused rate left the stored one as it was.
    EXPECT_EQ("44100", handler->value("sample-rate"));
    EXPECT_EQ("33", handler->value("volume"));
}

TEST_F(HardwareHandlerTest, TheUsersLedBrightnessShowsOnlyWhileWaitingForSetupOrRunning)
{
    // A platform that dims its LEDs.
    ScopedHardwareType type(Platform(22));
    TestHandler handler;
    handler.setProperty("led-brightness", 60);
    // No indication shown yet: only committed.
    EXPECT_TRUE(handler.sent.empty());
    EXPECT_EQ("60", handler.value("led-brightness"));

    handler.setProperty("indication", 10);
    EXPECT_EQ((Strings{"led-brightness 60", "indication 10"}), handler.sent);

    handler.sent.clear();
    handler.setProperty("led-brightness", 0);
    EXPECT_EQ((Strings{"led-brightness 0", "indication 0"}), handler.sent);
    handler.sent.clear();
    handler.setProperty("led-brightness", 40);
    EXPECT_EQ((Strings{"led-brightness 40", "indication 10"}), handler.sent);
    handler.sent.clear();
    handler.setProperty("led-brightness", 50);
    EXPECT_EQ(Strings{"led-brightness 50"}, handler.sent);

    // Other indications at full brightness; the same indication twice sends nothing.
    handler.sent.clear();
    handler.setProperty("indication", 14);
    handler.setProperty("indication", 14);
    EXPECT_EQ((Strings{"led-brightness 100", "indication 14"}), handler.sent);
    handler.sent.clear();
    handler.setProperty("led-brightness", 0);
    EXPECT_TRUE(handler.sent.empty());
    EXPECT_EQ("0", handler.value("led-brightness"));

    // Waiting for setup with the brightness at 0 shows nothing.
    handler.setProperty("indication", 6);
    EXPECT_EQ((Strings{"led-brightness 0", "indication 0"}), handler.sent);
}

TEST_F(HardwareHandlerTest, AdjustVolumeSaturatesTheDeltaBeforeNarrowingIt)
{
    struct Case {
        int start;
        int32_t delta;
        int requested;
    };
    for (const Case &c :
         {Case{30, -128, 0}, Case{90, 127, 100}, Case{50, 200, 100}, Case{50, -200, 0}, Case{0, 256, 100},
          Case{50, INT32_MAX, 100}, Case{50, INT32_MIN, 0}, Case{50, 3, 53}, Case{50, 0, 50}}) {
        SCOPED_TRACE(std::to_string(c.start) + " + " + std::to_string(c.delta));
        TestHandler handler;
        handler.setProperty("volume", c.start);
        handler.sent.clear();
        EXPECT_EQ(PropertyStatus::Ok, handler.adjustVolume(c.delta));
        EXPECT_EQ(Strings{"volume " + std::to_string(c.requested)}, handler.sent);
    }
}

TEST_F(HardwareHandlerTest, PropertiesOfThePlatform)
{
    TestHandler handler;
    EXPECT_EQ(PropertyStatus::ReadOnly, handler.setProperty("hardware-id", 3));
    EXPECT_EQ("12", handler.value("hardware-id"));
    EXPECT_EQ(PropertyStatus::InvalidValue, handler.setProperty("volume", 101));
    // Type 12 has no digital output and no stereo widening.
    EXPECT_EQ(PropertyStatus::UnknownProperty, handler.setProperty("fixed-clock", true));
    EXPECT_EQ(PropertyStatus::UnknownProperty, handler.setProperty("stereo-widening", true));
    // Committed unchanged.
    EXPECT_EQ(PropertyStatus::Ok, handler.setProperty("line-in-boost", 30));
    EXPECT_EQ(PropertyStatus::Ok, handler.setProperty("power-button-mode", 1));
    EXPECT_TRUE(handler.sent.empty());
    EXPECT_EQ("30", handler.value("line-in-boost"));
    EXPECT_EQ("1", handler.value("power-button-mode"));
    EXPECT_EQ(PropertyStatus::Ok, handler.setProperty("auto-standby-delay", 600));
    EXPECT_EQ("600", handler.value("auto-standby-delay"));
    // A power-state request goes through the power-state base to the hardware.
    EXPECT_EQ(PropertyStatus::Ok, handler.setProperty("power-state", 0));
    EXPECT_EQ(Strings{"power-state 0"}, handler.sent);
    EXPECT_EQ(PowerState::ManualStandby, handler.getDesiredPowerState());
    EXPECT_EQ("0", handler.value("power-state"));
    handler.sent.clear();
    // "audio-input-source" belongs to some microcontroller handlers; here it is skipped.
    handler.loadInitialValues(nullptr);
    EXPECT_EQ("12", handler.value("hardware-id"));
}

TEST_F(HardwareHandlerTest, ValuesAreAppliedInOrderAndTheReadyCallbackWaitsForThePowerState)
{
    TestHandler handler;
    handler.commitPowerStateAtOnce = false;
    int ready = 0;
    EXPECT_FALSE(handler.loadInitialValues([&] { ++ready; }));
    EXPECT_EQ((Strings{"mute 0", "mute 0", "volume 50", "balance 0", "three-band-equalizer 0",
                       "channel-configuration 0", "sample-rate 44100", "power-state 2"}),
              handler.sent);
    EXPECT_EQ(0, ready);

    handler.sent.clear();
    handler.commitProperty(PowerState::Active);
    EXPECT_EQ(1, ready);
    EXPECT_EQ(Strings{"values-applied onboard"}, handler.sent);
    handler.commitProperty(PowerState::Active);
    EXPECT_EQ(1, ready);
    EXPECT_EQ(1u, handler.sent.size());

    // Without a ready callback the action runs at once and once more with the next commit.
    handler.sent.clear();
    handler.applyCurrentValues(nullptr);
    EXPECT_EQ("values-applied no-onboarding", handler.sent.back());
    handler.sent.clear();
    handler.commitProperty(PowerState::Active);
    handler.commitProperty(PowerState::Active);
    EXPECT_EQ(Strings{"values-applied no-onboarding"}, handler.sent);
}

TEST_F(HardwareHandlerTest, BeforeValuesAreLoadedApplyingOnlyCallsReady)
{
    TestHandler handler;
    int ready = 0;
    handler.applyCurrentValues([&] { ++ready; });
    EXPECT_EQ(1, ready);
    EXPECT_TRUE(handler.sent.empty());
}

TEST_F(HardwareHandlerTest, WakingUpUnmutesAndLowersTheVolumeToTheLimit)
{
    auto handler = makeStarted();
    ASSERT_EQ(50, Hardware::getWakeupVolumeLimit().getValue());
    handler->setProperty("volume", 80);
    handler->setProperty("mute", true);
    handler->commitProperty(PowerState::ManualStandby);
    handler->sent.clear();
    handler->commitProperty(PowerState::Active);
    EXPECT_EQ((Strings{"mute 0", "volume 50"}), handler->sent);
    EXPECT_EQ("false", handler->value("mute"));

    // Active while active: neither.
    handler->setProperty("volume", 80);
    handler->setProperty("mute", true);
    handler->sent.clear();
    handler->commitProperty(PowerState::Active);
    EXPECT_TRUE(handler->sent.empty());
}

TEST_F(HardwareHandlerTest, SuspendWritesTheStateFileWhereThePlatformSuspends)
{
    ASSERT_EQ("", HandlerFiles::read(HardwareHandler::c_powerStateFile)) << "the sandbox's scratch file";
    {
        ScopedHardwareType type(Platform(27));
        TestHandler handler;
        EXPECT_FALSE(handler.enterSuspend());
        EXPECT_EQ("", HandlerFiles::read(HardwareHandler::c_powerStateFile));
    }
    auto handler = makeStarted();
    handler->setProperty("volume", 90);
    handler->sent.clear();
    LogLinesCapture log;
    EXPECT_TRUE(handler->enterSuspend());
    EXPECT_EQ("mem\n", HandlerFiles::read(HardwareHandler::c_powerStateFile));
    EXPECT_LT(log.indexOf("notice Entering suspend mode"), log.indexOf("notice Resumed from suspend mode"));
    EXPECT_EQ(Strings{"volume 50"}, handler->sent);
}

TEST_F(HardwareHandlerTest, AStoredVolumeAboveTheWakeUpLimitStartsAtTheLimit)
{
    for (const auto &[stored, started] : std::vector<std::pair<int, int>>{{90, 50}, {30, 30}}) {
        SCOPED_TRACE(stored);
        HandlerFiles::write(HandlerFiles::c_valuesFile,
                            "{\"__version\": 1, \"onboarded\": true, \"volume\": " + std::to_string(stored) + "}");
        TestHandler handler;
        EXPECT_TRUE(handler.loadInitialValues(nullptr));
        EXPECT_EQ(std::to_string(started), handler.value("volume"));
        EXPECT_NE(handler.sent.end(),
                  std::find(handler.sent.begin(), handler.sent.end(), "volume " + std::to_string(started)));
        EXPECT_EQ("values-applied no-onboarding", handler.sent.back());
    }
}

TEST_F(HardwareHandlerTest, OnboardingIsAskedForUntilItRanToItsEnd)
{
    HardwareHandler::DoneCallback finish;
    {
        TestHandler handler;
        handler.valuesAppliedHook = [&](bool, const HardwareHandler::DoneCallback &done) { finish = done; };
        int ready = 0;
        handler.loadInitialValues([&] { ++ready; });
        EXPECT_EQ("values-applied onboard", handler.sent.back());
        EXPECT_EQ(false, handler.getDataModel().getPersistedValues().value("onboarded", true));
        EXPECT_EQ(0, ready);
        finish(true);
        EXPECT_EQ(1, ready);
        EXPECT_EQ(true, handler.getDataModel().getPersistedValues().value("onboarded", false));
    }
    // Written when the handler went.
    EXPECT_EQ(true, Json::parse(HandlerFiles::read(HandlerFiles::c_valuesFile)).value("onboarded", false));
    TestHandler again;
    again.loadInitialValues(nullptr);
    EXPECT_EQ("values-applied no-onboarding", again.sent.back());
}

TEST_F(HardwareHandlerTest, OnlyARootOwnedMarkerFileSwitchesOnboardingOff)
{
    struct Case {
        const char *what;
        std::function<void()> make;
        bool disabled;
    };
    const char *marker = HardwareHandler::c_onboardingDisabledFile;
    const std::vector<Case> cases{
        {"no marker", [] {}, false},
        {"a regular file of root's", [&] { HandlerFiles::write(marker, ""); }, true},
        {"another user's file",
         [&] {
             HandlerFiles::write(marker, "");
             ASSERT_EQ(0, chown(marker, 1000, 1000));
         },
         false},
        {"a symlink to a file of root's",
         [&] {
             HandlerFiles::write("/tmp/root-file", "");
             ASSERT_EQ(0, symlink("/tmp/root-file", marker));
         },
         false},
        {"a folder", [&] { ASSERT_EQ(0, g_mkdir(marker, 0755)); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HandlerFiles::clear();
        g_rmdir(marker);
        c.make();
        LogLinesCapture log;
        TestHandler handler;
        handler.loadInitialValues(nullptr);
        EXPECT_EQ(c.disabled ? "values-applied no-onboarding" : "values-applied onboard", handler.sent.back());
        EXPECT_EQ(c.disabled, handler.isOnboardingDisabled());
        // A marker that does not count is reported, never silently honoured.
        const bool warned = log.containsText("ignoring /tmp/onboarding_disabled");
        EXPECT_EQ(!c.disabled && std::string(c.what) != "no marker", warned);
        EXPECT_EQ(false, handler.getDataModel().getPersistedValues().value("onboarded", true));
    }
    g_rmdir(marker);
}

TEST_F(HardwareHandlerTest, ASetupInProgressBeforeTheRebootCountsAsOnboarded)
{
    struct Case {
        const char *file;
        bool inProgress;
    };
    for (const Case &c :
         {Case{"{\"setupIsInProgress\": true, \"state\": \"x\"}", true}, Case{"{\"setupIsInProgress\": false}", false},
          Case{"{}", false}, Case{"{\"setupIsInProgress\": \"yes\"}", false}, Case{"[true]", false},
          Case{"{\"setupIsInProgress\": tru", false}, Case{nullptr, false}}) {
        SCOPED_TRACE(c.file ? c.file : "no file");
        HandlerFiles::clear();
        if (c.file)
            HandlerFiles::write(HardwareHandler::c_softwareUpdateFile, c.file);
        EXPECT_EQ(c.inProgress, HardwareHandler::isSetupInProgressAfterReboot());
        TestHandler handler;
        handler.loadInitialValues(nullptr);
        EXPECT_EQ(c.inProgress ? "values-applied no-onboarding" : "values-applied onboard", handler.sent.back());
        EXPECT_EQ(c.inProgress, handler.getDataModel().getPersistedValues().value("onboarded", false));
    }
}

TEST_F(HardwareHandlerTest, WithoutPersistenceNoOnboardingIsAskedForAndNoFileWritten)
{
    // For the rest of this case (the fixture restores the defaults).
    Options::deactivatePersistence();
    {
        TestHandler handler;
        handler.loadInitialValues(nullptr);
        EXPECT_EQ("values-applied no-onboarding", handler.sent.back());
        EXPECT_TRUE(handler.isOnboardingDisabled());
    }
    EXPECT_EQ("", HandlerFiles::read(HandlerFiles::c_valuesFile));
}

TEST_F(HardwareHandlerTest, NamedEventsAreCheckedAndConvertedBeforeTheyAreDelivered)
{
    TestHandler handler;
    std::vector<int> setupEvents;
    Morvex::Tools::Connection setup =
        handler.onEvent<SetupEvent>([&](const SetupEvent &event) { setupEvents.push_back(static_cast<int>(event)); });
    handler.setupSuccessHook = [](const HardwareHandler::ProceedCallback &) {};
    LogLinesCapture log;
    for (const Json &payload : {Json("3"), Json(7.5), Json(-5), Json(1e300), Json(4294967296LL), Json(true),
                                Json::object(), Json(2147483647)})
        handler.emitEvent("setup-event", payload);
    // Not even a text that is no UTF-8 escapes from the handler.
    EXPECT_NO_THROW(handler.emitEvent("setup-event", Json(std::string("\xff\xfe"))));
    EXPECT_EQ((std::vector<int>{7, -5, 2147483647}), setupEvents);
    // Values without a name are logged by their number.
    EXPECT_TRUE(log.contains("info HardwareHandler: setup event 7")) << ::testing::PrintToString(log.lines());

    std::vector<std::pair<uint32_t, uint32_t>> transport;
    std::vector<std::string> order;
    handler.emitEvent("transport-button-event", Json{{"id", 5}, {"status", 1}});
    Morvex::Tools::Connection first = handler.onEvent<TransportButtonEvent>([&](const TransportButtonEvent &event) {
        transport.emplace_back(event.id, event.status);
        order.push_back("first");
    });
    Morvex::Tools::Connection second =
        handler.onEvent<TransportButtonEvent>([&](const TransportButtonEvent &) { order.push_back("second"); });
    for (const Json &payload : {Json{{"id", 5}}, Json{{"id", 5}, {"status", 1}}, Json{{"id", -1}, {"status", 1}},
                                Json{{"id", true}, {"status", 1}}, Json{{"id", 4294967296LL}, {"status", 1}},
                                Json{{"id", 11}, {"status", 6.9}}, Json(5), Json{{"id", "5"}, {"status", 1}}})
        handler.emitEvent("transport-button-event", payload);
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{5, 1}, {11, 6}}), transport);
    EXPECT_EQ((Strings{"second", "first", "second", "first"}), order);

    // Nobody subscribed: dropped, and the name stays unknown.
    handler.emitEvent("sonavera-source-change", 2);
    std::vector<int> sources;
    Morvex::Tools::Connection source = handler.onEvent<SonaveraSourceChange>(
        [&](const SonaveraSourceChange &change) { sources.push_back(static_cast<int>(change)); });
    handler.emitEvent("sonavera-source-change", 2);
    handler.emitEvent("sonavera-source-change", 9);
    source.disconnect();
    handler.emitEvent("sonavera-source-change", 3);
    EXPECT_EQ((std::vector<int>{2, 9}), sources);
}

TEST_F(HardwareHandlerTest, SetupSuccessRunsOnceAtATimeAndPlaysTheWelcomeSoundWhereThereAreSystemSounds)
{
    auto handler = makeStarted();
    HardwareHandler::ProceedCallback proceed;
    int hooks = 0;
    handler->setupSuccessHook = [&](const HardwareHandler::ProceedCallback &go) {
        ++hooks;
        proceed = go;
    };
    handler->setProperty("volume", 20);
    handler->setProperty("mute", true);
    handler->emitEvent("setup-event", 3);
    handler->emitEvent("setup-event", 3);
    EXPECT_EQ(1, hooks);
    EXPECT_TRUE(handler->isSetupSuccessActive());

    handler->sent.clear();
    int outcomes = 0;
    bool played = true;
    proceed(true, [&](bool result) {
        ++outcomes;
        played = result;
    });
    // Default volume and unmuted; the sound itself waits for the chain (not on this bus).
    EXPECT_EQ((Strings{"volume 50", "mute 0"}), handler->sent);
    EXPECT_TRUE(handler->isSetupSuccessActive());
    EXPECT_EQ(0, outcomes);
    // Without a chain the sound gives up after its time-out, and the sequence ends with it.
    ASSERT_TRUE(MainLoopTestSupport::runUntil([&] { return !handler->isSetupSuccessActive(); }));
    EXPECT_EQ(1, outcomes);
    EXPECT_FALSE(played);
    handler->emitEvent("setup-event", 3);
    EXPECT_EQ(2, hooks);

    // The platform declines the sound: the sequence ends at once and can start again.
    handler.reset();
    handler = makeStarted();
    handler->setupSuccessHook = [&](const HardwareHandler::ProceedCallback &go) {
        go(false, [&](bool result) {
            EXPECT_FALSE(result);
            ++outcomes;
        });
    };
    handler->emitEvent("setup-event", 3);
    EXPECT_FALSE(handler->isSetupSuccessActive());
    EXPECT_EQ(2, outcomes);
    EXPECT_TRUE(handler->sent.empty());

    // A platform without system sounds: nothing audible, idle at once.
    ScopedHardwareType type(Platform(4));
    TestHandler plain;
    plain.emitEvent("setup-event", 3);
    EXPECT_FALSE(plain.isSetupSuccessActive());
    EXPECT_TRUE(plain.sent.empty());
}

TEST_F(HardwareHandlerTest, ButtonsAreHandledByThePlatformAndUnhandledOnesAreLoggedByNameOrNumber)
{
    TestHandler handler;
    std::vector<std::pair<int, int>> buttons;
    std::vector<int> deltas;
    auto buttonConnection = handler.getButtonStateChangedSignal().connect(
        [&](Button button, ButtonState state) { buttons.emplace_back(int(button), int(state)); });
    auto encoderConnection = handler.getEncoderChangedSignal().connect([&](int delta) { deltas.push_back(delta); });

    handler.onButtonStateChanged(Button::Plus, ButtonState::Pressed);
    handler.onEncoderStateChanged(0);
    handler.onEncoderStateChanged(-3);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{10, 0}}), buttons);
    EXPECT_EQ((std::vector<int>{0, -3}), deltas);

    handler.buttonHook = [](Button button, ButtonState) { return button == Button::Num1; };
    LogLinesCapture log;
    handler.onButtonStateChanged(Button::PlayPause, ButtonState::ShortRelease);
    handler.onButtonStateChanged(static_cast<Button>(999), ButtonState::ShortRelease);
    handler.onButtonStateChanged(Button::Num1, ButtonState::ShortRelease);
    EXPECT_TRUE(log.contains("warning Button play-pause not handled!"));
    EXPECT_TRUE(log.contains("warning Button 999 not handled!"));
    EXPECT_EQ(2u, log.lines().size()) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(1u, buttons.size());
}

TEST_F(HardwareHandlerTest, WithRemappingDisabledButtonsBypassThePlatform)
{
    char program[] = "chassisd", option[] = "--disable-button-remapping";
    char *arguments[] = {program, option, nullptr};
    char **argv = arguments;
    int argc = 2;
    ASSERT_TRUE(Options::parseCommandLine(argv, argc));
    ASSERT_TRUE(Options::isButtonRemappingDisabled());

    TestHandler handler;
    int hooks = 0;
    handler.buttonHook = [&](Button, ButtonState) {
        ++hooks;
        return true;
    };
    std::vector<int> buttons;
    auto connection = handler.getButtonStateChangedSignal().connect(
        [&](Button button, ButtonState) { buttons.push_back(int(button)); });
    handler.onButtonStateChanged(Button::RemoteMute, ButtonState::Pressed);
    EXPECT_EQ(0, hooks);
    EXPECT_EQ(std::vector<int>{17}, buttons);
}

} // namespace
