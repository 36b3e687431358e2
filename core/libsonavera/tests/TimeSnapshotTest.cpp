// The time client's published snapshot under load: several threads read it while the main loop
// publishes, and every value read must be one that was published whole. Meant also for a
// ThreadSanitizer build (SONAVERA_TSAN).
#include "time/time_client_private.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using TimePrivate::TimeSample;
using TimePrivate::TimeSnapshot;

namespace
{

constexpr gint64 c_publications = 200000;
constexpr gint64 c_perDispatch = 500;

// Publication k carries k in every field, each in its own way, so a value mixed from two
// publications shows.
TimeSample sampleOf(gint64 k)
{
    TimeSample sample;
    sample.server = {k, k % 1000000};
    sample.local = {2 * k, (7 * k) % 1000000};
    return sample;
}

guint64 factorOf(gint64 k)
{
    return TimePrivate::c_unitFactor + guint64(k);
}

bool isWhole(const TimeSnapshot::Value &value)
{
    const gint64 k = value.serverSeconds;
    return value.serverMicroseconds == k % 1000000 && value.localSeconds == 2 * k &&
           value.localMicroseconds == (7 * k) % 1000000 && value.factor == factorOf(k);
}

struct Publisher {
    TimeSnapshot *snapshot;
    gint64 next;
    GMainLoop *loop;
};

gboolean publishSome(gpointer data)
{
    auto *publisher = static_cast<Publisher *>(data);
    for (gint64 i = 0; i < c_perDispatch && publisher->next <= c_publications; ++i, ++publisher->next)
        publisher->snapshot->publish(sampleOf(publisher->next), factorOf(publisher->next));
    if (publisher->next <= c_publications)
        return G_SOURCE_CONTINUE;
    g_main_loop_quit(publisher->loop);
    return G_SOURCE_REMOVE;
}

} // namespace

TEST(TimeSnapshot, ReadersOnOtherThreadsSeeOnlyWholePublications)
{
    TimeSnapshot snapshot;
    snapshot.publish(sampleOf(0), factorOf(0));

    std::atomic<bool> publishing{true};
    struct Result {
        gint64 reads = 0;
        gint64 torn = 0;
        gint64 backwards = 0;
        gint64 last = 0;
    };
    const int c_readers = 4;
    std::vector<Result> results(c_readers);
    std::vector<std::thread> readers;
    for (int r = 0; r < c_readers; ++r) {
        readers.emplace_back([&snapshot, &publishing, &result = results[r], r] {
            // Every other reader goes through the clock arithmetic as the getters do.
            do {
                const TimeSnapshot::Value value = snapshot.read();
                ++result.reads;
                if (!isWhole(value))
                    ++result.torn;
                if (value.serverSeconds < result.last)
                    ++result.backwards;
                result.last = value.serverSeconds;
                if (r % 2)
                    (void)TimeSnapshot::serverTimeAt(value, {value.localSeconds + 1, 0});
            } while (publishing.load(std::memory_order_relaxed));
        });
    }

    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    Publisher publisher = {&snapshot, 1, loop};
    g_idle_add(publishSome, &publisher);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    publishing.store(false);
    for (auto &reader : readers)
        reader.join();

    for (const Result &result : results) {
        EXPECT_GT(result.reads, 0);
        EXPECT_EQ(result.torn, 0);
        EXPECT_EQ(result.backwards, 0);
    }
    EXPECT_TRUE(isWhole(snapshot.read()));
    EXPECT_EQ(snapshot.read().serverSeconds, c_publications);
}
