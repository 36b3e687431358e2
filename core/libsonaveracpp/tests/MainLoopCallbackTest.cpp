/*
 * Tests MainLoopCallback under both scheduling policies. Callbacks scheduled from any thread run
 * on the main thread in the order they were scheduled. Scheduling an object again before it runs
 * collapses into one run, and destroying a pending object keeps its callback from running. Every
 * parameterized test builds its objects through the fixture's make and drives the loop with the
 * runFor and runUntil helpers. The loop is drained after each test, and a stress test mixes
 * scheduling from worker threads with destruction of pending objects on the main thread.
 */
#include "MainLoopTestSupport.h"

#include <sonaveracpp/MainLoopCallback.h>
#include <sonaveracpp/Threading.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using MainLoopTestSupport::drain;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;
using Morvex::Tools::MainLoopCallback;
using Morvex::Tools::Threading;

namespace
{

class MainLoopCallbackTest : public ::testing::TestWithParam<MainLoopCallback::SchedulingPolicy>
{
protected:
    void SetUp() override
    {
        // Marks the test thread as main before any object is made, since each test builds its
        // objects afterwards.
        Threading::setMainThread();
        // Lets the helper's first, empty run pass.
        runFor(5);
    }
    // Drains the loop after each test so that no queued work carries into the next one.
    void TearDown() override { drain(); }

    // Uses the policy of the current instantiation, so each test body runs once for Idle and once
    // for Urgent.
    std::unique_ptr<MainLoopCallback> make(std::function<void()> callback)
    {
        return std::make_unique<MainLoopCallback>(std::move(callback), GetParam());
    }
};

} // namespace

TEST(MainLoopCallbackPolicy, Names)
{
    // These strings also name the instantiated cases at the bottom of the file.
    EXPECT_EQ(Morvex::Tools::to_string(MainLoopCallback::Idle), "Idle");
    EXPECT_EQ(Morvex::Tools::to_string(MainLoopCallback::Urgent), "Urgent");
}

TEST_P(MainLoopCallbackTest, RunsInSchedulingOrder)
{
    std::vector<char> order;
    auto a = make([&] { order.push_back('A'); });
    auto b = make([&] { order.push_back('B'); });
    auto c = make([&] { order.push_back('C'); });
    a->schedule();
    b->schedule();
    c->schedule();
    // schedule() does not run the callback at once; b stays pending until the loop turns.
    EXPECT_TRUE(b->isScheduled());
    ASSERT_TRUE(runUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<char>{'A', 'B', 'C'}));
    EXPECT_FALSE(a->isScheduled());
}

TEST_P(MainLoopCallbackTest, RepeatedSchedulingCoalescesButInsideTheCallbackQueuesAgain)
{
    int runs = 0;
    MainLoopCallback *self = nullptr;
    auto callback = make([&] {
        if (++runs == 1) {
            // The first run reschedules itself once, so the expected total is exactly two runs.
            self->schedule();
        }
    });
    self = callback.get();
    // Five calls before the loop turns collapse into one run, not five.
    for (int i = 0; i < 5; ++i) {
        callback->schedule();
    }
    ASSERT_TRUE(runUntil([&] { return runs == 2; }));
    // Extra loop time shows that no third run follows.
    runFor(20);
    EXPECT_EQ(runs, 2);
}

TEST_P(MainLoopCallbackTest, DestroyedBeforeItsTurnNeverRuns)
{
    std::vector<char> order;
    auto a = make([&] { order.push_back('A'); });
    auto b = make([&] { order.push_back('B'); });
    auto c = make([&] { order.push_back('C'); });
    auto d = make([&] { order.push_back('D'); });
    a->schedule();
    b->schedule();
    c->schedule();
    d->schedule();
    // Both pending objects are destroyed before the loop turns, so only A and C may run.
    b.reset(); // in the middle of the stack
    d.reset(); // on top of the stack
    ASSERT_TRUE(runUntil([&] { return order.size() == 2; }));
    runFor(20);
    EXPECT_EQ(order, (std::vector<char>{'A', 'C'}));
}

TEST_P(MainLoopCallbackTest, CallbackDestroyingALaterOneInTheSameRun)
{
    std::vector<char> order;
    std::unique_ptr<MainLoopCallback> b;
    auto a = make([&] {
        order.push_back('A');
        // b is already queued in the same run when a destroys it, and its turn must be skipped.
        b.reset();
    });
    b = make([&] { order.push_back('B'); });
    auto c = make([&] { order.push_back('C'); });
    a->schedule();
    b->schedule();
    c->schedule();
    ASSERT_TRUE(runUntil([&] { return order.size() == 2; }));
    runFor(20);
    EXPECT_EQ(order, (std::vector<char>{'A', 'C'}));
}

TEST_P(MainLoopCallbackTest, CallbackDestroyingItself)
{
    int runs = 0;
    std::unique_ptr<MainLoopCallback> self;
    self = make([&] {
        ++runs;
        // Destroys the object from inside its own callback, and the run must still finish cleanly.
        self.reset();
    });
    self->schedule();
    ASSERT_TRUE(runUntil([&] { return runs == 1; }));
    EXPECT_EQ(self, nullptr);
}

TEST_P(MainLoopCallbackTest, EmptyOrReplacedCallback)
{
    int runs = 0;
    auto callback = make(nullptr);
    callback->schedule();
    // A null callback still lets the pending state clear without running anything.
    EXPECT_TRUE(runUntil([&] { return !callback->isScheduled(); }));
    callback->setCallback([&] { ++runs; });
    callback->schedule();
    ASSERT_TRUE(runUntil([&] { return runs == 1; }));
}

// Several threads schedule many callbacks while the main thread destroys others. All run on the
// main thread, each thread's in the order it scheduled them, and none after its destruction.
TEST_P(MainLoopCallbackTest, StressFromManyThreads)
{
    // Each thread cycles through its 4 objects 3000 times, so seen[t] must read 0,1,2,3,0,1 and so
    // on.
    constexpr int c_threads = 6;
    constexpr int c_objectsPerThread = 4;
    constexpr int c_rounds = 3000;

    GThread *mainThread = g_thread_self();
    std::atomic<int> offMain{0};
    std::vector<std::vector<int>> seen(c_threads); // main thread only
    std::vector<std::vector<std::unique_ptr<MainLoopCallback>>> objects(c_threads);
    for (int t = 0; t < c_threads; ++t) {
        for (int k = 0; k < c_objectsPerThread; ++k) {
            objects[t].push_back(make([&, t, k] {
                // Counts any run off the main thread, which must stay at zero.
                if (g_thread_self() != mainThread) {
                    ++offMain;
                }
                seen[t].push_back(k);
            }));
        }
    }

    // Victims: scheduled and destroyed on the main thread while the other threads keep pushing,
    // so that taking a pending object off the stack races with concurrent pushes.
    std::vector<bool> victimDestroyed;                    // main thread only
    std::vector<std::unique_ptr<MainLoopCallback>> batch; // the victims of the previous round
    std::vector<size_t> batchIds;
    int ranAfterDestruction = 0;
    int victimRuns = 0;

    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < c_threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < c_rounds; ++i) {
                MainLoopCallback &object = *objects[t][i % c_objectsPerThread];
                // Wait until its previous run has started, so that no scheduling coalesces and the
                // order of runs must equal the order of scheduling.
                while (object.isScheduled()) {
                    std::this_thread::yield();
                }
                object.schedule();
            }
            ++finished;
        });
    }

    // The predicate runs repeatedly on the main thread. Each pass destroys victims 0, 2, 4 and 6
    // of the previous eight, then makes eight new pending ones while workers are still scheduling.
    ASSERT_TRUE(runUntil(
        [&] {
            // Destroy every other victim of the previous round; some of them are still pending.
            for (size_t i = 0; i < batch.size(); i += 2) {
                victimDestroyed[batchIds[i]] = true;
                batch[i].reset();
            }
            batch.clear();
            batchIds.clear();
            if (finished < c_threads) {
                for (int i = 0; i < 8; ++i) {
                    // The flag is looked up by index on each run, so a reallocation of
                    // victimDestroyed by push_back does not matter.
                    const size_t id = victimDestroyed.size();
                    victimDestroyed.push_back(false);
                    batch.push_back(make([&, id] {
                        if (victimDestroyed[id]) {
                            ++ranAfterDestruction;
                        }
                        ++victimRuns;
                    }));
                    batchIds.push_back(id);
                    batch.back()->schedule();
                }
            }
            // Ends once every worker has finished scheduling, but not every run has happened yet.
            return finished == c_threads;
        },
        60000));
    for (auto &thread : threads) {
        thread.join();
    }
    // Waits for all 3000 runs of every thread, since a finished worker may still have pending
    // runs.
    ASSERT_TRUE(runUntil([&] {
        for (const auto &s : seen) {
            if (s.size() != c_rounds) {
                return false;
            }
        }
        return true;
    }));
    runFor(20);
    EXPECT_EQ(offMain, 0);
    EXPECT_EQ(ranAfterDestruction, 0);
    // Shows that victims did run, so the zero count of runs after destruction is not trivially
    // met.
    EXPECT_GT(victimRuns, 0);
    for (int t = 0; t < c_threads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(c_rounds));
        for (int i = 0; i < c_rounds; ++i) {
            // For example, run 5 of any thread must come from object 1, since 5 % 4 is 1.
            ASSERT_EQ(seen[t][i], i % c_objectsPerThread) << "thread " << t << " run " << i;
        }
    }
}

// Names each case by policy, such as RunsInSchedulingOrder/Idle.
INSTANTIATE_TEST_SUITE_P(Policies, MainLoopCallbackTest,
                         ::testing::Values(MainLoopCallback::Idle, MainLoopCallback::Urgent),
                         [](const auto &info) { return Morvex::Tools::to_string(info.param); });
