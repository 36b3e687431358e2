// ctest: private-bus
// The equalizers: the stereo one's coefficients and correction, both modules' output against the
// biquad recursion, refused gains, the hidden volume delta reaching a stand-in hardware daemon,
// a source that feeds other modules too, and blocks of every filter module that allocate nothing.

#include "AllocationCounting.h"
#include "ClientTestSupport.h"
#include "DspTestSupport.h"

#include <sonaveradsp/BiQuad.h>
#include <sonaveradsp/Equalizer.h>
#include <sonaveradsp/Gain.h>
#include <sonaveradsp/ThreeBandStereoEQ.h>

#include <sonaveracpp/ChassisdClient.h>
#include <sonaveracpp/ParsingException.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using AllocationCounting::t_allocations;
using AllocationCounting::t_countAllocations;
using ClientTestSupport::FakeChassisd;
using DbusTestSupport::runUntil;
using Morvex::BiQuad;
using Morvex::Chain;
using Morvex::ChassisdClient;
using Morvex::Equalizer;
using Morvex::Gain;
using Morvex::Module;
using Morvex::Parameters;
using Morvex::ParsingException;
using Morvex::ThreeBandStereoEQ;
using namespace DspTestSupport;

namespace
{

// Raw value of 1.0 in tSample's fixed point: a flat band's b0 and a correction factor of unity
// both equal it, 1 << 26 is a factor of one half, and a correction in dB is counted in the same
// units, so 6 dB is 6 * c_one.
constexpr int32_t c_one = 1 << 27;

using Samples = std::vector<tSample>;
using StereoSet = ThreeBandStereoEQ::ParameterSet;

// All five raw coefficients of one band as a vector, so a single EXPECT_EQ compares them bit for
// bit and prints all five on failure.
std::vector<int32_t> raws(const StereoSet::BandCoefficients &c)
{
    return {c[0].getRaw(), c[1].getRaw(), c[2].getRaw(), c[3].getRaw(), c[4].getRaw()};
}

// Copies a stereo band's five coefficients, in the same order, into the coefficient type
// BiQuad::runOwnLoop takes.
BiQuad::Coefficients asBiQuad(const StereoSet::BandCoefficients &c)
{
    return {c[0], c[1], c[2], c[3], c[4]};
}

// A cascade of biquads in the module's own loop, then a factor: what both equalizers compute.
struct Cascade {
    // One coefficient set per band, run in vector order.
    std::vector<BiQuad::Coefficients> bands;
    // Multiplied into every sample after the last band.
    tSample factor;
    // Per-band filter memory, three slots for the three bands; it survives between run() calls, so
    // consecutive blocks continue one recursion as the module's own memory does.
    std::vector<tSample> s1 = std::vector<tSample>(3);
    std::vector<tSample> s2 = std::vector<tSample>(3);

    // Takes the signal by value, filters it band after band in place through runOwnLoop, then
    // scales it by factor; the returned copy is the expected output, and only s1 and s2 change
    // here.
    Samples run(Samples signal)
    {
        for (size_t band = 0; band < bands.size(); ++band) {
            BiQuad::runOwnLoop(bands[band], signal.data(), signal.data(), static_cast<unsigned>(signal.size()),
                               s1[band], s2[band]);
        }
        for (tSample &s : signal) {
            s = s * factor;
        }
        return signal;
    }
};

// Bands 0, 1 and 2 of a stereo parameter set with its correction factor; the filter memory starts
// from default-constructed samples.
Cascade cascadeOf(const StereoSet &set)
{
    return Cascade{
        {asBiQuad(set.getCoefficients(0)), asBiQuad(set.getCoefficients(1)), asBiQuad(set.getCoefficients(2))},
        set.getCorrectionFactor()};
}

// Rebuilds each child band's coefficients from that child's current parameters and sample rate,
// and takes the correction child's target gain as the factor; the cast relies on that child being
// a Gain.
Cascade cascadeOf(const Equalizer &eq)
{
    Cascade cascade;
    for (const auto &band : {eq.getLowBand(), eq.getMidBand(), eq.getHighBand()}) {
        cascade.bands.push_back(BiQuad::ParameterSet(band->getParameters(), band->getSampleRate()).getCoefficients());
    }
    cascade.factor = std::dynamic_pointer_cast<Gain>(eq.getCorrectionGain())->getTargetGain();
    return cascade;
}

// The four keys both equalizers read; an empty string yields a key with an empty value, which the
// flat cases below treat like a missing key.
Parameters gains(const char *low, const char *mid, const char *high, const char *correction)
{
    return Parameters{{"low-gain", low}, {"mid-gain", mid}, {"high-gain", high}, {"gain-correction", correction}};
}

TEST(ThreeBandStereoEQ, CoefficientsAt48kHz)
{
    // Correction is off, so only the three bands' raw coefficients are pinned, bit-exact at 48
    // kHz.
    const StereoSet set(gains("6", "6", "-6", "off"), 48000);
    EXPECT_EQ(raws(set.getCoefficients(0)),
              (std::vector<int32_t>{135763424, -260883168, 125521512, -260983376, 126967008}));
    EXPECT_EQ(raws(set.getCoefficients(1)),
              (std::vector<int32_t>{145506576, -243647840, 100243696, -243647840, 111532544}));
    EXPECT_EQ(raws(set.getCoefficients(2)),
              (std::vector<int32_t>{72891048, -106001336, 41843972, -215846624, 90362576}));

    // Flat bands: gains of 0, and no gain keys at all.
    for (const Parameters &flat : {gains("0", "0", "0", "on"), Parameters{}, gains("", "", "", "")}) {
        const StereoSet set(flat, 48000);
        for (int band = 0; band < 3; ++band) {
            // A flat band has b0 equal to one and a numerator equal to its denominator (c[1]
            // against c[3], c[2] against c[4]), which passes samples unchanged.
            const auto &c = set.getCoefficients(band);
            EXPECT_EQ(c[0].getRaw(), c_one);
            EXPECT_EQ(c[1], c[3]);
            EXPECT_EQ(c[2], c[4]);
        }
    }
}

// The correction follows the largest band gain, and only when gain-correction is a true word in
// any case ("on", "ON", "yes", "true"); "off", "2" or a missing key leave unity and 0 dB.
TEST(ThreeBandStereoEQ, Correction)
{
    struct Case {
        Parameters parameters;
        // Expected raw correction factor.
        int32_t factor;
        // Expected raw correction in dB units of c_one.
        int32_t db;
    };
    // Worked case: gains 6, 3, -2 with correction on have a largest gain of 6, giving 6 * c_one dB
    // and a factor of 1 << 26, half of unity; 12 dB gives a quarter, and all-negative gains give
    // no correction.
    const Case cases[] = {
        {gains("0", "0", "0", "on"), c_one, 0},
        {gains("6", "3", "-2", "on"), 1 << 26, 6 * c_one},
        {gains("6", "3", "-2", "ON"), 1 << 26, 6 * c_one},
        {gains("-2", "3", "6", "yes"), 1 << 26, 6 * c_one},
        {gains("6", "3", "-2", "off"), c_one, 0},
        {gains("6", "3", "-2", "2"), c_one, 0},
        {Parameters{{"low-gain", "6"}}, c_one, 0},
        {gains("-1", "-3", "-2", "on"), c_one, 0},
        {gains("0", "12", "0", "true"), 1 << 25, 12 * c_one},
        {gains("15.9", "0", "0", "on"), 21383580, 2134061824},
        {gains("16", "0", "0", "off"), c_one, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.parameters.describe());
        const StereoSet set(c.parameters, 48000);
        EXPECT_EQ(set.getCorrectionFactor().getRaw(), c.factor);
        EXPECT_EQ(set.getCorrectionDb().getRaw(), c.db);
    }
}

TEST(ThreeBandStereoEQ, RefusedGainsLeaveTheModuleAsItWas)
{
    // Own buffers, so the rig's input vectors are not the output.
    ModuleRig rig(std::make_shared<ThreeBandStereoEQ>("seq"), false);
    const Parameters good = gains("3", "-2", "1", "on");
    rig.module->setParameters(good, 48000);
    // Both channels expect the same design but keep separate filter memory, hence two cascades.
    Cascade left = cascadeOf(StereoSet(good, 48000));
    Cascade right = left;

    struct Refused {
        Parameters parameters;
        std::string message; // empty: a conversion exception of Parameters
    };
    // Boosts of 16 dB and more with correction on are refused, though 16 with correction off is
    // accepted in Correction; very large gains are refused for coefficients out of range,
    // non-finite gains by name, and text that is no number by the conversion's
    // std::invalid_argument.
    const Refused refused[] = {
        {gains("16", "0", "0", "on"), "A stereo equalizer cannot correct a boost of 16 dB: the largest gain must stay "
                                      "below 16 dB"},
        {gains("0", "20", "0", "on"), "A stereo equalizer cannot correct a boost of 20 dB: the largest gain must stay "
                                      "below 16 dB"},
        {gains("200", "0", "0", "off"), "The low-gain 200 gives a stereo equalizer coefficients beyond the sample "
                                        "range"},
        {gains("0", "0", "100", "off"), "The high-gain 100 gives a stereo equalizer coefficients beyond the sample "
                                        "range"},
        {gains("0", "nan", "0", "off"), "The mid-gain nan of a stereo equalizer is no finite number"},
        {gains("0", "0", "-inf", "on"), "The high-gain -inf of a stereo equalizer is no finite number"},
        {gains("abc", "0", "0", "on"), ""},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.parameters.describe());
        // An empty message selects the conversion-error path.
        if (r.message.empty()) {
            EXPECT_THROW(rig.module->setParameters(r.parameters, 48000), std::invalid_argument);
        } else {
            try {
                rig.module->setParameters(r.parameters, 48000);
                ADD_FAILURE() << "accepted";
            } catch (const ParsingException &e) {
                EXPECT_EQ(e.what(), r.message);
            }
        }
        // After every refusal the stored parameters are still the good set.
        EXPECT_EQ(rig.module->getParameters().getParams(), good.getParams());
    }
    const Samples l = noise(500, 1);
    const Samples r = noise(500, 2);
    // No block ran before, so fresh cascades from the good set must match: the refused sets
    // changed neither coefficients nor filter memory.
    EXPECT_EQ(rig.run({l, r}), (std::vector<Samples>{left.run(l), right.run(r)}));
}

TEST(ThreeBandStereoEQ, BlocksAreTheCascadeOfItsBands)
{
    // Both buffer layouts must give identical samples.
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "own buffers");
        ModuleRig rig(std::make_shared<ThreeBandStereoEQ>("seq"), inPlace);
        const Samples l0 = noise(300, 10);
        const Samples r0 = noise(300, 11);
        // Without parameters the module copies its input through unchanged.
        EXPECT_EQ(rig.run({l0, r0}), (std::vector<Samples>{l0, r0})) << "passes through before its parameters";

        const Parameters first = gains("6", "3", "-2", "on");
        rig.module->setParameters(first, 48000);
        Cascade left = cascadeOf(StereoSet(first, 48000));
        Cascade right = left;
        // Three blocks of 1280 check that filter memory carries from one block to the next.
        for (unsigned block = 0; block < 3; ++block) {
            const Samples l = noise(1280, 20 + block);
            const Samples r = noise(1280, 30 + block);
            EXPECT_EQ(rig.run({l, r}), (std::vector<Samples>{left.run(l), right.run(r)}));
        }
        // New gains continue from the filter memory the old ones left.
        const Parameters second = gains("-4", "0", "9", "off");
        rig.module->setParameters(second, 48000);
        const Cascade next = cascadeOf(StereoSet(second, 48000));
        // Only coefficients and factor are swapped; s1 and s2 stay, matching the module, which
        // keeps its memory across new gains.
        left.bands = right.bands = next.bands;
        left.factor = right.factor = next.factor;
        const Samples l = noise(64, 40);
        const Samples r = noise(64, 41);
        EXPECT_EQ(rig.run({l, r}), (std::vector<Samples>{left.run(l), right.run(r)}));
    }
}

TEST(ThreeBandStereoEQ, BandLoopComputesTheCascade)
{
    // Gains that boost, cut, and boost beyond the sample range on loud noise, so sums wrap.
    const std::vector<Parameters> designs = {gains("6", "3", "-2", "on"), gains("-4", "0", "9", "off"),
                                             gains("15", "15", "15", "off"), gains("-12", "8", "1", "on")};
    // Block lengths of each channel: equal ones around the skewed loop's fill and drain, and
    // unequal ones, which finish the longer side on its own.
    const std::vector<std::pair<unsigned, unsigned>> lengths = {
        {1024, 1024}, {0, 0}, {1, 1}, {2, 2},   {3, 3}, {4, 4},
        {1280, 1280}, {5, 1}, {1, 7}, {300, 2}, {0, 9}, {777, 777},
    };
    // The portable form; the others are checked against it in ProcessorLoopsTest.
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "own buffers");
        // runBands keeps four slots per band: left s1, right s1, left s2, right s2, in that order,
        // as the loop below maps them.
        tSample state[ThreeBandStereoEQ::c_numStates];
        for (int i = 0; i < ThreeBandStereoEQ::c_numStates; ++i) {
            // Distinct non-zero starting values, so a slot read or written in the wrong place
            // changes the output or the final state.
            state[i] = raw((i - 5) * 1000003);
        }
        Cascade left, right;
        left.bands.resize(3);
        right.bands.resize(3);
        for (int band = 0; band < 3; ++band) {
            left.s1[band] = state[4 * band];
            right.s1[band] = state[4 * band + 1];
            left.s2[band] = state[4 * band + 2];
            right.s2[band] = state[4 * band + 3];
        }
        unsigned seed = 90;
        for (size_t block = 0; block < lengths.size(); ++block) {
            // Designs cycle per block, so each block runs new coefficients on the memory the
            // previous block left.
            const StereoSet set(designs[block % designs.size()], 48000);
            const Cascade design = cascadeOf(set);
            left.bands = right.bands = design.bands;
            left.factor = right.factor = design.factor;
            // The left channel at 1 << 28, twice full scale, and the right at 1 << 26.
            Samples in[2] = {noise(lengths[block].first, ++seed, 1 << 28),
                             noise(lengths[block].second, ++seed, 1 << 26)};
            // Computed before runBands, because in place the output overwrites in.
            const Samples expected[2] = {left.run(in[0]), right.run(in[1])};
            Samples own[2] = {Samples(in[0].size()), Samples(in[1].size())};
            // In place, each output pointer is the input vector itself.
            Samples *out[2] = {inPlace ? &in[0] : &own[0], inPlace ? &in[1] : &own[1]};
            const tSample *const inputs[2] = {in[0].data(), in[1].data()};
            tSample *const outputs[2] = {out[0]->data(), out[1]->data()};
            // Lengths may differ per channel, such as 5 and 1, or 0 and 9.
            const unsigned frames[2] = {lengths[block].first, lengths[block].second};
            ThreeBandStereoEQ::runBands(Morvex::InstructionSet::Portable, set, inputs, outputs, frames, state);
            EXPECT_EQ(*out[0], expected[0]) << "block " << block;
            EXPECT_EQ(*out[1], expected[1]) << "block " << block;
            // The state after each block must equal both cascades' memory, slot by slot.
            for (int band = 0; band < 3; ++band) {
                EXPECT_EQ(state[4 * band], left.s1[band]) << "block " << block;
                EXPECT_EQ(state[4 * band + 1], right.s1[band]) << "block " << block;
                EXPECT_EQ(state[4 * band + 2], left.s2[band]) << "block " << block;
                EXPECT_EQ(state[4 * band + 3], right.s2[band]) << "block " << block;
            }
        }
    }
}

TEST(Equalizer, ChildrenAndOutput)
{
    // In place, so the children may write straight into the source's buffer.
    ModuleRig rig(std::make_shared<Equalizer>("eq"), true);
    auto &eq = dynamic_cast<Equalizer &>(*rig.module);
    EXPECT_EQ(eq.getLowBand()->getType(), "biquad");
    EXPECT_EQ(eq.getCorrectionGain()->getType(), "gain");
    EXPECT_EQ(eq.getMidBand()->getID(), "mid-gain");
    EXPECT_EQ(eq.getCorrectionGain()->getID(), "gain-correction");
    // All four work on the source's buffer.
    for (const auto &child : {eq.getLowBand(), eq.getMidBand(), eq.getHighBand(), eq.getCorrectionGain()}) {
        EXPECT_EQ(child->getOutPort(0), rig.source->getOutPort(0));
    }

    using Map = std::map<Morvex::Tools::String, Morvex::Tools::String>;
    struct Case {
        Parameters parameters;
        Map low;
        Map high;
        const char *correction;
    };
    // Case one: low shelf at 300 Hz and high shelf at 3000 Hz with q 0.707 take their gains, and
    // the correction child gets minus the largest gain, "-6.000000"; all-negative gains give
    // "-0.000000", and 2.25 as largest gives "-2.250000".
    const Case cases[] = {
        {gains("6", "3", "-2", "on"),
         {{"frequency", "300"}, {"gain", "6"}, {"q", "0.707"}, {"type", "loshelf"}},
         {{"frequency", "3000"}, {"gain", "-2"}, {"q", "0.707"}, {"type", "hishelf"}},
         "-6.000000"},
        {gains("-1", "-3", "-2", "on"), {}, {}, "-0.000000"},
        {gains("1.5", "2.25", "0", "on"), {}, {}, "-2.250000"},
        // Correction off means no correction, as with the stereo equalizer.
        {gains("6", "3", "-2", "off"), {}, {}, "0.000000"},
        {Parameters{{"gain-correction", "on"}},
         {{"frequency", "300"}, {"gain", ""}, {"q", "0.707"}, {"type", "loshelf"}},
         {{"frequency", "3000"}, {"gain", ""}, {"q", "0.707"}, {"type", "hishelf"}},
         "-0.000000"},
    };
    // Kept across cases while only coefficients and factor are replaced, because the module's
    // children also keep their memory across parameter sets.
    Cascade cascade;
    unsigned seed = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.parameters.describe());
        eq.setParameters(c.parameters, 48000);
        if (!c.low.empty()) {
            EXPECT_EQ(eq.getLowBand()->getParameters().getParams(), c.low);
            EXPECT_EQ(eq.getHighBand()->getParameters().getParams(), c.high);
        }
        EXPECT_EQ(eq.getCorrectionGain()->getParameters().getString("gain"), c.correction);
        const Cascade now = cascadeOf(eq);
        cascade.bands = now.bands;
        cascade.factor = now.factor;
        const Samples input = noise(700, ++seed);
        // One mono channel; the whole equalizer must equal the three bands then the correction
        // gain.
        EXPECT_EQ(rig.run({input}), std::vector<Samples>{cascade.run(input)});
    }
}

TEST(Equalizer, RefusedGainsChangeNoBand)
{
    ModuleRig rig(std::make_shared<Equalizer>("eq"), false);
    auto &eq = dynamic_cast<Equalizer &>(*rig.module);
    const Parameters good = gains("2", "-3", "4", "on");
    eq.setParameters(good, 48000);
    const Cascade before = cascadeOf(eq);
    // The bad sets are text, NaN, 1e999 which overflows to infinity, and a huge gain with
    // correction off.
    for (const Parameters &bad : {gains("5", "1", "abc", "on"), gains("5", "nan", "1", "on"),
                                  gains("5", "1", "1e999", "on"), gains("1e300", "1", "1", "off")}) {
        SCOPED_TRACE(bad.describe());
        EXPECT_ANY_THROW(eq.setParameters(bad, 48000));
        EXPECT_EQ(eq.getParameters().getParams(), good.getParams());
        // Band children keep the good gains: nothing is applied partially before the error.
        EXPECT_EQ(eq.getLowBand()->getParameters().getString("gain"), "2");
        EXPECT_EQ(eq.getMidBand()->getParameters().getString("gain"), "-3");
        // The correction for the good set, whose largest gain is 4.
        EXPECT_EQ(eq.getCorrectionGain()->getParameters().getString("gain"), "-4.000000");
    }
    // No block ran yet, so the cascade from before the refusals starts with the same empty memory
    // as the module.
    Cascade cascade = before;
    const Samples input = noise(300, 5);
    EXPECT_EQ(rig.run({input}), std::vector<Samples>{cascade.run(input)});
}

TEST(Equalizers, HiddenVolumeDelta)
{
    FakeChassisd daemon;
    // Calls reach the daemon only once the client has its bus proxy.
    ASSERT_TRUE(runUntil([] { return ChassisdClient::get().hasProxy(); }));
    // Equalizers of earlier tests, set up on the shared test chain, may have left a delta waiting.
    ClientTestSupport::syncWithBus();
    Chain chain(48000);
    auto eq = chain.addModule("equalizer", "user-eq");
    auto seq = chain.addStereoModule("equalizer", "stereo-eq");
    // A stereo module of type "equalizer" reports itself as "stereo-equalizer".
    EXPECT_EQ(seq->getType(), "stereo-equalizer");

    struct Step {
        Parameters parameters;
        const char *call;
    };
    // Each setting reports the correction in dB, or 0 when all gains are negative or correction is
    // off, from both the mono and the stereo equalizer.
    const Step steps[] = {
        {gains("6", "3", "-2", "on"), "SetHiddenVolumeDelta 6"},
        {gains("-1", "-3", "-2", "on"), "SetHiddenVolumeDelta 0"},
        {gains("0", "2.5", "0", "on"), "SetHiddenVolumeDelta 2.5"},
        {gains("6", "3", "-2", "off"), "SetHiddenVolumeDelta 0"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.parameters.describe());
        for (const auto &module : {eq, seq}) {
            daemon.calls.clear();
            module->setParameters(step.parameters, 48000);
            // Waiting for the first call and then syncing with the bus lets a second call arrive
            // before the comparison, so the test asserts exactly one.
            ASSERT_TRUE(runUntil([&] { return !daemon.calls.empty(); }));
            ClientTestSupport::syncWithBus();
            EXPECT_EQ(daemon.calls, std::vector<std::string>{step.call});
        }
    }
    daemon.calls.clear();
    eq->setParameters(gains("6", "3", "-2", "on"), 48000);
    auto eqGain = std::dynamic_pointer_cast<Gain>(std::dynamic_pointer_cast<Equalizer>(eq)->getCorrectionGain());
    // The mono equalizer's correction child halves the signal for a 6 dB boost.
    EXPECT_EQ(eqGain->getTargetGain().getRaw(), 1 << 26);
    ASSERT_TRUE(runUntil([&] { return !daemon.calls.empty(); }));
    // Drains this call so that only the loaded chain's report remains to be checked.
    ClientTestSupport::syncWithBus();

    // The configuration file's parameters are reported when the chain loads.
    TempFolder folder;
    const std::string file = folder.write("eq.xml", R"(<chain>
  <module type="input" id="in"/>
  <module type="equalizer" id="user-eq">
    <parameter id="low-gain">4</parameter>
    <parameter id="gain-correction">on</parameter>
  </module>
  <module type="meter" id="m"/>
  <cable out="in[0]" in="user-eq[0]"/>
  <cable out="user-eq[0]" in="m[0]"/>
</chain>)");
    daemon.calls.clear();
    // Loading the file applies low-gain 4 with correction on, which reports a delta of 4.
    Chain loaded(48000, file);
    ASSERT_TRUE(runUntil([&] { return !daemon.calls.empty(); }));
    ClientTestSupport::syncWithBus();
    EXPECT_EQ(daemon.calls, std::vector<std::string>{"SetHiddenVolumeDelta 4"});
}

// in[0] feeds the eq, the direct meter and seq[0]; in[1] feeds only seq[1].
const char c_fanOutChain[] = R"(<chain>
  <module type="input" id="in"/>
  <module type="equalizer" id="eq">
    <parameter id="low-gain">6</parameter>
    <parameter id="high-gain">-3</parameter>
    <parameter id="gain-correction">on</parameter>
  </module>
  <stereo-module type="equalizer" id="seq">
    <parameter id="mid-gain">5</parameter>
    <parameter id="gain-correction">on</parameter>
  </stereo-module>
  <module type="meter" id="direct"/>
  <module type="meter" id="eqout"/>
  <module type="meter" id="seqout0"/>
  <module type="meter" id="seqout1"/>
  <cable out="in[0]" in="eq[0]"/>
  <cable out="in[0]" in="direct[0]"/>
  <cable out="in[0]" in="seq[0]"/>
  <cable out="in[1]" in="seq[1]"/>
  <cable out="eq[0]" in="eqout[0]"/>
  <cable out="seq[0]" in="seqout0[0]"/>
  <cable out="seq[1]" in="seqout1[0]"/>
</chain>)";

TEST(Equalizers, ASourceThatFeedsOthersIsNeverChanged)
{
    TempFolder folder;
    Chain chain(48000, folder.write("fan-out.xml", c_fanOutChain));
    Hosted host(chain, 1000);
    auto in = chain.findModule("in");
    auto eq = std::dynamic_pointer_cast<Equalizer>(chain.findModule("eq"));
    auto seq = chain.findModule("seq");
    ASSERT_TRUE(eq);
    // in[0] feeds three inputs, so nobody works in place on it; in[1] feeds seq alone.
    EXPECT_NE(eq->getOutPort(0), in->getOutPort(0));
    EXPECT_NE(seq->getOutPort(0), in->getOutPort(0));
    EXPECT_EQ(seq->getOutPort(1), in->getOutPort(1));

    // Built from the parameters the file gave, with empty filter memory like the freshly loaded
    // modules.
    Cascade eqCascade = cascadeOf(*eq);
    Cascade seqLeft = cascadeOf(StereoSet(seq->getParameters(), 48000));
    Cascade seqRight = seqLeft;
    for (unsigned block = 0; block < 3; ++block) {
        const Samples left = noise(1000, 50 + block);
        const Samples right = noise(1000, 60 + block);
        host.capture.channel(0).samples() = left;
        host.capture.channel(1).samples() = right;
        chain.process();
        // Copies a port's current samples out of the module's buffer.
        auto contents = [](const std::shared_ptr<Module> &module, unsigned port) {
            auto buffer = module->getOutPort(port);
            return Samples(buffer->getRawData(), buffer->getRawData() + buffer->getNumSampleFrames());
        };
        // The shared source still holds the captured samples, so no module wrote into it.
        EXPECT_EQ(contents(in, 0), left) << "the shared buffer is bit-identical";
        EXPECT_EQ(contents(eq, 0), eqCascade.run(left));
        EXPECT_EQ(contents(seq, 0), seqLeft.run(left));
        EXPECT_EQ(contents(seq, 1), seqRight.run(right));
    }
}

TEST(Equalizers, AnExclusiveSourceIsFilteredInPlace)
{
    TempFolder folder;
    Chain chain(48000, folder.write("exclusive.xml", R"(<chain>
  <module type="input" id="in"/>
  <module type="equalizer" id="eq"><parameter id="mid-gain">-4</parameter></module>
  <module type="meter" id="m"/>
  <cable out="in[0]" in="eq[0]"/>
  <cable out="eq[0]" in="m[0]"/>
</chain>)"));
    auto in = chain.findModule("in");
    auto eq = std::dynamic_pointer_cast<Equalizer>(chain.findModule("eq"));
    // With a single consumer, the equalizer and every child work in the source's buffer.
    EXPECT_EQ(eq->getOutPort(0), in->getOutPort(0));
    for (const auto &child : {eq->getLowBand(), eq->getMidBand(), eq->getHighBand(), eq->getCorrectionGain()}) {
        EXPECT_EQ(child->getOutPort(0), in->getOutPort(0));
    }
}

TEST(FilterModules, BlocksAllocateNothing)
{
    TempFolder folder;
    // One of each filter module type, mono and stereo, chained so every module runs in each block.
    Chain chain(48000, folder.write("filters.xml", R"(<chain>
  <module type="input" id="in"/>
  <module type="biquad" id="bq">
    <parameter id="type">peak</parameter><parameter id="frequency">1000</parameter><parameter id="q">1</parameter>
  </module>
  <stereo-module type="biquad" id="sbq">
    <parameter id="type">hipass</parameter><parameter id="frequency">60</parameter><parameter id="q">0.7</parameter>
  </stereo-module>
  <module type="equalizer" id="eq"><parameter id="low-gain">3</parameter></module>
  <stereo-module type="equalizer" id="seq"><parameter id="high-gain">2</parameter></stereo-module>
  <module type="meter" id="m0"/>
  <module type="meter" id="m1"/>
  <cable out="in" in="sbq"/>
  <cable out="sbq" in="seq"/>
  <cable out="seq[0]" in="bq[0]"/>
  <cable out="bq[0]" in="eq[0]"/>
  <cable out="eq[0]" in="m0[0]"/>
  <cable out="seq[1]" in="m1[0]"/>
</chain>)"));
    Hosted host(chain, 1280);
    host.capture.channel(0).samples() = noise(1280, 1);
    host.capture.channel(1).samples() = noise(1280, 2);
    // Allocations are allowed in this first block, which takes the sets from the file.
    chain.process(); // the first parameter sets are taken here
    // New sets are taken during the counted blocks too.
    chain.findModule("bq")->setParameter("gain", "4");
    chain.findModule("sbq")->setParameter("frequency", "61");
    chain.findModule("eq")->setParameter("mid-gain", "-2");
    chain.findModule("seq")->setParameter("low-gain", "1");
    // Allocations are counted only while the flag is set, across ten blocks.
    t_allocations = 0;
    t_countAllocations = true;
    for (int i = 0; i < 10; ++i) {
        chain.process();
    }
    t_countAllocations = false;
    EXPECT_EQ(t_allocations, 0u);
}

} // namespace
