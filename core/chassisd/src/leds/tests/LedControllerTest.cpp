// The front LEDs as the board shows them: each indication's pattern read back from the LED files
// under /sys/class/leds, which the sandbox gives every test as an empty folder of its own.
// ctest: sandbox

#include <leds/LedController.h>

#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"

#include <gtest/gtest.h>

#include <sonaveracpp/ScopedHardwareType.h>
#include <sonaveracpp/Tracer.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;
using Morvex::HW::Indication;
using Morvex::HW::Led;
using Morvex::HW::LedController;
using Morvex::Tools::ScopedHardwareType;
using Morvex::Tools::Tracer;
using namespace std::chrono_literals;

namespace
{

const std::string c_leds = "/sys/class/leds";

// Every write a LED file received, in order: the file is a plain file here, so each "1\n" or
// "0\n" lands after the one before.
std::vector<char> history(const std::string &path)
{
    std::ifstream file(path);
    std::vector<char> values;
    std::string line;
    while (std::getline(file, line)) {
        values.push_back(line.empty() ? '?' : line[0]);
    }
    return values;
}

void createFile(const std::string &path)
{
    g_mkdir_with_parents(std::string(path, 0, path.rfind('/')).c_str(), 0755);
    std::ofstream(path).flush();
}

void removeTree(const std::string &path)
{
    GDir *dir = g_dir_open(path.c_str(), 0, nullptr);
    if (dir) {
        while (const char *name = g_dir_read_name(dir)) {
            removeTree(path + "/" + name);
        }
        g_dir_close(dir);
        g_rmdir(path.c_str());
    } else {
        g_unlink(path.c_str());
    }
}

class LedControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int n = 1; n <= 3; ++n) {
            createFile(path(n));
        }
    }
    void TearDown() override
    {
        for (int n = 1; n <= 3; ++n) {
            removeTree(c_leds + "/sonavera:" + std::to_string(n));
        }
        removeTree(c_leds + "/alix:1");
    }

    // Each controller opens the files anew and writes from their start: begin with empty ones.
    static void resetFiles()
    {
        for (int n = 1; n <= 3; ++n) {
            std::ofstream(path(n), std::ios::trunc).flush();
        }
    }

    static std::string path(int n) { return c_leds + "/sonavera:" + std::to_string(n) + "/brightness"; }

    // What the three LEDs show now, as "L1L2L3" with 1 for on.
    static std::string shown()
    {
        std::string leds;
        for (int n = 1; n <= 3; ++n) {
            const auto values = history(path(n));
            leds += values.empty() ? '-' : values.back();
        }
        return leds;
    }

    static size_t writes()
    {
        size_t total = 0;
        for (int n = 1; n <= 3; ++n) {
            total += history(path(n)).size();
        }
        return total;
    }
};

TEST_F(LedControllerTest, ConstructionSwitchesEveryLedOffAndStartsNoTimer)
{
    LedController controller;
    EXPECT_EQ(shown(), "000");
    EXPECT_EQ(writes(), 3u);
    EXPECT_EQ(controller.getState(), LedController::Keep);
    runFor(250);
    EXPECT_EQ(writes(), 3u);
}

// One period of each indication's pattern in steady state, as "L1L2L3" per 100 ms tick. The tick
// count is shared by the process, so the observed ticks may start anywhere within the period.
struct PatternCase {
    Indication indication;
    LedController::State state;
    std::vector<std::string> period;
};

std::vector<std::string> repeat(const std::string &leds, size_t times)
{
    return std::vector<std::string>(times, leds);
}

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<PatternCase> c_patterns = {
    {Indication::Off, LedController::Off, {"000"}},
    {Indication::Suspend, LedController::Off, {"000"}},
    {Indication::Initializing, LedController::Initializing, {"100"}},
    {Indication::ConnectingToNetwork, LedController::ConnectingToNetwork, {"110", "110", "100", "100"}},
    {Indication::WaitingForSetup, LedController::WaitingForSetup, join({"110"}, repeat("100", 29))},
    {Indication::SetupInProgress, LedController::SetupInProgress, join(repeat("110", 4), repeat("000", 4))},
    {Indication::Standby, LedController::Standby, {"000"}},
    {Indication::AppsStarting, LedController::AppsStarting, {"110", "100", "110", "100", "100", "100", "100", "100"}},
    {Indication::AppsRunning, LedController::AppsRunning, {"111"}},
    {Indication::ArmedReset, LedController::ArmedReset, {"111", "000"}},
    {Indication::ResetInProgress, LedController::ResetInProgress, {"000"}},
    {Indication::SuspendImminent, LedController::SuspendImminent, join(repeat("100", 5), repeat("000", 5))},
    {Indication::FirmwareUpdate, LedController::FirmwareUpdate, join(repeat("100", 10), repeat("010", 10))},
};

bool isRotationOf(const std::vector<std::string> &observed, const std::vector<std::string> &period)
{
    for (size_t shift = 0; shift < period.size(); ++shift) {
        bool same = true;
        for (size_t i = 0; i < observed.size() && same; ++i) {
            same = observed[i] == period[(i + shift) % period.size()];
        }
        if (same) {
            return true;
        }
    }
    return false;
}

TEST_F(LedControllerTest, EachIndicationPlaysItsPatternTickByTick)
{
    for (const auto &c : c_patterns) {
        SCOPED_TRACE("indication " + std::to_string(static_cast<int>(c.indication)));
        for (const Indication start : {Indication::AppsRunning, Indication::Off}) {
            resetFiles();
            LedController controller;
            controller.setIndication(start);
            controller.onTimeout();
            controller.setIndication(c.indication);
            EXPECT_EQ(controller.getState(), c.state);
            // One period to settle from whatever the LEDs showed before, then two observed.
            const size_t period = c.period.size();
            for (size_t tick = 0; tick < period; ++tick) {
                controller.onTimeout();
            }
            std::vector<std::string> observed;
            for (size_t tick = 0; tick < 2 * period; ++tick) {
                controller.onTimeout();
                observed.push_back(shown());
            }
            EXPECT_TRUE(isRotationOf(observed, c.period)) << "first ticks: " << observed[0] << " " << observed[1];
        }
    }
}

TEST_F(LedControllerTest, TicksRunOnTheMainLoopWhileAPatternChangesOverTime)
{
    LogLinesCapture log;
    LedController controller;
    controller.setIndication(Indication::ArmedReset);
    // All three blink together at every tick.
    EXPECT_TRUE(runUntil([] { return history(path(1)).size() >= 6; }));
    const auto l1 = history(path(1));
    EXPECT_EQ(history(path(2)), l1);
    EXPECT_EQ(history(path(3)), l1);
    EXPECT_EQ(log.countText("Starting LED controller timeout"), 1u);

    // A static pattern is shown at once and stops the tick.
    controller.setIndication(Indication::AppsRunning);
    EXPECT_EQ(shown(), "111");
    EXPECT_EQ(log.countText("Stopping LED controller timeout"), 1u);
    const size_t steady = writes();
    runFor(250);
    EXPECT_EQ(writes(), steady) << "a steady pattern writes nothing";

    // A ticking state shows at the next tick, not at once.
    controller.setIndication(Indication::Off);
    EXPECT_EQ(shown(), "111");
    EXPECT_TRUE(runUntil([] { return shown() == "000"; }));
}

TEST_F(LedControllerTest, AnIndicationOfTheCurrentStateChangesNothing)
{
    LogLinesCapture log;
    LedController controller;
    controller.setIndication(Indication::Off);
    controller.setIndication(Indication::Suspend);
    EXPECT_EQ(log.countText("Starting LED controller timeout"), 1u);
    runFor(250);
    EXPECT_EQ(writes(), 3u) << "the LEDs were off already";
}

TEST_F(LedControllerTest, AnUnsupportedIndicationKeepsWhatTheLedsShowAndStopsTheTick)
{
    LogLinesCapture log;
    LedController controller;
    controller.setIndication(Indication::ArmedReset);
    EXPECT_TRUE(runUntil([] { return writes() > 3; }));
    controller.setIndication(Indication::Bootloader);
    EXPECT_EQ(controller.getState(), LedController::Keep);
    EXPECT_EQ(log.countText("LedController: unsupported led indication state: bootloader"), 1u);
    EXPECT_EQ(log.countText("Stopping LED controller timeout"), 1u);
    const std::string kept = shown();
    const size_t written = writes();
    runFor(250);
    EXPECT_EQ(shown(), kept);
    EXPECT_EQ(writes(), written);

    // A value without a name is logged by its number.
    controller.setIndication(Indication::AppsRunning);
    controller.setIndication(static_cast<Indication>(99));
    EXPECT_EQ(log.countText("LedController: unsupported led indication state: 99"), 1u);
    EXPECT_EQ(shown(), "111");
}

TEST_F(LedControllerTest, AStateSetJustBeforeTheControllerGoesIsShown)
{
    {
        LedController controller;
        controller.setIndication(Indication::AppsRunning);
        controller.setIndication(Indication::Off);
        EXPECT_EQ(shown(), "111");
    }
    EXPECT_EQ(shown(), "000");

    // Once shown, going writes nothing more.
    resetFiles();
    size_t written = 0;
    {
        LedController controller;
        controller.setIndication(Indication::AppsRunning);
        written = writes();
    }
    EXPECT_EQ(writes(), written);
    EXPECT_EQ(shown(), "111");
}

TEST_F(LedControllerTest, TheSecondNameIsUsedWhenTheFirstIsMissing)
{
    removeTree(c_leds + "/sonavera:1");
    const std::string alix = c_leds + "/alix:1/brightness";
    createFile(alix);
    LedController controller;
    controller.setIndication(Indication::AppsRunning);
    EXPECT_EQ(history(alix), (std::vector<char>{'0', '1'}));
    EXPECT_EQ(history(path(2)), (std::vector<char>{'0', '1'}));
}

TEST_F(LedControllerTest, MissingLedFilesAreLeftOut)
{
    removeTree(c_leds + "/sonavera:2");
    LedController controller;
    controller.setIndication(Indication::AppsRunning);
    controller.setIndication(Indication::ArmedReset);
    controller.onTimeout();
    EXPECT_EQ(history(path(1)), (std::vector<char>{'0', '1', '0'}));
    EXPECT_EQ(history(path(3)), (std::vector<char>{'0', '1', '0'}));
}

// The Ethernet LED sits below /sys/devices, which the sandbox does not give the test: its file is
// looked up below a folder of the test's own.
class EthernetLedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/ethernet-led.XXXXXX";
        m_root = g_mkdtemp(pattern);
    }
    void TearDown() override { removeTree(m_root); }

    std::string m_root;
};

TEST_F(EthernetLedTest, FollowsThePatternsOnBoardsThatHaveOne)
{
    const std::string file = m_root + Led::c_ethernetLedPath;
    createFile(file);
    ScopedHardwareType bar(static_cast<Platform>(16));
    {
        LedController controller(m_root);
        controller.setIndication(Indication::AppsRunning);
        controller.setIndication(Indication::SetupInProgress);
        controller.onTimeout();
        controller.setIndication(Indication::SuspendImminent);
        for (int tick = 0; tick < 10; ++tick) {
            controller.onTimeout();
        }
        controller.setIndication(Indication::Off);
    }
    // Off at construction, on with the steady pattern, on throughout the setup blink (nothing
    // written), left alone during suspend-imminent, and off with L1 when the controller goes.
    EXPECT_EQ(history(file), (std::vector<char>{'0', '1', '0'}));
}

TEST_F(EthernetLedTest, ABoardWithoutOneWritesNothingForIt)
{
    const std::string file = m_root + Led::c_ethernetLedPath;
    createFile(file);
    ScopedHardwareType studio(static_cast<Platform>(27));
    LedController controller(m_root);
    controller.setIndication(Indication::AppsRunning);
    EXPECT_TRUE(history(file).empty());
}

TEST_F(EthernetLedTest, AMissingFileOnABoardThatHasOneIsWarnedAbout)
{
    LogLinesCapture log;
    ScopedHardwareType bar(static_cast<Platform>(16));
    Led led(1, Led::EthernetLed, m_root);
    EXPECT_FALSE(led.hasFile());
    EXPECT_EQ(log.countText("Led: cannot open interface to ethernet led"), 1u);
}

TEST(LedTest, AnUnknownTypeIsRefused)
{
    EXPECT_THROW(Led(1, static_cast<Led::LedType>(2)), std::runtime_error);
}

TEST_F(LedControllerTest, OnAndOffWriteOnlyChangesWhileToggleAlwaysWrites)
{
    Led led(1, Led::SysfsLed);
    led.off();
    led.on();
    led.on();
    led.toggle();
    led.toggle();
    EXPECT_EQ(history(path(1)), (std::vector<char>{'0', '1', '0', '1'}));
}

} // namespace
