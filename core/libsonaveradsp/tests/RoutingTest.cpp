// ctest: private-bus
// The routing and utility modules: the mixer's empty inputs, the switch's selection, the patch
// bay's modes (also over blocks whose storage alternates), phase inversion and clip guard at the
// ends of the range, and the delay line, its range and its change while audio runs.

#include "DspTestSupport.h"

#include <sonaveradsp/IllegalArgumentException.h>
#include <sonaveradsp/ModuleFactory.h>
#include <sonaveradsp/Routing.h>

#include <sonaveracpp/ParsingException.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <thread>
#include <vector>

using Morvex::ClipGuard;
using Morvex::Delay;
using Morvex::Mixer;
using Morvex::Parameters;
using Morvex::PatchBay;
using Morvex::PhaseInversion;
using Morvex::Switch;
using namespace DspTestSupport;
using Channels = std::vector<std::vector<tSample>>;

namespace
{

// Builds samples from raw integer values, so expectations can be stated exactly, including
// wraparound at INT_MAX and INT_MIN.
std::vector<tSample> raws(std::initializer_list<int32_t> values)
{
    std::vector<tSample> samples;
    for (int32_t v : values) {
        samples.push_back(raw(v));
    }
    return samples;
}

// Half of the 1 << 27 that the clip-guard test below uses as full scale; +c_half and -c_half
// average to 0 in mono.
constexpr int32_t c_half = 1 << 26;

TEST(Routing, FactoryKnowsEveryType)
{
    // Each name must yield a module whose getType() returns that same name.
    for (const char *type : {"mixer", "switch", "patchbay", "phase-invert", "delay", "clipguard"}) {
        auto module = Morvex::ModuleFactory::get().createModule(type, "m");
        ASSERT_TRUE(module) << type;
        EXPECT_EQ(module->getType(), type);
    }
}

TEST(Routing, MixerSumsAndPassesTheInputThatHasFrames)
{
    struct Case {
        std::vector<tSample> in0, in1, out;
    };
    // A missing input passes the other input through unchanged. INT_MAX + 1 wraps to INT_MIN, and
    // lengths 3 and 2 give 2 frames.
    const Case cases[] = {
        {raws({1, 2, 3}), raws({10, 20, 30}), raws({11, 22, 33})},
        {raws({1, 2, 3}), {}, raws({1, 2, 3})},
        {{}, raws({4, 5}), raws({4, 5})},
        {{}, {}, {}},
        // Sums wrap; unequal lengths give the shorter.
        {raws({INT_MAX, 1, 7}), raws({1, 1}), raws({INT_MIN, 2})},
    };
    // The rig is reused for every case, so it must accept changing block lengths, including empty
    // blocks, from one run to the next.
    ModuleRig rig(std::make_shared<Mixer>("mix"), false);
    for (const Case &c : cases) {
        EXPECT_EQ(rig.run({c.in0, c.in1})[0], c.out);
    }
}

TEST(Routing, SwitchSelection)
{
    struct Case {
        const char *port; // nullptr: key missing
        unsigned selected;
    };
    // Any nonzero number, even out of range like "5" or "-1", selects port 1. A missing key, "0"
    // or "" selects port 0.
    const Case cases[] = {{"1", 1}, {"5", 1}, {"-1", 1}, {nullptr, 0}, {"0", 0}, {"", 0}};
    auto module = std::make_shared<Switch>("sw");
    ModuleRig rig(module, false);
    for (const Case &c : cases) {
        module->setParameters(c.port ? Parameters{{"selected-port", c.port}} : Parameters{}, 48000);
        EXPECT_EQ(module->getSelectedPort(), c.selected) << (c.port ? c.port : "(missing)");
        // Port 1 carries {3} and port 0 carries {1, 2}, so the output shows which input was
        // chosen.
        EXPECT_EQ(rig.run({raws({1, 2}), raws({3})})[0], c.selected ? raws({3}) : raws({1, 2}));
    }

    module->setSelectedPort(1);
    // After an unparsable value or a port beyond 1 is refused, the earlier selection of 1 must
    // remain.
    EXPECT_THROW(module->setParameters(Parameters{{"selected-port", "x"}}, 48000), std::invalid_argument);
    EXPECT_THROW(module->setSelectedPort(2), Morvex::IllegalArgumentException);
    EXPECT_EQ(module->getSelectedPort(), 1u);
}

TEST(Routing, SwitchReadsOnlyTheSelectedInput)
{
    auto source = std::make_shared<TestModule>("one", 0, 1);
    // The modules are set up as preSetup, then the input connection, then postSetup. Only input 0
    // is connected, so processing succeeds only if the switch never touches the unselected input
    // 1.
    source->preSetup(testChain(), 16);
    source->postSetup(16);
    auto module = std::make_shared<Switch>("sw");
    module->preSetup(testChain(), 16);
    module->setInPortBuffer(0, source, 0);
    module->postSetup(16);
    // The block is resized to 2 frames after setup, below the 16 set up; the output must follow
    // that size.
    source->getOutPort(0)->setSize(2);
    module->process();
    EXPECT_EQ(module->getOutPort(0)->getNumSampleFrames(), 2u);
}

TEST(Routing, PatchBayModes)
{
    using Mode = Morvex::HW::ChannelConfiguration;
    struct Case {
        const char *routing;
        Mode mode;
        std::vector<tSample> left, right;
    };
    const auto l = raws({1, -2});
    const auto r = raws({30, 40});
    const Case cases[] = {
        {"stereo-r-l", Mode::StereoActiveRight, r, l},
        {"mono-l", Mode::BothLeft, l, l},
        {"Mono", Mode::BothLeft, l, l}, // wrong case: the mode stays
        {"", Mode::BothLeft, l, l},
        {"mono-r", Mode::BothRight, r, r},
        {"stereo-l-r", Mode::StereoActiveLeft, l, r},
        {"mono", Mode::Mono, raws({15, 19}), raws({15, 19})},
    };
    // With inPlace true the rig lets the module write over its input storage, where swapping
    // channels must not clobber a source before it is read.
    for (bool inPlace : {false, true}) {
        auto module = std::make_shared<PatchBay>("pb");
        ModuleRig rig(module, inPlace);
        for (const Case &c : cases) {
            module->setParameters(Parameters{{"routing", c.routing}}, 48000);
            EXPECT_EQ(module->getRoutingMode(), c.mode) << c.routing;
            EXPECT_EQ(rig.run({l, r}), (Channels{c.left, c.right})) << c.routing << " in place " << inPlace;
        }
        // Mono of +0.5 and -0.5 is silence; unequal inputs give the shorter.
        EXPECT_EQ(rig.run({raws({c_half, 5}), raws({-c_half})}), (Channels{raws({0}), raws({0})}));
    }
}

TEST(Routing, PatchBayExchangesChannelsOverConsecutiveBlocks)
{
    for (bool inPlace : {false, true}) {
        auto module = std::make_shared<PatchBay>("pb");
        ModuleRig rig(module, inPlace);
        module->setParameters(Parameters{{"routing", "stereo-r-l"}}, 48000);
        // Each block carries different values, so data left over from a previous block, or from a
        // previous storage arrangement, would show up in the output.
        for (int32_t block = 0; block < 5; ++block) {
            const auto left = raws({block, block + 100});
            const auto right = raws({-block, -block - 100});
            EXPECT_EQ(rig.run({left, right}), (Channels{right, left})) << "block " << block << " in place " << inPlace;
        }
    }
}

TEST(Routing, PhaseInversionAndClipGuardAtTheEndsOfTheRange)
{
    ModuleRig invert(std::make_shared<PhaseInversion>("inv"), true);
    // INT_MIN maps to itself because +2^31 is not representable, while INT_MAX maps to -INT_MAX.
    EXPECT_EQ(invert.run({raws({INT_MIN, INT_MAX, 0, 5})})[0], raws({INT_MIN, -INT_MAX, 0, -5}));

    const int32_t one = 1 << 27;
    ModuleRig guard(std::make_shared<ClipGuard>("cg"), false);
    // The guard clamps to [-one, one - 1] with one = 2^27, so INT_MAX becomes one - 1 and INT_MIN
    // becomes -one.
    EXPECT_EQ(guard.run({raws({one - 1, one, INT_MAX, -one, -one - 1, INT_MIN, 3})})[0],
              raws({one - 1, one - 1, one - 1, -one, -one, -one, 3}));

    // The portable loop (the others are checked against it in ProcessorLoopsTest) against the
    // plain clamp, in place and not, at lengths with and without a tail: noise up to the extremes
    // and steps around both ends.
    std::vector<tSample> input = noise(1029, 5, INT_MAX);
    for (size_t i = 0; i < input.size(); i += 3) {
        // Every third sample is set to ±one plus -3..3, chosen by the parity of i, so values fall
        // just inside and just outside both limits.
        input[i] = raw((i & 1 ? -one : one) + int32_t(i % 7) - 3);
    }
    std::vector<tSample> expected;
    for (const tSample s : input) {
        expected.push_back(raw(std::min(std::max(s.getRaw(), -one), one - 1)));
    }
    // The lengths 1029 and 5 leave a remainder and 1024 does not; 0 must write nothing.
    for (const unsigned frames : {1029u, 1024u, 5u, 0u}) {
        const std::vector<tSample> want(expected.begin(), expected.begin() + frames);
        std::vector<tSample> out(frames);
        ClipGuard::clamp(Morvex::InstructionSet::Portable, input.data(), out.data(), frames);
        EXPECT_EQ(out, want) << frames;
        std::vector<tSample> inPlace(input.begin(), input.begin() + frames);
        ClipGuard::clamp(Morvex::InstructionSet::Portable, inPlace.data(), inPlace.data(), frames);
        EXPECT_EQ(inPlace, want) << frames << " in place";
    }
}

TEST(Routing, DelayLine)
{
    for (bool inPlace : {false, true}) {
        auto module = std::make_shared<Delay>("d");
        ModuleRig rig(module, inPlace);
        // Before any parameters are set, the delay outputs zeros rather than its input.
        EXPECT_EQ(rig.run({raws({1, 2})})[0], raws({0, 0})) << "silent before parameters";

        module->setParameters(Parameters{{"delay", "0"}}, 48000);
        const auto input = noise(100, 7);
        EXPECT_EQ(rig.run({input})[0], input);

        // 1000 us at 48 kHz: 48 samples through a line of 64 entries.
        module->setParameters(Parameters{{"delay", "1000"}}, 48000);
        // Splitting the input at frame 60 makes the 48-sample delay reach across the block
        // boundary.
        std::vector<tSample> out = rig.run({std::vector<tSample>(input.begin(), input.begin() + 60)})[0];
        const auto rest = rig.run({std::vector<tSample>(input.begin() + 60, input.end())})[0];
        out.insert(out.end(), rest.begin(), rest.end());
        ASSERT_EQ(out.size(), input.size());
        // The first 48 output frames are expected silent after the change, followed by the input
        // shifted by 48.
        EXPECT_EQ(std::vector<tSample>(out.begin(), out.begin() + 48), std::vector<tSample>(48));
        EXPECT_EQ(std::vector<tSample>(out.begin() + 48, out.end()),
                  std::vector<tSample>(input.begin(), input.end() - 48));
    }

    // The mask is the smallest all-ones value at or above the delay: 48 gives 63 (a 64-entry
    // line), 3 gives 3, and 2400 gives 4095.
    Delay::ParameterSet set(48, 1);
    EXPECT_EQ(set.getMask(), 63u);
    EXPECT_EQ(Delay::ParameterSet(0, 1).getMask(), 0u);
    EXPECT_EQ(Delay::ParameterSet(1, 1).getMask(), 1u);
    EXPECT_EQ(Delay::ParameterSet(3, 1).getMask(), 3u);
    EXPECT_EQ(Delay::ParameterSet(2400, 1).getMask(), 4095u);
}

TEST(Routing, DelayRange)
{
    Delay delay("d");
    // 89000 is accepted; 90000 and -1 are refused as parse errors.
    delay.setParameters(Parameters{{"delay", "89000"}}, 48000);
    for (const char *refused : {"90000", "-1"}) {
        EXPECT_THROW(delay.setParameters(Parameters{{"delay", refused}}, 48000), Morvex::ParsingException) << refused;
    }
    // A number too large to convert and a non-number throw the conversion exceptions, and the
    // stored value stays "89000".
    EXPECT_THROW(delay.setParameters(Parameters{{"delay", "99999999999"}}, 48000), std::out_of_range);
    EXPECT_THROW(delay.setParameters(Parameters{{"delay", "ms"}}, 48000), std::invalid_argument);
    EXPECT_EQ(delay.getParameters().getString("delay"), "89000");
}

TEST(Routing, DelayChangedWhileAudioRuns)
{
    auto module = std::make_shared<Delay>("d");
    ModuleRig rig(module, true);
    module->setParameters(Parameters{{"delay", "1000"}}, 48000);
    std::atomic<bool> stop{false};
    const auto input = noise(256, 3);
    // The audio thread processes continuously while this thread keeps swapping the parameter set
    // (delays up to 79999) and deleting the old one. The test passes if this completes without
    // failure; the last delete comes after the audio thread has stopped.
    std::thread audio([&] {
        while (!stop.load()) {
            rig.run({input});
        }
    });
    for (int i = 0; i < 1000; ++i) {
        module->setParameters(Parameters{{"delay", std::to_string((i * 37) % 80000)}}, 48000);
        module->deleteOldParameterSet();
    }
    stop.store(true);
    audio.join();
    module->deleteOldParameterSet();
}

} // namespace
