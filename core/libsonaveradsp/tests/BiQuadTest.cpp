// ctest: private-bus
// The biquad modules: the designer's coefficients, the parameters it refuses, and blocks through
// the mono and the stereo module checked against a recursion written out here in plain 64-bit
// integer arithmetic.

#include "DspTestSupport.h"

#include <sonaveradsp/BiQuad.h>
#include <sonaveradsp/ModuleFactory.h>
#include <sonaveradsp/StereoBiQuad.h>
#include <sonaveradsp/StereoWrapper.h>

#include <sonaveracpp/ParsingException.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Morvex::BiQuad;
using Morvex::ModuleFactory;
using Morvex::Parameters;
using Morvex::ParsingException;
using Morvex::StereoBiQuad;
using namespace DspTestSupport;

namespace
{

// The format's 1.0 in raw words, for both samples and coefficients.
constexpr int32_t c_one = 1 << 27;

using Samples = std::vector<tSample>;

// The order b0, b1, b2, a1, a2 is also the order of Reference's c[0] to c[4].
std::vector<int32_t> raws(const BiQuad::Coefficients &c)
{
    return {c.b0.getRaw(), c.b1.getRaw(), c.b2.getRaw(), c.a1.getRaw(), c.a2.getRaw()};
}

BiQuad::Coefficients designed(const Parameters &parameters, unsigned rate = 48000)
{
    return BiQuad::ParameterSet(parameters, rate).getCoefficients();
}

// The filter as the documentation of the sample format puts it: products are the 64-bit product
// shifted right by 27 with the low 32 bits kept, sums wrap around in 32 bits.
struct Reference {
    explicit Reference(const BiQuad::Coefficients &c) : c(raws(c)) {}

    // The arithmetic right shift floors negative products, and the cast through uint32_t keeps the
    // low 32 bits.
    static int32_t product(int32_t sample, int32_t coefficient)
    {
        return static_cast<int32_t>(static_cast<uint32_t>((int64_t(sample) * coefficient) >> 27));
    }
    static int32_t wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

    // Transposed direct form II. The states s1 and s2 survive between calls, so consecutive blocks
    // continue one recursion. Each sum is wrapped once at its end, which equals wrapping after
    // every term because the arithmetic is modulo 2^32.
    Samples run(const Samples &input)
    {
        Samples output;
        for (tSample sample : input) {
            const int32_t x = sample.getRaw();
            const int32_t y = wrap(int64_t(s1) + product(x, c[0]));
            s1 = wrap(int64_t(s2) + product(x, c[1]) - product(y, c[3]));
            s2 = wrap(int64_t(product(x, c[2])) - product(y, c[4]));
            output.push_back(raw(y));
        }
        return output;
    }

    std::vector<int32_t> c;
    int32_t s1 = 0;
    int32_t s2 = 0;
};

// The expected words are those the designer must reproduce bit for bit at 44.1 kHz.
TEST(BiquadDesigner, Coefficients)
{
    // The hipass of the sample format's example, and designs whose kernels the bank holds.
    EXPECT_EQ(raws(designed({{"type", "hipass"}, {"frequency", "15"}, {"q", "0.7"}}, 44100)),
              (std::vector<int32_t>{134013000, -268026000, 134013000, -268025696, 133808576}));

    // A peak or shelf of 0 dB is no filter: from zero states the output is the input.
    for (const char *type : {"peak", "loshelf", "hishelf"}) {
        for (const char *frequency : {"45", "1000", "7500", "20000"}) {
            for (unsigned rate : {44100u, 48000u, 192000u}) {
                SCOPED_TRACE(std::string(type) + " " + frequency + " Hz at " + std::to_string(rate));
                const auto c = designed({{"type", type}, {"frequency", frequency}, {"q", "2"}, {"gain", "0"}}, rate);
                // With b0 exactly 1.0 and numerator equal to denominator, the transfer function is
                // 1.
                EXPECT_EQ(c.b0.getRaw(), c_one);
                EXPECT_EQ(c.b1, c.a1);
                EXPECT_EQ(c.b2, c.a2);
                // The set is built straight from coefficients, so filter runs without a design
                // step.
                BiQuad::ParameterSet set(c);
                const Samples input = noise(500, 3);
                Samples output(input.size());
                tSample s1, s2;
                set.filter(input.data(), output.data(), 500, s1, s2);
                EXPECT_EQ(output, input);
            }
        }
    }

    // From half the rate up every type text passes the signal through, unknown ones included.
    const std::vector<int32_t> passthru{c_one, 0, 0, 0, 0};
    // Frequencies at or above 24 kHz pass through even with q 0 and unknown types like "Peak". So
    // this check comes before the type and Q checks, which refuse the same texts at 1000 Hz below.
    for (const char *type :
         {"passthru", "lopass", "hipass", "bandpass", "notch", "peak", "loshelf", "hishelf", "", "Peak", "flanger"}) {
        for (const char *frequency : {"24000", "24000.5", "96000"}) {
            SCOPED_TRACE(std::string(type) + " " + frequency);
            EXPECT_EQ(raws(designed({{"type", type}, {"frequency", frequency}, {"q", "0"}, {"gain", "6"}})), passthru);
        }
    }
    // A missing q is accepted for passthru.
    EXPECT_EQ(raws(designed({{"type", "passthru"}, {"frequency", "1000"}})), passthru);

    // The shelves do not use Q: 0 or missing designs as any other.
    const Parameters shelf{{"type", "loshelf"}, {"frequency", "300"}, {"q", "0.707"}, {"gain", "-4"}};
    // A q of 0.707, a missing q and q 0 must give identical words.
    EXPECT_EQ(raws(designed({{"type", "loshelf"}, {"frequency", "300"}, {"gain", "-4"}})), raws(designed(shelf)));
    EXPECT_EQ(raws(designed({{"type", "loshelf"}, {"frequency", "300"}, {"q", "0"}, {"gain", "-4"}})),
              raws(designed(shelf)));

    // Coefficients of 16 or more saturate (a boost the format cannot hold).
    const auto loud = designed({{"type", "peak"}, {"frequency", "1000"}, {"q", "1"}, {"gain", "200"}});
    // A 200 dB boost clamps b0 to INT32_MAX instead of wrapping it.
    EXPECT_EQ(loud.b0.getRaw(), INT32_MAX);
}

TEST(BiquadDesigner, RefusedParameters)
{
    // The message lists the supported types in alphabetical order.
    const std::string unknown =
        "is unknown for the BiQuad module. Supported values are bandpass, hipass, hishelf, lopass, loshelf, notch, "
        "passthru, peak";
    struct Case {
        Parameters parameters;
        std::string message; // empty: a conversion exception of Parameters
    };
    const Case cases[] = {
        {{{"type", "Peak"}, {"frequency", "1000"}, {"q", "1"}}, "The type Peak " + unknown},
        {{{"frequency", "1000"}}, "The type  " + unknown},
        {{{"type", "hipass"}, {"frequency", "100"}, {"q", "0"}},
         "The q 0 of a BiQuad of type hipass must be a finite "
         "number above 0"},
        {{{"type", "lopass"}, {"frequency", "100"}},
         "The q 0 of a BiQuad of type lopass must be a finite number "
         "above 0"},
        {{{"type", "peak"}, {"frequency", "100"}, {"q", "-1"}},
         "The q -1 of a BiQuad of type peak must be a finite "
         "number above 0"},
        {{{"type", "notch"}, {"frequency", "100"}, {"q", "nan"}},
         "The q nan of a BiQuad of type notch must be a "
         "finite number above 0"},
        {{{"type", "bandpass"}, {"frequency", "100"}, {"q", "inf"}},
         "The q inf of a BiQuad of type bandpass must be "
         "a finite number above 0"},
        {{{"type", "peak"}, {"frequency", "100"}, {"q", "1"}, {"gain", "1e300"}},
         "The parameters give the BiQuad of type peak coefficients that are no finite numbers"},
        {{{"type", "peak"}, {"frequency", "nan"}, {"q", "1"}},
         "The frequency nan is no finite number for the BiQuad "
         "module"},
        {{{"type", "peak"}, {"frequency", "inf"}, {"q", "1"}},
         "The frequency inf is no finite number for the BiQuad "
         "module"},
        {{{"type", "peak"}, {"frequency", "-inf"}, {"q", "1"}},
         "The frequency -inf is no finite number for the "
         "BiQuad module"},
        {{{"type", "hishelf"}, {"frequency", "100"}, {"gain", "NAN"}},
         "The gain NAN is no finite number for the "
         "BiQuad module"},
        {{{"type", "lopass"}, {"frequency", "100"}, {"q", "1"}, {"gain", "-inf"}},
         "The gain -inf is no finite "
         "number for the BiQuad module"},
        {{{"type", "peak"}, {"frequency", "abc"}, {"q", "1"}}, ""},
        {{{"type", "peak"}, {"frequency", "100"}, {"q", "1"}, {"gain", "1e999"}}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.parameters.describe());
        if (c.message.empty()) {
            EXPECT_ANY_THROW(BiQuad::ParameterSet(c.parameters, 48000));
            // The ParsingException handler comes first, so a ParsingException is reported even
            // though it may derive from logic_error. Any other logic_error passes.
            try {
                BiQuad::ParameterSet(c.parameters, 48000);
            } catch (const ParsingException &) {
                ADD_FAILURE() << "a conversion error of the number was expected";
            } catch (const std::logic_error &) {
            }
            continue;
        }
        try {
            BiQuad::ParameterSet(c.parameters, 48000);
            ADD_FAILURE() << "accepted";
        } catch (const ParsingException &e) {
            // The whole message is compared, so rewording it breaks this test.
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(BiQuad, PassesThroughUntilItsFirstParameters)
{
    // Without parameters, the output equals the input both in place and in a buffer of the
    // module's own.
    for (bool inPlace : {false, true}) {
        ModuleRig mono(std::make_shared<BiQuad>("bq"), inPlace);
        const Samples input = noise(300, 1);
        EXPECT_EQ(mono.run({input}), std::vector<Samples>{input});

        ModuleRig stereo(std::make_shared<StereoBiQuad>("sbq"), inPlace);
        const Samples left = noise(300, 2);
        const Samples right = noise(300, 3);
        EXPECT_EQ(stereo.run({left, right}), (std::vector<Samples>{left, right}));
    }
}

TEST(BiQuad, BlocksFollowTheRecursionAcrossBlocksAndParameterChanges)
{
    // Designs with a bank kernel (hipass 60 Hz, two products) and without one; the states carry
    // over when the design changes.
    const Parameters withKernel{{"type", "hipass"}, {"frequency", "60"}, {"q", "0.7"}};
    const Parameters withoutKernel{{"type", "peak"}, {"frequency", "1000"}, {"q", "1"}, {"gain", "6"}};
    ASSERT_NE(BiQuad::ParameterSet(withKernel, 48000).getKernel(), nullptr);
    ASSERT_EQ(BiQuad::ParameterSet(withoutKernel, 48000).getKernel(), nullptr);

    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "own buffer");
        ModuleRig rig(ModuleFactory::get().createModule("biquad", "bq"), inPlace);
        EXPECT_EQ(rig.module->getType(), "biquad");
        // Processing in place means the module hands on its source's output port itself.
        EXPECT_EQ(rig.module->getOutPort(0) == rig.source->getOutPort(0), inPlace);
        Reference reference(designed(withoutKernel));
        unsigned seed = 10;
        // Blocks of 1 and 0 frames and design changes in the middle check that states and the
        // design in force carry over correctly.
        const std::vector<std::pair<const Parameters *, unsigned>> blocks = {
            {&withoutKernel, 1280}, {nullptr, 1},   {nullptr, 0},
            {&withKernel, 700},     {nullptr, 333}, {&withoutKernel, 64},
        };
        for (const auto &block : blocks) {
            if (block.first) {
                rig.module->setParameters(*block.first, 48000);
                // Only the reference's coefficients change, and its states stay, as the module's
                // must.
                reference.c = raws(designed(*block.first));
            }
            // The seed grows with each block, so every block gets fresh noise and a failure names
            // its block.
            const Samples input = noise(block.second, ++seed);
            EXPECT_EQ(rig.run({input}), std::vector<Samples>{reference.run(input)}) << "block " << seed;
        }
    }
}

TEST(BiQuad, RefusedParametersLeaveTheFilterInForce)
{
    ModuleRig rig(std::make_shared<BiQuad>("bq"), false);
    const Parameters good{{"type", "lopass"}, {"frequency", "2000"}, {"q", "0.9"}};
    rig.module->setParameters(good, 48000);
    Reference reference(designed(good));
    const Samples first = noise(256, 1);
    EXPECT_EQ(rig.run({first}), std::vector<Samples>{reference.run(first)});

    // A misspelled type, a non-numeric frequency and a Q of 0 are each refused. So is a single-key
    // change to -2, and every refusal must leave the reported parameters as they were.
    for (const Parameters &bad : {Parameters{{"type", "lowpass"}, {"frequency", "2000"}, {"q", "0.9"}},
                                  Parameters{{"type", "lopass"}, {"frequency", "x"}, {"q", "0.9"}},
                                  Parameters{{"type", "lopass"}, {"frequency", "2000"}, {"q", "0"}}}) {
        EXPECT_ANY_THROW(rig.module->setParameters(bad, 48000));
        EXPECT_EQ(rig.module->getParameters().getParams(), good.getParams());
        EXPECT_ANY_THROW(rig.module->setParameter("q", "-2"));
        EXPECT_EQ(rig.module->getParameters().getParams(), good.getParams());
    }
    // The reference continues from the first block's states, so a match shows the refusals left
    // both the design and the filter's memory untouched.
    const Samples second = noise(256, 2);
    EXPECT_EQ(rig.run({second}), std::vector<Samples>{reference.run(second)});
}

TEST(BiQuad, OutputsWrapAroundInsteadOfClipping)
{
    // A 12 dB treble boost on a loud signal at half the rate: the exact output would exceed the
    // format's range of 16.
    ModuleRig rig(std::make_shared<BiQuad>("bq"), true);
    // At the alternating input's frequency of half the rate, the shelf gains about 3.98. 7.5 ×
    // 3.98 ≈ 30 is beyond the format's 16, so the output wraps.
    const Parameters boost{{"type", "hishelf"}, {"frequency", "10000"}, {"gain", "12"}};
    rig.module->setParameters(boost, 48000);
    Reference reference(designed(boost));
    Samples input;
    for (int i = 0; i < 200; ++i) {
        input.push_back(sample(i % 2 ? 7.5f : -7.5f));
    }
    const Samples output = rig.run({input})[0];
    EXPECT_EQ(output, reference.run(input));
    // Counts the output samples whose sign differs from their input's.
    int flipped = 0;
    for (size_t i = 0; i < input.size(); ++i) {
        flipped += (output[i].getRaw() < 0) != (input[i].getRaw() < 0);
    }
    EXPECT_GT(flipped, 0) << "wrapped samples change sign";
}

TEST(StereoBiQuad, EachChannelHasItsOwnMemory)
{
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "own buffers");
        ModuleRig rig(ModuleFactory::get().createModule("stereo-biquad", "sbq"), inPlace);
        ASSERT_EQ(rig.module->getNumInPorts(), 2u);
        ASSERT_EQ(rig.module->getNumOutPorts(), 2u);
        const Parameters parameters{{"type", "notch"}, {"frequency", "3000"}, {"q", "4"}};
        rig.module->setParameters(parameters, 48000);
        // Two references with separate states, and a quieter right input (2^24 instead of the
        // default), make crossed channel memories show as mismatches.
        Reference left(designed(parameters));
        Reference right(designed(parameters));
        for (unsigned block = 0; block < 4; ++block) {
            const Samples l = noise(480, 100 + block);
            const Samples r = noise(480, 200 + block, 1 << 24);
            EXPECT_EQ(rig.run({l, r}), (std::vector<Samples>{left.run(l), right.run(r)}));
        }
        // The kernel choice is shared: a bank design runs on both channels, the peak's through its
        // one-product kernel, the hipass's (an exact kernel) through the two-channel loop.
        for (const Parameters &bank : {Parameters{{"type", "peak"}, {"frequency", "2900"}, {"q", "4"}, {"gain", "6"}},
                                       Parameters{{"type", "hipass"}, {"frequency", "60"}, {"q", "0.7"}}}) {
            const BiQuad::ParameterSet set(bank, 48000);
            ASSERT_NE(set.getKernel(), nullptr);
            rig.module->setParameters(bank, 48000);
            Samples l = noise(480, 300);
            Samples r = noise(480, 301);
            const auto outputs = rig.run({l, r});
            // The references' states seed the direct filter runs and are written back afterwards,
            // so the next design continues from them as the module does.
            tSample ls1 = raw(left.s1), ls2 = raw(left.s2), rs1 = raw(right.s1), rs2 = raw(right.s2);
            set.filter(l.data(), l.data(), 480, ls1, ls2);
            set.filter(r.data(), r.data(), 480, rs1, rs2);
            EXPECT_EQ(outputs, (std::vector<Samples>{l, r}));
            left.s1 = ls1.getRaw();
            left.s2 = ls2.getRaw();
            right.s1 = rs1.getRaw();
            right.s2 = rs2.getRaw();
        }
    }
}

TEST(BiQuad, TwoChannelLoopComputesTheOwnLoop)
{
    // Designs with small and large coefficients; the 12 dB shelf on loud noise wraps around.
    const std::vector<BiQuad::Coefficients> designs = {
        designed({{"type", "hipass"}, {"frequency", "60"}, {"q", "0.7"}}),
        designed({{"type", "peak"}, {"frequency", "1000"}, {"q", "1"}, {"gain", "6"}}),
        designed({{"type", "hishelf"}, {"frequency", "10000"}, {"gain", "12"}}),
        designed({{"type", "lopass"}, {"frequency", "200"}, {"q", "8"}}),
        designed({{"type", "notch"}, {"frequency", "3000"}, {"q", "4"}}),
    };
    // Block lengths around the vector widths and the split loop's chunk; each block takes the
    // next pair of designs, sometimes one per side.
    const std::vector<unsigned> lengths = {1000, 0,   1,   2,   3,   7,   8,    9, 15, 16,   17,
                                           255,  256, 257, 511, 512, 513, 1280, 1, 4,  1025, 700};
    enum Aliasing { OwnBuffers, InPlace, Crossed };
    // The portable form; the others are checked against it in ProcessorLoopsTest.
    for (Aliasing aliasing : {OwnBuffers, InPlace, Crossed}) {
        SCOPED_TRACE(testing::Message() << "aliasing " << aliasing);
        // Non-zero and different starting states per side catch any state taken from the wrong
        // side or reset.
        tSample s1[2] = {raw(12345), raw(-(3 << 20))}, s2[2] = {raw(-777), raw(1 << 22)};
        tSample own1[2] = {s1[0], s1[1]}, own2[2] = {s2[0], s2[1]};
        unsigned seed = 50;
        for (size_t block = 0; block < lengths.size(); ++block) {
            const unsigned frames = lengths[block];
            // The right side takes design (block + block/3) % 5. Blocks 0 to 2 share one design
            // per block, while block 3 pairs design 3 with design 4 and block 6 pairs design 1
            // with design 3.
            const BiQuad::Coefficients *const c[2] = {&designs[block % designs.size()],
                                                      &designs[(block + block / 3) % designs.size()]};
            // The left input is eight times louder (2^30), so the 12 dB shelf wraps on it.
            Samples in[2] = {noise(frames, ++seed, 1 << 30), noise(frames, ++seed, 1 << 27)};
            Samples expected[2] = {Samples(frames), Samples(frames)};
            for (int side = 0; side < 2; ++side) {
                // The expected output is computed before the pair loop runs, because the in-place
                // and crossed targets overwrite the inputs.
                BiQuad::runOwnLoop(*c[side], in[side].data(), expected[side].data(), frames, own1[side], own2[side]);
            }
            Samples out[2] = {Samples(frames), Samples(frames)};
            Samples *target[2] = {&out[0], &out[1]};
            // Crossed writes each side's output into the other side's input. The results then
            // match only if no input frame is overwritten before it is read.
            if (aliasing == InPlace) {
                target[0] = &in[0];
                target[1] = &in[1];
            } else if (aliasing == Crossed) {
                target[0] = &in[1];
                target[1] = &in[0];
            }
            const tSample *const inputs[2] = {in[0].data(), in[1].data()};
            tSample *const outputs[2] = {target[0]->data(), target[1]->data()};
            BiQuad::runOwnLoopPair(Morvex::InstructionSet::Portable, c, inputs, outputs, frames, s1, s2);
            EXPECT_EQ(*target[0], expected[0]) << "block " << block;
            EXPECT_EQ(*target[1], expected[1]) << "block " << block;
            for (int side = 0; side < 2; ++side) {
                // The states are compared after each block because they carry into the next one.
                EXPECT_EQ(s1[side], own1[side]) << "block " << block << " side " << side;
                EXPECT_EQ(s2[side], own2[side]) << "block " << block << " side " << side;
            }
        }
    }
}

TEST(BiQuad, StereoWrappedTwinsRunAsEachOnItsOwn)
{
    const Parameters peak{{"type", "peak"}, {"frequency", "1000"}, {"q", "1"}, {"gain", "6"}};
    const Parameters hipass{{"type", "hipass"}, {"frequency", "60"}, {"q", "0.7"}};
    const Parameters shelf{{"type", "loshelf"}, {"frequency", "300"}, {"gain", "-4"}};
    // Per block: the left and right designs set before it (null: unchanged) and the block lengths.
    struct Block {
        const Parameters *left;
        const Parameters *right;
        unsigned leftFrames;
        unsigned rightFrames;
    };
    const std::vector<Block> blocks = {
        {nullptr, nullptr, 300, 300},                                  // both pass through
        {&peak, nullptr, 300, 300},                                    // the right still without parameters
        {nullptr, &hipass, 1024, 1024}, {&shelf, nullptr, 1024, 1024}, // a design per side
        {nullptr, nullptr, 200, 100},                                  // lengths differ
        {&hipass, &hipass, 1, 1},       {nullptr, nullptr, 0, 0},      {&peak, &shelf, 777, 777},
    };
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "own buffers");
        auto wrapper = std::make_shared<Morvex::StereoWrapper>("w", "biquad");
        ModuleRig rig(wrapper, inPlace);
        // The peak design is only a placeholder. A side's coefficients are replaced when it gets
        // its first design, and its expected output is its input until then.
        Reference references[2] = {Reference(designed(peak)), Reference(designed(peak))};
        bool designedYet[2] = {false, false};
        unsigned seed = 70;
        for (size_t b = 0; b < blocks.size(); ++b) {
            const Block &block = blocks[b];
            const Parameters *set[2] = {block.left, block.right};
            // Each side of the wrapper is set up on its own. A match shows the twins share neither
            // the design nor the states, even with unequal block lengths.
            const std::shared_ptr<Morvex::Module> sides[2] = {wrapper->getLeft(), wrapper->getRight()};
            const unsigned frames[2] = {block.leftFrames, block.rightFrames};
            std::vector<Samples> inputs, expected;
            for (int side = 0; side < 2; ++side) {
                if (set[side]) {
                    sides[side]->setParameters(*set[side], 48000);
                    references[side].c = raws(designed(*set[side]));
                    designedYet[side] = true;
                }
                inputs.push_back(noise(frames[side], ++seed));
                expected.push_back(designedYet[side] ? references[side].run(inputs.back()) : inputs.back());
            }
            EXPECT_EQ(rig.run(inputs), expected) << "block " << b;
        }
    }
}
} // namespace
