// ctest: private-bus
// The module base: ports and their setup for in-place processing, parameters, compile flags,
// meters, the graph description, and the hand-over of parameter sets from the control thread to
// the audio thread and on to the main loop, which frees them.

#include "DspTestSupport.h"
#include "MainLoopTestSupport.h"

#include <sonaveradsp/IllegalArgumentException.h>
#include <sonaveradsp/Module.h>

#include <sonaveracpp/ParsingException.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

using Morvex::IllegalArgumentException;
using Morvex::Module;
using Morvex::Parameters;
using Morvex::ParsingException;
using namespace DspTestSupport;

namespace
{

std::shared_ptr<TestModule> makeModule(const char *id, unsigned inputs, unsigned outputs)
{
    auto module = std::make_shared<TestModule>(id, inputs, outputs);
    module->preSetup(testChain(), 1280);
    return module;
}

TEST(Module, InPlaceRule)
{
    EXPECT_TRUE(TestModule("a", 1, 1).canProcessInPlace());
    EXPECT_FALSE(TestModule("b", 2, 1).canProcessInPlace());
    auto none = makeModule("c", 0, 0);
    EXPECT_TRUE(none->canProcessInPlace());
    none->postSetup(1280);
}

TEST(Module, InPlaceSetupSharesTheProducersBuffer)
{
    auto source = makeModule("src", 0, 2);
    source->postSetup(1280);
    auto inPlace = makeModule("gain", 2, 2);
    inPlace->setInPortBuffer(0, source, 1);
    inPlace->setInPortBuffer(1, source, 0);
    inPlace->activeInPlaceProcessingForPort(0);
    inPlace->postSetup(1280);
    EXPECT_EQ(inPlace->getOutPort(0), source->getOutPort(1));
    EXPECT_NE(inPlace->getOutPort(1), source->getOutPort(0)) << "port 1 was not marked";
    EXPECT_EQ(inPlace->getOutPort(1)->getNumSampleFrames(), 1280u);
    // One frame of reserve for a block a time stretcher lengthened upstream.
    EXPECT_EQ(inPlace->getOutPort(1)->getNumSampleFramesCapacity(), 1281u);
    EXPECT_EQ(inPlace->getInPort(0), source->getOutPortBuffer(1));

    // Reconnecting clears the mark.
    auto again = makeModule("again", 1, 1);
    again->setInPortBuffer(0, source, 0);
    again->activeInPlaceProcessingForPort(0);
    again->setInPortBuffer(0, source, 1);
    again->postSetup(1280);
    EXPECT_NE(again->getOutPort(0), source->getOutPort(1));
}

TEST(Module, BadWiringIsRefusedAtSetup)
{
    auto source = makeModule("src", 0, 1);
    auto sink = makeModule("sink", 1, 0);
    testing::internal::CaptureStderr();
    EXPECT_THROW(sink->setInPortBuffer(1, source, 0), IllegalArgumentException);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "inport 1 of module sink does not exist");
    testing::internal::CaptureStderr();
    EXPECT_THROW(sink->setInPortBuffer(0, source, 1), IllegalArgumentException);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "outport 1 of module src does not exist");

    // An unconnected input: at setup for an in-place module, at the first read for the others.
    auto inPlace = makeModule("eq", 1, 1);
    testing::internal::CaptureStderr();
    EXPECT_THROW(inPlace->postSetup(1280), ParsingException);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Input port 0 of module eq is not connected!\n\n");
    auto mixer = makeModule("mix", 2, 1);
    mixer->setInPortBuffer(0, source, 0);
    mixer->postSetup(1280);
    testing::internal::CaptureStderr();
    EXPECT_THROW(mixer->getInPort(1), ParsingException);
    testing::internal::GetCapturedStderr();
}

TEST(Module, SetParameterKeepsTheOthers)
{
    TestModule module("vol", 1, 1);
    module.setParameters(Parameters{{"gain", "-6"}, {"mode", "soft"}}, 44100);
    module.setParameter("gain", "3");
    ASSERT_EQ(module.applied.size(), 2u);
    EXPECT_EQ(module.applied[1].getParams(), (Parameters{{"gain", "3"}, {"mode", "soft"}}.getParams()));
    EXPECT_EQ(module.appliedRates[1], 44100u);
    EXPECT_EQ(module.getSampleRate(), 44100u);
}

TEST(Module, CompileFlags)
{
    TestModule module("m", 0, 0);
    module.setCompileFlag(7);
    module.setCompileFlag(1);
    EXPECT_TRUE(module.getCompileFlag(7));
    module.resetCompileFlag(7);
    EXPECT_FALSE(module.getCompileFlag(7));
    EXPECT_TRUE(module.getCompileFlag(1));
    module.resetCompileFlags();
    EXPECT_FALSE(module.getCompileFlag(1));
    EXPECT_THROW(module.setCompileFlag(8), std::out_of_range);
    EXPECT_THROW(module.getCompileFlag(-1), std::out_of_range);
}

TEST(Module, IdsAndDescription)
{
    EXPECT_EQ(TestModule("user-eq", 0, 0).getDotSafeID(), "user_eq");
    EXPECT_EQ(TestModule("left ch.1", 0, 0).getDotSafeID(), "left_ch_1");

    TestModule module("vol-left", 1, 1);
    module.setType("gain");
    module.setParameters(Parameters{{"gain", "-6"}}, 48000);
    std::stringstream out;
    module.describe(out);
    EXPECT_EQ(out.str(), "vol_left [label=\"gain 'vol-left'\\l  gain=-6\\l\"]");
}

TEST(Module, MetersHoldThePeak)
{
    auto source = makeModule("src", 0, 1);
    source->postSetup(4);
    source->allocateMeters();
    auto *samples = source->getOutPort(0)->getRawData();
    samples[1] = sample(-0.5f);
    source->storeMeters();
    samples[1] = sample(0.25f);
    source->storeMeters();
    EXPECT_FLOAT_EQ(source->getStoredMeter(0), 0.5f);
    source->resetMeters();
    EXPECT_FLOAT_EQ(source->getStoredMeter(0), 0.0f);
    source->storeMeters();
    EXPECT_FLOAT_EQ(source->getStoredMeter(0), 0.25f);
}

// A parameter set that counts how many exist.
struct CountedSet : Module::ParameterSet {
    explicit CountedSet(int value, std::atomic<int> &live) : value(value), live(live) { ++live; }
    ~CountedSet() override { --live; }
    const int value;
    std::atomic<int> &live;
};

int valueOf(Module::ParameterSet *set)
{
    return set ? static_cast<CountedSet *>(set)->value : -1;
}

TEST(ParameterHandOver, PublishedTwiceBeforeTheAudioThreadRuns)
{
    std::atomic<int> live{0};
    {
        TestModule module("m", 0, 0);
        EXPECT_EQ(module.getCurrentParameterSet(), nullptr);
        module.setFutureParameterSet(new CountedSet(1, live));
        module.setFutureParameterSet(new CountedSet(2, live));
        EXPECT_EQ(live, 1) << "the unadopted first set is deleted by the second publication";
        EXPECT_EQ(valueOf(module.getCurrentParameterSet()), 2);
        EXPECT_EQ(valueOf(module.getCurrentParameterSet()), 2);
        MainLoopTestSupport::runFor(20);
        EXPECT_EQ(live, 1);
    }
    EXPECT_EQ(live, 0);
}

TEST(ParameterHandOver, ReplacedSetsAreFreedOnTheMainLoopOnly)
{
    std::atomic<int> live{0};
    {
        TestModule module("m", 0, 0);
        module.setFutureParameterSet(new CountedSet(1, live));
        EXPECT_EQ(valueOf(module.getCurrentParameterSet()), 1);
        module.setFutureParameterSet(new CountedSet(2, live));
        EXPECT_EQ(valueOf(module.getCurrentParameterSet()), 2);
        // A second adoption before the main loop ran: the first replaced set must not be lost.
        module.setFutureParameterSet(new CountedSet(3, live));
        EXPECT_EQ(valueOf(module.getCurrentParameterSet()), 3);
        EXPECT_EQ(live, 3) << "nothing is freed by the audio side";
        EXPECT_TRUE(MainLoopTestSupport::runUntil([&] { return live == 1; }));
        // Published, never adopted, then the module goes.
        module.setFutureParameterSet(new CountedSet(4, live));
        EXPECT_EQ(live, 2);
    }
    EXPECT_EQ(live, 0);
}

// 100,000 sets published on the control thread (this one, which also runs the main loop that
// frees them), adopted by an audio thread, with no race, leak or double free (run it under the
// sanitizers, and by hand under ThreadSanitizer).
TEST(ParameterHandOver, ManySetsAcrossThreeParties)
{
    constexpr int c_sets = 100000;
    std::atomic<int> live{0};
    std::atomic<bool> stop{false};
    std::atomic<int> lastSeen{-1};
    std::atomic<bool> wentBackwards{false};
    std::atomic<int> adoptions{0};
    {
        TestModule module("m", 0, 0);
        std::thread audio([&] {
            while (!stop.load()) {
                const int value = valueOf(module.getCurrentParameterSet());
                if (value < lastSeen.load()) {
                    wentBackwards = true;
                }
                if (value != lastSeen.load()) {
                    ++adoptions;
                }
                lastSeen = value;
            }
        });
        for (int i = 1; i <= c_sets; ++i) {
            module.setFutureParameterSet(new CountedSet(i, live));
            // Now and then the audio thread catches up, so that adoptions interleave with
            // publications and clean-ups however the threads are scheduled.
            if (i % 16 == 0) {
                while (lastSeen.load() < i) {
                    std::this_thread::yield();
                }
            }
            if (i % 64 == 0) {
                g_main_context_iteration(nullptr, FALSE);
            }
        }
        // Until the audio thread has taken the last set.
        while (lastSeen.load() != c_sets) {
            std::this_thread::yield();
        }
        stop = true;
        audio.join();
        EXPECT_TRUE(MainLoopTestSupport::runUntil([&] { return live == 1; })) << "only the current set is left";
    }
    EXPECT_EQ(live, 0);
    EXPECT_FALSE(wentBackwards);
    EXPECT_GE(adoptions, c_sets / 16);
}

TEST(ParameterHandOverDeathTest, PublishingIsForTheControlThreadOnly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TestModule module("m", 0, 0);
            std::thread other([&] { module.setFutureParameterSet(new Module::ParameterSet); });
            other.join();
        },
        "assertion failed: \\(isOnControlThread\\(\\)\\)");
}

} // namespace
