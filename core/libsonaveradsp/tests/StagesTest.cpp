// ctest: private-bus
// The chain's boundary with the host: the input stage, the output stage with its interleave
// pattern, fades and play requests, and the meter.

#include "DspTestSupport.h"
#include "MainLoopTestSupport.h"

#include <sonaveradsp/InputStage.h>
#include <sonaveradsp/Meter.h>
#include <sonaveradsp/OutputStage.h>

#include <sonaveracpp/ParsingException.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using Morvex::InputStage;
using Morvex::Meter;
using Morvex::OutputStage;
using Morvex::Parameters;
using Morvex::ParsingException;
using namespace DspTestSupport;

namespace
{

// The block size given to setup; blocks above it are refused by the input stage.
constexpr unsigned c_block = 1280;

// Producers feeding the output stage: output i of the source holds frames of value levels[i].
struct OutputRig {
    // The pattern is set before setup because the stage's input port count follows it. Input port
    // p is fed from source output p % 2.
    OutputRig(const char *pattern, unsigned channels, unsigned rate = 48000)
        : source(std::make_shared<TestModule>("src", 0, 2)), out(std::make_shared<OutputStage>("out")), host(channels)
    {
        out->setParameters(Parameters{{"interleave-pattern", pattern}}, rate);
        source->preSetup(testChain(), c_block);
        source->postSetup(c_block);
        out->preSetup(testChain(), c_block);
        for (unsigned port = 0; port < out->getNumInPorts(); ++port) {
            out->setInPortBuffer(port, source, port % 2);
        }
        out->postSetup(c_block);
        // The host sink is attached only after postSetup.
        out->setOutput(&host);
    }

    // Fills source output 0 with the left value and output 1 with the right value, over the given
    // number of frames.
    void feed(float left, float right, unsigned frames = c_block)
    {
        for (unsigned port = 0; port < 2; ++port) {
            auto buffer = source->getOutPort(port);
            buffer->setSize(frames);
            for (unsigned i = 0; i < frames; ++i) {
                buffer->getRawData()[i] = sample(port == 0 ? left : right);
            }
        }
    }

    std::shared_ptr<TestModule> source;
    std::shared_ptr<OutputStage> out;
    Host host;
};

bool allZero(const std::vector<tSample> &samples, size_t from = 0)
{
    for (size_t i = from; i < samples.size(); ++i) {
        if (samples[i].getRaw() != 0) {
            return false;
        }
    }
    return true;
}

// The input stage has no inputs and two outputs, and takes its block size from the host's
// channels.
TEST(InputStage, BlocksComeFromTheHost)
{
    InputStage input("in");
    EXPECT_EQ(input.getNumInPorts(), 0u);
    EXPECT_EQ(input.getNumOutPorts(), 2u);
    input.preSetup(testChain(), c_block);
    input.postSetup(c_block);
    Host host(2, 3);
    host.channel(0).samples() = {raw(1), raw(2), raw(3)};
    host.channel(1).samples() = {raw(-1), raw(-2), raw(-3)};
    input.setInput(&host);
    input.process();
    EXPECT_EQ(input.getOutPort(0)->getNumSampleFrames(), 3u);
    EXPECT_EQ(input.getOutPort(1)->getRawData()[2], raw(-3));

    // A block beyond the chain's largest is a configuration error, not a reallocation here.
    const tSample *storage = input.getOutPort(0)->getRawData();
    // One frame past the set-up size: process() must throw and leave the port's storage pointer
    // and its previous 3-frame size untouched. Stderr is captured so the error output stays out of
    // the test log.
    host.channel(0).resize(c_block + 1);
    host.channel(1).resize(c_block + 1);
    testing::internal::CaptureStderr();
    EXPECT_THROW(input.process(), ParsingException);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(input.getOutPort(0)->getRawData(), storage);
    EXPECT_EQ(input.getOutPort(0)->getNumSampleFrames(), 3u);
}

TEST(OutputStage, PatternMapsInputPortsToChannels)
{
    // Character i of the pattern names the input port for host channel i. With "10", channel 0
    // gets port 1 (-0.5) and channel 1 gets port 0 (0.25). setMute(false) is needed, or the stage
    // would stay muted.
    OutputRig swapped("10", 2);
    EXPECT_EQ(swapped.out->getNumInPorts(), 2u);
    swapped.out->setMute(false);
    swapped.feed(0.25f, -0.5f, 4);
    swapped.out->process();
    EXPECT_EQ(swapped.host.channel(0).samples(), std::vector<tSample>(4, sample(-0.5f)));
    EXPECT_EQ(swapped.host.channel(1).samples(), std::vector<tSample>(4, sample(0.25f)));

    OutputRig mono("0", 1);
    EXPECT_EQ(mono.out->getNumInPorts(), 1u);
    mono.out->setMute(false);
    mono.feed(0.75f, 0.0f, 4);
    mono.out->process();
    EXPECT_EQ(mono.host.channel(0).samples(), std::vector<tSample>(4, sample(0.75f)));
}

TEST(OutputStage, BadPatternsAndRatesLeaveTheStageAsItWas)
{
    OutputRig rig("10", 2);
    const struct {
        const char *pattern;
        unsigned rate;
        bool invalidArgument;
    } cases[] = {
        {"1x", 48000, true}, {"", 48000, false}, {"2", 48000, false},
        {"0", 48000, false}, {"01", 9, false},   {"-1", 48000, true},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        if (c.invalidArgument) {
            EXPECT_THROW(rig.out->setParameters(Parameters{{"interleave-pattern", c.pattern}}, c.rate),
                         std::invalid_argument)
                << c.pattern;
        } else {
            EXPECT_THROW(rig.out->setParameters(Parameters{{"interleave-pattern", c.pattern}}, c.rate),
                         ParsingException)
                << c.pattern << " at " << c.rate;
        }
        testing::internal::GetCapturedStderr();
        // After each refusal, the port count, the stored pattern and the rate are all still those
        // from the rig's setup.
        EXPECT_EQ(rig.out->getNumInPorts(), 2u);
        EXPECT_EQ(rig.out->getParameters().get("interleave-pattern"), "10");
        EXPECT_EQ(rig.out->getSampleRate(), 48000u);
    }
    // Same length after setup, and any rate from 10 Hz: taken.
    rig.out->setParameters(Parameters{{"interleave-pattern", "01"}}, 10);
    rig.out->setMute(false);
    rig.feed(0.25f, -0.5f, 4);
    rig.out->process();
    EXPECT_EQ(rig.host.channel(0).samples()[0], sample(0.25f));
}

TEST(OutputStage, InitialMuteWritesSilence)
{
    OutputRig rig("01", 2);
    // initialMute() mutes at once without a fade, so a whole c_block of silence is written.
    rig.out->initialMute();
    EXPECT_TRUE(rig.out->isMuting());
    EXPECT_FALSE(rig.out->isFading());
    rig.feed(0.5f, 0.5f);
    rig.out->process();
    EXPECT_TRUE(allZero(rig.host.channel(0).samples()));
    EXPECT_TRUE(allZero(rig.host.channel(1).samples()));
    EXPECT_EQ(rig.host.channel(1).samples().size(), c_block);
}

TEST(OutputStage, FadeInFollowsTheGeometricRamp)
{
    OutputRig rig("01", 2);
    rig.out->initialMute();
    rig.out->incPlayRequests();
    EXPECT_TRUE(rig.out->isFading());
    std::vector<float> played;
    // The loop runs at least 4 blocks (5120 frames, past the 4800-frame ramp) and then until the
    // fade ends, with a limit of 10 blocks.
    for (int block = 0; block < 4 || rig.out->isFading(); ++block) {
        ASSERT_LT(block, 10);
        rig.feed(1.0f, 1.0f);
        rig.out->process();
        for (const tSample &s : rig.host.channel(0).samples()) {
            played.push_back(s.toFloat());
        }
    }
    size_t reached = 0;
    while (reached < played.size() && played[reached] < 1.0f) {
        ++reached;
    }
    // About 100 ms at 48 kHz.
    EXPECT_GE(reached, 4790u);
    EXPECT_LE(reached, 4810u);
    for (size_t k = 0; k < 4800; k += 100) {
        // The gain follows 2^(k/4800) - 1, rising from 0 to 1; at k = 2400 this is about 0.414.
        EXPECT_NEAR(played[k], std::pow(2.0, k / 4800.0) - 1.0, 0.01) << "frame " << k;
    }
    EXPECT_FALSE(rig.out->isMuting());
}

TEST(OutputStage, FadeOutZeroesTheRestOfTheBlock)
{
    OutputRig rig("01", 2);
    rig.out->setMute(false);
    rig.feed(1.0f, 1.0f);
    rig.out->process();
    EXPECT_EQ(rig.host.channel(0).samples()[100], sample(1.0f)) << "unity without a fade";
    rig.out->setMute(true);
    std::vector<tSample> last;
    unsigned blocks = 0;
    while (!rig.out->isMuting()) {
        ASSERT_LT(++blocks, 10u);
        rig.feed(1.0f, 1.0f);
        rig.out->process();
        last = rig.host.channel(1).samples();
    }
    // Walks back over the trailing zeros of the block in which muting completed, to find where
    // silence began.
    size_t silentFrom = last.size();
    while (silentFrom > 0 && last[silentFrom - 1].getRaw() == 0) {
        --silentFrom;
    }
    EXPECT_GT(silentFrom, 0u) << "silence is reached within the block";
    EXPECT_LT(silentFrom, last.size());
    // About 100 ms at 48 kHz.
    const unsigned fadeFrames = (blocks - 1) * c_block + static_cast<unsigned>(silentFrom);
    EXPECT_GE(fadeFrames, 4790u);
    EXPECT_LE(fadeFrames, 4810u);
    rig.feed(1.0f, 1.0f);
    rig.out->process();
    EXPECT_TRUE(allZero(rig.host.channel(0).samples()));
    EXPECT_TRUE(allZero(rig.host.channel(1).samples()));
}

TEST(OutputStage, PlayRequestsAndTheMuteNotifier)
{
    OutputStage out("out");
    std::vector<bool> heard;
    Morvex::Tools::Connection connection =
        out.connectHandlerForMuteChanges([&](bool muted) { heard.push_back(muted); });
    EXPECT_TRUE(heard.empty()) << "connecting does not call";
    // Construction queues a notification of its own state, which arrives only when the main loop
    // runs.
    ASSERT_TRUE(MainLoopTestSupport::runUntil([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard, std::vector<bool>{true}) << "construction notifies the state of that moment";

    // Two unmutes produce a single transition, and so a single notification.
    out.setMute(false);
    out.setMute(false);
    EXPECT_TRUE(out.hasPlayRequests());
    ASSERT_TRUE(MainLoopTestSupport::runUntil([&] { return heard.size() == 2; }));
    EXPECT_FALSE(heard.back());

    out.incPlayRequests();
    out.incPlayRequests();
    out.decPlayRequests();
    out.setMute(true);
    MainLoopTestSupport::runFor(20);
    // The play requests never reach zero in these steps, so no notification is queued.
    EXPECT_EQ(heard.size(), 2u) << "no transition through zero";
    EXPECT_TRUE(out.hasPlayRequests());
    EXPECT_EQ(out.getTargetGain(), sample(2.0f));

    // Down to zero and up again before the main loop runs: one call, with the state then.
    out.decPlayRequests();
    EXPECT_FALSE(out.hasPlayRequests());
    EXPECT_EQ(out.getTargetGain(), sample(1.0f));
    out.incPlayRequests();
    ASSERT_TRUE(MainLoopTestSupport::runUntil([&] { return heard.size() == 3; }));
    MainLoopTestSupport::runFor(20);
    // Only the state at the time of delivery, unmuted, is reported, and only once.
    EXPECT_EQ(heard, (std::vector<bool>{true, false, false}));
}

TEST(OutputStage, ConcurrentMuteChangesCountOnce)
{
    // Two threads unmute at the same moment, round after round; one mute must end each round.
    OutputStage out("out");
    constexpr int c_rounds = 2000;
    std::atomic<int> round{0};
    std::atomic<int> done{0};
    auto unmute = [&] {
        for (int r = 1; r <= c_rounds; ++r) {
            while (round.load() < r) {
            }
            // Once the main thread sets round past c_rounds (also after an early stop when counted
            // fails), a waiting thread leaves instead of unmuting again.
            if (round.load() > c_rounds) {
                return;
            }
            out.setMute(false);
            ++done;
        }
    };
    std::thread a(unmute);
    std::thread b(unmute);
    bool counted = true;
    for (int r = 1; r <= c_rounds && counted; ++r) {
        round = r;
        while (done.load() != 2 * r) {
        }
        // Both unmutes of this round have finished; one mute must leave no play requests, showing
        // the two concurrent unmutes counted as one.
        out.setMute(true);
        counted = !out.hasPlayRequests();
    }
    round = c_rounds + 1;
    a.join();
    b.join();
    EXPECT_TRUE(counted);
}

TEST(Meter, ExchangeReadsAndClearsThePeak)
{
    auto source = std::make_shared<TestModule>("src", 0, 1);
    source->preSetup(testChain(), 8);
    source->postSetup(8);
    Meter meter("level");
    meter.preSetup(testChain(), 8);
    meter.setInPortBuffer(0, source, 0);
    meter.postSetup(8);
    for (float level : {0.25f, -0.5f, 0.125f}) {
        // Frame 5 of the 8-frame block changes per process() call. The peak is the largest
        // magnitude, 0.5 from -0.5, and exchange() returns it while storing 0, so a second
        // exchange reads 0.
        source->getOutPort(0)->getRawData()[5] = sample(level);
        meter.process();
    }
    EXPECT_FLOAT_EQ(meter.exchange(0.0f), 0.5f);
    EXPECT_FLOAT_EQ(meter.exchange(0.0f), 0.0f);
}

} // namespace
