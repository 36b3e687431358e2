// ctest: private-bus
// The time stretcher: where a block loses or gains its sample, tasks that wait for a block of two
// frames, a stereo pair that changes length in one block while tasks come from another thread,
// and a lengthened block of the largest size passing a gain and the output stage without an
// allocation (the buffers' reserve frame), while the host still may not deliver 1281 frames.

#include "AllocationCounting.h"
#include "DspTestSupport.h"

#include <sonaveradsp/Chain.h>
#include <sonaveradsp/StereoWrapper.h>
#include <sonaveradsp/TimeStretcher.h>

#include <sonaveracpp/ParsingException.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The sanitizer runtime's allocation hooks: they also see malloc, which the replaced operator new
// of AllocationCounting.h does not. GCC 12 ships no header that declares them; weak, so that a
// build without sanitizers links too.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void *, size_t),
                                                         void (*freeHook)(const volatile void *)) __attribute__((weak));

using AllocationCounting::t_allocations;
using AllocationCounting::t_countAllocations;
using Morvex::Chain;
using Morvex::StereoWrapper;
using Morvex::TimeStretcher;
using namespace DspTestSupport;

namespace
{

void countMalloc(const volatile void *, size_t)
{
    if (t_countAllocations) {
        ++t_allocations;
    }
}

void ignoreFree(const volatile void *) {}

std::vector<tSample> raws(std::initializer_list<int32_t> values)
{
    std::vector<tSample> samples;
    for (int32_t v : values) {
        samples.push_back(raw(v));
    }
    return samples;
}

std::vector<int32_t> rawsOf(const std::vector<tSample> &samples)
{
    std::vector<int32_t> values;
    for (const tSample &s : samples) {
        values.push_back(s.getRaw());
    }
    return values;
}

TEST(TimeStretcher, DropsOrDoublesWhereTheSignalChangesLeast)
{
    struct Case {
        std::vector<int32_t> input;
        TimeStretcher::TaskForNextBuffer task;
        std::vector<int32_t> output;
    };
    const Case cases[] = {
        {{0, 5, 6, 10}, TimeStretcher::Skip, {0, 5, 10}},
        {{0, 5, 6, 10}, TimeStretcher::Stretch, {0, 5, 5, 6, 10}},
        {{0, 5, 6, 10}, TimeStretcher::NoTask, {0, 5, 6, 10}},
        // Equal differences: the first index wins.
        {{0, 2, 4, 6}, TimeStretcher::Skip, {0, 4, 6}},
        {{7, 20}, TimeStretcher::Skip, {7}},
        {{7, 20}, TimeStretcher::Stretch, {7, 13, 20}},
        // The mean of -3 and 0 is rounded toward zero.
        {{-3, 0, 100}, TimeStretcher::Stretch, {-3, -1, 0, 100}},
        // The most negative difference is the largest change, not the smallest.
        {{0, 1, 1 - 2147483647 - 1, 5}, TimeStretcher::Skip, {0, 1 - 2147483647 - 1, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.input) + " task " + std::to_string(c.task));
        auto stretcher = std::make_shared<TimeStretcher>("ts");
        ModuleRig rig(stretcher, false);
        stretcher->setTaskForNextBuffer(c.task);
        std::vector<tSample> input;
        for (int32_t v : c.input) {
            input.push_back(raw(v));
        }
        EXPECT_EQ(rawsOf(rig.run({input})[0]), c.output);
        EXPECT_EQ(stretcher->getNumSamplesProduced(), c.output.size());
        // The task is spent.
        EXPECT_EQ(rawsOf(rig.run({input})[0]), c.input);
    }
}

TEST(TimeStretcher, ATaskWaitsForABlockOfTwoFrames)
{
    auto stretcher = std::make_shared<TimeStretcher>("ts");
    ModuleRig rig(stretcher, false);
    EXPECT_EQ(stretcher->getOutPort(0)->getNumSampleFrames(), 1280u);
    EXPECT_GE(stretcher->getOutPort(0)->getNumSampleFramesCapacity(), 1281u);
    stretcher->setTaskForNextBuffer(TimeStretcher::Skip);
    EXPECT_EQ(rawsOf(rig.run({raws({9})})[0]), std::vector<int32_t>({9}));
    EXPECT_TRUE(rig.run({{}})[0].empty());
    EXPECT_EQ(rawsOf(rig.run({raws({1, 2, 4})})[0]), std::vector<int32_t>({1, 4}));
    EXPECT_EQ(stretcher->getNumSamplesProduced(), 3u);
    // A later task replaces one not yet carried out.
    stretcher->setTaskForNextBuffer(TimeStretcher::Skip);
    stretcher->setTaskForNextBuffer(TimeStretcher::Stretch);
    EXPECT_EQ(rig.run({raws({1, 2, 4})})[0].size(), 4u);
    stretcher->resetNumSamplesProduced();
    EXPECT_EQ(stretcher->getNumSamplesProduced(), 0u);
}

std::string stereoChain(const TempFolder &folder, const char *extra = "", const char *tail = "ts")
{
    return folder.write("stretch.xml", std::string(R"(<chain>
  <module type="input" id="in"/>
  <stereo-module type="timestretcher" id="ts"/>
  )") + extra + R"(
  <module type="output" id="out"><parameter id="interleave-pattern">01</parameter></module>
  <cable out="in" in="ts"/>
  <cable out=")" + tail + R"([0]" in="out[0]"/>
  <cable out=")" + tail + R"([1]" in="out[1]"/>
</chain>)");
}

TEST(TimeStretcher, AStereoPairChangesLengthInTheSameBlock)
{
    TempFolder folder;
    Chain chain(48000, stereoChain(folder));
    auto wrapper = std::dynamic_pointer_cast<StereoWrapper>(chain.findModule("ts"));
    ASSERT_TRUE(wrapper);
    auto left = std::dynamic_pointer_cast<TimeStretcher>(wrapper->getLeft());
    auto right = std::dynamic_pointer_cast<TimeStretcher>(wrapper->getRight());
    ASSERT_TRUE(left && right);
    Hosted host(chain, 64);
    host.capture.channel(0).samples() = noise(64, 1);
    host.capture.channel(1).samples() = noise(64, 2);

    // Tasks as a compensator hands them over, left first, from a thread of their own.
    std::atomic<bool> stop{false};
    std::thread deltas([&] {
        for (unsigned i = 0; !stop.load(); ++i) {
            const auto task = static_cast<TimeStretcher::TaskForNextBuffer>(i % 3);
            left->setTaskForNextBuffer(task);
            right->setTaskForNextBuffer(task);
        }
    });
    unsigned changed = 0;
    for (int block = 0; block < 2000; ++block) {
        chain.process();
        const unsigned l = wrapper->getOutPort(0)->getNumSampleFrames();
        const unsigned r = wrapper->getOutPort(1)->getNumSampleFrames();
        ASSERT_EQ(l, r) << "block " << block;
        changed += l != 64;
    }
    stop.store(true);
    deltas.join();
    // A task set only on the left, between blocks, still reaches both channels.
    left->setTaskForNextBuffer(TimeStretcher::Stretch);
    chain.process();
    EXPECT_EQ(wrapper->getOutPort(0)->getNumSampleFrames(), 65u);
    EXPECT_EQ(wrapper->getOutPort(1)->getNumSampleFrames(), 65u);
    EXPECT_EQ(left->getNumSamplesProduced(), right->getNumSamplesProduced());
    RecordProperty("changed blocks", static_cast<int>(changed));
}

TEST(TimeStretcher, ALengthenedLargestBlockAllocatesNothingDownstream)
{
    if (__sanitizer_install_malloc_and_free_hooks) {
        __sanitizer_install_malloc_and_free_hooks(countMalloc, ignoreFree);
    }
    TempFolder folder;
    Chain chain(48000,
                stereoChain(folder,
                            R"(<stereo-module type="gain" id="vol"><parameter id="gain">-6</parameter></stereo-module>
  <cable out="ts" in="vol"/>)",
                            "vol"));
    // Playback channels with room for the lengthened block, so that only the chain is counted.
    Hosted host(chain, 1281);
    for (unsigned c = 0; c < 2; ++c) {
        host.capture.channel(c).resize(1280);
        host.capture.channel(c).samples() = noise(1280, c + 1);
        host.playback.channel(c).resize(1280);
    }
    chain.process(); // the first parameter sets are taken here
    auto wrapper = std::dynamic_pointer_cast<StereoWrapper>(chain.findModule("ts"));
    for (auto task : {TimeStretcher::Stretch, TimeStretcher::Skip, TimeStretcher::Stretch}) {
        std::dynamic_pointer_cast<TimeStretcher>(wrapper->getLeft())->setTaskForNextBuffer(task);
        t_allocations = 0;
        t_countAllocations = true;
        chain.process();
        t_countAllocations = false;
        EXPECT_EQ(t_allocations, 0u) << "task " << task;
        const unsigned expected = task == TimeStretcher::Stretch ? 1281u : 1279u;
        EXPECT_EQ(chain.findModule("vol")->getOutPort(1)->getNumSampleFrames(), expected);
        EXPECT_EQ(host.playback.channel(1).getNumFrames(), expected);
    }
    if (__sanitizer_install_malloc_and_free_hooks) {
        __sanitizer_install_malloc_and_free_hooks(nullptr, nullptr);
    }

    // The reserve frame is no licence for the host: 1281 frames are refused at the input.
    for (unsigned c = 0; c < 2; ++c) {
        host.capture.channel(c).resize(1281);
    }
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(chain.process(), Morvex::ParsingException);
    ::testing::internal::GetCapturedStderr();
}

} // namespace
