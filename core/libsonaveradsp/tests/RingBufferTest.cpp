// Ring buffers (overwriting writer, readers at their own positions, overruns counted) and the
// idle queue that hands items from any thread to the main loop in order.

#include "MainLoopTestSupport.h"

#include <sonaveradsp/IdleQueue.h>
#include <sonaveradsp/OneWriterOneReaderRingBuffer.h>
#include <sonaveradsp/RingBuffer.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

using Morvex::IdleQueue;
using Morvex::OneWriterOneReaderRingBuffer;
using Morvex::RingBuffer;

namespace
{

// Exposes m_storage so the tests can compare the raw slot layout after wrapping, not only what
// read() hands back.
class Ring : public RingBuffer<int>
{
public:
    const std::vector<int> &storage() const { return m_storage; }
};

// Pre-sizes the output to maxCount (filled with -1) and then shrinks it to the count read()
// returns, so the result holds exactly the delivered elements.
std::vector<int> readFrom(const Ring &ring, unsigned maxCount, unsigned long long position)
{
    std::vector<int> out(maxCount, -1);
    out.resize(ring.read(out.data(), maxCount, position));
    return out;
}

// Writing 1,2,3 and then 4,5 into four slots puts position 4 into slot 4 % 4 = 0, over the 1,
// giving {5,2,3,4} and a write position of 5. Reads at or past the write position return nothing,
// and a read that is more than the capacity behind is counted as an overrun.
TEST(RingBuffer, CapacityFourExample)
{
    Ring ring;
    ring.resize(4);
    const int first[] = {1, 2, 3};
    const int second[] = {4, 5};
    ring.write(first, 3);
    ring.write(second, 2);
    EXPECT_EQ(ring.storage(), (std::vector<int>{5, 2, 3, 4}));
    EXPECT_EQ(ring.getWritePosition(), 5u);

    const struct {
        unsigned maxCount;
        unsigned long long position;
        std::vector<int> expected;
        uint64_t overruns;
    } cases[] = {
        {10, 1, {2, 3, 4, 5}, 0},
        {10, 5, {}, 0},
        {10, 9, {}, 0},
        {2, 3, {4, 5}, 0},
        // Element 0 was overwritten: the reader gets newer data in its place, and it is counted.
        {10, 0, {5, 2, 3, 4}, 1},
    };
    // The overrun count is checked after every read; it stays 0 until the last case because the
    // earlier positions are all within the four newest elements.
    for (const auto &c : cases) {
        EXPECT_EQ(readFrom(ring, c.maxCount, c.position), c.expected) << "from " << c.position;
        EXPECT_EQ(ring.getOverruns(), c.overruns) << "from " << c.position;
    }
}

// A write larger than the capacity throws and stores nothing. A zero-length write is a no-op, and
// a ring that was never resized refuses any write and reads nothing.
TEST(RingBuffer, RefusedAndEmptyWrites)
{
    Ring ring;
    ring.resize(4);
    const int data[] = {1, 2, 3, 4, 5};
    ring.write(data, 3);
    try {
        ring.write(data, 5);
        FAIL() << "five elements do not fit";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "too many elements delivered or buffer too small");
    }
    ring.write(data, 0);
    // Slot 3 is still 0: the refused five-element write left no trace, and resize() zero-filled
    // the slots.
    EXPECT_EQ(ring.storage(), (std::vector<int>{1, 2, 3, 0}));
    EXPECT_EQ(ring.getWritePosition(), 3u);

    Ring empty;
    EXPECT_THROW(empty.write(data, 1), std::invalid_argument);
    EXPECT_EQ(readFrom(empty, 4, 0), std::vector<int>{});
}

// This variant keeps its own read position. resize() restarts both positions at 0 and drops the
// element that was still unread (the 8), so only the newly written 7 can be read.
TEST(RingBuffer, ResizeZeroFillsAndRestarts)
{
    OneWriterOneReaderRingBuffer<int> ring;
    ring.resize(2);
    const int data[] = {7, 8};
    ring.write(data, 2);
    int out[4] = {};
    // A read without a position advances the internal read position: 2 written, 1 read, 1 left
    // unread.
    EXPECT_EQ(ring.read(out, 1), 1u);
    EXPECT_EQ(ring.getUnreadCount(), 1u);
    ring.resize(4);
    EXPECT_EQ(ring.getWritePosition(), 0u);
    EXPECT_EQ(ring.getReadPosition(), 0u);
    ring.write(data, 1);
    EXPECT_EQ(ring.read(out, 4), 1u);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(ring.getUnreadCount(), 0u);
}

TEST(RingBuffer, OneWriterOneReaderAcrossThreads)
{
    // The reader sees every element once, in order, as long as it keeps up (capacity is ample).
    OneWriterOneReaderRingBuffer<std::pair<int, int>> ring;
    ring.resize(4096);
    constexpr int c_total = 200000;
    std::thread writer([&] {
        std::pair<int, int> block[64];
        for (int next = 0; next < c_total;) {
            // Throttles the writer so that the unread span never exceeds 4096 - 64 = 4032 before a
            // 64-element block. The writer can therefore never lap the reader, which is why zero
            // overruns are expected; 200000 is exactly 3125 blocks.
            if (ring.getWritePosition() - ring.getReadPosition() > 4096 - 64) {
                std::this_thread::yield();
                continue;
            }
            for (auto &pair : block) {
                pair = {next, -next};
                ++next;
            }
            ring.write(block, 64);
        }
    });
    int expected = 0;
    bool inOrder = true;
    std::pair<int, int> out[100];
    while (expected < c_total) {
        // The reader busy-polls; read() returns 0 while nothing new has been written.
        const unsigned count = ring.read(out, 100);
        for (unsigned i = 0; i < count; ++i) {
            // Each pair is (n, -n), so a pair whose halves come from different writes, or a
            // skipped or repeated element, clears the flag for good.
            inOrder = inOrder && out[i].first == expected && out[i].second == -expected;
            ++expected;
        }
    }
    writer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(ring.getOverruns(), 0u);
}

TEST(IdleQueue, PushesBeforeTheMainLoopRunArriveInOneBatchInOrder)
{
    std::vector<int> delivered;
    std::vector<GSource *> sources;
    // The handler records the GLib source it is dispatched from, so equal pointers show that all
    // three items came from the same source.
    IdleQueue<int> queue([&](const int &item) {
        delivered.push_back(item);
        sources.push_back(g_main_current_source());
    });
    queue.push(1);
    queue.push(2);
    queue.push(3);
    ASSERT_TRUE(MainLoopTestSupport::runUntil([&] { return delivered.size() == 3; }));
    EXPECT_EQ(delivered, (std::vector<int>{1, 2, 3}));
    // Reading sources[0] is valid because the assertion above guarantees three deliveries.
    EXPECT_EQ(sources, std::vector<GSource *>(3, sources[0])) << "one main-loop run";
}

TEST(IdleQueue, OrderAcrossThreads)
{
    // Each thread's items arrive in its push order; a handler may push again.
    std::map<int, std::vector<int>> perThread;
    size_t count = 0;
    bool pushedAgain = false;
    // The handler cannot capture the queue before it exists, so it pushes through this pointer.
    // The pointer is set before any push, and the handler only runs once the main loop runs.
    IdleQueue<std::pair<int, int>> *self = nullptr;
    IdleQueue<std::pair<int, int>> queue([&](const std::pair<int, int> &item) {
        perThread[item.first].push_back(item.second);
        ++count;
        if (!pushedAgain) {
            pushedAgain = true;
            self->push({99, 0});
        }
    });
    self = &queue;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&queue, t] {
            for (int i = 0; i < 2000; ++i) {
                queue.push({t, i});
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    // 8001 = 4 threads × 2000 items + the one push made from inside the handler.
    ASSERT_TRUE(MainLoopTestSupport::runUntil([&] { return count == 8001; }));
    for (int t = 0; t < 4; ++t) {
        std::vector<int> expected(2000);
        for (int i = 0; i < 2000; ++i) {
            expected[i] = i;
        }
        EXPECT_EQ(perThread[t], expected) << "thread " << t;
    }
    EXPECT_EQ(perThread[99], std::vector<int>{0});
}

TEST(IdleQueue, UndeliveredItemsAreDroppedWithTheQueue)
{
    int handled = 0;
    auto shared = std::make_shared<int>(5);
    {
        IdleQueue<std::shared_ptr<int>> queue([&](const std::shared_ptr<int> &) { ++handled; });
        queue.push(shared);
        queue.push(shared);
        // Three owners: the local pointer and the two copies held by the queue.
        EXPECT_EQ(shared.use_count(), 3);
    }
    MainLoopTestSupport::runFor(20);
    EXPECT_EQ(handled, 0);
    // Destroying the queue released both queued copies, and running the main loop afterwards
    // delivers nothing.
    EXPECT_EQ(shared.use_count(), 1);
}

} // namespace
