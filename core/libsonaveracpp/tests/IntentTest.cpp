/*
 * Drives Intent, StateChecker, TimeChecker, Throttler and EventFilter on the GLib main loop and
 * checks what they call, and in which order, through one shared string log. RecordingIntent
 * appends "fulfil" from doFulfill, and the fixture's recordDone appends "done(true)" or
 * "done(false)", so each expected vector pins both which callbacks ran and their order. Every test
 * drains the main loop before and after it runs, so timers left by one test cannot write into the
 * next test's log.
 */
#include "MainLoopTestSupport.h"

#include <sonaveracpp/EventFilter.h>
#include <sonaveracpp/Intent.h>
#include <sonaveracpp/StateChecker.h>
#include <sonaveracpp/Throttler.h>
#include <sonaveracpp/TimeChecker.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using MainLoopTestSupport::drain;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;
using Morvex::Tools::EventFilter;
using Morvex::Tools::Intent;
using Morvex::Tools::StateChecker;
using Morvex::Tools::Throttler;
using Morvex::Tools::TimeChecker;

namespace
{

// Only doFulfill is overridden, so its log entry marks the moment the base class decides the
// intent is fulfilled.
class RecordingIntent : public Intent
{
public:
    explicit RecordingIntent(std::vector<std::string> &log) : m_log(log) {}

protected:
    void doFulfill() override { m_log.push_back("fulfil"); }

private:
    // A reference to the fixture's log; the fixture outlives every intent a test creates.
    std::vector<std::string> &m_log;
};

class IntentTest : public ::testing::Test
{
protected:
    // Draining on both sides keeps sources still pending from another test out of this test's log.
    void SetUp() override { drain(); }
    void TearDown() override { drain(); }

    Intent::DoneCb recordDone()
    {
        // Captures this, so the callback writes into the same log as doFulfill and the two entries
        // interleave in call order.
        return [this](bool ok) { m_log.push_back(ok ? "done(true)" : "done(false)"); };
    }

    std::vector<std::string> m_log;
};

} // namespace

TEST_F(IntentTest, WithoutDependenciesFulfilledInsideRun)
{
    RecordingIntent intent(m_log);
    // With no dependencies the intent fulfils inside run, before run returns, so the log is
    // complete without running the loop.
    intent.run(recordDone(), 0ms);
    EXPECT_EQ(m_log, (std::vector<std::string>{"fulfil", "done(true)"}));
    EXPECT_TRUE(intent.isFulfilled());

    // Final: neither run nor cancel changes it.
    intent.run(recordDone(), 0ms);
    // Once fulfilled the intent is final: the second run and this cancel add nothing, so the log
    // keeps its two entries.
    intent.cancel();
    EXPECT_TRUE(intent.isFulfilled());
    EXPECT_EQ(m_log.size(), 2u);
}

TEST_F(IntentTest, FulfilledWhenTheDependencyStartsToHold)
{
    RecordingIntent intent(m_log);
    bool ready = false;
    intent.addDependency([&] { return ready; });
    // While the dependency is false, run does not fulfil; the 10s timeout is far longer than the
    // test, so only handleChangedDependencies can end this run.
    intent.run(recordDone(), 10s);
    EXPECT_TRUE(m_log.empty());
    intent.handleChangedDependencies();
    EXPECT_TRUE(m_log.empty());
    ready = true;
    // Dependencies are only evaluated again when handleChangedDependencies is called; setting
    // ready alone changes nothing.
    intent.handleChangedDependencies();
    EXPECT_EQ(m_log, (std::vector<std::string>{"fulfil", "done(true)"}));
    // The timeout went with the fulfilment.
    runFor(20);
    EXPECT_EQ(m_log.size(), 2u);
}

TEST_F(IntentTest, TimeoutEndsItAndLaterChangesDoNothing)
{
    RecordingIntent intent(m_log);
    bool ready = false;
    intent.addDependency([&] { return ready; });
    intent.run(recordDone(), 5ms);
    // The 5ms timeout ends the run with done(false) and doFulfill is never called.
    ASSERT_TRUE(runUntil([&] { return !m_log.empty(); }));
    EXPECT_EQ(m_log, (std::vector<std::string>{"done(false)"}));
    ready = true;
    // After the timeout a dependency that now holds is ignored: no fulfil and no second done.
    intent.handleChangedDependencies();
    EXPECT_EQ(m_log.size(), 1u);
    EXPECT_FALSE(intent.isFulfilled());
}

TEST_F(IntentTest, CancelCallsNothing)
{
    RecordingIntent intent(m_log);
    intent.addDependency([] { return false; });
    intent.run(recordDone(), 5ms);
    // Cancel drops both the timeout and the done callback, so nothing is logged even after the 5ms
    // have passed.
    intent.cancel();
    runFor(20);
    EXPECT_TRUE(m_log.empty());
}

TEST_F(IntentTest, RunAgainRestartsAndDropsThePreviousDoneCallback)
{
    RecordingIntent intent(m_log);
    bool ready = false;
    intent.addDependency([&] { return ready; });
    intent.run([&](bool) { m_log.push_back("first"); }, 0ms);
    // A second run before fulfilment replaces the first done callback, which is never called, not
    // even with false.
    intent.run([&](bool ok) { m_log.push_back(ok ? "second(true)" : "second(false)"); }, 0ms);
    ready = true;
    intent.handleChangedDependencies();
    EXPECT_EQ(m_log, (std::vector<std::string>{"fulfil", "second(true)"}));
}

TEST_F(IntentTest, LaterDependencyOnlyAskedWhenEarlierOnesHold)
{
    RecordingIntent intent(m_log);
    bool a = false;
    int bCalls = 0;
    // A null dependency is skipped: the intent still fulfils once the two real ones hold.
    intent.addDependency(nullptr); // ignored
    intent.addDependency([&] { return a; });
    intent.addDependency([&] {
        ++bCalls;
        return true;
    });
    intent.run(recordDone(), 0ms);
    // Dependencies are asked in the order added and asking stops at the first false one, so b is
    // not called while a is false.
    EXPECT_EQ(bCalls, 0);
    a = true;
    intent.handleChangedDependencies();
    // Exactly one call: once a holds, b is asked once and the intent is fulfilled.
    EXPECT_EQ(bCalls, 1);
    EXPECT_TRUE(intent.isFulfilled());
}

TEST_F(IntentTest, StartDelayHoldsFulfilmentBack)
{
    RecordingIntent intent(m_log);
    // The start delay holds fulfilment back even without dependencies; once it has passed the
    // intent fulfils by itself, without another handleChangedDependencies call.
    intent.setStartDelay(5ms);
    intent.run(recordDone(), 0ms);
    EXPECT_TRUE(m_log.empty());
    intent.handleChangedDependencies(); // still within the delay
    EXPECT_TRUE(m_log.empty());
    ASSERT_TRUE(runUntil([&] { return intent.isFulfilled(); }));
    EXPECT_EQ(m_log, (std::vector<std::string>{"fulfil", "done(true)"}));
}

TEST_F(IntentTest, ShorterStartDelayKeepsTheLongerOne)
{
    RecordingIntent intent(m_log);
    intent.setStartDelay(10s);
    // Setting a shorter delay while a longer one is set keeps the 10s, so nothing is fulfilled
    // within runFor(30).
    intent.setStartDelay(1ms);
    intent.run(recordDone(), 0ms);
    runFor(30);
    EXPECT_TRUE(m_log.empty());

    // A longer one replaces a shorter pending one.
    RecordingIntent other(m_log);
    other.setStartDelay(1ms);
    // In the other order the longer value also wins: the pending 1ms delay is replaced by 10s.
    other.setStartDelay(10s);
    other.run(recordDone(), 0ms);
    runFor(30);
    EXPECT_TRUE(m_log.empty());
}

TEST_F(IntentTest, DestructionCallsNothing)
{
    {
        RecordingIntent intent(m_log);
        intent.addDependency([] { return false; });
        // Destroying a running intent takes its timeout with it, so the 1ms timeout never reports
        // done(false).
        intent.run(recordDone(), 1ms);
    }
    runFor(20);
    EXPECT_TRUE(m_log.empty());
}

TEST_F(IntentTest, StateCheckerPollsUntilThePredicateHolds)
{
    int polls = 0;
    // The predicate is polled until it returns true; here the third poll is the first to succeed.
    StateChecker checker([&] { return ++polls >= 3; }, 0);
    int called = 0;
    checker.invokeCallbackOnceStateIsReached([&] { m_log.push_back("replaced"); });
    // A second callback replaces the first, which is never called.
    checker.invokeCallbackOnceStateIsReached([&] { ++called; });
    ASSERT_TRUE(runUntil([&] { return called == 1; }));
    runFor(20);
    EXPECT_EQ(called, 1);
    // Polling stops once the state is reached: three polls and one callback, even after more loop
    // time.
    EXPECT_EQ(polls, 3);
    EXPECT_TRUE(m_log.empty());
}

TEST_F(IntentTest, TimeCheckerSeesTheCurrentClockAsPlausible)
{
    EXPECT_TRUE(TimeChecker::isTimeUpToDate());
    TimeChecker checker;
    bool called = false;
    // When the clock already passes the check, the callback runs synchronously inside
    // invokeCallbackOnceStateIsReached.
    checker.invokeCallbackOnceStateIsReached([&] { called = true; });
    EXPECT_TRUE(called);
}

TEST_F(IntentTest, ThrottlerRunsOnlyTheLatestOfABurst)
{
    Throttler throttler(10s);
    std::vector<int> ran;
    throttler.doTask([&] { ran.push_back(1); });
    throttler.doTask([&] { ran.push_back(2); });
    throttler.doTask([&] { ran.push_back(3); });
    ASSERT_TRUE(runUntil([&] { return !ran.empty(); }));
    // Of three tasks queued in a burst, only the last one runs.
    EXPECT_EQ(ran, (std::vector<int>{3}));
    // Within the interval nothing runs, and again only the latest will.
    throttler.doTask([&] { ran.push_back(4); });
    throttler.doTask([&] { ran.push_back(5); });
    runFor(30);
    // Tasks queued within the 10s interval after a run wait for the interval; runFor(30) is far
    // too short for them, so 4 and 5 do not run.
    EXPECT_EQ(ran, (std::vector<int>{3}));
}

TEST_F(IntentTest, ThrottlerRunsTheLatestAfterTheInterval)
{
    Throttler throttler(5ms);
    std::vector<int> ran;
    throttler.doTask([&] { ran.push_back(1); });
    ASSERT_TRUE(runUntil([&] { return ran.size() == 1; }));
    throttler.doTask([&] { ran.push_back(2); });
    throttler.doTask([&] { ran.push_back(3); });
    ASSERT_TRUE(runUntil([&] { return ran.size() == 2; }));
    runFor(20);
    // With a 5ms interval the later burst runs once the interval has passed, again as its latest
    // task only, giving 1 then 3.
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

TEST_F(IntentTest, EventFilterHoldsOtherTriggersBackDuringTheWindow)
{
    EventFilter longWindow(10000);
    EXPECT_TRUE(longWindow.shouldHandle(EventFilter::Local));
    EXPECT_FALSE(longWindow.shouldHandle(EventFilter::Remote));
    // The window belongs to whichever kind of trigger was handled last and holds back the other
    // kind: Local keeps passing, Remote is refused.
    EXPECT_TRUE(longWindow.shouldHandle(EventFilter::Local));

    EventFilter shortWindow(5);
    EXPECT_TRUE(shortWindow.shouldHandle(EventFilter::Local));
    EXPECT_FALSE(shortWindow.shouldHandle(EventFilter::Remote));
    ASSERT_TRUE(runUntil([&] { return shortWindow.shouldHandle(EventFilter::Remote); }));
    // After the short window has expired Remote is handled, which opens a new window that now
    // refuses Local.
    EXPECT_FALSE(shortWindow.shouldHandle(EventFilter::Local));
}
