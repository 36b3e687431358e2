/*
 * Exercises the main-loop watchdog: blockMainLoop stalls the GLib loop from inside one of its own
 * callbacks, and the tests check what the watchdog logs and signals. A block that lasts long
 * enough ends the process with SIGABRT after the aboutToKill signal and a backtrace, while a short
 * block or a suspended watch leaves no error lines. The last test checks that the instance
 * registers and unregisters with the watchdog's lifetime, plus two static helpers.
 */
#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"

#include <sonaveracpp/WatchDog.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace Morvex::Tools;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runFor;

namespace
{

// Blocks the main loop for the given time from inside one of its callbacks.
void blockMainLoop(unsigned ms)
{
    bool done = false;
    // Both idle callbacks get pointers to this frame's locals; the frame stays alive because
    // runUntil does not return before done is set or its limit passes.
    g_idle_add(
        [](gpointer data) -> gboolean {
            g_usleep(static_cast<gulong>(*static_cast<unsigned *>(data)) * 1000);
            return G_SOURCE_REMOVE;
        },
        &ms);
    g_idle_add(
        [](gpointer data) -> gboolean {
            *static_cast<bool *>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &done);
    // The limit leaves ten seconds beyond the sleep for the second callback to set done.
    MainLoopTestSupport::runUntil([&done] { return done; }, ms + 10000);
}

std::vector<std::string> watchDogErrors(const LogLinesCapture &log)
{
    // Only the watchdog's error lines count; info lines about suspending or resuming are allowed.
    return log.linesStartingWith("error WatchDog:");
}

// The whole run takes about eight seconds: the watchdog acts only after the timeout and more
// than five late checks in a row. The test's limit is CTest's, far above that.
TEST(WatchDogDeathTest, StuckMainLoopAbortsWithTheMainThreadsStack)
{
    // The threadsafe style re-executes the test binary for the child rather than only forking,
    // which gtest advises when threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _exit(0) is reached only if the watchdog never acts, which fails the expectation; the
    // pattern requires, in order, the warning, the slot's output, the kill message and a backtrace
    // naming blockMainLoop.
    EXPECT_EXIT(
        {
            WatchDog watchDog(2);
            EXPECT_EQ(WatchDog::tryGetInstance(), &watchDog);
            Connection connection = watchDog.aboutToKill.connect([] { fputs("about to kill\n", stderr); });
            blockMainLoop(60000);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGABRT),
        "missing main thread life sign for more than [0-9]+ seconds(.|\n)*about to kill(.|\n)*"
        "WatchDog: killing process as main thread has been missing for [0-9]+ "
        "seconds(.|\n)*BACKTRACE(.|\n)*blockMainLoop");
}

TEST(WatchDog, ShortBlockNeverActs)
{
    LogLinesCapture log;
    WatchDog watchDog(2);
    bool aboutToKill = false;
    Connection connection = watchDog.aboutToKill.connect([&aboutToKill] { aboutToKill = true; });
    // The loop runs first so the watchdog has recorded life signs; the three-second block passes
    // the two-second timeout but is too short for the run of late checks.
    runFor(1500);
    blockMainLoop(3000);
    runFor(3000);
    EXPECT_TRUE(watchDogErrors(log).empty()) << testing::PrintToString(log.lines());
    EXPECT_FALSE(aboutToKill);
}

TEST(WatchDog, SuspendedWatchNeverActs)
{
    LogLinesCapture log;
    WatchDog watchDog(2);
    bool aboutToKill = false;
    Connection connection = watchDog.aboutToKill.connect([&aboutToKill] { aboutToKill = true; });

    // Resuming without a suspend logs nothing, and a second suspend adds no second info line.
    watchDog.resume();
    EXPECT_TRUE(log.lines().empty()) << "resume without suspend";
    watchDog.suspend();
    watchDog.suspend();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"info WatchDog is suspending"});

    // Longer than the watchdog needs to act.
    blockMainLoop(9000);
    watchDog.resume();
    runFor(2500);
    EXPECT_TRUE(watchDogErrors(log).empty()) << testing::PrintToString(log.lines());
    EXPECT_TRUE(log.containsText("info WatchDog is resuming"));
    EXPECT_FALSE(aboutToKill);
}

TEST(WatchDog, InstanceAndHelpers)
{
    EXPECT_EQ(WatchDog::tryGetInstance(), nullptr);
    {
        WatchDog watchDog(10);
        EXPECT_EQ(WatchDog::tryGetInstance(), &watchDog);
    }
    EXPECT_EQ(WatchDog::tryGetInstance(), nullptr);

    // No debugger follows the tests.
    EXPECT_FALSE(WatchDog::isDebuggerPreset());
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The helper's seconds must lie within one second of CLOCK_MONOTONIC read here.
    EXPECT_LE(std::abs(WatchDog::getMonotonicTime() - static_cast<int>(now.tv_sec)), 1);
}

} // namespace
