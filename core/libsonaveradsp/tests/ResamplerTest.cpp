// ctest: private-bus
// The resampler: its step for the usual rates, the first blocks' frame counts, interpolation,
// equal rates as the input stage, refused source rates that leave it running as before, a
// repeated or changed rate between blocks, and host blocks larger than its outputs hold.

#include "DspTestSupport.h"

#include <sonaveradsp/InputStage.h>
#include <sonaveradsp/Resampler.h>

#include <sonaveracpp/ParsingException.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Morvex::InputStage;
using Morvex::Parameters;
using Morvex::ParsingException;
using Morvex::Resampler;
using namespace DspTestSupport;

namespace
{

Parameters rate(const std::string &sourceRate)
{
    return Parameters{{"source-rate", sourceRate}};
}

// A resampler (or an input stage) set up for the chain's largest block, fed by a host.
struct Rig {
    explicit Rig(std::shared_ptr<InputStage> stage, unsigned chainRate = 48000) : module(std::move(stage))
    {
        module->preSetup(testChain(), 1280);
        module->postSetup(1280);
        module->setInput(&host);
        this->chainRate = chainRate;
    }
    static Rig resampler(const std::string &sourceRate, unsigned chainRate = 48000)
    {
        Rig rig(std::make_shared<Resampler>("rs"), chainRate);
        rig.module->setParameters(rate(sourceRate), chainRate);
        return rig;
    }
    Resampler &resampler() { return dynamic_cast<Resampler &>(*module); }

    // One block of the given left and right samples; the two outputs after it.
    std::pair<std::vector<int32_t>, std::vector<int32_t>> run(const std::vector<tSample> &left,
                                                              const std::vector<tSample> &right)
    {
        host.channel(0).writeSamples(left.data(), static_cast<unsigned>(left.size()));
        host.channel(1).writeSamples(right.data(), static_cast<unsigned>(right.size()));
        module->process();
        return {raws(module->getOutPort(0)), raws(module->getOutPort(1))};
    }
    std::vector<int32_t> run(const std::vector<tSample> &both) { return run(both, both).first; }

    static std::vector<int32_t> raws(const std::shared_ptr<Morvex::AudioBuffer> &buffer)
    {
        std::vector<int32_t> values;
        for (unsigned i = 0; i < buffer->getNumSampleFrames(); ++i) {
            values.push_back(buffer->getRawData()[i].getRaw());
        }
        return values;
    }

    Host host{2};
    std::shared_ptr<InputStage> module;
    unsigned chainRate;
};

std::vector<tSample> slice(const std::vector<tSample> &samples, size_t from, size_t count)
{
    return std::vector<tSample>(samples.begin() + from, samples.begin() + from + count);
}

TEST(Resampler, StepsOfTheUsualRates)
{
    struct Case {
        const char *sourceRate;
        uint32_t step;
    };
    for (const Case &c : {Case{"44100", 123312536u}, Case{"96000", 1u << 28}, Case{"32000", 89478488u},
                          Case{"48000", 1u << 27}, Case{"24000", 1u << 26}}) {
        Rig rig = Rig::resampler(c.sourceRate);
        EXPECT_EQ(rig.resampler().getStep().getRaw(), c.step) << c.sourceRate;
        EXPECT_EQ(rig.resampler().getSourceRate(), static_cast<unsigned>(std::stoi(c.sourceRate)));
    }
    EXPECT_DOUBLE_EQ(Rig::resampler("44100").resampler().getRatio(), 48000.0 / 44100.0);
}

TEST(Resampler, FirstBlocks)
{
    // 441 frames at 44.1 kHz: 439 input samples lie beyond the read position, 477 frames come out.
    Rig cd = Rig::resampler("44100");
    const auto input = noise(441, 7);
    const auto out = cd.run(input, noise(441, 8));
    EXPECT_EQ(out.first.size(), 477u);
    EXPECT_EQ(out.second.size(), 477u);
    EXPECT_EQ(out.first.front(), input.front().getRaw());

    // A first block of 0, 1 or 2 frames gives nothing; its samples wait for the next block.
    const auto samples = noise(10, 9);
    for (size_t first : {0, 1, 2}) {
        Rig small = Rig::resampler("44100");
        EXPECT_TRUE(small.run(slice(samples, 0, first)).empty()) << first;
        EXPECT_EQ(small.run(slice(samples, first, 10 - first)).front(), samples.front().getRaw()) << first;
    }

    // 96 kHz: every second input sample, unchanged.
    Rig twice = Rig::resampler("96000");
    const auto fast = noise(20, 10);
    const auto halved = twice.run(fast);
    ASSERT_FALSE(halved.empty());
    for (size_t k = 0; k < halved.size(); ++k) {
        EXPECT_EQ(halved[k], fast[2 * k].getRaw()) << k;
    }

    // 32 kHz: the first frame is the first input sample.
    Rig slow = Rig::resampler("32000");
    const auto input32 = noise(320, 11);
    const auto out32 = slow.run(input32);
    EXPECT_EQ(out32.size(), 477u);
    EXPECT_EQ(out32.front(), input32.front().getRaw());
}

TEST(Resampler, InterpolatesHalfWay)
{
    // 24 kHz into 48 kHz: every second frame lies half-way between two input samples.
    Rig up = Rig::resampler("24000");
    EXPECT_EQ(up.run({raw(0), raw(134217728), raw(0), raw(0)}),
              std::vector<int32_t>({0, 67108864, 134217728, 67108864}));
    // Each term is shifted on its own: -1 times a half is -1, not 0.
    Rig negative = Rig::resampler("24000");
    EXPECT_EQ(negative.run({raw(-1), raw(0), raw(0)}), std::vector<int32_t>({-1, -1}));
}

TEST(Resampler, EqualRatesAreTheInputStage)
{
    Rig same = Rig::resampler("48000");
    Rig input(std::make_shared<InputStage>("in"));
    for (unsigned block = 0; block < 5; ++block) {
        const auto left = noise(80 + block * 300, block);
        const auto right = noise(80 + block * 300, block + 100);
        EXPECT_EQ(same.run(left, right), input.run(left, right)) << block;
    }
}

TEST(Resampler, RefusedRatesLeaveItAsItWas)
{
    Rig rig = Rig::resampler("44100");
    const auto input = noise(4410, 3);
    Rig reference = Rig::resampler("44100");
    std::vector<int32_t> expected;
    for (size_t at = 0; at < input.size(); at += 441) {
        const auto out = reference.run(slice(input, at, 441));
        expected.insert(expected.end(), out.begin(), out.end());
    }

    std::vector<int32_t> got = rig.run(slice(input, 0, 441));
    ::testing::internal::CaptureStderr();
    for (const char *bad : {"0", "", "-44100", "1536000", "4294967296000"}) {
        EXPECT_ANY_THROW(rig.module->setParameters(rate(bad), 48000)) << bad;
    }
    EXPECT_THROW(rig.module->setParameters(rate("0"), 48000), ParsingException);
    EXPECT_THROW(rig.module->setParameters(rate("1536000"), 48000), ParsingException);
    EXPECT_THROW(rig.module->setParameters(rate("44100"), 0), ParsingException);
    EXPECT_THROW(rig.module->setParameters(rate("fast"), 48000), std::invalid_argument);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rig.resampler().getSourceRate(), 44100u);
    EXPECT_EQ(rig.module->getParameters().getString("source-rate"), "44100");

    // Just below 32 times the chain's rate still fits the step.
    Rig fastest = Rig::resampler("1535999");
    EXPECT_GT(fastest.resampler().getStep().getRaw(), 0xFFFF0000u);

    for (size_t at = 441; at < input.size(); at += 441) {
        const auto more = rig.run(slice(input, at, 441));
        got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(got, expected);
}

TEST(Resampler, TheSameRateAgainKeepsTheStreamAnotherRestartsIt)
{
    const auto input = noise(4410, 5);
    Rig once = Rig::resampler("44100");
    Rig again = Rig::resampler("44100");
    std::vector<int32_t> continuous;
    std::vector<int32_t> reapplied;
    for (size_t at = 0; at < input.size(); at += 441) {
        const auto a = once.run(slice(input, at, 441));
        continuous.insert(continuous.end(), a.begin(), a.end());
        again.module->setParameters(rate("44100"), 48000);
        const auto b = again.run(slice(input, at, 441));
        reapplied.insert(reapplied.end(), b.begin(), b.end());
    }
    EXPECT_EQ(reapplied, continuous);

    // Another rate: the next block is the first block of a fresh resampler at that rate.
    again.module->setParameters(rate("32000"), 48000);
    Rig fresh = Rig::resampler("32000");
    const auto next = noise(320, 6);
    EXPECT_EQ(again.run(next), fresh.run(next));
}

TEST(Resampler, ReadsAtTheFullStreamPosition)
{
    // Past 2^32 input samples (about 24.9 h at 48 kHz) the index still follows the position: with
    // only its low 32 bits, position 2^32 would read index 0 of a ring of three.
    Resampler::Ring ring;
    ring.resize(3);
    const std::vector<tSample> values{raw(1), raw(2), raw(3)};
    ring.write(values.data(), 3);
    EXPECT_EQ(ring.at(2).getRaw(), 3);
    EXPECT_EQ(ring.at(uint64_t(1) << 32).getRaw(), 2);
    EXPECT_EQ(ring.at((uint64_t(1) << 32) + 1).getRaw(), 3);
}

TEST(Resampler, NeverWritesMoreThanItsOutputsHold)
{
    // 8 kHz into 48 kHz in host blocks of 1280 frames: 7680 frames each, far more than the
    // outputs hold. Each block fills them; the rest waits in the rings.
    const auto input = noise(1280 * 4, 12);
    Rig big = Rig::resampler("8000");
    std::vector<int32_t> bigOut;
    for (size_t at = 0; at < input.size(); at += 1280) {
        const auto out = big.run(slice(input, at, 1280));
        EXPECT_EQ(out.size(), big.module->getOutPort(0)->getNumSampleFramesCapacity());
        bigOut.insert(bigOut.end(), out.begin(), out.end());
    }
    Rig small = Rig::resampler("8000");
    std::vector<int32_t> smallOut;
    for (size_t at = 0; at < input.size(); at += 160) {
        const auto out = small.run(slice(input, at, 160));
        smallOut.insert(smallOut.end(), out.begin(), out.end());
    }
    ASSERT_GE(smallOut.size(), bigOut.size());
    EXPECT_EQ(bigOut, std::vector<int32_t>(smallOut.begin(), smallOut.begin() + bigOut.size()));
}

} // namespace
