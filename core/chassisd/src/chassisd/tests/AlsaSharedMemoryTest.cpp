// The values the volume, balance and master switch controls share with the audio pipeline, read
// back by a separate process as the pipeline reads them, and the master switch's power saving.
// Each test runs in an IPC namespace of its own.

#include "AlsaTestSupport.h"
#include "MainLoopTestSupport.h"

#include "alsa/AlsaControls.h"
#include "alsa/BalanceControl.h"
#include "alsa/MasterPlaybackSwitchControl.h"
#include "alsa/MasterPlaybackVolumeControl.h"
#include "alsa/SharedMemoryType.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

using namespace Morvex;
using AlsaTestSupport::Announcements;
using AlsaTestSupport::TestSoundCard;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;
using Tools::String;

namespace
{

// Shared holds the value and the permission bits, for example "644", that the script prints for
// one segment.
struct Shared {
    std::string value;
    std::string mode;
};

// What /usr/bin/python3 finds in the segments, by key name.
std::map<std::string, Shared> readShared(const std::vector<std::string> &keys)
{
    // The script takes keys of the form "element.suffix=type". It prints one line per key, with
    // name, value and mode separated by tabs, and the name without the "=type" part.
    std::vector<std::string> argv = {"/usr/bin/python3", AlsaTestSupport::env("SONAVERA_SOURCE_DIR") +
                                                             "/core/chassisd/src/chassisd/tests/shm-values.py"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    std::string out;
    EXPECT_EQ(AlsaTestSupport::run(argv, &out), 0) << out;
    std::map<std::string, Shared> result;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, value, mode;
        std::getline(fields, name, '\t');
        std::getline(fields, value, '\t');
        std::getline(fields, mode, '\t');
        // If a name appears twice, the later line wins.
        result[name] = {value, mode};
    }
    return result;
}

// Each test gets its own IPC namespace and a set providing balance, master volume and master
// switch. Because segments persist in that namespace, a test can close the set and open another
// that finds the same values.
class SharedValues : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AlsaTestSupport::enterPrivateIpcNamespace();
        openControls();
    }

    void openControls()
    {
        m_controls = std::make_unique<AlsaControls>("default", false);
        m_connection = m_controls->onParameterChanged(
            [this](const String &element, const String &value) { announced.add(element, value); });
        balance = std::dynamic_pointer_cast<BalanceControl>(
            m_controls->provideControl("Master Playback Balance", "BalanceControl"));
        volume = std::dynamic_pointer_cast<MasterPlaybackVolumeControl>(
            m_controls->provideControl("Master Playback Volume", "MasterPlaybackVolumeControl"));
        masterSwitch = std::dynamic_pointer_cast<MasterPlaybackSwitchControl>(
            m_controls->provideControl("Master Playback Switch", "MasterPlaybackSwitchControl"));
        // If any of the three controls is missing or of another class, the test fails here.
        ASSERT_TRUE(balance && volume && masterSwitch);
    }

    void closeControls()
    {
        // The controls are released first, then the announcement connection, and the set last.
        balance.reset();
        volume.reset();
        masterSwitch.reset();
        m_connection.disconnect();
        m_controls.reset();
    }

    // This reads the switch element's raw on/off state as amixer sees it. It can differ from the
    // user's state the control reports.
    static std::string element() { return TestSoundCard::amixerValues("Master Playback Switch"); }

    TestSoundCard card;
    Announcements announced;
    std::shared_ptr<BalanceControl> balance;
    std::shared_ptr<MasterPlaybackVolumeControl> volume;
    std::shared_ptr<MasterPlaybackSwitchControl> masterSwitch;

private:
    std::unique_ptr<AlsaControls> m_controls;
    Tools::Connection m_connection;
};

// Each key is the element name, a suffix naming the shared value, and its type.
const std::vector<std::string> c_keys = {
    "Master Playback Balance.balance=float",    "Master Playback Volume.adjustment=int",
    "Master Playback Switch.userSetState=bool", "Master Playback Switch.saving=bool",
    "Master Playback Switch.muted=bool",        "Master Playback Switch.closed=bool",
};

TEST_F(SharedValues, LandInSegmentsKeyedByElementNameAndSuffix)
{
    ASSERT_TRUE(balance->setStringValue("3"));
    ASSERT_TRUE(volume->setStringValue("-20"));
    volume->applyHiddenVolumeChange(-3); // 207 steps over 103.5 dB
    ASSERT_TRUE(masterSwitch->setStringValue("0"));
    // This and the next call set the closed and muted flags that the expected table shows as 1.
    masterSwitch->setMutedWhileSoundcardIsClosed(true);
    masterSwitch->onMuteStateChanged(true);

    const auto shared = readShared(c_keys);
    // Only the daemon writes balance, adjustment and the user's state; the pipeline may write the
    // other three.
    const std::map<std::string, Shared> expected = {
        {"Master Playback Balance.balance", {"3", "644"}},     {"Master Playback Volume.adjustment", {"-6", "644"}},
        {"Master Playback Switch.userSetState", {"0", "644"}}, {"Master Playback Switch.saving", {"0", "666"}},
        {"Master Playback Switch.muted", {"1", "666"}},        {"Master Playback Switch.closed", {"1", "666"}},
    };
    for (const auto &entry : expected) {
        ASSERT_EQ(shared.count(entry.first), 1u) << entry.first;
        EXPECT_EQ(shared.at(entry.first).value, entry.second.value) << entry.first;
        EXPECT_EQ(shared.at(entry.first).mode, entry.second.mode) << entry.first;
    }
    // The segment key is g_str_hash of the key name, so any process that knows the name can find
    // the segment.
    EXPECT_EQ(SharedMemoryType<int>::getKey("Master Playback Volume.adjustment"),
              static_cast<key_t>(g_str_hash("Master Playback Volume.adjustment")));
}

TEST_F(SharedValues, SecondControlSetFindsThemAsTheyWere)
{
    ASSERT_TRUE(balance->setStringValue("-4.5"));
    ASSERT_TRUE(volume->setStringValue("-20"));
    volume->applyHiddenVolumeChange(-3);
    ASSERT_TRUE(masterSwitch->setStringValue("0"));
    const std::string written = TestSoundCard::amixerValues("Master Playback Volume");
    // Closing the set leaves the segments in place in this test's namespace.
    closeControls();

    // The element is switched on behind the daemon's back while no set exists.
    ASSERT_EQ(TestSoundCard::amixerSet("Master Playback Switch", "on"), 0);
    openControls();
    // The reopened controls restore balance, adjustment and user state from the segments.
    EXPECT_EQ(balance->getStringValue(), "-4.500000");
    EXPECT_EQ(volume->getAdjustment(), -6);
    EXPECT_EQ(volume->getStringValue(), "-20.000000");
    // The -6 step adjustment is reapplied, so the raw values match the earlier write.
    EXPECT_EQ(TestSoundCard::amixerValues("Master Playback Volume"), written);
    // amixer switched the element on above, yet the control still reports "0".
    EXPECT_EQ(masterSwitch->getStringValue(), "0") << "the user's state outlives the set";

    // A new user-state segment starts with the element's switch.
    ASSERT_EQ(TestSoundCard::amixerSet("Master Switch", "off"), 0);
    AlsaControls other("default", false);
    EXPECT_EQ(other.provideControl("Master Switch", "MasterPlaybackSwitchControl")->getStringValue(), "0");
    EXPECT_EQ(readShared({"Master Switch.userSetState=bool"}).at("Master Switch.userSetState").value, "0");
}

TEST_F(SharedValues, PowerSavingFollowsTheOutputStage)
{
    LogLinesCapture log;
    ASSERT_EQ(element(), "on");
    masterSwitch->onMuteStateChanged(true);
    // Muting twice schedules power saving only once.
    masterSwitch->onMuteStateChanged(true);
    EXPECT_EQ(log.count("info MasterPlaybackSwitchControl: plan to mute audio in 5 seconds"), 1u);
    EXPECT_TRUE(log.contains("notice MasterPlaybackSwitchControl: output stage is muted"));
    // 300 ms is well inside the delay, so the element must still be on.
    runFor(300);
    EXPECT_FALSE(masterSwitch->isPowerSaving()) << "not before the delay";
    EXPECT_EQ(element(), "on");

    // This waits up to 10 s, more than the delay the log line names.
    ASSERT_TRUE(runUntil([&] { return masterSwitch->isPowerSaving(); }, 10000));
    EXPECT_EQ(element(), "off");
    EXPECT_TRUE(log.contains("notice MasterPlaybackSwitchControl: audio is now muted"));
    // The element's write announces the switch, which still reads as the user's state.
    EXPECT_EQ(announced.seen, (std::vector<std::pair<std::string, std::string>>{{"Master Playback Switch", "1"}}));
    announced.seen.clear();

    // The user's wish is recorded and announced once each time; the element stays off.
    EXPECT_TRUE(masterSwitch->setStringValue("0"));
    EXPECT_TRUE(masterSwitch->setStringValue("1"));
    EXPECT_FALSE(masterSwitch->setStringValue("1"));
    EXPECT_EQ(announced.seen, (std::vector<std::pair<std::string, std::string>>{{"Master Playback Switch", "0"},
                                                                                {"Master Playback Switch", "1"}}));
    EXPECT_EQ(element(), "off");

    masterSwitch->onMuteStateChanged(false);
    // Unmuting does not end power saving at once; the switch comes back on from the main loop.
    EXPECT_TRUE(masterSwitch->isPowerSaving()) << "ends from the main loop";
    ASSERT_TRUE(runUntil([&] { return !masterSwitch->isPowerSaving(); }));
    EXPECT_EQ(element(), "on");
    EXPECT_TRUE(log.contains("notice MasterPlaybackSwitchControl: audio is now unmuted"));
    EXPECT_EQ(readShared({"Master Playback Switch.muted=bool"}).at("Master Playback Switch.muted").value, "0");
}

TEST_F(SharedValues, UnmuteWithinTheDelayKeepsTheSoundOn)
{
    masterSwitch->onMuteStateChanged(true);
    // The unmute arrives before the delay runs out, so the timer finds nothing to do.
    masterSwitch->onMuteStateChanged(false);
    // Past the delay: the pending timer ran and found the output stage unmuted.
    runFor((MasterPlaybackSwitchControl::c_powerSavingDelaySeconds + 2) * 1000);
    EXPECT_FALSE(masterSwitch->isPowerSaving());
    EXPECT_EQ(element(), "on");
}

TEST_F(SharedValues, ClosedSoundCardHoldsTheSwitchOff)
{
    // While the card is closed, the element is held off but the control still reports the user's
    // "1". Each change of the element is announced with that value, which gives the two entries
    // below.
    masterSwitch->setMutedWhileSoundcardIsClosed(true);
    EXPECT_TRUE(masterSwitch->isMutedWhileSoundcardIsClosed());
    EXPECT_EQ(element(), "off");
    EXPECT_EQ(masterSwitch->getStringValue(), "1");
    masterSwitch->setMutedWhileSoundcardIsClosed(false);
    EXPECT_EQ(element(), "on");
    EXPECT_EQ(announced.seen, (std::vector<std::pair<std::string, std::string>>{{"Master Playback Switch", "1"},
                                                                                {"Master Playback Switch", "1"}}));
}

} // namespace
