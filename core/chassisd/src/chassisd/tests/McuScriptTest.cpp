// Scripted exchanges with the microcontroller, driven by notifications offered by hand and by the
// main loop's timers.

#include "McuScript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCatcher.h"
#include "MainLoopTestSupport.h"

using namespace Morvex::HW::MCU;
using namespace std::chrono_literals;
using LogLinesTesting::LogCatcher;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;

namespace
{

// Records what a script does: the actions that ran and the results it reported.
struct Recorder {
    // The action captures this Recorder, so the Recorder has to outlive every run of the script it
    // is handed to.
    std::function<void()> step(const std::string &name)
    {
        return [this, name] { ran.push_back(name); };
    }
    // Each call appends one result, so a vector holding a single entry shows that the script
    // finished exactly once.
    McuScript::FinishCb finish()
    {
        return [this](McuScript::Result result) { results.push_back(result); };
    }
    std::vector<std::string> ran;
    std::vector<McuScript::Result> results;
};

// Matches only a Volume notification with exactly this value: volumeIs(42) turns down both
// (Volume, 41) and (Mute, 42).
McuScript::WaitFor volumeIs(unsigned wanted)
{
    return [wanted](CommandId id, unsigned value) { return id == CommandId::Volume && value == wanted; };
}

} // namespace

TEST(McuScriptTest, AStepThatFailsOnTimeoutEndsTheScriptAndLaterStepsNeverRun)
{
    Recorder record;
    McuScript script;
    script.next(record.step("A"), volumeIs(42), McuScript::FailOnTimeout, 30ms)
        .next(record.step("B"), nullptr, McuScript::FailOnTimeout, 30ms);
    // Running a script starts its first step at once, inside run(), so "A" is recorded before any
    // notification arrives.
    script.run(record.finish(), 5000ms);
    EXPECT_EQ(record.ran, std::vector<std::string>{"A"});
    // A notification that does not match keeps the step waiting.
    EXPECT_TRUE(script.update(CommandId::Volume, 41));
    EXPECT_TRUE(script.update(CommandId::Mute, 42));
    ASSERT_TRUE(runUntil([&] { return !record.results.empty(); }));
    // Step A's 30 ms wait runs out long before the 5000 ms script limit, so A's own time-out
    // produces this Timeout.
    EXPECT_EQ(record.results, std::vector<McuScript::Result>{McuScript::Timeout});
    EXPECT_EQ(record.ran, std::vector<std::string>{"A"});
    // After the script has finished, even the awaited value is refused, and step B never runs.
    EXPECT_FALSE(script.update(CommandId::Volume, 42));
    EXPECT_EQ(record.ran, std::vector<std::string>{"A"});
}

TEST(McuScriptTest, AMatchingNotificationRunsTheNextStepAndFinishesInTheSameCall)
{
    Recorder record;
    McuScript script;
    script.next(record.step("A"), volumeIs(42), McuScript::FailOnTimeout, 1000ms)
        .next(record.step("B"), nullptr, McuScript::FailOnTimeout, 1000ms);
    script.run(record.finish(), 5000ms);
    // The match runs B, which waits for nothing, so the whole script ends inside this update() and
    // it already returns false.
    EXPECT_FALSE(script.update(CommandId::Volume, 42));
    EXPECT_EQ(record.ran, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(record.results, std::vector<McuScript::Result>{McuScript::Ok});
    // Neither time-out fires afterwards.
    runFor(50);
    EXPECT_EQ(record.results.size(), 1u);
}

TEST(McuScriptTest, AStepThatContinuesOnTimeoutCountsAsSuccess)
{
    Recorder record;
    McuScript script;
    script.next(record.step("A"), volumeIs(42), McuScript::ContinueOnTimeout, 20ms)
        .next(record.step("B"), volumeIs(43), McuScript::ContinueOnTimeout, 20ms)
        .next(record.step("C"), nullptr, McuScript::FailOnTimeout, 20ms);
    // Each 20 ms wait expires and passes control on, so the run ends as Ok after about 40 ms, well
    // inside 5000 ms.
    script.run(record.finish(), 5000ms);
    ASSERT_TRUE(runUntil([&] { return !record.results.empty(); }));
    EXPECT_EQ(record.ran, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(record.results, std::vector<McuScript::Result>{McuScript::Ok});
}

TEST(McuScriptTest, TheScriptTimeoutEndsWhateverStepRuns)
{
    Recorder record;
    McuScript script;
    script.next(record.step("A"), volumeIs(42), McuScript::ContinueOnTimeout, 60000ms)
        .next(record.step("B"), nullptr, McuScript::FailOnTimeout, 1000ms);
    // The 20 ms limit for the whole script cuts off A's 60000 ms wait before B ever runs.
    script.run(record.finish(), 20ms);
    ASSERT_TRUE(runUntil([&] { return !record.results.empty(); }));
    EXPECT_EQ(record.results, std::vector<McuScript::Result>{McuScript::Timeout});
    EXPECT_EQ(record.ran, std::vector<std::string>{"A"});
    EXPECT_FALSE(script.update(CommandId::Volume, 42));
}

TEST(McuScriptTest, CancelEndsARunningScriptOnce)
{
    Recorder record;
    McuScript script;
    script.next(record.step("A"), volumeIs(42), McuScript::FailOnTimeout, 20ms);
    script.run(record.finish(), 40ms);
    // cancel() calls the finish callback synchronously with Canceled and returns true only while
    // the script is running.
    EXPECT_TRUE(script.cancel());
    EXPECT_EQ(record.results, std::vector<McuScript::Result>{McuScript::Canceled});
    EXPECT_FALSE(script.cancel());
    // Running past both the 20 ms step wait and the 40 ms script limit shows that cancelling also
    // stopped their timers.
    runFor(80);
    EXPECT_EQ(record.results, std::vector<McuScript::Result>{McuScript::Canceled});
    EXPECT_FALSE(script.update(CommandId::Volume, 42));
}

// An action that cancels its own script has had its finish callback called: nothing of the step
// may follow, neither the wait nor the next step nor a second Ok.
TEST(McuScriptTest, AnActionThatCancelsItsOwnScriptFinishesItOnce)
{
    for (const bool waits : {false, true}) {
        SCOPED_TRACE(waits ? "the cancelling step waits" : "the cancelling step does not wait");
        Recorder record;
        McuScript script;
        // The first step cancels the script from inside its own action; B would record a name if
        // anything went on afterwards.
        script.next([&] { script.cancel(); }, waits ? volumeIs(42) : nullptr, McuScript::FailOnTimeout, 20ms)
            .next(record.step("B"), nullptr, McuScript::FailOnTimeout, 20ms);
        script.run(record.finish(), 40ms);
        runFor(80);
        EXPECT_EQ(record.results, std::vector<McuScript::Result>{McuScript::Canceled});
        EXPECT_TRUE(record.ran.empty());
        EXPECT_FALSE(script.update(CommandId::Volume, 42));
    }
}

TEST(McuScriptTest, AScriptThatWasNeverRunIgnoresNotifications)
{
    Recorder record;
    bool asked = false;
    McuScript script;
    script.next(
        record.step("A"),
        [&](CommandId, unsigned) {
            asked = true;
            return true;
        },
        McuScript::FailOnTimeout, 20ms);
    // Before run() there is no current step, so the predicate is never asked, yet update() still
    // returns true.
    EXPECT_TRUE(script.update(CommandId::Volume, 42));
    EXPECT_FALSE(asked);
    EXPECT_TRUE(record.ran.empty());
    // A script without steps finishes as soon as it runs.
    McuScript empty;
    // With no steps there is nothing to wait for, so the finish callback reports Ok before run()
    // returns.
    empty.run(record.finish(), 20ms);
    EXPECT_EQ(record.results, std::vector<McuScript::Result>{McuScript::Ok});
}

TEST(McuScriptTest, RunningARunningScriptIsRefused)
{
    Recorder first;
    Recorder second;
    McuScript script;
    script.next(first.step("A"), volumeIs(42), McuScript::FailOnTimeout, 1000ms)
        .next(first.step("B"), nullptr, McuScript::FailOnTimeout, 1000ms);
    script.run(first.finish(), 5000ms);
    {
        LogCatcher criticals(nullptr); // the daemon logs without a domain
        // The second run() is turned down with a critical log naming the pending script time-out,
        // and its callback is never stored.
        script.run(second.finish(), 5000ms);
        ASSERT_EQ(criticals.messages().size(), 1u);
        EXPECT_NE(criticals.messages()[0].find("!m_scriptTimeout.isPending()"), std::string::npos);
    }
    EXPECT_EQ(first.ran, std::vector<std::string>{"A"});
    EXPECT_FALSE(script.update(CommandId::Volume, 42));
    // The first run is unaffected: the match still carries it through B to a single Ok.
    EXPECT_EQ(first.results, std::vector<McuScript::Result>{McuScript::Ok});
    EXPECT_TRUE(second.results.empty());
}

TEST(McuScriptTest, ADestroyedScriptReportsNothing)
{
    Recorder record;
    {
        McuScript script;
        script.next(record.step("A"), volumeIs(42), McuScript::FailOnTimeout, 10ms);
        // The script goes out of scope while A is still waiting; its timers must not fire
        // afterwards into the finish callback.
        script.run(record.finish(), 20ms);
    }
    runFor(50);
    EXPECT_TRUE(record.results.empty());
}
