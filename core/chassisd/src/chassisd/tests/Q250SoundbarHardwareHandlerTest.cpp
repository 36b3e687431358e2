// ctest: sandbox
// ctest: private-bus
// The display soundbar's handler (hardware type 27) and its soundbar base against the simulated
// microcontroller (testing/mcu-sim) on a pseudo-terminal: the source switch with its faults, the
// soundbar's settings as Set packets and their notifications with their bounds, the adapter's
// access with its two commands, the display brightness and language, the CEC reactions, the
// wireless speakers, the sound mode after an unmute and the automatic power-on. The sandbox gives
// the handler a /var of its own for its values file.

#include "Q250SoundbarHardwareHandler.h"
#include "DelayedSwitcher.h"
#include "DisplayTextsPacket.h"
#include "McuLineTestSupport.h"
#include "display/Strings.h"

#include <LogLinesCapture.h>
#include <MainLoopTestSupport.h>
#include <McuSimulator.h>
#include <TestSessionProvider.h>

#include <sonaveracpp/ScopedHardwareType.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Morvex::HW;
using namespace Morvex::HW::MCU;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;
using McuLineTestSupport::c_mcuLine;
using McuSimTesting::LogLine;
using McuSimTesting::Simulator;
using Morvex::Tools::ScopedHardwareType;

namespace
{

class TestHandler : public Q250SoundbarHardwareHandler
{
public:
    using Q250SoundbarHardwareHandler::getDelayedSwitcher;
    using Q250SoundbarHardwareHandler::isResetKeyArmed;
    using Q250SoundbarHardwareHandler::Q250SoundbarHardwareHandler;
    using Q250SoundbarHardwareHandler::sendDisplayTextsToMcu;
    using Q250SoundbarHardwareHandler::sendDisplayUpdateToMcu;
};

class Q250SoundbarHardwareHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static bool once = false;
        if (!once) {
            MessagingTestSupport::installTestSession();
            once = true;
        }
        ASSERT_TRUE(McuLineTestSupport::useMcuLine());
        sim = std::make_unique<Simulator>(std::vector<std::string>{"--link", c_mcuLine, "--hardware-type", "27"});
        handler = std::make_unique<TestHandler>([this] { ++readyCalls; }, nullptr);
        ASSERT_TRUE(runUntil([&] { return readyCalls > 0; }));
        // The speaker queries after ready: their answers must not land in the middle of a case.
        ASSERT_TRUE(runUntil([&] {
            const auto lines = sim->log();
            int tid = -1;
            for (const auto &line : lines) {
                if (line.direction == "tx" && line.name == "SubwooferConnectionState")
                    tid = line.transactionId;
                else if (tid >= 0 && line.direction == "rx" && line.name == "Ack" && line.transactionId == tid)
                    return true;
            }
            return false;
        }));
    }

    void TearDown() override
    {
        handler.reset();
        sim.reset();
        Display::Strings::set(DisplayLanguage::English);
    }

    std::string value(const char *name) const { return handler->getDataModel().getProperty(name).dump(); }
    bool valueBecomes(const char *name, const std::string &expected)
    {
        return runUntil([&] { return value(name) == expected; }, 5000);
    }

    // The values of the Set packets of a command the simulator received.
    std::vector<uint32_t> sets(const std::string &command) const
    {
        std::vector<uint32_t> values;
        for (const auto &line : sim->lines("rx", command)) {
            if (line.type == "Set") {
                values.push_back(line.value);
            }
        }
        return values;
    }
    size_t setCount(const std::string &command) const { return sets(command).size(); }
    // Waits until the simulator received the count-th Set of a command (counted from 1).
    bool setArrives(const std::string &command, size_t count)
    {
        return runUntil([&] { return setCount(command) >= count; }, 5000);
    }

    PropertyStatus request(const char *name, const Json &json) { return handler->setProperty(name, json); }

    // Sends a notification from the simulator and waits until the handler has acknowledged it.
    void notify(CommandId id, long long number)
    {
        const size_t logged = sim->log().size();
        const std::string name = describeValue(id);
        sim->control("notify " + std::to_string(static_cast<unsigned>(id)) + " " + std::to_string(number));
        ASSERT_TRUE(runUntil([&] {
            const auto lines = sim->log();
            int tid = -1;
            for (size_t i = logged; i < lines.size(); ++i) {
                // By name too: the simulator's acknowledgements of a switch may carry the same value.
                if (tid < 0 && lines[i].direction == "tx" && lines[i].name == name &&
                    lines[i].value == uint32_t(number)) {
                    tid = lines[i].transactionId;
                } else if (tid >= 0 && lines[i].direction == "rx" && lines[i].name == "Ack" &&
                           lines[i].transactionId == tid) {
                    return true;
                }
            }
            return false;
        }));
    }

    // Switches to source and waits until the switch has ended with the unmute.
    void switchTo(int source)
    {
        const size_t unmutes = countOf(sets("Mute"), 0);
        ASSERT_EQ(request("audio-input-source", source), PropertyStatus::Ok);
        ASSERT_TRUE(valueBecomes("audio-input-source", std::to_string(source)));
        ASSERT_TRUE(runUntil([&] { return countOf(sets("Mute"), 0) > unmutes; }, 5000));
        ASSERT_TRUE(valueBecomes("hidden-mute", "false"));
    }

    static size_t countOf(const std::vector<uint32_t> &values, uint32_t wanted)
    {
        size_t count = 0;
        for (uint32_t v : values) {
            count += v == wanted ? 1 : 0;
        }
        return count;
    }

    ScopedHardwareType type{Platform(27)};
    std::unique_ptr<Simulator> sim;
    std::unique_ptr<TestHandler> handler;
    int readyCalls = 0;
};

} // namespace

// ---- the source switch ----

TEST_F(Q250SoundbarHardwareHandlerTest, ASourceSwitchIsMutedAndCommittedOnTheEcho)
{
    switchTo(0);
    const size_t before = sim->log().size();
    // The simulator logs what it sends before it sends it: at the commit, the echo is logged.
    std::vector<bool> echoedAtCommit;
    Morvex::Tools::Connection watching =
        handler->getDataModel().findProperty("audio-input-source")->onPropertyChanged([&](const Json &) {
            echoedAtCommit.push_back(sim->count("tx", "AudioInputSource", "value=514 ") > 0);
        });
    ASSERT_EQ(request("audio-input-source", 2), PropertyStatus::Ok);
    EXPECT_EQ(value("audio-input-source"), "0");
    ASSERT_TRUE(valueBecomes("audio-input-source", "2"));
    ASSERT_TRUE(valueBecomes("hidden-mute", "false"));
    EXPECT_EQ(echoedAtCommit, std::vector<bool>{true});

    std::vector<std::string> order;
    const auto lines = sim->log();
    for (size_t i = before; i < lines.size(); ++i) {
        if (lines[i].direction == "rx" && lines[i].type == "Set")
            order.push_back(lines[i].name + "=" + std::to_string(lines[i].value));
    }
    // Bits 8-15 the source, bits 0-7 the amplifier's byte, which is the source itself here.
    EXPECT_EQ(order, (std::vector<std::string>{"Mute=1", "AudioInputSource=514", "Mute=0"}));
    EXPECT_EQ(handler->getDesiredAudioInputSource(), AudioInputSource::Optical);
}

TEST_F(Q250SoundbarHardwareHandlerTest, SpotifyAfterTheStreamingModuleIsCommittedAtOnce)
{
    switchTo(0);
    LogLinesCapture log;
    const size_t sources = setCount("AudioInputSource");
    ASSERT_EQ(request("audio-input-source", 5), PropertyStatus::Ok);
    EXPECT_EQ(value("audio-input-source"), "5");
    EXPECT_TRUE(log.containsText("Ignoring superfluous request for setting audio input source to som"));
    bool switched = false;
    handler->setAudioInputSource(AudioInputSource::Som, [&](bool ok) { switched = ok; });
    EXPECT_TRUE(switched);
    EXPECT_EQ(value("audio-input-source"), "0");
    // From another source, "spotify" goes out as the streaming module and stays "spotify".
    switchTo(1);
    switchTo(5);
    EXPECT_EQ(sets("AudioInputSource").back(), 0u);
    runFor(100);
    EXPECT_EQ(setCount("AudioInputSource"), sources + 2);
}

TEST_F(Q250SoundbarHardwareHandlerTest, AFaultDuringASwitchEndsItUnmuted)
{
    struct Case {
        const char *fault;
        bool switches; // the link or the handler repeats the Set in time
    } const cases[] = {
        {"silence on", false}, // every attempt unanswered
        {"busy 2", true},      // the link sends it again
        {"fail 1 1", true},    // failed: the handler sends it again
        {"fail 1 2", false},   // badparameter: given up
    };
    int source = 1;
    switchTo(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        const std::string before = value("audio-input-source");
        const size_t attempts = setCount("AudioInputSource");
        const size_t unmutes = countOf(sets("Mute"), 0);
        sim->control("only 21");
        sim->control(c.fault);
        LogLinesCapture log;
        bool done = false;
        bool result = false;
        handler->setAudioInputSource(static_cast<AudioInputSource>(source), [&](bool ok) {
            done = true;
            result = ok;
        });
        ASSERT_TRUE(runUntil([&] { return done; }, 8000));
        EXPECT_EQ(result, c.switches);
        ASSERT_TRUE(runUntil([&] { return countOf(sets("Mute"), 0) > unmutes; }, 5000)) << "unmuted";
        ASSERT_TRUE(valueBecomes("hidden-mute", "false"));
        sim->control("silence off");
        sim->control("only off");
        if (c.switches) {
            EXPECT_EQ(value("audio-input-source"), std::to_string(source));
            ++source;
            continue;
        }
        EXPECT_TRUE(log.containsText("Setting audio input source failed or was cancelled"));
        EXPECT_EQ(value("audio-input-source"), before);
        EXPECT_EQ(handler->getDesiredAudioInputSource(), AudioInputSource::None);
        // The same source again is a change: it is sent anew and taken.
        const size_t sent = setCount("AudioInputSource");
        EXPECT_GT(sent, attempts);
        switchTo(source);
        EXPECT_GT(setCount("AudioInputSource"), sent);
        ++source;
    }
}

TEST_F(Q250SoundbarHardwareHandlerTest, ANewRequestCancelsTheRunningSwitch)
{
    switchTo(0);
    LogLinesCapture log;
    bool first = true;
    handler->setAudioInputSource(AudioInputSource::Optical, [&](bool ok) { first = ok; });
    // Before the simulator could answer: the first switch is cancelled, the second one runs.
    ASSERT_EQ(request("audio-input-source", 3), PropertyStatus::Ok);
    EXPECT_FALSE(first);
    EXPECT_TRUE(log.containsText("Setting audio input source to arc cancels previous request"));
    EXPECT_TRUE(log.containsText("Setting audio input source failed or was cancelled"));
    EXPECT_EQ(handler->getDesiredAudioInputSource(), AudioInputSource::Arc);

    // While it runs, a repeat without a callback is superfluous; one with a callback starts it
    // afresh, and only that one is told the outcome.
    log.clear();
    handler->setAudioInputSource(AudioInputSource::Arc, nullptr);
    EXPECT_TRUE(log.containsText("Ignoring superfluous request for setting audio input source to arc"));
    EXPECT_FALSE(log.containsText("cancels previous request"));
    bool repeated = false;
    handler->setAudioInputSource(AudioInputSource::Arc, [&](bool ok) { repeated = ok; });
    EXPECT_TRUE(log.containsText("Setting audio input source to arc cancels previous request"));
    ASSERT_TRUE(runUntil([&] { return repeated; }));
    EXPECT_EQ(value("audio-input-source"), "3");
    ASSERT_TRUE(valueBecomes("hidden-mute", "false"));
    EXPECT_EQ(countOf(sets("AudioInputSource"), 0x0202), 0u);
}

TEST_F(Q250SoundbarHardwareHandlerTest, AReportNobodyAskedForIsCommitted)
{
    switchTo(0);
    LogLinesCapture log;
    notify(CommandId::AudioInputSource, 0x0101);
    EXPECT_TRUE(log.containsText("unexpected change of AudioInputSource detected!"));
    EXPECT_EQ(value("audio-input-source"), "1");
    EXPECT_EQ(handler->getDesiredAudioInputSource(), AudioInputSource::None);
    // A report that does not decode is logged as invalid.
    notify(CommandId::AudioInputSource, 0x0601);
    EXPECT_TRUE(log.containsText("Ignoring invalid value 1537 from mcu for property audio-input-source"));
    EXPECT_EQ(value("audio-input-source"), "1");
    // The streaming module is a change again.
    switchTo(0);
}

TEST_F(Q250SoundbarHardwareHandlerTest, OtherConsumersAndTheSetupSuccessGoBackToTheStreamingModule)
{
    switchTo(1);
    handler->onConsumerChanged(Resource::Consumer::Renderer);
    runFor(100);
    EXPECT_EQ(value("audio-input-source"), "1");
    LogLinesCapture log;
    handler->onConsumerChanged(Resource::Consumer::Bluetooth);
    EXPECT_TRUE(log.containsText("SoundbarHardwareHandler: disable line-in routing for non-renderer consumer"));
    ASSERT_TRUE(valueBecomes("audio-input-source", "0"));

    switchTo(2);
    handler->emitEvent("setup-event", 3);
    EXPECT_TRUE(handler->isSetupSuccessActive());
    ASSERT_TRUE(valueBecomes("audio-input-source", "0"));
}

// ---- settings as Set packets, notifications with their bounds ----

TEST_F(Q250SoundbarHardwareHandlerTest, RequestsBecomeSetPacketsAndTheEchoCommitsThem)
{
    struct Case {
        const char *property;
        const char *json;
        const char *command;
        uint32_t sent;
        const char *committed;
    } const cases[] = {
        {"audio-dynamic-range-control", "false", "AudioDynamicRangeControl", 0, "false"},
        {"audio-spatiora", "true", "AudioSpatiora", 1, "true"},
        {"lip-sync", "55", "LipSync", 55, "55"},
        {"rears-distance-left", "3", "RearsDistanceLeft", 3, "3"},
        {"rears-distance-right", "120", "RearsDistanceRight", 120, "120"},
        // A level as its two's-complement byte.
        {"rears-level-left", "-1", "RearsLevelLeft", 255, "-1"},
        {"rears-level-right", "-10", "RearsLevelRight", 246, "-10"},
        {"rears-stereo-upmix", "false", "RearsStereoUpmix", 0, "false"},
        {"soundbar-distance", "45", "SoundbarDistance", 45, "45"},
        {"sound-mode", "2", "SoundMode", 2, "2"},
        {"speaker-pairing", "true", "SpeakerPairing", 1, "true"},
        {"subwoofer-connection-type", "1", "SubwooferConnectionType", 1, "1"},
        {"subwoofer-distance", "100", "SubwooferDistance", 100, "100"},
        {"subwoofer-phase", "180", "SubwooferPhase", 180, "180"},
        {"display-test-pattern", "0", "DisplayTestPattern", 0, "0"},
        {"subwoofer-volume-adjustment", "-3", "SubwooferVolumeAdjustment", 253, "-3"},
        // The step's signal level: High -63, Lowest -54, Off 0, Default -60.
        {"auto-on-aux", "4", "AnalogInputSignalLevelThreshold", 193, "4"},
        {"auto-on-aux", "1", "AnalogInputSignalLevelThreshold", 202, "1"},
        {"auto-on-aux", "0", "AnalogInputSignalLevelThreshold", 0, "0"},
        {"auto-on-aux", "3", "AnalogInputSignalLevelThreshold", 196, "3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.property) + " " + c.json);
        const size_t before = setCount(c.command);
        ASSERT_EQ(request(c.property, Json::parse(c.json)), PropertyStatus::Ok);
        ASSERT_TRUE(setArrives(c.command, before + 1));
        EXPECT_EQ(sets(c.command).back(), c.sent);
        EXPECT_TRUE(valueBecomes(c.property, c.committed)) << value(c.property);
    }
}

TEST_F(Q250SoundbarHardwareHandlerTest, SomeSettingsAreTakenAtOnceAndSomeRequestsRefused)
{
    // Settings only: the acknowledgements of the start-up answers, the speaker queries and the
    // display's first texts may still be on their way.
    const auto commands = [&] {
        size_t count = 0;
        for (const auto &line : sim->lines("rx"))
            count += line.type == "Set" && line.name.rfind("Display", 0) != 0 ? 1 : 0;
        return count;
    };
    const size_t packets = commands();
    struct Taken {
        const char *property;
        const char *json;
    } const taken[] = {{"cec", "false"}, {"cec", "true"}, {"auto-on-opt", "false"}, {"bluetooth-indication", "4"}};
    for (const Taken &t : taken) {
        SCOPED_TRACE(t.property);
        ASSERT_EQ(request(t.property, Json::parse(t.json)), PropertyStatus::Ok);
        EXPECT_EQ(value(t.property), t.json);
    }
    struct Refused {
        const char *property;
        const char *json;
        PropertyStatus status;
    } const refused[] = {
        {"subwoofer-phase", "90", PropertyStatus::InvalidValue},
        {"rears-level-left", "11", PropertyStatus::InvalidValue},
        {"soundbar-distance", "2", PropertyStatus::InvalidValue},
        {"auto-on-aux", "6", PropertyStatus::InvalidValue},
        {"audio-input-source", "6", PropertyStatus::InvalidValue},
        {"audio-dolby-pro-logic2", "true", PropertyStatus::ReadOnly},
        {"external-speakers", R"({"subwoofer":true})", PropertyStatus::ReadOnly},
        // The Q240 soundbars' crossover is not adjustable here.
        {"subwoofer-crossover-freq", "80", PropertyStatus::UnknownProperty},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.property);
        EXPECT_EQ(request(r.property, Json::parse(r.json)), r.status);
    }
    runFor(100);
    EXPECT_EQ(commands(), packets) << "nothing is sent";
}

TEST_F(Q250SoundbarHardwareHandlerTest, NotificationsAreCheckedBeforeTheyAreCommitted)
{
    struct Case {
        CommandId id;
        long long value;
        const char *property;
        const char *committed; // JSON, or nullptr: logged as invalid
    } const cases[] = {
        // The subwoofer's phase: an angle below 360, and one the device can set.
        {CommandId::SubwooferPhase, 180, "subwoofer-phase", "180"},
        {CommandId::SubwooferPhase, 359, "subwoofer-phase", nullptr},
        {CommandId::SubwooferPhase, 360, "subwoofer-phase", nullptr},
        {CommandId::SubwooferPhase, 0x10000, "subwoofer-phase", "0"},
        // Levels: the low byte, signed.
        {CommandId::RearsLevelLeft, 0xF6, "rears-level-left", "-10"},
        {CommandId::RearsLevelLeft, 0xF5, "rears-level-left", nullptr},
        {CommandId::RearsLevelRight, 10, "rears-level-right", "10"},
        {CommandId::RearsLevelRight, 11, "rears-level-right", nullptr},
        {CommandId::SubwooferVolumeAdjustment, 0xFD, "subwoofer-volume-adjustment", "-3"},
        {CommandId::SubwooferVolumeAdjustment, 0xF5, "subwoofer-volume-adjustment", nullptr},
        // Distances: 3..120.
        {CommandId::SoundbarDistance, 2, "soundbar-distance", nullptr},
        {CommandId::SoundbarDistance, 3, "soundbar-distance", "3"},
        {CommandId::SoundbarDistance, 120, "soundbar-distance", "120"},
        {CommandId::SoundbarDistance, 121, "soundbar-distance", nullptr},
        {CommandId::SubwooferDistance, 121, "subwoofer-distance", nullptr},
        {CommandId::RearsDistanceLeft, 3, "rears-distance-left", "3"},
        {CommandId::RearsDistanceRight, 2, "rears-distance-right", nullptr},
        {CommandId::LipSync, 100, "lip-sync", "100"},
        {CommandId::LipSync, 101, "lip-sync", nullptr},
        // The auto-on level: the step of the level, Default for a level of no step.
        {CommandId::AnalogInputSignalLevelThreshold, 0, "auto-on-aux", "0"},
        {CommandId::AnalogInputSignalLevelThreshold, -60, "auto-on-aux", "3"},
        {CommandId::AnalogInputSignalLevelThreshold, -66, "auto-on-aux", "5"},
        {CommandId::AnalogInputSignalLevelThreshold, 0, "auto-on-aux", "0"},
        {CommandId::AnalogInputSignalLevelThreshold, -61, "auto-on-aux", "3"},
        {CommandId::AnalogInputSignalLevelThreshold, 0x80, "auto-on-aux", nullptr},
        {CommandId::AnalogInputSignalLevelThreshold, 5, "auto-on-aux", nullptr},
        // Enumerations and two-valued settings.
        {CommandId::SoundMode, 2, "sound-mode", "2"},
        {CommandId::SoundMode, 3, "sound-mode", nullptr},
        {CommandId::SubwooferConnectionType, 3, "subwoofer-connection-type", nullptr},
        {CommandId::AudioDynamicRangeControl, 0, "audio-dynamic-range-control", "false"},
        {CommandId::AudioDynamicRangeControl, 2, "audio-dynamic-range-control", nullptr},
        {CommandId::AudioDolbyProLogic2, 1, "audio-dolby-pro-logic2", "true"},
        {CommandId::AudioSpatiora, 1, "audio-spatiora", "true"},
        {CommandId::SpeakerPairing, 1, "speaker-pairing", "true"},
        {CommandId::RearsStereoUpmix, 0, "rears-stereo-upmix", "false"},
        // Not registered here, but bounded all the same.
        {CommandId::SubwooferCrossoverFreq, 201, "subwoofer-crossover-freq", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.property) + " " + std::to_string(c.value));
        LogLinesCapture log;
        const std::string before = value(c.property);
        notify(c.id, c.value);
        const std::string warning =
            "Ignoring invalid value " + std::to_string(uint32_t(c.value)) + " from mcu for property " + c.property;
        EXPECT_EQ(value(c.property), c.committed ? c.committed : before);
        EXPECT_EQ(log.containsText(warning), c.committed == nullptr);
    }

    // Reports that carry nothing to keep are taken without a word of complaint.
    LogLinesCapture log;
    notify(CommandId::SpeakerTestTone, 3);
    notify(CommandId::DisplayTexts, 1);
    notify(CommandId::DisplayUpdate, 7);
    notify(CommandId::DisplayTestPattern, 0);
    EXPECT_TRUE(log.containsText("Q250SoundbarHardwareHandler: ignoring test pattern NOTIFY"));
    EXPECT_FALSE(log.containsText("ignoring unsupported command"));
    EXPECT_FALSE(log.containsText("Ignoring invalid value"));
}

// ---- the adapter's access ----

TEST_F(Q250SoundbarHardwareHandlerTest, TheAdapterReadsWatchesAndWrites)
{
    Display::InterfaceAdapter adapter(*handler);
    EXPECT_EQ(adapter.get("volume"), handler->getDataModel().getProperty("volume"));
    EXPECT_TRUE(adapter.get("nonsense").is_null());

    std::vector<Json> heard;
    Morvex::Tools::Connection watching =
        adapter.onChangedOrInitial("sound-mode", [&](const Json &json) { heard.push_back(json); });
    EXPECT_TRUE(watching.isConnected());
    std::vector<Json> unknown;
    Morvex::Tools::Connection none =
        adapter.onChangedOrInitial("nonsense", [&](const Json &json) { unknown.push_back(json); });
    EXPECT_FALSE(none.isConnected());
    EXPECT_EQ(unknown, std::vector<Json>{Json()});

    // A property is requested; an unknown name or a bad value goes nowhere.
    adapter.set("sound-mode", 1);
    ASSERT_TRUE(valueBecomes("sound-mode", "1"));
    EXPECT_EQ(heard, (std::vector<Json>{0, 1}));
    adapter.set("nonsense", 1);
    adapter.set("sound-mode", "loud");
    watching.disconnect();

    // The test tone's speaker mask, at most 255.
    struct Tone {
        Json value;
        long long sent; // -1: logged and dropped
    } const tones[] = {{300, 255}, {5, 5}, {0, 0}, {"5", -1}, {true, -1}, {-1, -1}, {70000, -1}, {Json(), -1}};
    for (const Tone &t : tones) {
        SCOPED_TRACE(t.value.dump());
        LogLinesCapture log;
        const size_t before = setCount("SpeakerTestTone");
        const size_t marker = setCount("Volume");
        handler->set("test-tone", t.value);
        if (t.sent >= 0) {
            ASSERT_TRUE(setArrives("SpeakerTestTone", before + 1));
            EXPECT_EQ(sets("SpeakerTestTone").back(), uint32_t(t.sent));
            continue;
        }
        EXPECT_TRUE(
            log.containsText("Q250SoundbarHardwareHandler: ignoring value " + t.value.dump() + " of test-tone"));
        // Packets go out in order: once the marker arrived, no tone was sent before it.
        adapter.set("volume", 20 + static_cast<int>(marker));
        ASSERT_TRUE(setArrives("Volume", marker + 1));
        EXPECT_EQ(setCount("SpeakerTestTone"), before);
    }
    handler->setTestToneEnabled(TestTone(63));
    ASSERT_TRUE(runUntil([&] { return sets("SpeakerTestTone").back() == 63u; }));

    // 0 arms the remote's minus key as the reset key, any other state ends that; a value that is
    // no state leaves it as it was.
    struct Reset {
        Json value;
        bool armed;
    } const resets[] = {{0, true}, {"1", true}, {Json(), true}, {5, false}, {0, true}, {256, true}, {1, false}};
    for (const Reset &r : resets) {
        SCOPED_TRACE(r.value.dump());
        handler->set("reset-state", r.value);
        EXPECT_EQ(handler->isResetKeyArmed(), r.armed);
    }
}

TEST_F(Q250SoundbarHardwareHandlerTest, TheDisplayMinimumNeverExceedsTheMaximum)
{
    std::vector<std::string> commits;
    PropertyWrapper *minimum = handler->getDataModel().findProperty("display-min-brightness");
    PropertyWrapper *maximum = handler->getDataModel().findProperty("display-max-brightness");
    ASSERT_TRUE(minimum && maximum);
    auto a = minimum->onPropertyChanged([&](const Json &json) { commits.push_back("min " + json.dump()); });
    auto b = maximum->onPropertyChanged([&](const Json &json) { commits.push_back("max " + json.dump()); });

    EXPECT_EQ(value("display-max-brightness"), "60");
    EXPECT_EQ(value("display-min-brightness"), "20");
    ASSERT_EQ(request("display-min-brightness", 80), PropertyStatus::Ok);
    ASSERT_EQ(request("display-min-brightness", 50), PropertyStatus::Ok);
    ASSERT_EQ(request("display-max-brightness", 30), PropertyStatus::Ok);
    ASSERT_EQ(request("display-max-brightness", 90), PropertyStatus::Ok);
    EXPECT_EQ(commits, (std::vector<std::string>{"min 60", "min 50", "min 30", "max 30", "max 90"}));
    EXPECT_EQ(request("display-max-brightness", 9), PropertyStatus::InvalidValue);
}

TEST_F(Q250SoundbarHardwareHandlerTest, TheDisplayLanguageSwitchesTheTexts)
{
    const std::string english = Display::Strings::get(Display::Strings::Id::SubwooferPhaseShift);
    ASSERT_EQ(request("display-language", 1), PropertyStatus::Ok);
    EXPECT_EQ(value("display-language"), "1");
    EXPECT_NE(Display::Strings::get(Display::Strings::Id::SubwooferPhaseShift), english);
    EXPECT_EQ(request("display-language", 2), PropertyStatus::InvalidValue);
}

// ---- CEC ----

TEST_F(Q250SoundbarHardwareHandlerTest, CecVolumeAndMuteConcernOnlyTheTvInputs)
{
    switchTo(3);
    ASSERT_EQ(request("volume", 50), PropertyStatus::Ok);
    ASSERT_TRUE(valueBecomes("volume", "50"));
    // The product of step size (1 here) and steps, saturated to a signed byte, never cut to one:
    // 200 steps up is +127, not -56.
    struct Step {
        long long steps;
        const char *volume;
    } const steps[] = {{2, "52"}, {200, "100"}, {-2, "98"}, {-200, "0"}, {0x7FFFFFFF, "100"}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.steps);
        LogLinesCapture log;
        notify(CommandId::CecVolume, s.steps);
        EXPECT_TRUE(log.containsText("Q250SoundbarHardwareHandler: received CEC volume change: " +
                                     std::to_string(static_cast<int32_t>(s.steps))));
        EXPECT_TRUE(valueBecomes("volume", s.volume)) << value("volume");
    }
    notify(CommandId::CecMute, 0x101);
    ASSERT_TRUE(valueBecomes("mute", "true"));
    notify(CommandId::CecMute, 0x100);
    ASSERT_TRUE(valueBecomes("mute", "false"));

    // With "cec" off, or on another input, they are only logged.
    ASSERT_EQ(request("cec", false), PropertyStatus::Ok);
    LogLinesCapture log;
    notify(CommandId::CecVolume, -5);
    notify(CommandId::CecMute, 1);
    EXPECT_TRUE(log.containsText("Q250SoundbarHardwareHandler: ignoring CEC volume change -5"));
    EXPECT_TRUE(log.containsText("Q250SoundbarHardwareHandler: ignoring CEC mute"));
    ASSERT_EQ(request("cec", true), PropertyStatus::Ok);
    switchTo(1);
    notify(CommandId::CecVolume, -5);
    runFor(100);
    EXPECT_EQ(value("volume"), "100");
    EXPECT_EQ(value("mute"), "false");
}

TEST_F(Q250SoundbarHardwareHandlerTest, CecSourceAndActivity)
{
    switchTo(1);
    LogLinesCapture log;
    // A source byte of neither input names none: logged, nothing switched.
    const size_t sources = setCount("AudioInputSource");
    notify(CommandId::CecSource, 2);
    EXPECT_TRUE(log.containsText("Q250SoundbarHardwareHandler: ignoring CEC source event with value 2"));
    runFor(100);
    EXPECT_EQ(setCount("AudioInputSource"), sources);
    EXPECT_EQ(handler->getDesiredAudioInputSource(), AudioInputSource::Aux);
    notify(CommandId::CecSource, 0x101);
    EXPECT_TRUE(log.containsText("Q250SoundbarHardwareHandler: CEC source event: hdmi"));
    ASSERT_TRUE(valueBecomes("audio-input-source", "4"));
    notify(CommandId::CecSource, 0x100);
    ASSERT_TRUE(valueBecomes("audio-input-source", "3"));

    // Inactive while on a TV input: manual standby; while on another input: nothing.
    notify(CommandId::CecActive, 0);
    ASSERT_TRUE(valueBecomes("power-state", "0"));
    // Active (any value but 0): wakes the device and selects arc.
    switchTo(2);
    notify(CommandId::CecActive, 5);
    EXPECT_TRUE(log.containsText("Q250SoundbarHardwareHandler: CEC active event: active"));
    ASSERT_TRUE(valueBecomes("power-state", "2"));
    ASSERT_TRUE(valueBecomes("audio-input-source", "3"));
    switchTo(2);
    notify(CommandId::CecActive, 0);
    runFor(200);
    EXPECT_EQ(value("power-state"), "2");

    // With "cec" off the TV is not followed.
    ASSERT_EQ(request("cec", false), PropertyStatus::Ok);
    const size_t switches = setCount("AudioInputSource");
    notify(CommandId::CecSource, 1);
    notify(CommandId::CecActive, 1);
    runFor(200);
    EXPECT_EQ(setCount("AudioInputSource"), switches);
    EXPECT_EQ(value("audio-input-source"), "2");
}

// ---- speakers, sound mode, automatic power-on ----

TEST_F(Q250SoundbarHardwareHandlerTest, TheWirelessSubwooferShowsOnlyWhenItIsTheConnectionType)
{
    const auto speakers = [&] { return handler->getDataModel().getProperty("external-speakers"); };
    const auto with = [](bool subwoofer, bool left, bool right) {
        return Json{{"rearLeft", left}, {"rearRight", right}, {"subwoofer", subwoofer}};
    };
    ASSERT_EQ(speakers(), with(false, false, false));
    notify(CommandId::SubwooferConnectionState, 1);
    EXPECT_EQ(speakers(), with(false, false, false));
    notify(CommandId::SubwooferConnectionType, 2);
    EXPECT_EQ(speakers(), with(true, false, false));
    notify(CommandId::RearsConnectionStateLeft, 1);
    notify(CommandId::RearsConnectionStateRight, 7);
    EXPECT_EQ(speakers(), with(true, true, true));
    notify(CommandId::SubwooferConnectionType, 0);
    EXPECT_EQ(speakers(), with(false, true, true));
    notify(CommandId::SubwooferConnectionType, 1);
    EXPECT_EQ(speakers(), with(true, true, true));
    notify(CommandId::SubwooferConnectionState, 0);
    EXPECT_EQ(speakers(), with(true, true, true));
    notify(CommandId::SubwooferConnectionType, 2);
    EXPECT_EQ(speakers(), with(false, true, true));
    notify(CommandId::RearsConnectionStateLeft, 0);
    EXPECT_EQ(speakers(), with(false, false, true));
}

TEST_F(Q250SoundbarHardwareHandlerTest, TheSoundModeIsSentAgainOnceOnTheNextUnmute)
{
    // Reported while unmuted: nothing to do.
    notify(CommandId::SoundMode, 1);
    ASSERT_EQ(request("hidden-mute", true), PropertyStatus::Ok);
    ASSERT_TRUE(valueBecomes("hidden-mute", "true"));
    ASSERT_EQ(request("hidden-mute", false), PropertyStatus::Ok);
    ASSERT_TRUE(valueBecomes("hidden-mute", "false"));
    runFor(100);
    EXPECT_EQ(setCount("SoundMode"), 0u);

    ASSERT_EQ(request("hidden-mute", true), PropertyStatus::Ok);
    ASSERT_TRUE(valueBecomes("hidden-mute", "true"));
    notify(CommandId::SoundMode, 2);
    ASSERT_EQ(request("hidden-mute", false), PropertyStatus::Ok);
    ASSERT_TRUE(setArrives("SoundMode", 1));
    EXPECT_EQ(sets("SoundMode"), std::vector<uint32_t>{2});
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(request("hidden-mute", true), PropertyStatus::Ok);
        ASSERT_TRUE(valueBecomes("hidden-mute", "true"));
        ASSERT_EQ(request("hidden-mute", false), PropertyStatus::Ok);
        ASSERT_TRUE(valueBecomes("hidden-mute", "false"));
    }
    runFor(100);
    EXPECT_EQ(setCount("SoundMode"), 1u);
}

TEST_F(Q250SoundbarHardwareHandlerTest, LeavingStandbyWithASoundModeOtherThanPureSendsItOnTheUnmute)
{
    notify(CommandId::SoundMode, 2);
    LogLinesCapture log;
    // Commits of the state the handler has seen already are no change.
    notify(CommandId::PowerState, 0);
    EXPECT_FALSE(log.containsText("will reapply SoundMode when unmuting"));
    ASSERT_EQ(request("power-state", 0), PropertyStatus::Ok);
    ASSERT_TRUE(valueBecomes("power-state", "0"));
    EXPECT_FALSE(log.containsText("will reapply SoundMode when unmuting"));
    ASSERT_EQ(request("power-state", 2), PropertyStatus::Ok);
    ASSERT_TRUE(valueBecomes("power-state", "2"));
    EXPECT_TRUE(log.containsText("will reapply SoundMode when unmuting"));
}

TEST_F(Q250SoundbarHardwareHandlerTest, ASignalPowersOnAndSelectsItsInputWhereAutoOnAllowsIt)
{
    switchTo(0);
    const auto signal = [&](AudioInputSource source) {
        notify(CommandId::InputAudioDetectState, static_cast<long long>(source) | 1 << 8);
    };
    // Active: nothing.
    signal(AudioInputSource::Aux);
    runFor(100);
    EXPECT_EQ(value("audio-input-source"), "0");

    ASSERT_EQ(request("power-state", 0), PropertyStatus::Ok);
    ASSERT_TRUE(valueBecomes("power-state", "0"));
    // No signal, a source without auto-on, auto-on switched off: nothing.
    notify(CommandId::InputAudioDetectState, static_cast<long long>(AudioInputSource::Aux));
    signal(AudioInputSource::Arc);
    ASSERT_EQ(request("auto-on-opt", false), PropertyStatus::Ok);
    signal(AudioInputSource::Optical);
    runFor(100);
    EXPECT_EQ(value("power-state"), "0");
    EXPECT_EQ(value("audio-input-source"), "0");

    LogLinesCapture log;
    signal(AudioInputSource::Aux);
    EXPECT_TRUE(log.containsText(
        "Q250SoundbarHardwareHandler: detected signal for aux - powering on device and selecting input source"));
    ASSERT_TRUE(valueBecomes("power-state", "2"));
    ASSERT_TRUE(valueBecomes("audio-input-source", "1"));

    ASSERT_EQ(request("auto-on-aux", 0), PropertyStatus::Ok);
    ASSERT_TRUE(valueBecomes("auto-on-aux", "0"));
    ASSERT_EQ(request("auto-on-opt", true), PropertyStatus::Ok);
    ASSERT_EQ(request("power-state", 0), PropertyStatus::Ok);
    ASSERT_TRUE(valueBecomes("power-state", "0"));
    signal(AudioInputSource::Aux);
    runFor(100);
    EXPECT_EQ(value("power-state"), "0");
    signal(AudioInputSource::Optical);
    ASSERT_TRUE(valueBecomes("power-state", "2"));
    ASSERT_TRUE(valueBecomes("audio-input-source", "2"));
}

// ---- the display's commands ----

TEST(DisplayTextsPacketTest, TextsArePackedAndCutToWhatTheLinkCarries)
{
    const std::string l300(300, 'L'), t300(300, 'T'), s250(250, 'S');
    struct Case {
        const char *name;
        std::string shortText, longText, thirdText;
        int alignment;
        // The payload as text (before encoding), the value's four bytes from the lowest.
        std::string payload;
        std::vector<int> value;
        bool cut;
    } const cases[] = {
        {"volume", "Vol", "", "40", 1, "40Vol", {1, 2, 5, 0}, false},
        {"all empty", "", "", "", 0, "", {0, 0, 0, 0}, false},
        {"all three", "Src", "Optical", "3", 0, "3SrcOptical", {0, 1, 4, 0}, false},
        // The long text is cut first, to what the payload has left.
        {"long text", "A", l300, "", 1, "A" + std::string(255, 'L'), {1, 0, 1, 0}, true},
        {"exactly full", "A", std::string(255, 'L'), "", 0, "A" + std::string(255, 'L'), {0, 0, 1, 0}, false},
        // The offset of the long text has 8 bits: the short text gives way, then the third.
        {"short text",
         s250,
         "Long",
         "1234567890",
         0,
         "1234567890" + std::string(245, 'S') + "L",
         {0, 10, 255, 0},
         true},
        {"third text", "Short", "Long", t300, 0, std::string(255, 'T') + "L", {0, 255, 255, 0}, true},
        // No display code: shown as '?'.
        {"control byte", "a\tb", "\xc3\xa4", "", 0, "a?b??", {0, 0, 3, 0}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DisplayTextsPacket packet =
            DisplayTextsPacket::build(c.shortText, c.longText, c.thirdText, static_cast<DisplayAlignment>(c.alignment));
        std::vector<uint8_t> expected;
        for (char ch : c.payload)
            expected.push_back(static_cast<uint8_t>(ch - 0x20));
        EXPECT_EQ(packet.payload, expected);
        EXPECT_EQ((std::vector<int>{int(packet.value & 0xFF), int(packet.value >> 8 & 0xFF),
                                    int(packet.value >> 16 & 0xFF), int(packet.value >> 24)}),
                  c.value);
        EXPECT_EQ(packet.cut, c.cut);
        EXPECT_LE(packet.payload.size(), DisplayTextsPacket::c_maxPayload);
    }
}

TEST_F(Q250SoundbarHardwareHandlerTest, DisplayCommandsGoOutOnlyWhileActive)
{
    LogLinesCapture log;
    const auto displayed = [&](const std::string &what) { return sim->count("event", "", "display " + what); };
    handler->sendDisplayTextsToMcu("Vol", "", "40", DisplayAlignment{1});
    handler->sendDisplayUpdateToMcu(7, DisplayUpdateEffect{0}, DisplayMaxBrightness(60), DisplayMinBrightness(20));
    ASSERT_TRUE(runUntil([&] { return displayed("update 7 0 60 20") == 1; }, 5000));
    EXPECT_EQ(displayed("texts [Vol][][40] 1"), 1u);
    const std::vector<LogLine> texts = sim->lines("rx", "DisplayTexts");
    ASSERT_FALSE(texts.empty());
    // Bytes from the lowest 1, 2, 5, 0; the payload "40Vol" in display codes.
    EXPECT_EQ(texts.back().value, 0x050201u);
    EXPECT_NE(texts.back().text.find("len=5 payload=1410364f4c"), std::string::npos) << texts.back().text;

    // Too long for the link: cut and logged, never refused.
    handler->sendDisplayTextsToMcu("", std::string(300, 'x'), "", DisplayAlignment{0});
    ASSERT_TRUE(runUntil([&] { return displayed("texts [][" + std::string(256, 'x') + "][] 0") == 1; }, 5000));
    EXPECT_TRUE(log.containsText("display texts cut to 256 bytes"));
    EXPECT_EQ(sim->count("rx-reject"), 0u);

    // In standby nothing is sent; waking redraws.
    ASSERT_EQ(request("power-state", 0), PropertyStatus::Ok);
    ASSERT_TRUE(valueBecomes("power-state", "0"));
    const size_t before = sim->count("rx", "DisplayTexts") + sim->count("rx", "DisplayUpdate");
    handler->sendDisplayTextsToMcu("Vol", "", "41", DisplayAlignment{1});
    handler->sendDisplayUpdateToMcu(8, DisplayUpdateEffect{0}, DisplayMaxBrightness(60), DisplayMinBrightness(20));
    runFor(200);
    EXPECT_EQ(sim->count("rx", "DisplayTexts") + sim->count("rx", "DisplayUpdate"), before);
    ASSERT_EQ(request("power-state", 2), PropertyStatus::Ok);
    ASSERT_TRUE(valueBecomes("power-state", "2"));
    EXPECT_TRUE(runUntil(
        [&] {
            return sim->count("rx", "DisplayUpdate") > 0 && sim->count("rx", "DisplayTexts") > 0 &&
                   sim->count("rx", "DisplayTexts") + sim->count("rx", "DisplayUpdate") >= before + 2;
        },
        5000));
}

// ---- buttons ----

TEST_F(Q250SoundbarHardwareHandlerTest, ButtonsWakeOpenSwitchersOrArePassedOn)
{
    std::vector<std::string> passed;
    Morvex::Tools::Connection listening =
        handler->getButtonStateChangedSignal().connect([&](Button button, ButtonState state) {
            passed.push_back(describeValue(button) + " " + describeValue(state));
        });
    const auto standby = [&] {
        ASSERT_EQ(request("power-state", 0), PropertyStatus::Ok);
        ASSERT_TRUE(valueBecomes("power-state", "0"));
    };
    const auto press = [&](Button button, ButtonState state = ButtonState::Pressed) {
        passed.clear();
        handler->onButtonStateChanged(button, state);
    };

    // left in standby only wakes the device.
    standby();
    press(Button::Left);
    EXPECT_TRUE(passed.empty());
    ASSERT_TRUE(valueBecomes("power-state", "2"));

    // remote-mode in standby wakes and opens nothing, but goes on; the next press opens the
    // sound-mode switcher.
    standby();
    press(Button::RemoteMode);
    EXPECT_EQ(passed, std::vector<std::string>{"remote-mode pressed"});
    EXPECT_EQ(handler->getDelayedSwitcher(), nullptr);
    ASSERT_TRUE(valueBecomes("power-state", "2"));
    press(Button::RemoteMode);
    EXPECT_NE(handler->getDelayedSwitcher(), nullptr);

    // source in standby wakes and opens the source switcher with the same press, replacing the
    // sound-mode switcher.
    standby();
    press(Button::Source);
    using SourceSwitcher = DelayedSwitcher<AudioInputSource, 6>;
    EXPECT_NE(dynamic_cast<SourceSwitcher *>(handler->getDelayedSwitcher()), nullptr);
    EXPECT_EQ(passed, std::vector<std::string>{"source pressed"});
    ASSERT_TRUE(valueBecomes("power-state", "2"));

    // left while active closes the switcher (on the next turn) and goes on.
    press(Button::Left);
    EXPECT_EQ(passed, std::vector<std::string>{"left pressed"});
    EXPECT_TRUE(runUntil([&] { return handler->getDelayedSwitcher() == nullptr; }, 5000));

    // Mapped keys and keys the firmware no longer sends.
    LogLinesCapture log;
    press(Button::RemoteNum2);
    EXPECT_EQ(passed, std::vector<std::string>{"num-2 pressed"});
    press(Button::RemoteTv, ButtonState::ShortRelease);
    EXPECT_EQ(passed, std::vector<std::string>{"remote-tv short-release"});
    EXPECT_TRUE(log.containsText("received (now unsupported) remote TV button event"));
    press(Button::CecMute, ButtonState::ShortRelease);
    EXPECT_EQ(passed, std::vector<std::string>{"cec-mute short-release"});
    EXPECT_TRUE(log.containsText("received (now unsupported) CEC button event"));
    // A double-release is a short release.
    press(Button::RemoteMute, ButtonState::DoubleRelease);
    EXPECT_EQ(passed, std::vector<std::string>{"remote-mute short-release"});

    // The armed reset key: a double-press is reset pressed and keeps it armed; the release
    // disarms it.
    handler->set("reset-state", Json(0));
    press(Button::RemoteMinus, ButtonState::DoublePress);
    EXPECT_EQ(passed, std::vector<std::string>{"reset pressed"});
    EXPECT_TRUE(handler->isResetKeyArmed());
    press(Button::RemoteMinus, ButtonState::ShortRelease);
    EXPECT_EQ(passed, std::vector<std::string>{"reset short-release"});
    EXPECT_FALSE(handler->isResetKeyArmed());
    press(Button::RemoteMinus, ButtonState::ShortRelease);
    EXPECT_EQ(passed, std::vector<std::string>{"minus short-release"});
}
