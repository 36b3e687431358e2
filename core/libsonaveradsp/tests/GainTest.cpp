// ctest: private-bus
// The gain module: factors from dB, the refused gains, the fade's slope per rate and its ramp
// over blocks, and parameters that arrive while the audio thread is fading.

#include "DspTestSupport.h"

#include <sonaveradsp/Gain.h>

#include <sonaveracpp/ParsingException.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using Morvex::Gain;
using Morvex::Parameters;
using Morvex::ParsingException;
using namespace DspTestSupport;

namespace
{

constexpr int32_t c_one = 1 << 27;

tSample dB(float value)
{
    return tSample::fromFloat(value);
}

// A gain fed by a source whose one output the test fills before each block.
struct GainRig {
    explicit GainRig(bool inPlace = false)
        : source(std::make_shared<TestModule>("src", 0, 1)), gain(std::make_shared<Gain>("g"))
    {
        source->preSetup(testChain(), 1280);
        source->postSetup(1280);
        gain->preSetup(testChain(), 1280);
        gain->setInPortBuffer(0, source, 0);
        if (inPlace) {
            gain->activeInPlaceProcessingForPort(0);
        }
        gain->postSetup(1280);
    }

    void set(const char *value, unsigned rate = 48000) { gain->setParameters(Parameters{{"gain", value}}, rate); }

    // One block of frames samples of the given raw value; the output's raw samples.
    std::vector<int32_t> run(unsigned frames, int32_t value = c_one)
    {
        auto in = source->getOutPort(0);
        in->setSize(frames);
        for (unsigned i = 0; i < frames; ++i) {
            in->getRawData()[i] = raw(value);
        }
        gain->process();
        std::vector<int32_t> out;
        auto buffer = gain->getOutPort(0);
        for (unsigned i = 0; i < buffer->getNumSampleFrames(); ++i) {
            out.push_back(buffer->getRawData()[i].getRaw());
        }
        return out;
    }

    std::shared_ptr<TestModule> source;
    std::shared_ptr<Gain> gain;
};

TEST(Gain, FactorsFromDecibels)
{
    struct Case {
        const char *gain; // nullptr: key missing
        int32_t factor;
    };
    const Case cases[] = {
        {nullptr, c_one},
        {"", c_one},
        {"0", c_one},
        {"6", 1 << 28},
        {"-6", 1 << 26},
        {"12", 1 << 29},
        {"12 dB", 1 << 29}, // the rest after the number is ignored
        {"23.9", tSample::fromFloat(static_cast<float>(std::pow(2.0, 23.9 / 6.0))).getRaw()},
        {"-200", 0}, // below the smallest step of a sample: silence
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gain ? c.gain : "(missing)");
        GainRig rig;
        if (c.gain) {
            rig.set(c.gain);
        } else {
            rig.gain->setParameters(Parameters{}, 48000);
        }
        EXPECT_EQ(rig.gain->getTargetGain().getRaw(), c.factor);
        EXPECT_EQ(rig.run(4), std::vector<int32_t>(4, c.factor));
        EXPECT_FALSE(rig.gain->isFading());
    }
    // 23.9 dB is about 15.8 and still fits a sample.
    EXPECT_NEAR(tSample::fromRaw(cases[7].factor).toFloat(), 15.8f, 0.05f);
}

TEST(Gain, UnityCopiesAndOtherFactorsMultiplyEverySample)
{
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "own buffer");
        GainRig rig(inPlace);
        EXPECT_EQ(rig.gain->getOutPort(0) == rig.source->getOutPort(0), inPlace);
        rig.set("0");
        const int32_t odd = -123456789;
        EXPECT_EQ(rig.run(3, odd), std::vector<int32_t>(3, odd));
        rig.set("-6");
        // The product rounds toward minus infinity.
        EXPECT_EQ(rig.run(3, odd), std::vector<int32_t>(3, (odd >> 1)));
        EXPECT_EQ(rig.run(2, -c_one), std::vector<int32_t>(2, -(c_one / 2)));
    }
}

TEST(Gain, IsSilentUntilItsFirstParameters)
{
    GainRig rig;
    EXPECT_EQ(rig.run(8, c_one), std::vector<int32_t>(8, 0));
    EXPECT_FALSE(rig.gain->isFading());
}

TEST(Gain, RefusedGainsLeaveTheModuleAsItWas)
{
    GainRig rig;
    rig.set("-6");
    const char *const refused[] = {"24", "30", "1e300", "inf", "-inf", "nan", "-nan", "abc", "1e400"};
    for (const char *value : refused) {
        SCOPED_TRACE(value);
        if (std::string(value) == "abc") {
            EXPECT_THROW(rig.set(value), std::invalid_argument);
        } else if (std::string(value) == "1e400") {
            EXPECT_THROW(rig.set(value), std::out_of_range);
        } else {
            EXPECT_THROW(rig.set(value), ParsingException);
        }
        EXPECT_EQ(rig.gain->getParameters().getString("gain"), "-6");
        EXPECT_EQ(rig.run(2), std::vector<int32_t>(2, 1 << 26));
    }
    // Just below 24 dB the factor still fits.
    EXPECT_NO_THROW(rig.set("23.99"));
}

TEST(Gain, SlopePerSampleRate)
{
    const std::pair<unsigned, int32_t> cases[] = {{44100, 3043}, {48000, 2795}, {88200, 1521},
                                                  {96000, 1397}, {176400, 760}, {192000, 698}};
    Gain gain("g");
    for (const auto &c : cases) {
        EXPECT_EQ(gain.calcGainChangeIncrement(c.first).getRaw(), c.second) << c.first;
    }
}

TEST(Gain, FadeFromSilenceToUnityTakesJustOverOneSecond)
{
    GainRig rig;
    rig.set("-200");
    rig.gain->fadeTo(dB(0));
    EXPECT_TRUE(rig.gain->isFading());
    EXPECT_EQ(rig.gain->getTargetGain().getRaw(), c_one);

    std::vector<int32_t> stream;
    while (stream.size() < 50000) {
        const auto block = rig.run(1280);
        stream.insert(stream.end(), block.begin(), block.end());
    }
    // Each sample of a unity input shows the factor it was multiplied by.
    size_t wrong = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
        const int32_t expected = i < 48020 ? static_cast<int32_t>(i) * 2795 : c_one;
        wrong += stream[i] != expected;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(stream[48019], 48019 * 2795);
    EXPECT_EQ(stream[48020], c_one);
    EXPECT_FALSE(rig.gain->isFading());
    // From then on unity is a plain copy.
    EXPECT_EQ(rig.run(3, 77), std::vector<int32_t>(3, 77));
}

TEST(Gain, RampsThatEndInsideOrExactlyAtTheEndOfABlock)
{
    // At 100 Hz the slope is 1342013 per sample, so a fade from 1.0 to 0.5 takes 50 whole steps.
    const int32_t step = 1342013;
    struct Case {
        const char *name;
        unsigned frames;
    };
    for (const Case &c : {Case{"inside", 128}, Case{"at the end", 50}}) {
        SCOPED_TRACE(c.name);
        GainRig rig;
        rig.set("0", 100);
        ASSERT_EQ(rig.gain->calcGainChangeIncrement(100).getRaw(), step);
        rig.gain->fadeTo(dB(-6));
        const auto out = rig.run(c.frames);
        for (unsigned i = 0; i < c.frames; ++i) {
            const int32_t expected = i < 50 ? c_one - static_cast<int32_t>(i) * step : c_one / 2;
            ASSERT_EQ(out[i], expected) << i;
        }
        EXPECT_FALSE(rig.gain->isFading());
        EXPECT_EQ(rig.run(2), std::vector<int32_t>(2, c_one / 2));
    }

    // A fade to the factor in force is no fade.
    GainRig rig;
    rig.set("-6");
    rig.gain->fadeTo(dB(-6));
    EXPECT_FALSE(rig.gain->isFading());
    EXPECT_EQ(rig.run(3), std::vector<int32_t>(3, 1 << 26));
}

TEST(Gain, FadeBeforeAnyParametersJumps)
{
    GainRig rig;
    rig.gain->fadeTo(dB(-6));
    EXPECT_EQ(rig.run(4), std::vector<int32_t>(4, 1 << 26));
    EXPECT_FALSE(rig.gain->isFading());
}

TEST(Gain, ParametersDuringAFadeEndItAtTheNewValue)
{
    GainRig rig;
    rig.set("0");
    rig.gain->fadeTo(dB(-12));
    const auto ramp = rig.run(1280);
    EXPECT_EQ(ramp[0], c_one);
    EXPECT_EQ(ramp[1], c_one - 2795);
    EXPECT_TRUE(rig.gain->isFading());

    rig.set("-6");
    EXPECT_EQ(rig.run(1280), std::vector<int32_t>(1280, 1 << 26));
    EXPECT_FALSE(rig.gain->isFading());

    // New parameters and a fade before the next block: the block starts at the new value and
    // ramps from there.
    rig.set("0");
    rig.gain->fadeTo(dB(-6));
    const auto next = rig.run(3);
    EXPECT_EQ(next, (std::vector<int32_t>{c_one, c_one - 2795, c_one - 2 * 2795}));
}

TEST(Gain, ParametersAreNeverLostToARampStepOfTheAudioThread)
{
    GainRig rig;
    rig.set("0");
    rig.run(64); // the source's buffer keeps these samples from now on
    std::atomic<bool> stop{false};
    std::atomic<unsigned> blocks{0};
    std::thread audio([&] {
        while (!stop.load()) {
            rig.gain->process();
            blocks.fetch_add(1);
        }
    });
    unsigned stillFading = 0;
    for (int round = 0; round < 300; ++round) {
        rig.gain->fadeTo(dB(round % 2 ? -15.0f : 15.0f));
        while (!rig.gain->isFading()) {
            std::this_thread::yield();
        }
        rig.set(round % 2 ? "3" : "-3");
        // Once a block that began after the new parameters has ended, the factor is the new one.
        const unsigned seen = blocks.load();
        while (blocks.load() < seen + 2) {
            std::this_thread::yield();
        }
        stillFading += rig.gain->isFading();
    }
    stop.store(true);
    audio.join();
    EXPECT_EQ(stillFading, 0u);
}

} // namespace
