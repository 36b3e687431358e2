// ctest: private-bus
// The limiter: its coefficients, hard limiting with instant times, the envelope at the threshold,
// across blocks and parameter changes, the most negative sample, and the refused settings; the
// split into envelope and gain, the faster gain loop and the two channels in one pass against the
// plain per-sample loop; and settings changed while the audio thread runs.

#include "DspTestSupport.h"

#include <sonaveradsp/Limiter.h>
#include <sonaveradsp/StereoWrapper.h>

#include <sonaveracpp/ParsingException.h>

#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

using Morvex::Limiter;
using Morvex::Module;
using Morvex::Parameters;
using Morvex::StereoWrapper;
using namespace DspTestSupport;

namespace
{

constexpr int32_t c_one = 1 << 27;
constexpr int32_t c_half = 1 << 26;
constexpr Morvex::InstructionSet c_portable = Morvex::InstructionSet::Portable;

std::vector<tSample> raws(std::initializer_list<int32_t> values)
{
    std::vector<tSample> samples;
    for (int32_t v : values) {
        samples.push_back(raw(v));
    }
    return samples;
}

// The limiter as a plain per-sample loop, with the coefficients a limiter has put in force.
struct Reference {
    tSample attack, release, threshold, envelope;

    void take(const Limiter &limiter)
    {
        attack = limiter.getAttackCoefficient();
        release = limiter.getReleaseCoefficient();
        threshold = limiter.getThreshold();
    }
    std::vector<tSample> run(const std::vector<tSample> &in)
    {
        std::vector<tSample> out;
        for (const tSample sample : in) {
            const int32_t r = sample.getRaw();
            const tSample x = raw(r >= 0 ? r : r == INT_MIN ? INT_MAX : -r);
            envelope = x + (envelope < x ? attack : release) * (envelope - x);
            out.push_back(threshold < envelope ? (sample * threshold) / envelope : sample);
        }
        return out;
    }
};

// Stretches of loud and quiet noise, full-scale extremes and steps around the threshold, the same
// every run.
std::vector<tSample> testSignal(unsigned frames, unsigned seed)
{
    std::mt19937 generator(seed);
    std::vector<tSample> samples;
    while (samples.size() < frames) {
        const unsigned length = std::uniform_int_distribution<unsigned>(1, 700)(generator);
        const int kind = std::uniform_int_distribution<int>(0, 4)(generator);
        const int32_t amplitude = kind == 0   ? INT_MAX
                                  : kind == 1 ? c_one / 4
                                  : kind == 2 ? c_one * 3
                                              : 1 << std::uniform_int_distribution<int>(2, 30)(generator);
        std::uniform_int_distribution<int64_t> value(-int64_t(amplitude) - 1, amplitude);
        for (unsigned n = 0; n < length && samples.size() < frames; ++n) {
            int32_t v = static_cast<int32_t>(value(generator));
            if (kind == 4) {
                v = std::uniform_int_distribution<int>(0, 1)(generator) ? INT_MIN : INT_MAX;
            }
            samples.push_back(raw(v));
        }
    }
    return samples;
}

// Settings from instant to nearly frozen, thresholds from nothing to near the top.
const Parameters c_settings[] = {
    {{"attack", "1"}, {"release", "50"}, {"threshold", "-12"}},
    {{"attack", "0"}, {"release", "10"}, {"threshold", "0"}},
    {{"attack", "0.02"}, {"release", "0"}, {"threshold", "-200"}},
    {{"attack", "3"}, {"release", "1e12"}, {"threshold", "23.9"}},
    {{"attack", "1e12"}, {"release", "0.5"}, {"threshold", "6"}},
};

TEST(Limiter, AttackCoefficientsAt48kHz)
{
    struct Case {
        double ms;
        int32_t coefficient;
    };
    for (const Case &c : {Case{1, 121939168}, Case{10, 132936184}, Case{100, 134089016}, Case{0, 0}}) {
        EXPECT_EQ(Limiter::coefficientOf(c.ms, 48000).getRaw(), c.coefficient) << c.ms;
    }
    Limiter limiter("l");
    limiter.setParameters(Parameters{{"attack", "1"}, {"release", "100"}, {"threshold", "-6"}}, 48000);
    EXPECT_EQ(limiter.getAttackCoefficient().getRaw(), 121939168);
    EXPECT_EQ(limiter.getReleaseCoefficient().getRaw(), 134089016);
    EXPECT_EQ(limiter.getThreshold().getRaw(), c_half);
}

TEST(Limiter, SilentBeforeParameters)
{
    ModuleRig rig(std::make_shared<Limiter>("l"), false);
    EXPECT_EQ(rig.run({raws({c_half, -5, 0})})[0], raws({0, 0, 0}));
}

TEST(Limiter, InstantTimesLimitToTheThreshold)
{
    auto limiter = std::make_shared<Limiter>("l");
    ModuleRig rig(limiter, true);
    limiter->setParameters(Parameters{{"threshold", "-6"}}, 48000);
    const auto out = rig.run({raws({c_one, -c_one, c_half + 1, c_half, -c_half, 1000, -1000, 0, INT_MIN, INT_MAX})})[0];
    // Above 0.5 in magnitude: +-0.5 up to truncation; at the threshold and below: unchanged. The
    // magnitude of the most negative sample saturates instead of overflowing.
    EXPECT_EQ(out, raws({c_half, -c_half, c_half - 1, c_half, -c_half, 1000, -1000, 0, -c_half, c_half - 1}));
}

TEST(Limiter, EnvelopeRunsOnAcrossBlocksAndParameterChanges)
{
    auto limiter = std::make_shared<Limiter>("l");
    ModuleRig rig(limiter, false);
    limiter->setParameters(Parameters{{"attack", "0"}, {"release", "10"}, {"threshold", "0"}}, 48000);
    const tSample release = limiter->getReleaseCoefficient();
    rig.run({raws({c_one * 2})});
    EXPECT_EQ(limiter->getEnvelope().getRaw(), c_one * 2);

    // Silence: the envelope decays with the release coefficient, output stays zero.
    EXPECT_EQ(rig.run({raws({0, 0})})[0], raws({0, 0}));
    tSample expected = raw(c_one * 2);
    expected = expected * release;
    expected = expected * release;
    EXPECT_EQ(limiter->getEnvelope(), expected);

    // A new threshold keeps the envelope, which then limits a sample that alone would pass.
    limiter->setParameters(Parameters{{"attack", "0"}, {"release", "10"}, {"threshold", "-6"}}, 48000);
    EXPECT_EQ(limiter->getEnvelope(), expected);
    const tSample x = raw(c_half / 4);
    const tSample envelope = x + release * (expected - x);
    const auto out = rig.run({raws({c_half / 4})})[0];
    EXPECT_EQ(out[0], (raw(c_half / 4) * raw(c_half)) / envelope);
    EXPECT_LT(out[0].getRaw(), c_half / 4);
}

TEST(Limiter, RefusedSettingsKeepTheCoefficients)
{
    Limiter limiter("l");
    limiter.setParameters(Parameters{{"attack", "1"}, {"release", "1"}, {"threshold", "-6"}}, 48000);
    const Parameters refused[] = {
        {{"threshold", "24"}}, {{"threshold", "inf"}}, {{"threshold", "nan"}}, {{"attack", "-1"}},
        {{"release", "-0.5"}}, {{"release", "inf"}},   {{"attack", "x"}},
    };
    for (const Parameters &parameters : refused) {
        EXPECT_ANY_THROW(limiter.setParameters(parameters, 48000)) << parameters.describe();
        EXPECT_EQ(limiter.getAttackCoefficient().getRaw(), 121939168);
        EXPECT_EQ(limiter.getThreshold().getRaw(), c_half);
        EXPECT_EQ(limiter.getParameters().getString("threshold"), "-6");
    }
    limiter.setParameters(Parameters{{"threshold", "23.9"}}, 48000);
    EXPECT_LT(limiter.getThreshold().toFloat(), 16.0f);
}

TEST(Limiter, GainLoopMatchesTheDivision)
{
    // Envelopes anywhere in their range (the follower's output is no constraint on the gain
    // loop), thresholds from 0 to just below 16.0, samples up to the extremes.
    std::mt19937 generator(7);
    std::uniform_int_distribution<int32_t> anyEnvelope(0, INT_MAX);
    std::uniform_int_distribution<int32_t> anySample(INT_MIN, INT_MAX);
    const int32_t thresholds[] = {0, 1, 1000, c_one / 4, c_one, INT_MAX - 127, 12345678};
    for (const int32_t threshold : thresholds) {
        const unsigned frames = 4099;
        std::vector<tSample> in(frames);
        std::vector<int32_t> envelopes(frames);
        for (unsigned n = 0; n < frames; ++n) {
            in[n] = raw(n % 97 == 0 ? INT_MIN : n % 89 == 0 ? INT_MAX : anySample(generator));
            // Around the threshold, far above it, and at the extremes.
            const int choice = n % 5;
            envelopes[n] = choice == 0   ? threshold
                           : choice == 1 ? std::min<int64_t>(INT_MAX, int64_t(threshold) + 1)
                           : choice == 2 ? std::max(0, threshold - 1)
                           : choice == 3 ? INT_MAX
                                         : anyEnvelope(generator);
        }
        std::vector<tSample> expected(frames);
        for (unsigned n = 0; n < frames; ++n) {
            const tSample envelope = raw(envelopes[n]);
            expected[n] = raw(threshold) < envelope ? (in[n] * raw(threshold)) / envelope : in[n];
        }
        // The portable form; the others are checked against it in ProcessorLoopsTest.
        std::vector<tSample> out(frames);
        Limiter::applyEnvelopes(c_portable, in.data(), envelopes.data(), raw(threshold), out.data(), frames);
        EXPECT_EQ(out, expected) << threshold;
        std::vector<tSample> inPlace = in;
        Limiter::applyEnvelopes(c_portable, inPlace.data(), envelopes.data(), raw(threshold), inPlace.data(), frames);
        EXPECT_EQ(inPlace, expected) << threshold << " in place";
    }
}

TEST(Limiter, MatchesThePlainLoopAcrossBlocksAndSettings)
{
    // Blocks of every kind of length (longer than the follower's stretch too), new settings
    // between some of them, in place and not.
    const unsigned lengths[] = {1024, 1, 7, 256, 257, 1025, 0, 513, 8, 1280, 300};
    for (const bool inPlace : {false, true}) {
        auto limiter = std::make_shared<Limiter>("l");
        ModuleRig rig(limiter, inPlace);
        Reference reference{};
        unsigned seed = 1;
        for (const Parameters &setting : c_settings) {
            limiter->setParameters(setting, 48000);
            reference.take(*limiter);
            for (const unsigned frames : lengths) {
                const auto in = testSignal(frames, seed++);
                ASSERT_EQ(rig.run({in})[0], reference.run(in)) << setting.describe() << " " << frames << " " << inPlace;
                ASSERT_EQ(limiter->getEnvelope(), reference.envelope);
            }
        }
    }
}

TEST(Limiter, BothChannelsInOnePassMatchTwoInstances)
{
    // A stereo limiter whose sides have settings of their own, against the plain loop per side.
    for (const bool inPlace : {false, true}) {
        auto wrapper = std::make_shared<StereoWrapper>(
            "s", "limiter", [](const Morvex::Tools::String &, const Morvex::Tools::String &id) {
                return std::unique_ptr<Module>(new Limiter(id));
            });
        ModuleRig rig(wrapper, inPlace);
        auto &left = static_cast<Limiter &>(*wrapper->getLeft());
        auto &right = static_cast<Limiter &>(*wrapper->getRight());
        Reference references[2] = {};
        const unsigned lengths[] = {1024, 3, 256, 1281, 1024, 9};
        unsigned seed = 100;
        const size_t count = sizeof c_settings / sizeof c_settings[0];
        for (size_t s = 0; s < count; ++s) {
            left.setParameters(c_settings[s], 48000);
            right.setParameters(c_settings[(s + 2) % count], 48000);
            references[0].take(left);
            references[1].take(right);
            for (const unsigned frames : lengths) {
                const auto l = testSignal(frames, seed++);
                const auto r = testSignal(frames, seed++);
                const auto out = rig.run({l, r});
                ASSERT_EQ(out[0], references[0].run(l)) << s << " " << frames << " " << inPlace;
                ASSERT_EQ(out[1], references[1].run(r)) << s << " " << frames << " " << inPlace;
                ASSERT_EQ(left.getEnvelope(), references[0].envelope);
                ASSERT_EQ(right.getEnvelope(), references[1].envelope);
            }
        }
        // Blocks of two lengths go one after the other, still right.
        const auto l = testSignal(100, seed++);
        const auto r = testSignal(60, seed++);
        const auto out = rig.run({l, r});
        EXPECT_EQ(out[0], references[0].run(l));
        EXPECT_EQ(out[1], references[1].run(r));
        EXPECT_FALSE(left.processAlongside(right));
        rig.run({l, l});
        EXPECT_TRUE(left.processAlongside(right));
        EXPECT_FALSE(left.processAlongside(*rig.source));
    }
}

TEST(Limiter, EveryBlockRunsWithOneWholeSetting)
{
    // Two settings that differ in every word. This thread (the control thread) switches between
    // them again and again while an audio thread runs blocks of loud noise; each block's output
    // must be that of the plain loop with one of the two settings from the envelope the block
    // started with, never that of a mix (a new threshold with an old attack, say).
    const Parameters settings[2] = {
        {{"attack", "0.05"}, {"release", "20"}, {"threshold", "-12"}},
        {{"attack", "5"}, {"release", "0.3"}, {"threshold", "-3"}},
    };
    auto limiter = std::make_shared<Limiter>("l");
    ModuleRig rig(limiter, false);
    Reference references[2] = {};
    for (int i = 0; i < 2; ++i) {
        limiter->setParameters(settings[i], 48000);
        references[i].take(*limiter);
    }
    // Short blocks: many starts, each a moment at which a setting is taken.
    const std::vector<tSample> in = noise(64, 3, c_one);
    rig.run({in}); // the source's buffer keeps these samples from now on
    const Morvex::AudioBuffer *const output = limiter->getOutBuffer(0);

    std::atomic<bool> stop{false};
    std::atomic<unsigned> blocks{0};
    unsigned mixed = 0;
    unsigned matched[2] = {0, 0};
    std::thread audio([&] {
        while (!stop.load()) {
            const tSample envelope = limiter->getEnvelope();
            limiter->process();
            const std::vector<tSample> out(output->getRawData(), output->getRawData() + output->getNumSampleFrames());
            bool any = false;
            for (int i = 0; i < 2; ++i) {
                Reference reference = references[i];
                reference.envelope = envelope;
                if (reference.run(in) == out) {
                    ++matched[i];
                    any = true;
                }
            }
            mixed += !any;
            blocks.fetch_add(1);
        }
    });
    // Changes until both have happened often enough; the replaced settings are freed on the main
    // loop meanwhile.
    for (unsigned changes = 0; changes < 20000 || blocks.load() < 5000; ++changes) {
        limiter->setParameters(settings[changes % 2], 48000);
        if (changes % 8 == 0) {
            g_main_context_iteration(nullptr, FALSE);
        }
    }
    stop.store(true);
    audio.join();
    EXPECT_EQ(mixed, 0u) << matched[0] << " and " << matched[1] << " blocks ran with one whole setting";
    EXPECT_GT(matched[0] + matched[1], 0u);
}

} // namespace
