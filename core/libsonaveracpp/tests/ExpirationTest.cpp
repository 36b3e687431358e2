/*
 * Tests Expiration timers, IdleJob and SpinLoop on the GLib main loop, driven by the runUntil,
 * runFor and drain helpers. The cases cover one-shot and repeating firing, arming with no delay or
 * a negative delay, capping of very long delays, and remaining-time reporting. They also cover
 * re-arming, cancelling, replacing or destroying a timer from inside its own callback, and arming
 * or cancelling from other threads while the main loop dispatches. A last case routes exceptions
 * thrown by callbacks to an installed handler. The fixture drains before and after each test, so a
 * source left behind by one test cannot fire during another.
 */
#include "MainLoopTestSupport.h"

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/IdleJob.h>
#include <sonaveracpp/SpinLoop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using MainLoopTestSupport::drain;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;
using Morvex::Tools::Expiration;
using Morvex::Tools::IdleJob;
using Morvex::Tools::SpinLoop;

namespace
{

class ExpirationTest : public ::testing::Test
{
protected:
    // Draining on both sides keeps sources armed by an earlier test from firing during this one.
    void SetUp() override { drain(); }
    void TearDown() override { drain(); }
};

} // namespace

TEST_F(ExpirationTest, OneShotFiresOnceAndBecomesIdle)
{
    int fired = 0;
    Expiration timer([&] { ++fired; }, Expiration::OneShot);
    // A newly built timer is idle until refresh arms it.
    EXPECT_FALSE(timer.isPending());
    timer.refresh(1ms);
    EXPECT_TRUE(timer.isPending());
    ASSERT_TRUE(runUntil([&] { return fired == 1; }));
    EXPECT_FALSE(timer.isPending());
    // Running the loop on after the first firing shows that a one-shot timer does not fire again.
    runFor(20);
    EXPECT_EQ(fired, 1);
    // cancel returns false when nothing is armed.
    EXPECT_FALSE(timer.cancel());
}

TEST_F(ExpirationTest, RepeatingFiresUntilCancelled)
{
    int fired = 0;
    Expiration timer([&] { ++fired; }, Expiration::Repeating);
    timer.refresh(1ms);
    ASSERT_TRUE(runUntil([&] { return fired >= 3; }));
    // A repeating timer stays pending after it fires, so cancel still has something to cancel and
    // returns true.
    EXPECT_TRUE(timer.isPending());
    EXPECT_TRUE(timer.cancel());
    const int before = fired;
    runFor(20);
    EXPECT_EQ(fired, before);
}

// Every form of arming that is due at once fires on the next iterations, never after a long wait.
TEST_F(ExpirationTest, ImmediateArmingsFireAtOnce)
{
    // idle marks an arming with no delay at all; it reports no ready time, yet it must still fire.
    struct Case {
        const char *name;
        std::function<void(Expiration &)> arm;
        bool idle;
    };
    // Zero, negative and past deadlines must all behave like a zero delay rather than wrap into a
    // long one.
    const Case cases[] = {
        {"idle refresh()", [](Expiration &e) { e.refresh(); }, true},
        {"refresh(0, 0, 0)", [](Expiration &e) { e.refresh(0, 0, 0); }, false},
        {"refresh(0 ms)", [](Expiration &e) { e.refresh(0ms); }, false},
        {"refresh(-5 ms)", [](Expiration &e) { e.refresh(-5ms); }, false},
        {"refresh(-1 ms)", [](Expiration &e) { e.refresh(std::chrono::milliseconds(-1)); }, false},
        {"deadline in the past", [](Expiration &e) { e.refresh(std::chrono::steady_clock::now() - 1s); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int fired = 0;
        Expiration timer([&] { ++fired; }, Expiration::OneShot);
        c.arm(timer);
        if (c.idle) {
            // An idle arming reports -1 as its ready time and -1 ms as its remaining time.
            EXPECT_EQ(timer.getReadyTime(), -1);
            EXPECT_EQ(timer.getRemainingTime(), -1ms);
        } else {
            // A delay that is due at once reports between 0 and 1 ms remaining, never a negative
            // value.
            EXPECT_LE(timer.getRemainingTime(), 1ms);
            EXPECT_GE(timer.getRemainingTime(), 0ms);
        }
        EXPECT_TRUE(runUntil([&] { return fired == 1; }));
    }
}

TEST_F(ExpirationTest, RemainingTimeOfArmedTimers)
{
    Expiration timer([] {}, Expiration::OneShot);
    EXPECT_EQ(timer.getReadyTime(), -1);
    EXPECT_EQ(timer.getRemainingTime(), -1ms);

    timer.refresh(5, 1, 0); // a millisecond timer of 5001 ms
    // The 500 ms of slack below 5001 allows for time passing between the refresh and the check.
    EXPECT_GT(timer.getRemainingTime(), 4500ms);
    EXPECT_LE(timer.getRemainingTime(), 5001ms);

    timer.refresh(5, 0, 0); // a whole-second timer, which GLib may shift by up to a second
    EXPECT_GT(timer.getRemainingTime(), 3500ms);
    EXPECT_LE(timer.getRemainingTime(), 6100ms);

    // A delay beyond what GLib can take is capped, not wrapped into a short one.
    timer.refresh(std::chrono::milliseconds(5000000000LL));
    EXPECT_GT(timer.getRemainingTime(), std::chrono::milliseconds(4000000000LL));
    // 5,000,000 s plus 1 ms is 5,000,000,001 ms, the same overflow reached through the seconds
    // form.
    timer.refresh(5000000, 1, 0);
    EXPECT_GT(timer.getRemainingTime(), std::chrono::milliseconds(4000000000LL));
    EXPECT_TRUE(timer.cancel());
}

TEST_F(ExpirationTest, RefreshWhilePendingReplacesTheArming)
{
    int fired = 0;
    Expiration timer([&] { ++fired; }, Expiration::OneShot);
    timer.refresh(10s);
    timer.refresh(1ms);
    // The second refresh replaces the 10 s arming instead of adding a second one.
    EXPECT_LE(timer.getRemainingTime(), 1ms);
    ASSERT_TRUE(runUntil([&] { return fired == 1; }));

    // Two idle refreshes in a row still give one firing: fired reaches 2, not 3.
    timer.refresh();
    timer.refresh();
    ASSERT_TRUE(runUntil([&] { return fired == 2; }));
    runFor(20);
    EXPECT_EQ(fired, 2);
}

TEST_F(ExpirationTest, CallbackMayRearmCancelReplaceOrDestroyItsTimer)
{
    // One-shot callback that re-arms itself fires again.
    int rearmed = 0;
    // Built with a mode only, because the callback assigned next refers to the timer itself.
    Expiration oneShot(Expiration::OneShot);
    oneShot = [&] {
        if (++rearmed < 3) {
            oneShot.refresh(1ms);
        }
    };
    oneShot.refresh(1ms);
    // The callback re-arms twice, so it runs three times in all.
    ASSERT_TRUE(runUntil([&] { return rearmed == 3; }));

    // Repeating callback that cancels itself does not fire again.
    int repeats = 0;
    Expiration repeating(Expiration::Repeating);
    repeating = [&] {
        if (++repeats == 2) {
            // Cancelling from inside stops a repeating timer that would otherwise fire again when
            // the callback returns.
            repeating.cancel();
        }
    };
    repeating.refresh(1ms);
    ASSERT_TRUE(runUntil([&] { return repeats == 2; }));
    runFor(20);
    EXPECT_EQ(repeats, 2);
    EXPECT_FALSE(repeating.isPending());

    // Replacing the callback from inside keeps the running call intact.
    std::vector<int> calls;
    Expiration replaced(Expiration::Repeating);
    replaced = [&] {
        calls.push_back(1);
        // Reassigning replaces the callback while it is still running. The first call must finish
        // and the next firing must use the new callback.
        replaced = [&] {
            calls.push_back(2);
            replaced.cancel();
        };
    };
    replaced.refresh(1ms);
    ASSERT_TRUE(runUntil([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));

    // Destroying the timer from inside its callback, in both modes.
    for (auto mode : {Expiration::OneShot, Expiration::Repeating}) {
        auto owned = std::make_unique<Expiration>(mode);
        bool ran = false;
        *owned = [&] {
            ran = true;
            // Resetting the owner destroys the timer during its own callback. The test passes if
            // nothing runs again and owned stays null.
            owned.reset();
        };
        owned->refresh(1ms);
        ASSERT_TRUE(runUntil([&] { return ran; }));
        runFor(10);
        EXPECT_EQ(owned, nullptr);
    }
}

TEST_F(ExpirationTest, AssignmentKeepsTheArming)
{
    int first = 0;
    int second = 0;
    Expiration timer([&] { ++first; }, Expiration::OneShot);
    timer.refresh(1ms);
    // Assigning a new callback keeps the pending arming, and only the new callback runs.
    timer = [&] { ++second; };
    EXPECT_TRUE(timer.isPending());
    ASSERT_TRUE(runUntil([&] { return second == 1; }));
    EXPECT_EQ(first, 0);
}

TEST_F(ExpirationTest, DestructionCancelsWithoutCalling)
{
    int fired = 0;
    {
        Expiration timer([&] { ++fired; }, Expiration::OneShot);
        // Armed with a zero delay but destroyed before the loop runs, so the callback never runs.
        timer.refresh(0ms);
    }
    runFor(20);
    EXPECT_EQ(fired, 0);
}

TEST_F(ExpirationTest, ScheduleRunsOnceAndFreesItsTimer)
{
    int ran = 0;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    // The lambda holds a copy of token. watch expires only once the scheduled timer has freed its
    // callback.
    Expiration::schedule([&ran, token] { ++ran; }, 0, 1);
    token.reset();
    EXPECT_FALSE(watch.expired()); // the pending timer holds the callback
    ASSERT_TRUE(runUntil([&] { return ran == 1; }));
    // Draining after the run lets the timer be freed before the check.
    drain();
    EXPECT_TRUE(watch.expired());
    runFor(20);
    EXPECT_EQ(ran, 1);
}

TEST_F(ExpirationTest, CancelFromAnotherThreadPreventsTheRun)
{
    int fired = 0;
    Expiration timer([&] { ++fired; }, Expiration::OneShot);
    timer.refresh(20ms);
    bool cancelled = false;
    // The cancel returns on the other thread before the 20 ms deadline; runFor(60) then goes past
    // that deadline to show nothing fires.
    std::thread([&] { cancelled = timer.cancel(); }).join();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(timer.isPending());
    runFor(60);
    EXPECT_EQ(fired, 0);
}

TEST_F(ExpirationTest, ArmedFromAnotherThreadRunsOnTheMainLoop)
{
    GThread *mainThread = g_thread_self();
    std::atomic<int> fired{0};
    std::atomic<bool> onMain{true};
    Expiration timer(
        [&] {
            onMain = onMain && g_thread_self() == mainThread;
            ++fired;
        },
        Expiration::OneShot);
    // The arming thread is joined before the loop runs, yet the callback still runs on the main
    // thread.
    std::thread([&] { timer.refresh(1ms); }).join();
    ASSERT_TRUE(runUntil([&] { return fired == 1; }));
    EXPECT_TRUE(onMain);
}

// Threads arm and cancel shared timers as fast as they can while the main loop dispatches them.
// Every callback runs on the main thread, and once the last cancel has returned nothing fires.
TEST_F(ExpirationTest, ConcurrentArmingAndCancelling)
{
    GThread *mainThread = g_thread_self();
    std::atomic<int> fired{0};
    std::atomic<int> offMain{0};
    std::vector<std::unique_ptr<Expiration>> timers;
    for (int i = 0; i < 4; ++i) {
        timers.push_back(std::make_unique<Expiration>(
            [&] {
                if (g_thread_self() != mainThread) {
                    ++offMain;
                }
                ++fired;
            },
            i % 2 ? Expiration::Repeating : Expiration::OneShot));
    }
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // (t + i) % 4 sends every thread over all four timers, so threads collide on each
                // timer.
                Expiration &timer = *timers[(t + i) % timers.size()];
                // i % 3 cycles through a zero-delay refresh, an idle refresh and a cancel, 2000
                // steps per thread.
                switch (i % 3) {
                case 0:
                    timer.refresh(0ms);
                    break;
                case 1:
                    timer.refresh();
                    break;
                default:
                    timer.cancel();
                    break;
                }
            }
            ++finished;
        });
    }
    // The main loop keeps dispatching while the threads run, so firings interleave with arming and
    // cancelling; the wait is allowed 30000.
    ASSERT_TRUE(runUntil([&] { return finished == 4; }, 30000));
    for (auto &thread : threads) {
        thread.join();
    }
    // A final cancel on the main thread after all joins. From here on no callback may run, even
    // for the repeating timers.
    for (auto &timer : timers) {
        timer->cancel();
    }
    const int before = fired;
    runFor(20);
    EXPECT_EQ(fired, before);
    EXPECT_EQ(offMain, 0);
}

TEST_F(ExpirationTest, IdleJobRunsWhileItsCallbackAsksForMore)
{
    int runs = 0;
    bool pendingInside = true;
    IdleJob *self = nullptr;
    IdleJob job([&] {
        pendingInside = pendingInside && self->isPending();
        // Returning true asks for another run: runs 1 to 3 return true, run 4 returns false and
        // the job stops.
        return ++runs < 4;
    });
    self = &job;
    job.start(G_PRIORITY_DEFAULT_IDLE);
    EXPECT_TRUE(job.isPending());
    ASSERT_TRUE(runUntil([&] { return runs == 4; }));
    runFor(20);
    EXPECT_EQ(runs, 4);
    // pendingInside ends false only if isPending returned false inside at least one of the runs.
    EXPECT_FALSE(pendingInside);
    EXPECT_FALSE(job.isPending());
}

TEST_F(ExpirationTest, IdleJobCancelOrDestroyFromItsCallbackStopsIt)
{
    int runs = 0;
    IdleJob *self = nullptr;
    IdleJob job([&] {
        ++runs;
        // The cancel wins over the true returned below, so the job runs only once.
        self->cancel();
        return true;
    });
    self = &job;
    job.start();
    ASSERT_TRUE(runUntil([&] { return runs == 1; }));
    runFor(20);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(job.isPending());

    // Built without a callback, which is assigned next because it resets owned, the job's own
    // owner.
    auto owned = std::make_unique<IdleJob>(nullptr);
    int ownedRuns = 0;
    *owned = [&] {
        ++ownedRuns;
        owned.reset();
        return true;
    };
    owned->start();
    ASSERT_TRUE(runUntil([&] { return ownedRuns == 1; }));
    runFor(20);
    EXPECT_EQ(ownedRuns, 1);
}

TEST_F(ExpirationTest, IdleJobCancelledFromAnotherThread)
{
    int runs = 0;
    // ++runs > 0 is always true, so only the cancel from the other thread, before the loop runs,
    // keeps runs at 0.
    IdleJob job([&] { return ++runs > 0; });
    job.start();
    std::thread([&] { EXPECT_TRUE(job.cancel()); }).join();
    runFor(20);
    EXPECT_EQ(runs, 0);
}

// What a callback throws never unwinds into GLib: it reaches the installed handler, and the loop
// and the timer go on working.
TEST_F(ExpirationTest, ThrowingCallbackReachesTheExceptionHandler)
{
    std::vector<std::string> caught;
    // The handler gets a location name and the exception, which it rethrows to read the message.
    Morvex::Tools::setCallbackExceptionHandler([&](const char *where, std::exception_ptr exception) {
        try {
            std::rethrow_exception(exception);
        } catch (const std::exception &e) {
            caught.push_back(std::string(where) + ": " + e.what());
        }
    });
    int runs = 0;
    Expiration timer(
        [&] {
            // Only the first run throws; the repeating timer must run a second time regardless.
            if (++runs == 1) {
                throw std::runtime_error("first run fails");
            }
        },
        Expiration::Repeating);
    timer.refresh(1ms);
    ASSERT_TRUE(runUntil([&] { return runs == 2; }));
    timer.cancel();
    // The explicit bool return type is needed because a lambda that only throws would deduce void.
    IdleJob job([]() -> bool { throw std::logic_error("idle fails"); });
    job.start();
    ASSERT_TRUE(runUntil([&] { return caught.size() == 2; }));
    // A job whose callback threw is no longer pending.
    EXPECT_FALSE(job.isPending());
    // Removes the handler, so the last case runs with none installed.
    Morvex::Tools::setCallbackExceptionHandler(nullptr);
    EXPECT_EQ(caught, (std::vector<std::string>{"Expiration: first run fails", "IdleJob: idle fails"}));

    // Without a handler it is logged, and nothing else happens.
    Expiration logged([] { throw std::runtime_error("logged only"); }, Expiration::OneShot);
    logged.refresh();
    ASSERT_TRUE(runUntil([&] { return !logged.isPending(); }));
}

TEST(SpinLoopTest, ReturnsZeroWhenDoneAndOneOnTimeout)
{
    int calls = 0;
    // With a 0 ms timeout, the callback runs once, then spin reports the timeout by returning 1.
    EXPECT_EQ(SpinLoop::spin(0ms,
                             [&] {
                                 ++calls;
                                 return SpinLoop::Continue;
                             }),
              1);
    EXPECT_EQ(calls, 1);

    calls = 0;
    // The callback says Done on its third call, so spin returns 0 after exactly three calls.
    EXPECT_EQ(SpinLoop::spin(10s, [&] { return ++calls == 3 ? SpinLoop::Done : SpinLoop::Continue; }), 0);
    EXPECT_EQ(calls, 3);
}
