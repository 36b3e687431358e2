// ctest: sandbox
// ctest: private-bus
// The soundbar handler without display (hardware type 16) against the simulated microcontroller
// (testing/mcu-sim) on a pseudo-terminal: the reading of the stored per-source entries, the
// sources that cannot be requested on this type, the key mapping, and stored maps that are broken.
// The whole program is driven by tests/chassisd-q240-soundbar.sh; the sandbox gives the handler a
// /var of its own.

#include "Q240SoundbarHardwareHandler.h"
#include "McuLineTestSupport.h"
#include "SourceEntry.h"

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
using MainLoopTestSupport::runUntil;
using McuLineTestSupport::c_mcuLine;
using McuSimTesting::Simulator;
using Morvex::Tools::ScopedHardwareType;

namespace
{

class TestHandler : public Q240SoundbarHardwareHandler
{
public:
    using Q240SoundbarHardwareHandler::getAudioMode;
    using Q240SoundbarHardwareHandler::getVolume;
    using Q240SoundbarHardwareHandler::Q240SoundbarHardwareHandler;
};

class Q240SoundbarHardwareHandlerTest : public ::testing::Test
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
        sim = std::make_unique<Simulator>(std::vector<std::string>{"--link", c_mcuLine, "--hardware-type", "16"});
        handler = std::make_unique<TestHandler>([this] { ++readyCalls; });
        ASSERT_TRUE(runUntil([&] { return readyCalls > 0; }));
    }

    void TearDown() override
    {
        handler.reset();
        sim.reset();
    }

    std::string value(const char *name) const { return handler->getDataModel().getProperty(name).dump(); }
    // Commits without the microcontroller, as its reports would.
    void commit(const char *name, const Json &json)
    {
        ASSERT_EQ(handler->getDataModel().commitValue(name, json), PropertyStatus::Ok) << name;
    }

    ScopedHardwareType type{Platform(16)};
    std::unique_ptr<Simulator> sim;
    std::unique_ptr<TestHandler> handler;
    int readyCalls = 0;
};

} // namespace

// An entry is a whole number 0..max; anything else is broken, and no entry is missing.
TEST(SourceEntryTest, OnlyWholeNumbersInRangeAreEntries)
{
    struct Case {
        const char *map;
        AudioInputSource source;
        SourceEntry::State state;
        int value;
    };
    const Case cases[] = {
        {R"({"aux": 35})", AudioInputSource::Aux, SourceEntry::Valid, 35},
        {R"({"aux": 0})", AudioInputSource::Aux, SourceEntry::Valid, 0},
        {R"({"aux": 100})", AudioInputSource::Aux, SourceEntry::Valid, 100},
        {R"({"aux": 35.0})", AudioInputSource::Aux, SourceEntry::Valid, 35},
        {R"({"opt": 7})", AudioInputSource::Optical, SourceEntry::Valid, 7},
        {R"({"spotify": 7})", AudioInputSource::Spotify, SourceEntry::Valid, 7},
        {R"({"aux": 101})", AudioInputSource::Aux, SourceEntry::Broken, 0},
        {R"({"aux": -1})", AudioInputSource::Aux, SourceEntry::Broken, 0},
        {R"({"aux": 18446744073709551615})", AudioInputSource::Aux, SourceEntry::Broken, 0},
        {R"({"aux": 35.5})", AudioInputSource::Aux, SourceEntry::Broken, 0},
        {R"({"aux": 1e300})", AudioInputSource::Aux, SourceEntry::Broken, 0},
        {R"({"aux": "x"})", AudioInputSource::Aux, SourceEntry::Broken, 0},
        {R"({"aux": "35"})", AudioInputSource::Aux, SourceEntry::Broken, 0},
        {R"({"aux": true})", AudioInputSource::Aux, SourceEntry::Broken, 0},
        {R"({"aux": null})", AudioInputSource::Aux, SourceEntry::Broken, 0},
        {R"({"aux": [35]})", AudioInputSource::Aux, SourceEntry::Broken, 0},
        {R"([35, 35])", AudioInputSource::Aux, SourceEntry::Broken, 0},
        {R"("aux")", AudioInputSource::Aux, SourceEntry::Broken, 0},
        {R"({"arc": 35})", AudioInputSource::Aux, SourceEntry::Missing, 0},
        {R"(null)", AudioInputSource::Aux, SourceEntry::Missing, 0},
        // No source: not even a map that is no object counts.
        {R"({"": 35})", AudioInputSource::None, SourceEntry::Missing, 0},
        {R"([1])", AudioInputSource::None, SourceEntry::Missing, 0},
        {R"({"aux": 35})", static_cast<AudioInputSource>(200), SourceEntry::Missing, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.map) + " source " + std::to_string(static_cast<int>(c.source)));
        const SourceEntry entry = readSourceEntry(Json::parse(c.map), c.source, 100);
        EXPECT_EQ(entry.state, c.state);
        if (entry.state == SourceEntry::Valid) {
            EXPECT_EQ(entry.value, c.value);
        }
    }
    EXPECT_EQ(readSourceEntry(Json::parse(R"({"aux": 4})"), AudioInputSource::Aux, 3).state, SourceEntry::Broken);
}

// A fresh device: theater and the default volume for the TV's inputs, stereo for the streaming
// module; the sources without an entry (hdmi and spotify cannot even be requested on this type)
// stereo and 50.
TEST_F(Q240SoundbarHardwareHandlerTest, AFreshDeviceHasItsOwnEntriesAndDefaults)
{
    LogLinesCapture log;
    struct Case {
        AudioInputSource source;
        AudioMode mode;
        int volume;
    };
    const int defaultVolume = Morvex::Tools::Hardware::getDefaultVolume().getValue();
    const Case cases[] = {
        {AudioInputSource::Som, AudioMode::Stereo, defaultVolume},
        {AudioInputSource::Aux, AudioMode::Theater, defaultVolume},
        {AudioInputSource::Optical, AudioMode::Theater, defaultVolume},
        {AudioInputSource::Arc, AudioMode::Theater, defaultVolume},
        {AudioInputSource::Hdmi, AudioMode::Stereo, 50},
        {AudioInputSource::Spotify, AudioMode::Stereo, 50},
        {AudioInputSource::None, AudioMode::Stereo, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.source));
        EXPECT_EQ(handler->getAudioMode(c.source), c.mode);
        EXPECT_EQ(handler->getVolume(c.source), c.volume);
    }
    EXPECT_EQ(log.countText("ignoring the stored entry"), 0u);
    EXPECT_EQ(handler->setProperty("audio-input-source", Json(4)), PropertyStatus::InvalidValue);
    EXPECT_EQ(value("external-speakers"), R"({"rearLeft":false,"rearRight":false,"subwoofer":true})");
}

TEST_F(Q240SoundbarHardwareHandlerTest, KeysAreMappedByTheSourceAndTheTvInput)
{
    struct Case {
        int source;
        int tvSource;
        Button button;
        Button mapped;
    };
    const Case cases[] = {
        {0, 1, Button::RemoteNum1, Button::Num1},
        {0, 1, Button::RemoteNum4, Button::Num4},
        {0, 1, Button::RemoteLeft, Button::Left},
        {0, 1, Button::RemoteRight, Button::Right},
        {0, 1, Button::RemotePlus, Button::Plus},
        {0, 1, Button::RemoteMinus, Button::Minus},
        {0, 1, Button::RemotePower, Button::RemotePower},
        // The TV's keys act only while the source follows the TV.
        {2, 2, Button::CecVolumeUp, Button::Plus},
        {0, 2, Button::CecVolumeUp, Button::CecVolumeUp},
        {2, 1, Button::CecVolumeUp, Button::CecVolumeUp},
        {3, 1, Button::CecVolumeDown, Button::Minus},
        {3, 0, Button::CecVolumeDown, Button::CecVolumeDown},
        {1, 0, Button::CecMute, Button::RemoteMute},
        {1, 1, Button::CecMute, Button::CecMute},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("source " + std::to_string(c.source) + " tv-source " + std::to_string(c.tvSource) + " button " +
                     std::to_string(static_cast<int>(c.button)));
        commit("audio-input-source", c.source);
        commit("tv-source", c.tvSource);
        EXPECT_EQ(handler->getMappedButton(c.button), c.mapped);
    }
    // The TV's input for each "tv-source".
    const AudioInputSource inputs[] = {AudioInputSource::Aux, AudioInputSource::Arc, AudioInputSource::Optical};
    for (int tvSource = 0; tvSource < 3; ++tvSource) {
        commit("tv-source", tvSource);
        EXPECT_EQ(handler->getAudioInputSourceForTvSource(), inputs[tvSource]);
    }
}

// Broken stored entries read as missing with one warning each; the load keeps the maps as they
// are, and the device's own value replaces a broken entry or map.
TEST_F(Q240SoundbarHardwareHandlerTest, BrokenStoredEntriesReadAsMissing)
{
    LogLinesCapture log;
    handler->getDataModel().loadInitialValues(Json::parse(
        R"({"__version": 1, "tv-source": 1, "volumes": [1, 2], "audio-modes": {"arc": 9, "aux": "x", "opt": 2}})"));
    EXPECT_EQ(value("audio-input-source"), "3");
    EXPECT_EQ(value("volume"), "50");
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(handler->getAudioMode(AudioInputSource::Arc), AudioMode::Stereo);
        EXPECT_EQ(handler->getAudioMode(AudioInputSource::Aux), AudioMode::Stereo);
        EXPECT_EQ(handler->getAudioMode(AudioInputSource::Optical), AudioMode::Voice);
        EXPECT_EQ(handler->getVolume(AudioInputSource::Arc), 50);
        EXPECT_EQ(handler->getVolume(AudioInputSource::Som), 50);
    }
    EXPECT_EQ(log.countText("ignoring the stored entry of arc in audio-modes - 9"), 1u);
    EXPECT_EQ(log.countText("ignoring the stored entry of aux in audio-modes - \"x\""), 1u);
    EXPECT_EQ(log.countText("ignoring the stored entry of arc in volumes - [1,2]"), 1u);
    EXPECT_EQ(log.countText("ignoring the stored entry of som in volumes - [1,2]"), 1u);
    EXPECT_EQ(log.countText("ignoring the stored entry"), 4u);
    const Json &persisted = handler->getDataModel().getPersistedValues();
    EXPECT_EQ(persisted["volumes"], Json::parse("[1, 2]"));
    EXPECT_EQ(persisted["audio-modes"]["aux"], "x");

    // What the microcontroller reports while arc plays replaces the broken entry and map.
    sim->control("notify 17 40");
    sim->control("notify 128 2");
    ASSERT_TRUE(runUntil([&] { return value("audio-mode") == "2" && value("volume") == "40"; }, 5000));
    EXPECT_EQ(persisted["volumes"], Json::parse(R"({"arc": 40})"));
    EXPECT_EQ(persisted["audio-modes"], Json::parse(R"({"arc": 2, "aux": "x", "opt": 2})"));
    EXPECT_EQ(handler->getVolume(AudioInputSource::Arc), 40);
    EXPECT_EQ(handler->getAudioMode(AudioInputSource::Arc), AudioMode::Voice);
}
