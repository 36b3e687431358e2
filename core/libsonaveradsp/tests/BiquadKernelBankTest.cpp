// The bank of fixed-coefficient biquad kernels: its generated table against the designer, the
// lookup for every listed design and rate (and the ones it must not find), and each kernel
// against the biquad's own loop on noise.

#include "DspTestSupport.h"

#include <sonaveradsp/BiQuad.h>
#include <sonaveradsp/BiquadKernelBank.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

using DspTestSupport::noise;
using Morvex::BiQuad;
using Morvex::BiQuadKernel;
using Morvex::c_numPrecalculatedBiQuads;
using Morvex::c_precalculatedBiQuads;
using Morvex::findPrecalculatedBiQuad;
using Morvex::getPrecalculatedBiQuadKey;
using Morvex::PrecalculatedBiQuad;
using Morvex::tSample;
namespace AudioFilter = Morvex::AudioFilter;

namespace
{

using Designer = AudioFilter::BiquadCoefficients<double, tSample>;

BiQuad::Coefficients designOf(const PrecalculatedBiQuad &entry, unsigned sampleRate)
{
    BiQuad::Coefficients c;
    Designer::get(entry.type, sampleRate, entry.frequency, entry.q, entry.gain, c.b0, c.b1, c.b2, c.a1, c.a2);
    return c;
}

BiQuad::Coefficients coefficientsOf(const PrecalculatedBiQuad &entry)
{
    const int32_t *c = entry.coefficients;
    return {tSample::fromRaw(c[0]), tSample::fromRaw(c[1]), tSample::fromRaw(c[2]), tSample::fromRaw(c[3]),
            tSample::fromRaw(c[4])};
}

BiQuadKernel lookUp(const BiQuad::Coefficients &c)
{
    return findPrecalculatedBiQuad(c.b0, c.b1, c.b2, c.a1, c.a2);
}

std::string typeText(AudioFilter::Characteristic type)
{
    for (const auto &entry : Designer::getTypes()) {
        if (entry.second == type) {
            return entry.first;
        }
    }
    return "?";
}

// The name as it is put together from the design: type, rate, f Hz, q and g in thousandths.
std::string expectedName(const PrecalculatedBiQuad &entry)
{
    auto thousandths = [](double value) {
        const long long scaled = std::llround(value * 1000.0);
        return (scaled < 0 ? "m" : "") + std::to_string(std::llabs(scaled));
    };
    return typeText(entry.type) + "_" + std::to_string(entry.sampleRate) + "_f" +
           std::to_string(std::llround(entry.frequency)) + "_q" + thousandths(entry.q) + "_g" + thousandths(entry.gain);
}

const PrecalculatedBiQuad *entryNamed(const std::string &name)
{
    for (const PrecalculatedBiQuad &entry : c_precalculatedBiQuads) {
        if (name == entry.name) {
            return &entry;
        }
    }
    return nullptr;
}

bool hasOneProductForm(const PrecalculatedBiQuad &entry)
{
    return entry.coefficients[1] == entry.coefficients[3] || entry.coefficients[2] == entry.coefficients[4];
}

double feedbackGainSum(const BiQuad::Coefficients &c)
{
    return DspTestSupport::feedbackGainSum(c.a1.getRaw() / 134217728.0, c.a2.getRaw() / 134217728.0);
}

TEST(BiquadKernelBank, TheGeneratedTableHoldsTheDesignersCoefficientsUnderTheirNames)
{
    ASSERT_EQ(c_numPrecalculatedBiQuads, 252u);
    std::map<unsigned, int> perRate;
    unsigned previousRate = 0;
    for (const PrecalculatedBiQuad &entry : c_precalculatedBiQuads) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(entry.name, expectedName(entry));
        const BiQuad::Coefficients designed = designOf(entry, entry.sampleRate);
        const BiQuad::Coefficients built = coefficientsOf(entry);
        EXPECT_EQ(built.b0, designed.b0);
        EXPECT_EQ(built.b1, designed.b1);
        EXPECT_EQ(built.b2, designed.b2);
        EXPECT_EQ(built.a1, designed.a1);
        EXPECT_EQ(built.a2, designed.a2);
        EXPECT_GE(entry.sampleRate, previousRate) << "rates ascend";
        previousRate = entry.sampleRate;
        ++perRate[entry.sampleRate];
    }
    EXPECT_EQ(perRate, (std::map<unsigned, int>{
                           {44100, 42}, {48000, 42}, {88200, 42}, {96000, 42}, {176400, 42}, {192000, 42}}));

    // Within a rate: type text, then frequency, then Q.
    for (size_t i = 1; i < c_numPrecalculatedBiQuads; ++i) {
        const PrecalculatedBiQuad &a = c_precalculatedBiQuads[i - 1];
        const PrecalculatedBiQuad &b = c_precalculatedBiQuads[i];
        if (a.sampleRate == b.sampleRate) {
            EXPECT_LT(std::make_tuple(typeText(a.type), a.frequency, a.q),
                      std::make_tuple(typeText(b.type), b.frequency, b.q))
                << a.name << " before " << b.name;
        }
    }

    const PrecalculatedBiQuad *hipass = entryNamed("hipass_44100_f15_q700_g0");
    ASSERT_TRUE(hipass);
    EXPECT_EQ(std::vector<int32_t>(hipass->coefficients, hipass->coefficients + 5),
              (std::vector<int32_t>{134013000, -268026000, 134013000, -268025696, 133808576}));
    EXPECT_TRUE(entryNamed("peak_44100_f1300_q3500_gm11000"));
    EXPECT_TRUE(entryNamed("hishelf_192000_f1300_q0_gm5000"));
}

TEST(BiquadKernelBank, EveryListedDesignFindsItsOwnKernel)
{
    // The two kernels stored with a raised b1 key are never found; hipass 60 Hz at four times
    // 15 Hz's rates is the 15 Hz filter, which comes first in the bank.
    const std::map<std::string, const char *> exceptions = {
        {"hipass_44100_f250_q700_g0", nullptr},
        {"loshelf_48000_f600_q0_g5000", nullptr},
        {"hipass_176400_f60_q700_g0", "hipass_44100_f15_q700_g0"},
        {"hipass_192000_f60_q700_g0", "hipass_48000_f15_q700_g0"},
    };
    for (const PrecalculatedBiQuad &entry : c_precalculatedBiQuads) {
        SCOPED_TRACE(entry.name);
        const BiQuadKernel found = lookUp(designOf(entry, entry.sampleRate));
        auto exception = exceptions.find(entry.name);
        if (exception == exceptions.end()) {
            EXPECT_EQ(found, entry.kernel);
        } else if (exception->second) {
            ASSERT_TRUE(entryNamed(exception->second));
            EXPECT_EQ(found, entryNamed(exception->second)->kernel);
        } else {
            EXPECT_EQ(found, nullptr);
        }
        // The design carries the choice to the audio thread.
        EXPECT_EQ(BiQuad::ParameterSet(designOf(entry, entry.sampleRate)).getKernel(), found);
    }

    // The two raised keys, one above what their b1 gives.
    EXPECT_EQ(getPrecalculatedBiQuadKey(designOf(*entryNamed("hipass_44100_f250_q700_g0"), 44100).b1), -194977);
    EXPECT_EQ(getPrecalculatedBiQuadKey(designOf(*entryNamed("loshelf_48000_f600_q0_g5000"), 48000).b1), -188676);
    EXPECT_EQ(entryNamed("hipass_44100_f250_q700_g0")->b1KeyOffset, 1);
    EXPECT_EQ(entryNamed("loshelf_48000_f600_q0_g5000")->b1KeyOffset, 1);
}

TEST(BiquadKernelBank, KeysAndWhatTheyLetThrough)
{
    struct Case {
        int32_t raw;
        int32_t key;
    };
    const Case cases[] = {
        {134217728, 100000},   {-268435456, -200000},       {0, 0}, {1342, 0}, {1343, 1}, {-1343, -1},
        {2147483647, 1600000}, {-2147483647 - 1, -1600000},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(getPrecalculatedBiQuadKey(tSample::fromRaw(c.raw)), c.key) << c.raw;
    }

    // A rate outside the list finds nothing.
    for (size_t i = 0; i < 42; ++i) {
        SCOPED_TRACE(c_precalculatedBiQuads[i].name);
        EXPECT_EQ(lookUp(designOf(c_precalculatedBiQuads[i], 32000)), nullptr);
    }

    // Coefficients that differ below the key resolution still find the kernel.
    for (const PrecalculatedBiQuad &entry : c_precalculatedBiQuads) {
        if (entry.b1KeyOffset != 0) {
            continue;
        }
        SCOPED_TRACE(entry.name);
        BiQuad::Coefficients c = coefficientsOf(entry);
        const BiQuadKernel own = lookUp(c);
        for (tSample *value : {&c.b0, &c.b1, &c.b2, &c.a1, &c.a2}) {
            const int32_t key = getPrecalculatedBiQuadKey(*value);
            const tSample up = tSample::fromRaw(value->getRaw() + 200);
            const tSample down = tSample::fromRaw(value->getRaw() - 200);
            *value = getPrecalculatedBiQuadKey(up) == key ? up : down;
            ASSERT_EQ(getPrecalculatedBiQuadKey(*value), key);
        }
        EXPECT_NE(own, nullptr);
        EXPECT_EQ(lookUp(c), own);
        // One key step away is another filter.
        c.a2 = tSample::fromRaw(c.a2.getRaw() + 1400);
        EXPECT_NE(lookUp(c), own);
    }
}

TEST(BiquadKernelBank, KernelsComputeTheOwnLoopsRecursion)
{
    const std::vector<tSample> input = noise(8000, 39);
    int twoProduct = 0;
    int oneProduct = 0;
    for (const PrecalculatedBiQuad &entry : c_precalculatedBiQuads) {
        SCOPED_TRACE(entry.name);
        const BiQuad::Coefficients c = coefficientsOf(entry);
        std::vector<tSample> fromKernel(input.size());
        std::vector<tSample> fromLoop(input.size());
        tSample kernel1, kernel2, loop1, loop2;
        // In blocks, the states carried across as the module does.
        for (size_t start = 0; start < input.size(); start += 1000) {
            entry.kernel(&input[start], &fromKernel[start], 1000, kernel1, kernel2);
            BiQuad::runOwnLoop(c, &input[start], &fromLoop[start], 1000, loop1, loop2);
        }
        // Only a two-product kernel of the very coefficients may give way to a faster loop; the
        // lookup also finds it for coefficients one unit off.
        const BiQuad::ParameterSet own(c);
        if (own.getKernel() == entry.kernel) {
            EXPECT_EQ(own.isKernelExact(), !hasOneProductForm(entry));
            BiQuad::Coefficients near = c;
            near.a2 = tSample::fromRaw(c.a2.getRaw() + 1);
            const BiQuad::ParameterSet nearSet(near);
            EXPECT_TRUE(nearSet.getKernel() != entry.kernel || !nearSet.isKernelExact());
        }
        int64_t largest = 0;
        for (size_t i = 0; i < input.size(); ++i) {
            largest = std::max<int64_t>(largest, std::llabs(int64_t(fromKernel[i].getRaw()) - fromLoop[i].getRaw()));
        }
        if (!hasOneProductForm(entry)) {
            ++twoProduct;
            EXPECT_EQ(largest, 0);
            EXPECT_EQ(kernel1, loop1);
            EXPECT_EQ(kernel2, loop2);
        } else {
            ++oneProduct;
            // Each step may leave each state up to one unit lower; the recursion carries that
            // on by at most its feedback gain.
            const double bound = 2.0 * feedbackGainSum(c) + 1.0;
            EXPECT_LE(largest, bound);
        }
    }
    EXPECT_EQ(twoProduct, 102);
    EXPECT_EQ(oneProduct, 150);
}

TEST(BiquadKernelBank, KernelEdgeCases)
{
    const PrecalculatedBiQuad &entry = *entryNamed("peak_48000_f1000_q6300_gm800");
    const std::vector<tSample> input = noise(256, 7);

    // No frames: both states written back as they were.
    tSample s1 = tSample::fromRaw(12345);
    tSample s2 = tSample::fromRaw(-6789);
    entry.kernel(input.data(), nullptr, 0, s1, s2);
    EXPECT_EQ(s1.getRaw(), 12345);
    EXPECT_EQ(s2.getRaw(), -6789);

    // In place gives what a separate output gets.
    std::vector<tSample> separate(input.size());
    std::vector<tSample> inPlace = input;
    tSample a1, a2, b1, b2;
    entry.kernel(input.data(), separate.data(), 256, a1, a2);
    entry.kernel(inPlace.data(), inPlace.data(), 256, b1, b2);
    EXPECT_EQ(inPlace, separate);
    EXPECT_EQ(a1, b1);
    EXPECT_EQ(a2, b2);
}

} // namespace
