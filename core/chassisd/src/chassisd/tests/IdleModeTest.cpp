// The auto-standby countdown with the 5 s minimum: it only runs while idle, restarts on request,
// stops for a delay of 0 and ends the idle mode when it fires.

#include "IdleMode.h"

#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using Morvex::HW::AutoStandbyDelay;
using Morvex::HW::IdleMode;
using namespace std::chrono_literals;

class IdleModeTest : public testing::Test
{
protected:
    // The delay of 3 s is below the 5 s minimum, so the countdown this fixture arms waits 5 s, as
    // the first test's log line shows.
    IdleModeTest() : idle(AutoStandbyDelay(3), 5s)
    {
        // The slot only counts emissions of readyForAutoStandby; the tests wait on fired instead
        // of inspecting the timer.
        connection = idle.readyForAutoStandby.connect([this] { ++fired; });
    }

    // Only IdleMode's own lines are kept, so lines of other components do not break the exact list
    // comparisons.
    std::vector<std::string> idleLines() const { return log.linesStartingWith("info IdleMode:"); }

    // Declared before idle, so the capture is built first and also catches what IdleMode logs
    // while it is constructed.
    LogLinesTesting::LogLinesCapture log;
    IdleMode idle;
    Morvex::Tools::Connection connection;
    int fired = 0;
};

TEST_F(IdleModeTest, ShortDelaysWaitTheMinimumAndFiringEndsTheIdleMode)
{
    // Before start() the mode is not idle, so even a requested restart arms nothing.
    idle.prepareAutoStandby(true); // not idle: nothing
    EXPECT_FALSE(idle.isCountingDown());
    idle.start();
    idle.prepareAutoStandby(false);
    EXPECT_EQ(idleLines(), (std::vector<std::string>{"info IdleMode: starting idle mode",
                                                     "info IdleMode: auto standby is entered in 5 seconds"}));
    // The announced 5 s, less the little time spent since arming.
    EXPECT_GT(idle.getRemainingTime(), 4000ms);
    ASSERT_TRUE(MainLoopTestSupport::runUntil([this] { return fired == 1; }, 10000));
    // Firing ends the idle mode as well as the countdown.
    EXPECT_FALSE(idle.isIdle());
    EXPECT_FALSE(idle.isCountingDown());
    EXPECT_EQ(idleLines().back(), "info IdleMode: ready for auto standby");

    // Until started again, nothing arms the countdown.
    idle.prepareAutoStandby(true);
    EXPECT_FALSE(idle.isCountingDown());
}

TEST_F(IdleModeTest, ARunningCountdownGoesOnUnlessRestarted)
{
    // 600 s is above the minimum, so it is used as given.
    AutoStandbyDelay delay(600);
    idle.updateAutoStandbyDelay(delay);
    idle.start();
    idle.prepareAutoStandby(false);
    ASSERT_TRUE(idle.isCountingDown());
    MainLoopTestSupport::runFor(300);
    const auto left = idle.getRemainingTime();
    // false keeps a running countdown going: the remaining time can only have shrunk.
    idle.prepareAutoStandby(false);
    EXPECT_LE(idle.getRemainingTime(), left);
    idle.prepareAutoStandby(true);
    // true restarts it at 600 s, which is above what was left, and the announcement is logged a
    // second time.
    EXPECT_GT(idle.getRemainingTime(), left);
    EXPECT_EQ(log.linesStartingWith("info IdleMode: auto standby is entered in 600 seconds").size(), 2u);
}

TEST_F(IdleModeTest, DelayZeroStopsTheCountdownAndKeepsTheFlag)
{
    idle.start();
    idle.prepareAutoStandby(false);
    ASSERT_TRUE(idle.isCountingDown());
    // Cleared so that only the lines caused by the delay change are compared.
    log.clear();
    idle.updateAutoStandbyDelay(AutoStandbyDelay(0));
    EXPECT_FALSE(idle.isCountingDown());
    EXPECT_TRUE(idle.isIdle());
    EXPECT_EQ(idleLines(), (std::vector<std::string>{"info IdleMode: auto standby timer changed to 0 seconds",
                                                     "info IdleMode: not preparing auto standby (disabled)"}));
    // A new delay while idle starts the countdown afresh.
    idle.updateAutoStandbyDelay(AutoStandbyDelay(900));
    EXPECT_TRUE(idle.isCountingDown());
    // Started afresh: nearly all of the 900 s is left, with a 10 s margin for the run time.
    EXPECT_GT(idle.getRemainingTime(), 890s);
}

TEST_F(IdleModeTest, DelayChangesAndCancelling)
{
    // Equal to the delay given in the constructor, so nothing is logged.
    idle.updateAutoStandbyDelay(AutoStandbyDelay(3)); // unchanged: nothing
    EXPECT_TRUE(idleLines().empty());
    idle.updateAutoStandbyDelay(AutoStandbyDelay(20)); // not idle: logged and kept only
    EXPECT_EQ(idleLines(), std::vector<std::string>{"info IdleMode: auto standby timer changed to 20 seconds"});
    EXPECT_FALSE(idle.isCountingDown());
    EXPECT_EQ(idle.getDelay(), AutoStandbyDelay(20));

    log.clear();
    // Cancelling while not idle logs nothing.
    idle.cancel(); // not idle: silent
    EXPECT_TRUE(idleLines().empty());
    idle.start();
    idle.cancel();
    idle.start();
    idle.prepareAutoStandby(false);
    idle.cancel();
    EXPECT_FALSE(idle.isCountingDown());
    EXPECT_FALSE(idle.isIdle());
    const auto lines = idleLines();
    // lines[0] is the start. A cancel without a running countdown logs the short line, and one
    // with a countdown logs the long line.
    EXPECT_EQ(lines[1], "info IdleMode: canceling idle mode");
    EXPECT_EQ(lines.back(), "info IdleMode: canceling idle mode and auto standby timer");
    MainLoopTestSupport::runFor(50);
    EXPECT_EQ(fired, 0);
}

} // namespace
