// The continuation queue: order, batches, clearing, and jobs that throw.

#include <sonaveramessaging/ContinuationQueue.h>

#include <sonaveracpp/CallbackExceptionHandler.h>

#include "MainLoopTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Morvex::Messaging::Detail::ContinuationQueue;

namespace
{

// Counts the default context's dispatches of the queue: one idle source per batch.
bool anySourcePending()
{
    // True when a source of the default context is ready to dispatch; after a batch has run, false
    // shows the queue left nothing armed.
    return g_main_context_pending(nullptr);
}

TEST(ContinuationQueueTest, JobsFromAnotherThreadRunInOrderInOneDispatch)
{
    ContinuationQueue queue;
    std::vector<int> ran;
    std::thread producer([&] {
        for (int i = 1; i <= 3; ++i) {
            queue.add([&ran, i] { ran.push_back(i); });
        }
    });
    producer.join();
    // Adding from another thread only arms a source; nothing runs until this thread iterates the
    // default context.
    EXPECT_TRUE(ran.empty());
    // One iteration runs the single armed source, and with it the whole batch.
    g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(anySourcePending());
}

TEST(ContinuationQueueTest, JobAddedByAJobRunsInALaterDispatch)
{
    ContinuationQueue queue;
    std::vector<std::string> ran;
    queue.add([&] {
        ran.push_back("first");
        queue.add([&] { ran.push_back("added"); });
    });
    queue.add([&] { ran.push_back("second"); });
    g_main_context_iteration(nullptr, FALSE);
    // A job added while a batch runs is not part of that batch: the first iteration runs only the
    // two jobs queued before it.
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "added"}));
}

TEST(ContinuationQueueTest, ClearAndDestructionRunNothing)
{
    // Both ways of dropping queued jobs must also remove the armed source, not just the jobs.
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "cleared");
        auto queue = std::make_unique<ContinuationQueue>();
        int ran = 0;
        queue->add([&] { ++ran; });
        queue->add([&] { ++ran; });
        if (destroy) {
            queue.reset();
        } else {
            queue->clear();
        }
        // Runs the loop, so any jobs still armed would show up in ran.
        MainLoopTestSupport::drain();
        EXPECT_EQ(ran, 0);
        EXPECT_FALSE(anySourcePending());
    }
}

TEST(ContinuationQueueTest, ThrowingJobIsReportedAndTheBatchGoesOn)
{
    std::vector<std::string> reported;
    // The handler rethrows to read the message; both the thrown error and the call of the empty
    // job end up here.
    Morvex::Tools::setCallbackExceptionHandler([&](const char *, std::exception_ptr exception) {
        try {
            std::rethrow_exception(exception);
        } catch (const std::exception &error) {
            reported.push_back(error.what());
        }
    });
    ContinuationQueue queue;
    int ran = 0;
    queue.add([] { throw std::runtime_error("job failed"); });
    queue.add(ContinuationQueue::Job()); // an empty job is a programming error
    queue.add([&] { ++ran; });
    g_main_context_iteration(nullptr, FALSE);
    // Reset before the checks, so a failing expectation leaves no handler pointing at this test's
    // local vector.
    Morvex::Tools::setCallbackExceptionHandler(nullptr);
    EXPECT_EQ(ran, 1);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0], "job failed");
    // Calling an empty std::function throws std::bad_function_call, so the second report carries
    // its message, and the third job still ran.
    EXPECT_EQ(reported[1], std::bad_function_call().what());
}

} // namespace
