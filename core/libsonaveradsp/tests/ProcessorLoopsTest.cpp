// Every processor-specific form of the DSP loops that this processor runs, against the portable
// form of the same loop, in one table: long input of every loudness up to the extremes, blocks of
// many lengths (around the vector widths, the chunk sizes and the largest block) with the
// parameters changing between them, in place and not, and the inputs that a faster form once had
// to be made exact for. The portable forms themselves are checked against plain reference loops
// in the modules' own tests.

#include "DspTestSupport.h"

#include <sonaveradsp/AudioBuffer.h>
#include <sonaveradsp/BiQuad.h>
#include <sonaveradsp/FlacEncoder.h>
#include <sonaveradsp/Limiter.h>
#include <sonaveradsp/ProcessorFeatures.h>
#include <sonaveradsp/Routing.h>
#include <sonaveradsp/ThreeBandStereoEQ.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using Morvex::AudioBuffer;
using Morvex::BiQuad;
using Morvex::ClipGuard;
using Morvex::FlacEncoder;
using Morvex::InstructionSet;
using Morvex::Limiter;
using Morvex::Parameters;
using Morvex::ThreeBandStereoEQ;
using namespace DspTestSupport;

namespace
{

constexpr int32_t c_one = 1 << 27;
constexpr InstructionSet c_portable = InstructionSet::Portable;

using Samples = std::vector<tSample>;

// Block lengths: none, a few, around the vector widths, the biquad's chunk of 512, a chain's
// block and its largest; about 14000 frames in all.
const std::vector<unsigned> c_lengths = {1024, 0,    1,   2,   3,   4,    5,   7,    8,    9,    15,   16,  17,
                                         31,   255,  256, 257, 511, 512,  513, 1,    1023, 1025, 1280, 700, 2,
                                         6,    1279, 64,  0,   999, 1024, 33,  4096, 3,    100,  512,  257, 1281};

// How loud a block is: most fit the sample range with room, some reach full scale, some go far
// beyond and some hold the extremes.
enum Loudness { Quiet, FullScale, Loud, Extremes };

// Stretches of noise, silence, steps across full scale and the two extreme values, the same every
// run for a seed.
Samples signal(unsigned frames, unsigned seed, Loudness loudness)
{
    std::mt19937 generator(seed);
    Samples samples;
    while (samples.size() < frames) {
        const unsigned length = std::uniform_int_distribution<unsigned>(1, 300)(generator);
        const int kind = std::uniform_int_distribution<int>(0, 5)(generator);
        int32_t amplitude = loudness == Quiet ? c_one / 2 : loudness == FullScale ? c_one - 1 : INT_MAX;
        if (loudness == Loud) {
            amplitude = 1 << std::uniform_int_distribution<int>(27, 30)(generator);
        }
        std::uniform_int_distribution<int64_t> value(-int64_t(amplitude) - (loudness == Extremes), amplitude);
        for (unsigned n = 0; n < length && samples.size() < frames; ++n) {
            int32_t v = static_cast<int32_t>(value(generator));
            if (kind == 1) {
                v = 0;
            } else if (kind == 2) {
                // Steps around full scale and around zero.
                v = (n & 1 ? c_one : -c_one) + int32_t(n % 5) - 2;
                v = loudness == Quiet ? v / 4 : v;
            } else if (kind == 3 && loudness == Extremes) {
                v = std::uniform_int_distribution<int>(0, 1)(generator) ? INT_MIN : INT_MAX;
            }
            samples.push_back(raw(v));
        }
    }
    return samples;
}

Loudness loudnessOf(size_t block)
{
    static const Loudness c_rotation[] = {Quiet, FullScale, Quiet, Loud, Quiet, Extremes};
    return c_rotation[block % (sizeof c_rotation / sizeof c_rotation[0])];
}

// Where a loop writes: buffers of its own, over its inputs, or (two channels) over the other
// channel's input.
enum Aliasing { OwnBuffers, InPlace, Crossed };

// The biquad's two-channel loop: designs of every type, and feedback that takes the output past
// +-16 again and again, two per block in changing pairs (sometimes one per side); then single
// loud spikes either side of the split loop's chunk boundaries.
void checkBiquadPair(InstructionSet set)
{
    const auto design = [](const Parameters &parameters) {
        return BiQuad::ParameterSet(parameters, 48000).getCoefficients();
    };
    const std::vector<BiQuad::Coefficients> designs = {
        design({{"type", "hipass"}, {"frequency", "60"}, {"q", "0.7"}}),
        design({{"type", "peak"}, {"frequency", "1000"}, {"q", "1"}, {"gain", "6"}}),
        design({{"type", "hishelf"}, {"frequency", "10000"}, {"gain", "12"}}),
        design({{"type", "lopass"}, {"frequency", "200"}, {"q", "8"}}),
        design({{"type", "notch"}, {"frequency", "3000"}, {"q", "4"}}),
        design({{"type", "loshelf"}, {"frequency", "100"}, {"gain", "-15"}}),
        design({{"type", "passthru"}}),
        // y[n] = x[n] + 0.9999 y[n-1]: climbs through +-16.
        {raw(c_one), raw(0), raw(0), raw(-(c_one - 12345)), raw(0)},
    };
    for (Aliasing aliasing : {OwnBuffers, InPlace, Crossed}) {
        SCOPED_TRACE(testing::Message() << "aliasing " << aliasing);
        tSample s1[2] = {raw(12345), raw(-(3 << 20))}, s2[2] = {raw(-777), raw(1 << 22)};
        tSample portable1[2] = {s1[0], s1[1]}, portable2[2] = {s2[0], s2[1]};
        unsigned seed = 50;
        for (size_t block = 0; block < c_lengths.size(); ++block) {
            const unsigned frames = c_lengths[block];
            const BiQuad::Coefficients *const c[2] = {&designs[block % designs.size()],
                                                      &designs[(block + block / 3) % designs.size()]};
            Samples in[2] = {signal(frames, ++seed, loudnessOf(block)), signal(frames, ++seed, loudnessOf(block + 1))};
            Samples expected[2] = {Samples(frames), Samples(frames)};
            {
                const tSample *const inputs[2] = {in[0].data(), in[1].data()};
                tSample *const outputs[2] = {expected[0].data(), expected[1].data()};
                BiQuad::runOwnLoopPair(c_portable, c, inputs, outputs, frames, portable1, portable2);
            }
            Samples out[2] = {Samples(frames), Samples(frames)};
            Samples *target[2] = {&out[0], &out[1]};
            if (aliasing == InPlace) {
                target[0] = &in[0];
                target[1] = &in[1];
            } else if (aliasing == Crossed) {
                target[0] = &in[1];
                target[1] = &in[0];
            }
            const tSample *const inputs[2] = {in[0].data(), in[1].data()};
            tSample *const outputs[2] = {target[0]->data(), target[1]->data()};
            BiQuad::runOwnLoopPair(set, c, inputs, outputs, frames, s1, s2);
            ASSERT_EQ(*target[0], expected[0]) << "block " << block;
            ASSERT_EQ(*target[1], expected[1]) << "block " << block;
            for (int side = 0; side < 2; ++side) {
                ASSERT_EQ(s1[side], portable1[side]) << "block " << block << " side " << side;
                ASSERT_EQ(s2[side], portable2[side]) << "block " << block << " side " << side;
            }
        }
    }

    // Feedback with coefficients that are no power of two, so that an output taken past the
    // range in 64 bits would carry its error on into the next frames: y[n] = x[n] + 0.5 y[n-1]
    // leaves the range on the second of two loud frames. Spikes on either side of a chunk
    // boundary, on a block's first and last frame and mid-block; the other side stays in range,
    // so one side's wrap must not disturb the other.
    const BiQuad::Coefficients echo = {raw(c_one), raw(0), raw(0), raw(-(c_one / 2 + 3)), raw(0)};
    const BiQuad::Coefficients &quiet = designs[1];
    for (const unsigned at : {512u, 511u, 600u, 1023u, 700u, 256u, 1u}) {
        Samples loud = noise(1024, at, 1 << 24);
        loud[at - 1] = raw(15 * c_one);
        loud[at] = raw(15 * c_one);
        for (int loudSide = 0; loudSide < 2; ++loudSide) {
            for (bool inPlace : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "spike at " << at << ", side " << loudSide << (inPlace ? ", in place" : ""));
                const BiQuad::Coefficients *const c[2] = {loudSide == 0 ? &echo : &quiet,
                                                          loudSide == 1 ? &echo : &quiet};
                Samples in[2] = {noise(1024, 3, 1 << 26), noise(1024, 4, 1 << 26)};
                in[loudSide] = loud;
                Samples expected[2] = {Samples(1024), Samples(1024)};
                Samples out[2] = {Samples(1024), Samples(1024)};
                Samples *target[2] = {inPlace ? &in[0] : &out[0], inPlace ? &in[1] : &out[1]};
                tSample s1[2] = {}, s2[2] = {}, portable1[2] = {}, portable2[2] = {};
                // Two blocks, the second starting mid-chunk from the first one's states.
                for (unsigned begin : {0u, 600u}) {
                    const unsigned frames = begin == 0 ? 600 : 424;
                    const tSample *const inputs[2] = {in[0].data() + begin, in[1].data() + begin};
                    tSample *const portableOutputs[2] = {expected[0].data() + begin, expected[1].data() + begin};
                    BiQuad::runOwnLoopPair(c_portable, c, inputs, portableOutputs, frames, portable1, portable2);
                    tSample *const outputs[2] = {target[0]->data() + begin, target[1]->data() + begin};
                    BiQuad::runOwnLoopPair(set, c, inputs, outputs, frames, s1, s2);
                }
                EXPECT_EQ(*target[0], expected[0]);
                EXPECT_EQ(*target[1], expected[1]);
                for (int side = 0; side < 2; ++side) {
                    EXPECT_EQ(s1[side], portable1[side]) << "side " << side;
                    EXPECT_EQ(s2[side], portable2[side]) << "side " << side;
                }
            }
        }
    }
}

// The stereo equalizer's loop: gains that boost, cut and boost beyond the sample range, with and
// without correction, a new set per block; blocks of one length on both sides and of two.
void checkEqualizerBands(InstructionSet set)
{
    const auto gains = [](const char *low, const char *mid, const char *high, const char *correction) {
        return ThreeBandStereoEQ::ParameterSet(
            Parameters{{"low-gain", low}, {"mid-gain", mid}, {"high-gain", high}, {"gain-correction", correction}},
            48000);
    };
    const std::vector<ThreeBandStereoEQ::ParameterSet> designs = {
        gains("6", "3", "-2", "on"),  gains("-4", "0", "9", "off"), gains("15", "15", "15", "off"),
        gains("-12", "8", "1", "on"), gains("0", "0", "0", "on"),   gains("-20", "-20", "-20", "on")};
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "own buffers");
        tSample state[ThreeBandStereoEQ::c_numStates];
        for (int i = 0; i < ThreeBandStereoEQ::c_numStates; ++i) {
            state[i] = raw((i - 5) * 1000003);
        }
        tSample portableState[ThreeBandStereoEQ::c_numStates];
        std::copy(std::begin(state), std::end(state), portableState);
        unsigned seed = 90;
        for (size_t block = 0; block < c_lengths.size(); ++block) {
            // Every fourth block has a shorter right side, which the loop finishes on its own.
            const unsigned frames[2] = {c_lengths[block], block % 4 == 3 ? c_lengths[block] / 3 : c_lengths[block]};
            const ThreeBandStereoEQ::ParameterSet &design = designs[block % designs.size()];
            Samples in[2] = {signal(frames[0], ++seed, loudnessOf(block)),
                             signal(frames[1], ++seed, loudnessOf(block + 2))};
            Samples expected[2] = {Samples(frames[0]), Samples(frames[1])};
            {
                const tSample *const inputs[2] = {in[0].data(), in[1].data()};
                tSample *const outputs[2] = {expected[0].data(), expected[1].data()};
                ThreeBandStereoEQ::runBands(c_portable, design, inputs, outputs, frames, portableState);
            }
            Samples own[2] = {Samples(frames[0]), Samples(frames[1])};
            Samples *out[2] = {inPlace ? &in[0] : &own[0], inPlace ? &in[1] : &own[1]};
            const tSample *const inputs[2] = {in[0].data(), in[1].data()};
            tSample *const outputs[2] = {out[0]->data(), out[1]->data()};
            ThreeBandStereoEQ::runBands(set, design, inputs, outputs, frames, state);
            ASSERT_EQ(*out[0], expected[0]) << "block " << block;
            ASSERT_EQ(*out[1], expected[1]) << "block " << block;
            ASSERT_TRUE(std::equal(std::begin(state), std::end(state), std::begin(portableState))) << "block " << block;
        }
    }
}

// The limiter's gain loop: envelopes around the threshold, far above it and at the extremes, a
// new threshold (from nothing to just below 16.0) per block; then quotients a hair below a whole
// number, where a division in double precision rounds up.
void checkLimiterGain(InstructionSet set)
{
    const int32_t thresholds[] = {c_one / 4, 0, 1, 1000, c_one, INT_MAX - 127, 12345678, c_one / 2};
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "own buffer");
        std::mt19937 generator(7);
        std::uniform_int_distribution<int32_t> anyEnvelope(0, INT_MAX);
        unsigned seed = 30;
        for (size_t block = 0; block < c_lengths.size(); ++block) {
            const unsigned frames = c_lengths[block];
            const int32_t threshold = thresholds[block % (sizeof thresholds / sizeof thresholds[0])];
            Samples in = signal(frames, ++seed, loudnessOf(block + 5));
            std::vector<int32_t> envelopes(frames);
            for (unsigned n = 0; n < frames; ++n) {
                const int choice = (n / 3 + block) % 6;
                envelopes[n] = choice == 0   ? threshold
                               : choice == 1 ? std::min<int64_t>(INT_MAX, int64_t(threshold) + 1)
                               : choice == 2 ? std::max(0, threshold - 1)
                               : choice == 3 ? INT_MAX
                                             : anyEnvelope(generator);
            }
            Samples expected(frames);
            Limiter::applyEnvelopes(c_portable, in.data(), envelopes.data(), raw(threshold), expected.data(), frames);
            Samples own(frames);
            Samples &out = inPlace ? in : own;
            Limiter::applyEnvelopes(set, in.data(), envelopes.data(), raw(threshold), out.data(), frames);
            ASSERT_EQ(out, expected) << "block " << block << ", threshold " << threshold;
        }
    }

    // t * 2^27 = q * e - 1 for odd envelopes e near 2^30 (t = (x * threshold) >> 27 with a
    // threshold of 1.0 is x itself).
    Samples in;
    std::vector<int32_t> envelopes;
    for (int32_t e = (1 << 30) + 1; in.size() < 4096; e += 2) {
        // t = -(2^27)^-1 mod e, by Euclid.
        int64_t r0 = e, r1 = c_one, s0 = 0, s1 = 1;
        while (r1 != 0) {
            const int64_t q = r0 / r1;
            std::tie(r0, r1) = std::make_pair(r1, r0 - q * r1);
            std::tie(s0, s1) = std::make_pair(s1, s0 - q * s1);
        }
        const int64_t inverse = ((s0 % e) + e) % e;
        const int64_t t = (e - inverse) % e;
        if (t > INT_MAX) {
            continue;
        }
        for (const int64_t sign : {1, -1}) {
            in.push_back(raw(static_cast<int32_t>(sign * t)));
            envelopes.push_back(e);
        }
    }
    const auto frames = static_cast<unsigned>(in.size());
    Samples expected(frames);
    Limiter::applyEnvelopes(c_portable, in.data(), envelopes.data(), raw(c_one), expected.data(), frames);
    Samples out(frames);
    Limiter::applyEnvelopes(set, in.data(), envelopes.data(), raw(c_one), out.data(), frames);
    EXPECT_EQ(out, expected) << "next to whole quotients";
}

void checkClipGuard(InstructionSet set)
{
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "own buffer");
        unsigned seed = 10;
        for (size_t block = 0; block < c_lengths.size(); ++block) {
            const unsigned frames = c_lengths[block];
            Samples in = signal(frames, ++seed, loudnessOf(block + 1));
            Samples expected(frames);
            ClipGuard::clamp(c_portable, in.data(), expected.data(), frames);
            Samples own(frames);
            Samples &out = inPlace ? in : own;
            ClipGuard::clamp(set, in.data(), out.data(), frames);
            ASSERT_EQ(out, expected) << "block " << block;
        }
    }
}

// The peak of every block, and of blocks whose peak (either extreme among them) sits at every
// place of the last full vector and the tail after it.
void checkPeakMeter(InstructionSet set)
{
    unsigned seed = 20;
    for (size_t block = 0; block < c_lengths.size(); ++block) {
        const unsigned frames = c_lengths[block];
        const Samples in = signal(frames, ++seed, loudnessOf(block));
        ASSERT_EQ(AudioBuffer::getMaxLevel(set, in.data(), frames),
                  AudioBuffer::getMaxLevel(c_portable, in.data(), frames))
            << "block " << block;
    }
    const Samples quiet = noise(41, 11, 1000);
    for (const unsigned count : {1u, 7u, 8u, 9u, 17u, 41u}) {
        for (const int32_t peak : {INT_MIN, INT_MAX, -c_one, c_one, -1001, 0}) {
            for (unsigned at = 0; at < count; ++at) {
                Samples samples(quiet.begin(), quiet.begin() + count);
                samples[at] = raw(peak);
                ASSERT_EQ(AudioBuffer::getMaxLevel(set, samples.data(), count),
                          AudioBuffer::getMaxLevel(c_portable, samples.data(), count))
                    << count << " " << peak << " at " << at;
            }
        }
    }
}

void checkFlacPairs(InstructionSet set)
{
    unsigned seed = 40;
    for (size_t block = 0; block < c_lengths.size(); ++block) {
        const unsigned frames = c_lengths[block];
        const Samples left = signal(frames, ++seed, loudnessOf(block));
        const Samples right = signal(frames, ++seed, loudnessOf(block + 3));
        // One pair more than converted: nothing is written past the end.
        std::vector<FlacEncoder::Pair> expected(frames + 1, FlacEncoder::Pair{raw(77), raw(77)});
        std::vector<FlacEncoder::Pair> out(frames + 1, FlacEncoder::Pair{raw(77), raw(77)});
        FlacEncoder::toFlacPairs(c_portable, left.data(), right.data(), expected.data(), frames);
        FlacEncoder::toFlacPairs(set, left.data(), right.data(), out.data(), frames);
        for (unsigned i = 0; i <= frames; ++i) {
            ASSERT_EQ(out[i].first, expected[i].first) << "block " << block << " frame " << i;
            ASSERT_EQ(out[i].second, expected[i].second) << "block " << block << " frame " << i;
        }
    }
}

struct Row {
    const char *loop;
    InstructionSet set;
    void (*check)(InstructionSet set);
};

const char *nameOf(InstructionSet set)
{
    return set == InstructionSet::Avx2 ? "Avx2" : set == InstructionSet::Sse41 ? "Sse41" : "Portable";
}

void PrintTo(const Row &row, std::ostream *out)
{
    *out << row.loop << " " << nameOf(row.set);
}

// Every form each loop has besides the portable one.
const Row c_rows[] = {
    {"BiquadPair", InstructionSet::Sse41, checkBiquadPair},
    {"BiquadPair", InstructionSet::Avx2, checkBiquadPair},
    {"EqualizerBands", InstructionSet::Sse41, checkEqualizerBands},
    {"EqualizerBands", InstructionSet::Avx2, checkEqualizerBands},
    {"LimiterGain", InstructionSet::Avx2, checkLimiterGain},
    {"ClipGuard", InstructionSet::Avx2, checkClipGuard},
    {"PeakMeter", InstructionSet::Avx2, checkPeakMeter},
    {"FlacPairs", InstructionSet::Avx2, checkFlacPairs},
};

class ProcessorLoops : public testing::TestWithParam<Row>
{
};

TEST_P(ProcessorLoops, ComputeWhatThePortableFormComputes)
{
    if (!Morvex::processorCanRun(GetParam().set)) {
        GTEST_SKIP() << "this processor cannot run the form";
    }
    GetParam().check(GetParam().set);
}

INSTANTIATE_TEST_SUITE_P(EveryForm, ProcessorLoops, testing::ValuesIn(c_rows),
                         [](const testing::TestParamInfo<Row> &info) {
                             return std::string(info.param.loop) + nameOf(info.param.set);
                         });

TEST(ProcessorFeatures, TheFastestSetIsOneThisProcessorRuns)
{
    const InstructionSet fastest = Morvex::getFastestInstructionSet();
    EXPECT_TRUE(Morvex::processorCanRun(fastest));
    EXPECT_TRUE(Morvex::processorCanRun(InstructionSet::Portable));
    for (const InstructionSet richer : {InstructionSet::Sse41, InstructionSet::Avx2}) {
        if (richer > fastest) {
            EXPECT_FALSE(Morvex::processorCanRun(richer));
        }
    }
}

} // namespace
