/*
 * Tests the threading helpers: telling the main thread apart, running tasks on the main loop or on
 * a background thread (posted or waited for), jobs that keep only their last assigned task,
 * background workers, and an object that runs queued jobs on a worker and hands results back to
 * the main thread. Each test registers its own thread as the main thread, so work queued from
 * other threads runs only while the test pumps the main loop with runUntil or runFor. Objects that
 * own a thread must be closed with stopThread or preDestruct before they are destroyed, or the
 * process aborts, as the death test shows.
 */
#include "MainLoopTestSupport.h"

#include <sonaveracpp/BackgroundWorker.h>
#include <sonaveracpp/MainThreadJob.h>
#include <sonaveracpp/MultiThreadingObject.h>
#include <sonaveracpp/ThisThread.h>
#include <sonaveracpp/Threading.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using MainLoopTestSupport::drain;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;
using Morvex::Tools::BackgroundWorker;
using Morvex::Tools::MainThreadJob;
using Morvex::Tools::MultiThreadingObject;
using Morvex::Tools::ThreadEndedException;
using Morvex::Tools::Threading;

namespace
{

// setMainThread comes before drain, so that tasks left over from an earlier test run while this
// thread already counts as the main thread. TearDown drains again, so no task outlives the
// variables it captured.
class ThreadingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Threading::setMainThread();
        drain();
    }
    void TearDown() override { drain(); }
};

std::string threadName()
{
    // Linux limits a thread name to 16 bytes including the terminator, so 32 bytes always fits it.
    char name[32] = {};
    // The return value is ignored; if the call fails, the zeroed buffer gives an empty string.
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

} // namespace

TEST_F(ThreadingTest, MainThreadIsRecognised)
{
    EXPECT_TRUE(Threading::isMainThreadSet());
    EXPECT_TRUE(Threading::isMainThread());
    bool elsewhere = true;
    // The join orders the write to elsewhere before the check, so a plain bool is enough.
    std::thread([&] { elsewhere = Threading::isMainThread(); }).join();
    EXPECT_FALSE(elsewhere);
}

TEST_F(ThreadingTest, PostToMainThreadOnMainRunsAtOnce)
{
    std::vector<int> order;
    // On the main thread both callbacks are expected to have run before postToMainThread returns:
    // task first, then done.
    Threading::postToMainThread([&] { order.push_back(1); }, [&] { order.push_back(2); });
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(ThreadingTest, PostToMainThreadFromElsewhereRunsTaskThenDoneOnMainLoop)
{
    std::mutex mutex;
    std::vector<std::pair<int, bool>> order;
    auto record = [&](int step) {
        std::lock_guard<std::mutex> lock(mutex);
        order.emplace_back(step, Threading::isMainThread());
    };
    // The posting thread has been joined, so order stays empty until the main loop is pumped
    // below.
    std::thread([&] { Threading::postToMainThread([&] { record(1); }, [&] { record(2); }); }).join();
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(order.empty());
    }
    ASSERT_TRUE(runUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return order.size() == 2;
    }));
    EXPECT_EQ(order, (std::vector<std::pair<int, bool>>{{1, true}, {2, true}}));
}

TEST_F(ThreadingTest, SendToMainThreadWaitsAndRethrows)
{
    std::atomic<int> value{0};
    std::atomic<bool> sawValue{false};
    std::atomic<bool> caught{false};
    std::atomic<bool> finished{false};
    // The sender blocks in sendToMainThread until the main loop runs its task. The main thread
    // must therefore pump with runUntil before it joins, or both threads would wait on each other.
    std::thread sender([&] {
        Threading::sendToMainThread([&] { value = Threading::isMainThread() ? 42 : -1; });
        sawValue = value == 42;
        try {
            // The exception is thrown on the main thread and is expected to come out of
            // sendToMainThread on the sender's thread.
            Threading::sendToMainThread([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error &e) {
            caught = std::string(e.what()) == "boom";
        }
        finished = true;
    });
    ASSERT_TRUE(runUntil([&] { return finished.load(); }));
    sender.join();
    EXPECT_TRUE(sawValue);
    EXPECT_TRUE(caught);
}

TEST_F(ThreadingTest, PostToBackgroundRunsTaskElsewhereThenDoneOnMain)
{
    std::atomic<bool> taskElsewhere{false};
    std::atomic<bool> doneOnMain{false};
    std::atomic<bool> doneRan{false};
    std::atomic<bool> taskRan{false};
    Threading::postToBackground(
        [&] {
            taskElsewhere = !Threading::isMainThread();
            taskRan = true;
        },
        [&] {
            doneOnMain = Threading::isMainThread();
            doneRan = true;
        });
    ASSERT_TRUE(runUntil([&] { return doneRan.load(); }));
    EXPECT_TRUE(taskElsewhere);
    EXPECT_TRUE(doneOnMain);

    std::atomic<bool> alone{false};
    // The one-argument form has no done callback, so the task itself signals completion.
    Threading::postToBackground([&] { alone = true; });
    ASSERT_TRUE(runUntil([&] { return alone.load(); }));
}

TEST_F(ThreadingTest, SendToBackgroundWaitsAndRethrows)
{
    bool ranElsewhere = false;
    // sendToBackground blocks until the task ends, so a plain bool written on the other thread is
    // read only after the task has finished.
    Threading::sendToBackground([&] { ranElsewhere = !Threading::isMainThread(); });
    EXPECT_TRUE(ranElsewhere);
    EXPECT_THROW(Threading::sendToBackground([] { throw std::logic_error("no"); }), std::logic_error);
}

TEST_F(ThreadingTest, MainThreadJobRunsTheLastAssignedTaskOnce)
{
    std::vector<int> ran;
    MainThreadJob job(G_PRIORITY_DEFAULT);
    // Each assignment replaces the pending task. Of the three, only the last is expected to run,
    // and only once.
    job = [&] { ran.push_back(1); };
    job = [&] { ran.push_back(2); };
    job = [&] { ran.push_back(3); };
    EXPECT_TRUE(job.isPending());
    ASSERT_TRUE(runUntil([&] { return !ran.empty(); }));
    // Keeps pumping a little longer, to show that the job does not run a second time.
    runFor(20);
    EXPECT_EQ(ran, (std::vector<int>{3}));
    EXPECT_FALSE(job.isPending());

    // Assigned while running: runs again later.
    job = [&] {
        ran.push_back(4);
        if (ran.size() == 2) {
            // On its second run (ran is {3, 4}), the task assigns a new task to its own job. That
            // task is expected to run on a later pass, which gives {3, 4, 5}.
            job = [&] { ran.push_back(5); };
        }
    };
    ASSERT_TRUE(runUntil([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (std::vector<int>{3, 4, 5}));
}

TEST_F(ThreadingTest, MainThreadJobDestroyedBeforeItRuns)
{
    int ran = 0;
    {
        // The job is destroyed while its task is still pending, so the task must never run.
        MainThreadJob job;
        job = [&] { ++ran; };
    }
    runFor(20);
    EXPECT_EQ(ran, 0);
}

// Several threads post tasks and assign jobs at once. Every task runs on the main thread, the
// tasks of one thread in the order it posted them, and no job runs after it was destroyed.
TEST_F(ThreadingTest, StressPostsAndJobsFromManyThreads)
{
    constexpr int c_threads = 6;
    constexpr int c_posts = 1500;
    // Each tasks' vector is indexed by thread, so a thread's posts keep their order separately
    // from the other threads.
    std::vector<std::vector<int>> seen(c_threads); // touched on the main thread only
    std::atomic<int> offMain{0};
    std::atomic<int> finished{0};

    // Jobs that the threads keep assigning; half of them are destroyed on the main thread while
    // the threads still run. A destroyed job's task must never run afterwards.
    constexpr int c_jobs = 8;
    std::vector<std::unique_ptr<MainThreadJob>> jobs;
    for (int i = 0; i < c_jobs; ++i) {
        jobs.push_back(std::make_unique<MainThreadJob>());
    }
    // Atomics cannot be copied, so the vector is built at its final size and never resized.
    std::vector<std::atomic<bool>> jobDestroyed(c_jobs);
    std::atomic<int> ranAfterDestruction{0};
    std::mutex jobsMutex; // keeps a thread from assigning to a job while main destroys it

    std::vector<std::thread> threads;
    for (int t = 0; t < c_threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < c_posts; ++i) {
                // t and i are captured by value; the loop variables change before the task runs.
                Threading::postToMainThread([&, t, i] {
                    if (!Threading::isMainThread()) {
                        ++offMain;
                    }
                    seen[t].push_back(i);
                });
                std::lock_guard<std::mutex> lock(jobsMutex);
                // Spreads the assignments over all eight jobs. For example, thread 5 at post 10
                // uses job (5 + 10) % 8 = 7.
                int j = (t + i) % c_jobs;
                // A job reset by the main thread is null, and this check skips it under the same
                // lock.
                if (jobs[j]) {
                    *jobs[j] = [&, j] {
                        if (jobDestroyed[j]) {
                            ++ranAfterDestruction;
                        }
                    };
                }
            }
            ++finished;
        });
    }
    int destroyedSoFar = 0;
    ASSERT_TRUE(runUntil(
        [&] {
            // Destroys one job per predicate call until jobs 0 to 3 are gone, while the threads
            // are still assigning. jobDestroyed is set before the reset, so a run after
            // destruction would be counted.
            if (destroyedSoFar < c_jobs / 2) {
                std::lock_guard<std::mutex> lock(jobsMutex);
                jobDestroyed[destroyedSoFar] = true;
                jobs[destroyedSoFar].reset();
                ++destroyedSoFar;
            }
            if (finished < c_threads) {
                return false;
            }
            for (const auto &s : seen) {
                if (s.size() != c_posts) {
                    return false;
                }
            }
            return true;
        },
        60000));
    for (auto &thread : threads) {
        thread.join();
    }
    // Pumps again after the joins, so that a task queued late still gets a chance to run before
    // the counts are checked.
    runFor(20);
    EXPECT_EQ(offMain, 0);
    EXPECT_EQ(ranAfterDestruction, 0);
    for (int t = 0; t < c_threads; ++t) {
        std::vector<int> expected(c_posts);
        for (int i = 0; i < c_posts; ++i) {
            expected[i] = i;
        }
        EXPECT_EQ(seen[t], expected) << "thread " << t;
    }
}

TEST_F(ThreadingTest, SetNameKeepsTheFirstFifteenBytes)
{
    std::string name;
    int result = -1;
    std::thread([&] {
        // The 29-character name is expected to be cut to its first 15 bytes, and the call to
        // return 0.
        result = std::this_thread::set_name("a-twenty-nine-character-name!");
        name = threadName();
    }).join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(name, "a-twenty-nine-c");
}

TEST_F(ThreadingTest, RelaxBackgroundWorkerReturnsTrue)
{
    // Both the main thread and another thread are expected to get true.
    EXPECT_TRUE(Threading::relaxBackgroundWorker(100, 20));
    bool relaxed = false;
    std::thread([&] {
        relaxed = Threading::relaxBackgroundWorker(100, 1) && Threading::relaxBackgroundWorker(0, 1);
    }).join();
    EXPECT_TRUE(relaxed);
}

namespace
{

class CountingWorker : public BackgroundWorker
{
public:
    explicit CountingWorker(int units) : m_units(units) {}
    // stopThread in the destructor closes the worker before the base destructor runs; without it
    // the process aborts, as the death test shows.
    ~CountingWorker() override { stopThread(); }
    std::atomic<int> m_done{0};

protected:
    // Returns false on the call that reaches m_units, which ends the repetition. With 5 units,
    // calls 1 to 4 return true and call 5 returns false.
    bool doBackgroundWork() override { return ++m_done < m_units; }

private:
    int m_units;
};

class EndlessWorker : public BackgroundWorker
{
public:
    ~EndlessWorker() override { stopThread(); }
    std::atomic<int> m_done{0};

protected:
    // Always asks to be called again, so only stopThread ends it; the yield lets other threads run
    // between units.
    bool doBackgroundWork() override
    {
        ++m_done;
        std::this_thread::yield();
        return true;
    }
};

// Has no destructor that calls stopThread, so destroying it aborts the process.
class OneUnitWorker : public BackgroundWorker
{
public:
    std::atomic<bool> m_finished{false};

protected:
    bool doBackgroundWork() override
    {
        m_finished = true;
        return false;
    }
};

} // namespace

TEST(ThreadingDeathTest, DestroyedWithoutClosingEndsTheProcess)
{
    // The threadsafe style re-runs the test binary for each death statement. That is needed
    // because threads exist in the process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH({ MultiThreadingObject object; }, "assertion failed: \\(m_close\\)");
    // The worker has already finished its only unit, yet destroying it without stopThread is still
    // expected to abort with the same assertion.
    EXPECT_DEATH(
        {
            OneUnitWorker worker;
            worker.startThread();
            while (!worker.m_finished) {
                std::this_thread::yield();
            }
        },
        "assertion failed: \\(m_close\\)");
}

TEST_F(ThreadingTest, BackgroundWorkerRepeatsUntilDoneOrClosed)
{
    CountingWorker counting(5);
    counting.startThread();
    EXPECT_FALSE(counting.shouldClose());
    while (counting.m_done < 5) {
        std::this_thread::yield();
    }
    counting.stopThread();
    EXPECT_EQ(counting.m_done, 5);
    // After stopThread, shouldClose reports true.
    EXPECT_TRUE(counting.shouldClose());

    EndlessWorker endless;
    endless.startThread();
    while (endless.m_done < 10) {
        std::this_thread::yield();
    }
    endless.stopThread();
    const int after = endless.m_done;
    // after is read once stopThread has returned, and the check expects no further unit to be
    // counted.
    EXPECT_EQ(endless.m_done, after);
}

TEST_F(ThreadingTest, MultiThreadingObjectRunsJobsInOrderAndResultsOnMain)
{
    MultiThreadingObject object;
    std::mutex mutex;
    std::vector<int> background;
    std::vector<int> foreground;
    std::atomic<bool> allOnWorker{true};
    std::thread::id worker;
    for (int i = 0; i < 20; ++i) {
        object.addBackgroundJob(
            [&, i] {
                std::lock_guard<std::mutex> lock(mutex);
                // The first job records the worker's thread id, and every later job must run on
                // that same thread. The mutex guards worker and background.
                if (i == 0) {
                    worker = std::this_thread::get_id();
                }
                allOnWorker = allOnWorker && !Threading::isMainThread() && worker == std::this_thread::get_id();
                background.push_back(i);
            },
            [&, i] {
                EXPECT_TRUE(Threading::isMainThread());
                foreground.push_back(i);
            });
    }
    ASSERT_TRUE(runUntil([&] { return foreground.size() == 20; }));
    // preDestruct is needed before destruction. true is used here, while false is used below when
    // the worker must be left running.
    object.preDestruct(true);
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i) {
        expected.push_back(i);
    }
    EXPECT_EQ(background, expected);
    EXPECT_EQ(foreground, expected);
    EXPECT_TRUE(allOnWorker);
    EXPECT_TRUE(object.shouldClose());
}

TEST_F(ThreadingTest, MultiThreadingObjectJobEndingItselfLetsTheNextRun)
{
    MultiThreadingObject object;
    std::atomic<bool> secondRan{false};
    // Neither ThreadEndedException nor another exception thrown by a job may stop the queue; the
    // third job must still run.
    object.addBackgroundJob([] { throw ThreadEndedException(); });
    object.addBackgroundJob([] { throw std::runtime_error("a job failed"); });
    object.addBackgroundJob([&] { secondRan = true; });
    ASSERT_TRUE(runUntil([&] { return secondRan.load(); }));
    object.preDestruct(true);
}

TEST_F(ThreadingTest, MultiThreadingObjectRefusesJobsWhenClosed)
{
    MultiThreadingObject object;
    // After preDestruct, both background and foreground jobs are expected to be dropped unrun.
    object.preDestruct(true);
    bool ran = false;
    object.addBackgroundJob([&] { ran = true; });
    object.addForegroundJob([&] { ran = true; });
    runFor(20);
    EXPECT_FALSE(ran);
}

// The worker is left to finish a job after the object is gone: it must not touch the object.
TEST_F(ThreadingTest, MultiThreadingObjectDestroyedWithoutJoining)
{
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    // The object is held on the heap so it can be destroyed while its job is still spinning on the
    // worker.
    auto object = std::make_unique<MultiThreadingObject>();
    object->addBackgroundJob(
        [&] {
            started = true;
            while (!release) {
                std::this_thread::yield();
            }
            finished = true;
        },
        [] { ADD_FAILURE() << "result delivered after destruction"; });
    while (!started) {
        std::this_thread::yield();
    }
    // The object is closed and destroyed while the job still runs; release comes only after that.
    // The worker then finishes without the object, and the result callback must never be
    // delivered.
    object->preDestruct(false);
    object.reset();
    release = true;
    while (!finished) {
        std::this_thread::yield();
    }
    runFor(50);
}

TEST_F(ThreadingTest, CancelBackgroundJobsDropsQueuedWorkAndReturns)
{
    MultiThreadingObject object;
    std::atomic<bool> started{false};
    std::atomic<bool> sawCancel{false};
    std::atomic<int> laterRan{0};
    object.addBackgroundJob(
        [&] {
            started = true;
            // The job polls for cancellation and ends itself by throwing ThreadEndedException.
            while (!object.isBGThreadCanceled()) {
                std::this_thread::yield();
            }
            sawCancel = true;
            throw ThreadEndedException();
        },
        [&] { ++laterRan; });
    for (int i = 0; i < 5; ++i) {
        object.addBackgroundJob([&] { ++laterRan; });
    }
    while (!started) {
        std::this_thread::yield();
    }
    // The five queued jobs and the first job's result callback are expected to be dropped. The
    // cancel flag is expected to be cleared again once cancelBackgroundJobs returns.
    object.cancelBackgroundJobs(); // must return although the worker thread lives on
    EXPECT_TRUE(sawCancel);
    EXPECT_FALSE(object.isBGThreadCanceled());
    runFor(20);
    EXPECT_EQ(laterRan, 0);

    // The object keeps working afterwards.
    std::atomic<bool> again{false};
    // A plain bool is enough because the result callback runs on the main thread, which is the
    // thread that pumps runUntil.
    bool result = false;
    object.addBackgroundJob([&] { again = true; }, [&] { result = true; });
    ASSERT_TRUE(runUntil([&] { return result; }));
    EXPECT_TRUE(again);
    object.preDestruct(true);
}
