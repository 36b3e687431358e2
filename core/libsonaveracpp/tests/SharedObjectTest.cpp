/*
 * Tests the reference counting of SharedObject and the helpers built on it. Tracked records its
 * init, deInit and destruction in a Log, so each test can see when the first strong reference
 * starts the object and when the last one stops it. It also shows that memory is freed only after
 * the strong and weak counts both reach zero. Further tests cover the owning CPointer, a count
 * shared across several bases, the abort on destroying a still-referenced object, the cleanup
 * order of StaticObjectsManager and the cancel order of ExtendedCancelable.
 */
#include <sonaveracpp/ExtendedCancelable.h>
#include <sonaveracpp/SharedObject.h>
#include <sonaveracpp/StaticObjectsManager.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Morvex::Cancelable;
using Morvex::Tools::CPointer;
using Morvex::Tools::ExtendedCancelable;
using Morvex::Tools::Shared;
using Morvex::Tools::SharedObject;
using Morvex::Tools::SharedOwnership;
using Morvex::Tools::StaticObjectsManager;

namespace
{

// The counters are atomic so they stay exact when references are dropped from several threads.
struct Log {
    std::atomic<int> inits{0};
    std::atomic<int> deInits{0};
    std::atomic<int> deleted{0};
};

// Counts into a Log owned by the test, since the object itself is usually gone by the time the
// checks run.
class Tracked : public SharedObject
{
public:
    explicit Tracked(Log &log) : m_log(log) {}
    ~Tracked() override { ++m_log.deleted; }

protected:
    void init() override { ++m_log.inits; }
    void deInit() override { ++m_log.deInits; }

private:
    Log &m_log;
};

} // namespace

TEST(SharedObjectTest, FirstAndLastReferenceStartAndStopTheObject)
{
    Log log;
    auto *object = new Tracked(log);
    // A freshly created object holds no reference; the first ref raises the count to 1 and calls
    // init.
    EXPECT_EQ(object->useCount(), 0);
    object->ref();
    EXPECT_EQ(log.inits, 1);
    object->ref();
    EXPECT_EQ(object->useCount(), 2);
    object->unref();
    EXPECT_EQ(log.deInits, 0);
    // The last strong reference runs deInit and, with no weak references left, deletes the object,
    // so it must not be touched after this line.
    object->unref();
    EXPECT_EQ(log.inits, 1);
    EXPECT_EQ(log.deInits, 1);
    EXPECT_EQ(log.deleted, 1);
}

TEST(SharedObjectTest, WeakReferenceKeepsTheMemoryAcrossRestarts)
{
    Log log;
    auto *object = new Tracked(log);
    // The weak reference keeps the memory alive while the strong count goes 0→1→0 twice, and each
    // cycle runs init and deInit once.
    object->weakRef();
    object->ref();
    object->unref();
    object->ref();
    object->unref();
    EXPECT_EQ(log.inits, 2);
    EXPECT_EQ(log.deInits, 2);
    EXPECT_EQ(log.deleted, 0);
    object->weakUnref();
    EXPECT_EQ(log.deleted, 1);

    // Only ever weakly referenced: deleted without init or deInit.
    Log weakOnly;
    auto *other = new Tracked(weakOnly);
    other->weakRef();
    other->weakUnref();
    EXPECT_EQ(weakOnly.deleted, 1);
    EXPECT_EQ(weakOnly.inits, 0);
    EXPECT_EQ(weakOnly.deInits, 0);
}

TEST(SharedObjectTest, OwningPointerTakesAndDropsReferences)
{
    Log log;
    {
        CPointer<Tracked, SharedObject::SharedObjectTraits, SharedOwnership> first;
        // fromBorrowed takes its own reference on the raw pointer, so the count is 1 without any
        // earlier ref.
        first = CPointer<Tracked, SharedObject::SharedObjectTraits, SharedOwnership>::fromBorrowed(new Tracked(log));
        EXPECT_EQ(first->useCount(), 1);
        auto second = first;
        EXPECT_EQ(first->useCount(), 2);
        // Moving hands the reference over without touching the count and leaves the source empty.
        auto third = std::move(second);
        EXPECT_EQ(first->useCount(), 2);
        EXPECT_FALSE(second);
    }
    EXPECT_EQ(log.inits, 1);
    EXPECT_EQ(log.deInits, 1);
    EXPECT_EQ(log.deleted, 1);
}

// References taken and dropped on many threads at once: the object goes exactly once, after the
// last of them.
TEST(SharedObjectTest, ReferencesFromManyThreads)
{
    Log log;
    auto *object = new Tracked(log);
    // The main thread's reference keeps the count above zero throughout, so no thread ever drops
    // the last one and init runs only once; across 6 threads × 5000 rounds, every ref is paired
    // with an unref.
    object->ref();
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([object] {
            for (int i = 0; i < 5000; ++i) {
                object->ref();
                object->weakRef();
                object->weakUnref();
                object->unref();
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(log.deleted, 0);
    EXPECT_EQ(log.inits, 1);
    object->unref();
    EXPECT_EQ(log.deInits, 1);
    EXPECT_EQ(log.deleted, 1);
}

namespace
{

class First : public Shared<First>
{
};
class Second : public Shared<Second>
{
};
// Inherits the count twice, and the test expects both bases to act on one shared count.
class Both : public First, public Second
{
public:
    explicit Both(bool &deleted) : m_deleted(deleted) {}
    ~Both() override { m_deleted = true; }

private:
    bool &m_deleted;
};

} // namespace

TEST(SharedObjectTest, SharedThroughSeveralBasesHasOneCount)
{
    bool deleted = false;
    auto *both = new Both(deleted);
    First *first = both;
    Second *second = both;
    first->ref();
    second->ref();
    EXPECT_EQ(both->useCount(), 2);
    first->unref();
    EXPECT_FALSE(deleted);
    second->unref();
    EXPECT_TRUE(deleted);
}

TEST(SharedObjectDeathTest, DestroyingAReferencedObjectEndsTheProcess)
{
    // The threadsafe style re-runs the test binary to execute the statement in a child process,
    // instead of forking a process that may already run threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The stack object is destroyed while a weak reference is outstanding; the expected output is
    // the failed check on the weak count.
    EXPECT_DEATH(
        {
            Log log;
            Tracked object(log);
            object.weakRef();
        },
        "m_weakRefCount == 0");
}

TEST(StaticObjectsManagerTest, CleanUpsRunNewestFirstAndInLaterPasses)
{
    std::vector<std::string> ran;
    // Cleanups are held by the singleton until destroy runs them.
    StaticObjectsManager::get().add([&] { ran.push_back("first"); });
    StaticObjectsManager::get().add([&] {
        ran.push_back("second");
        // Registered while destroy is running, this cleanup does not join the current pass but
        // runs in a later one, after all earlier entries.
        StaticObjectsManager::get().add([&] { ran.push_back("added during destroy"); });
    });
    StaticObjectsManager::get().add([&] { ran.push_back("third"); });
    StaticObjectsManager::destroy();
    EXPECT_EQ(ran, (std::vector<std::string>{"third", "second", "first", "added during destroy"}));

    // A fresh, empty manager afterwards.
    ran.clear();
    // get after destroy builds a new manager that holds none of the old cleanups.
    StaticObjectsManager::get();
    StaticObjectsManager::destroy();
    EXPECT_TRUE(ran.empty());
}

namespace
{

class RecordingCancelable : public Cancelable
{
public:
    explicit RecordingCancelable(std::vector<std::string> &log) : m_log(log) {}
    void cancel() override { m_log.push_back("inner"); }

private:
    std::vector<std::string> &m_log;
};

} // namespace

TEST(ExtendedCancelableTest, CancelRunsInnerThenExtra)
{
    std::vector<std::string> log;
    {
        // The extra callback runs only through an explicit cancel, after the inner cancel.
        ExtendedCancelable cancelable(std::make_shared<RecordingCancelable>(log), [&] { log.push_back("extra"); });
        cancelable.cancel();
        EXPECT_EQ(log, (std::vector<std::string>{"inner", "extra"}));
        log.clear();
    }
    // Destruction cancels the inner one only.
    EXPECT_EQ(log, (std::vector<std::string>{"inner"}));
}

TEST(ExtendedCancelableTest, DestructionCancelsInnerWithoutExtra)
{
    std::vector<std::string> log;
    {
        // Never cancelled explicitly; leaving the scope still cancels the wrapped object but skips
        // the extra callback.
        ExtendedCancelable cancelable(std::make_shared<RecordingCancelable>(log), [&] { log.push_back("extra"); });
    }
    EXPECT_EQ(log, (std::vector<std::string>{"inner"}));
}
