// ctest: private-bus
// The limiter: its coefficients, hard limiting with instant times, the envelope at the threshold,
// across blocks and parameter changes, the most negative sample, and the refused settings.

#include "DspTestSupport.h"

#include <sonaveradsp/Limiter.h>

#include <sonaveracpp/ParsingException.h>

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

using Morvex::Limiter;
using Morvex::Parameters;
using namespace DspTestSupport;

namespace
{

constexpr int32_t c_one = 1 << 27;
constexpr int32_t c_half = 1 << 26;

std::vector<tSample> raws(std::initializer_list<int32_t> values)
{
    std::vector<tSample> samples;
    for (int32_t v : values) {
        samples.push_back(raw(v));
    }
    return samples;
}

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

} // namespace
