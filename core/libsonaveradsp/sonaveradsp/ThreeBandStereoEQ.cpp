#include <sonaveradsp/ThreeBandStereoEQ.h>

#include <sonaveradsp/Chain.h>

#include <sonaveracpp/ParsingException.h>

#include <glib.h>

#include <algorithm>
#include <cmath>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <memory>

namespace Morvex
{

using Tools::String;

namespace
{

using BandCoefficients = ThreeBandStereoEQ::ParameterSet::BandCoefficients;

const double c_sqrtTwo = 1.4142135623730951;
const double c_pi = 3.14159265358979323846;

// The shelf and peak designs of this module, each term evaluated left to right as written.
// They differ from the biquad designer's in the order of operations, and so in the last bits.
void designLowShelf(double gain, double k, double v, double (&c)[5])
{
    const double s = c_sqrtTwo;
    const double r = std::sqrt(2 * v);
    if (gain >= 0) {
        const double d = 1 + s * k + k * k;
        c[0] = (1 + r * k + v * k * k) / d;
        c[1] = 2 * (v * k * k - 1) / d;
        c[2] = (1 - r * k + v * k * k) / d;
        c[3] = 2 * (k * k - 1) / d;
        c[4] = (1 - s * k + k * k) / d;
    } else {
        const double d = 1 + r * k + v * k * k;
        c[0] = (1 + s * k + k * k) / d;
        c[1] = 2 * (k * k - 1) / d;
        c[2] = (1 - s * k + k * k) / d;
        c[3] = 2 * (v * k * k - 1) / d;
        c[4] = (1 - r * k + v * k * k) / d;
    }
}

void designPeak(double gain, double k, double v, double (&c)[5])
{
    const double u = k * 1.4144271570014144; // k / 0.707
    const double w = k * (v / 0.707);
    const double d = gain >= 0 ? 1 + u + k * k : 1 + w + k * k;
    c[0] = ((gain >= 0 ? 1 + w : 1 + u) + k * k) / d;
    c[1] = 2 * (k * k - 1) / d;
    c[2] = ((gain >= 0 ? 1 - w : 1 - u) + k * k) / d;
    c[3] = c[1];
    c[4] = ((gain >= 0 ? 1 - u : 1 - w) + k * k) / d;
}

void designHighShelf(double gain, double k, double v, double (&c)[5])
{
    const double s = c_sqrtTwo;
    const double r = std::sqrt(2 * v);
    if (gain >= 0) {
        const double d = 1 + s * k + k * k;
        c[0] = (v + r * k + k * k) / d;
        c[1] = 2 * (k * k - v) / d;
        c[2] = (v - r * k + k * k) / d;
        c[3] = 2 * (k * k - 1) / d;
        c[4] = (1 - s * k + k * k) / d;
    } else {
        const double d = v + r * k + k * k;
        c[0] = (1 + s * k + k * k) / d;
        c[1] = 2 * (k * k - 1) / d;
        c[2] = (1 - s * k + k * k) / d;
        c[3] = 2 * (k * k - v) / d;
        c[4] = (v - r * k + k * k) / d;
    }
}

struct Band {
    const char *key;
    double frequency;
    void (*design)(double gain, double k, double v, double (&c)[5]);
};

const Band c_bands[ThreeBandStereoEQ::ParameterSet::c_numBands] = {
    {"low-gain", 300.0, designLowShelf},
    {"mid-gain", 1000.0, designPeak},
    {"high-gain", 3000.0, designHighShelf},
};

// One transposed direct form II step of one band on one channel.
inline tSample step(const BandCoefficients &c, tSample x, tSample &s1, tSample &s2)
{
    const tSample y = c[0] * x + s1;
    s1 = s2 + c[1] * x - c[3] * y;
    s2 = c[2] * x - c[4] * y;
    return y;
}

#if defined(__x86_64__)
static_assert(tSample::c_one == (1 << 27), "the samples' fraction bits");

// The scaled product of both lanes (dwords 0 and 2) at once: the low 32 bits of the 64-bit
// product shifted right by 27 are the same for a logical shift as for an arithmetic one.
__attribute__((target("sse4.1"))) inline __m128i product(__m128i x, __m128i k)
{
    return _mm_srli_epi64(_mm_mul_epi32(x, k), 27);
}

// A sample of each channel in the two lanes (dwords 0 and 2), and back.
__attribute__((target("sse4.1"), always_inline)) inline __m128i lanes(tSample left, tSample right)
{
    return _mm_set_epi32(0, right.getRaw(), 0, left.getRaw());
}

__attribute__((target("sse4.1"), always_inline)) inline void store(__m128i y, tSample *left, tSample *right)
{
    *left = tSample::fromRaw(_mm_cvtsi128_si32(y));
    *right = tSample::fromRaw(_mm_extract_epi32(y, 2));
}

// One transposed direct form II step of one band on both channels, with the scalar step's
// results: sums wrap in 32 bits there too.
__attribute__((target("sse4.1"), always_inline)) inline __m128i bandStep(const __m128i (&k)[5], __m128i x, __m128i &s1,
                                                                         __m128i &s2)
{
    const __m128i y = _mm_add_epi32(product(x, k[0]), s1);
    s1 = _mm_sub_epi32(_mm_add_epi32(s2, product(x, k[1])), product(y, k[3]));
    s2 = _mm_sub_epi32(product(x, k[2]), product(y, k[4]));
    return y;
}

// The three bands, the correction and the states of both channels in two-lane registers, the
// bands skewed: in one iteration the low band works on frame n, the mid band on frame n-1 (the
// low band's output of the iteration before) and the high band on frame n-2. The steps then no
// longer wait for each other and the processor overlaps them.
struct SkewedBands {
    __m128i k[3][5];
    __m128i s1[3], s2[3];
    __m128i factor;
    // The low band's output of the last frame filled in, the mid band's of the frame before.
    __m128i low, mid;
};

// Loads the coefficients and the states and fills the pipe: frame 0 through the low band, then
// frame 1 through the low band and frame 0 through the mid band.
__attribute__((target("sse4.1"), always_inline)) inline void fill(SkewedBands &b,
                                                                  const BandCoefficients *const (&bands)[3],
                                                                  tSample factor, const tSample *in0,
                                                                  const tSample *in1, const tSample *s)
{
    for (int band = 0; band < 3; ++band) {
        for (int j = 0; j < 5; ++j) {
            b.k[band][j] = _mm_set1_epi32((*bands[band])[j].getRaw());
        }
        b.s1[band] = lanes(s[4 * band], s[4 * band + 1]);
        b.s2[band] = lanes(s[4 * band + 2], s[4 * band + 3]);
    }
    b.factor = _mm_set1_epi32(factor.getRaw());
    b.low = bandStep(b.k[0], lanes(in0[0], in1[0]), b.s1[0], b.s2[0]);
    b.mid = bandStep(b.k[1], b.low, b.s1[1], b.s2[1]);
    b.low = bandStep(b.k[0], lanes(in0[1], in1[1]), b.s1[0], b.s2[0]);
}

// Drains the pipe (the last two frames through the bands they still lack) and saves the states.
__attribute__((target("sse4.1"), always_inline)) inline void drain(SkewedBands &b, tSample *out0, tSample *out1,
                                                                   unsigned frames, tSample *s)
{
    store(product(bandStep(b.k[2], b.mid, b.s1[2], b.s2[2]), b.factor), out0 + frames - 2, out1 + frames - 2);
    b.mid = bandStep(b.k[1], b.low, b.s1[1], b.s2[1]);
    store(product(bandStep(b.k[2], b.mid, b.s1[2], b.s2[2]), b.factor), out0 + frames - 1, out1 + frames - 1);
    for (int band = 0; band < 3; ++band) {
        store(b.s1[band], &s[4 * band], &s[4 * band + 1]);
        store(b.s2[band], &s[4 * band + 2], &s[4 * band + 3]);
    }
}

// The skewed bands on two-lane registers. At least two frames.
__attribute__((target("sse4.1"))) void runSkewedSse41(const BandCoefficients *const (&bands)[3], tSample factor,
                                                      const tSample *in0, const tSample *in1, tSample *out0,
                                                      tSample *out1, unsigned frames, tSample *s)
{
    SkewedBands b;
    fill(b, bands, factor, in0, in1, s);
    for (unsigned i = 2; i < frames; ++i) {
        const __m128i x = lanes(in0[i], in1[i]);
        const __m128i high = bandStep(b.k[2], b.mid, b.s1[2], b.s2[2]);
        b.mid = bandStep(b.k[1], b.low, b.s1[1], b.s2[1]);
        b.low = bandStep(b.k[0], x, b.s1[0], b.s2[0]);
        // Written after frame i is read: the outputs may be the inputs.
        store(product(high, b.factor), out0 + i - 2, out1 + i - 2);
    }
    drain(b, out0, out1, frames, s);
}

__attribute__((target("avx2"), always_inline)) inline __m256i product(__m256i x, __m256i k)
{
    return _mm256_srli_epi64(_mm256_mul_epi32(x, k), 27);
}

// One band step on two bands at once: the low half of each register holds one band's two lanes,
// the high half the next band's.
__attribute__((target("avx2"), always_inline)) inline __m256i bandStep(const __m256i (&k)[5], __m256i x, __m256i &s1,
                                                                       __m256i &s2)
{
    const __m256i y = _mm256_add_epi32(product(x, k[0]), s1);
    s1 = _mm256_sub_epi32(_mm256_add_epi32(s2, product(x, k[1])), product(y, k[3]));
    s2 = _mm256_sub_epi32(product(x, k[2]), product(y, k[4]));
    return y;
}

// runSkewedSse41 with the low and the mid band in the two halves of one register: the two bands
// take the work of one, which is where the time goes once the steps overlap.
__attribute__((target("avx2"))) void runPackedAvx2(const BandCoefficients *const (&bands)[3], tSample factor,
                                                   const tSample *in0, const tSample *in1, tSample *out0, tSample *out1,
                                                   unsigned frames, tSample *s)
{
    SkewedBands b;
    fill(b, bands, factor, in0, in1, s);
    __m256i k01[5];
    for (int j = 0; j < 5; ++j) {
        k01[j] = _mm256_set_m128i(b.k[1][j], b.k[0][j]);
    }
    __m256i s101 = _mm256_set_m128i(b.s1[1], b.s1[0]);
    __m256i s201 = _mm256_set_m128i(b.s2[1], b.s2[0]);
    // The low band's output of frame i-1 (low half) and the mid band's of frame i-2 (high half).
    __m256i y01 = _mm256_set_m128i(b.mid, b.low);
    for (unsigned i = 2; i < frames; ++i) {
        const __m256i x01 =
            _mm256_inserti128_si256(_mm256_castsi128_si256(lanes(in0[i], in1[i])), _mm256_castsi256_si128(y01), 1);
        const __m128i high = bandStep(b.k[2], _mm256_extracti128_si256(y01, 1), b.s1[2], b.s2[2]);
        y01 = bandStep(k01, x01, s101, s201);
        // The correction in general registers: the vector multiplier is what the loop waits on.
        out0[i - 2] = tSample::fromRaw(_mm_cvtsi128_si32(high)) * factor;
        out1[i - 2] = tSample::fromRaw(_mm_extract_epi32(high, 2)) * factor;
    }
    b.low = _mm256_castsi256_si128(y01);
    b.mid = _mm256_extracti128_si256(y01, 1);
    b.s1[0] = _mm256_castsi256_si128(s101);
    b.s1[1] = _mm256_extracti128_si256(s101, 1);
    b.s2[0] = _mm256_castsi256_si128(s201);
    b.s2[1] = _mm256_extracti128_si256(s201, 1);
    drain(b, out0, out1, frames, s);
}

#endif

} // namespace

ThreeBandStereoEQ::ParameterSet::ParameterSet(const Parameters &parameters, unsigned sampleRate)
{
    double gains[c_numBands];
    for (int band = 0; band < c_numBands; ++band) {
        const char *key = c_bands[band].key;
        gains[band] = parameters.getDouble(key);
        if (!std::isfinite(gains[band])) {
            throw ParsingException("The %0 %1 of a stereo equalizer is no finite number", key,
                                   parameters.getString(key));
        }
    }
    for (int band = 0; band < c_numBands; ++band) {
        const double gain = gains[band];
        const double v = std::pow(10.0, std::fabs(gain) / 20.0);
        const double k = std::tan((c_bands[band].frequency / sampleRate) * c_pi);
        double c[c_numCoefficients];
        c_bands[band].design(gain, k, v, c);
        for (int i = 0; i < c_numCoefficients; ++i) {
            // Saturated coefficients would filter something else entirely.
            const float value = static_cast<float>(c[i]);
            if (!(std::fabs(value) < 16.0f)) {
                throw ParsingException("The %0 %1 gives a stereo equalizer coefficients beyond the sample range",
                                       c_bands[band].key, parameters.getString(c_bands[band].key));
            }
            m_coefficients[band][i] = tSample::fromFloat(value);
        }
    }

    m_correctionFactor = tSample::fromInt(1);
    m_correctionDb = tSample();
    if (parameters.getBool("gain-correction")) {
        const double low = gains[0];
        const double mid = gains[1];
        const double high = gains[2];
        double largest = high > mid ? high : mid;
        if (low >= largest) {
            largest = low;
        }
        if (!(largest < 16.0)) {
            char text[G_ASCII_DTOSTR_BUF_SIZE];
            throw ParsingException("A stereo equalizer cannot correct a boost of %0 dB: the largest gain must stay "
                                   "below 16 dB",
                                   g_ascii_formatd(text, sizeof text, "%g", largest));
        }
        const tSample correction = tSample::fromFloat(static_cast<float>(largest));
        if (correction.getRaw() >= 1) {
            m_correctionDb = correction;
            m_correctionFactor =
                tSample::fromFloat(static_cast<float>(std::pow(2.0, -static_cast<double>(correction.toFloat()) / 6.0)));
        }
    }
}

ThreeBandStereoEQ::ParameterSet::~ParameterSet() = default;

ThreeBandStereoEQ::ThreeBandStereoEQ(const String &id) : Module(id) {}

ThreeBandStereoEQ::~ThreeBandStereoEQ() = default;

bool ThreeBandStereoEQ::canProcessInPlace() const
{
    return true;
}

void ThreeBandStereoEQ::setParameters(const Parameters &parameters, unsigned sampleRate)
{
    auto set = std::make_unique<ParameterSet>(parameters, sampleRate);
    Module::setParameters(parameters, sampleRate);
    if (m_chain) {
        m_chain->getHiddenVolumeManager()->setHiddenVolumeDelta(set->getCorrectionDb().toFloat());
    }
    setFutureParameterSet(set.release());
}

unsigned ThreeBandStereoEQ::getNumOutPorts() const
{
    return 2;
}

unsigned ThreeBandStereoEQ::getNumInPorts() const
{
    return 2;
}

void ThreeBandStereoEQ::onModuleAddedToChain(Chain &chain)
{
    Module::onModuleAddedToChain(chain);
    m_chain = &chain;
}

void ThreeBandStereoEQ::process()
{
    const AudioBuffer *const input0 = getInBuffer(0);
    const AudioBuffer *const input1 = getInBuffer(1);
    AudioBuffer *const output0 = getOutBuffer(0);
    AudioBuffer *const output1 = getOutBuffer(1);
    const auto *set = static_cast<const ParameterSet *>(getCurrentParameterSet());
    if (!set) {
        output0->copyFrom(input0);
        output1->copyFrom(input1);
        return;
    }

    const unsigned frames[2] = {input0->getNumSampleFrames(), input1->getNumSampleFrames()};
    output0->setSize(frames[0]);
    output1->setSize(frames[1]);
    const tSample *const inputs[2] = {input0->getRawData(), input1->getRawData()};
    tSample *const outputs[2] = {output0->getRawData(), output1->getRawData()};
    runBands(BiQuad::getFastestPath(), *set, inputs, outputs, frames, m_state);
}

void ThreeBandStereoEQ::runBands(BiQuad::Path path, const ParameterSet &set, const tSample *const (&input)[2],
                                 tSample *const (&output)[2], const unsigned (&frames)[2],
                                 tSample (&state)[c_numStates])
{
    // The states in locals for the block: the loops then keep them in registers.
    tSample s[c_numStates];
    std::copy(std::begin(state), std::end(state), s);
    const tSample *in0 = input[0];
    const tSample *in1 = input[1];
    tSample *out0 = output[0];
    tSample *out1 = output[1];
    const BandCoefficients &low = set.getCoefficients(0);
    const BandCoefficients &mid = set.getCoefficients(1);
    const BandCoefficients &high = set.getCoefficients(2);
    const tSample factor = set.getCorrectionFactor();

    auto channel0 = [&](tSample x) {
        x = step(low, x, s[0], s[2]);
        x = step(mid, x, s[4], s[6]);
        x = step(high, x, s[8], s[10]);
        return x * factor;
    };
    auto channel1 = [&](tSample x) {
        x = step(low, x, s[1], s[3]);
        x = step(mid, x, s[5], s[7]);
        x = step(high, x, s[9], s[11]);
        return x * factor;
    };
    // Both channels in one pass; the chain feeds them blocks of one length, and a longer block
    // on one side is finished on its own rather than read past the other's end.
    const unsigned both = std::min(frames[0], frames[1]);
#if defined(__x86_64__)
    const BandCoefficients *const bands[3] = {&low, &mid, &high};
    if (path == BiQuad::Path::Avx2 && both >= 2) {
        runPackedAvx2(bands, factor, in0, in1, out0, out1, both, s);
    } else if (path != BiQuad::Path::Portable && both >= 2) {
        runSkewedSse41(bands, factor, in0, in1, out0, out1, both, s);
    } else
#else
    (void)path;
#endif
        for (unsigned i = 0; i < both; ++i) {
            const tSample x0 = in0[i];
            const tSample x1 = in1[i];
            out0[i] = channel0(x0);
            out1[i] = channel1(x1);
        }
    for (unsigned i = both; i < frames[0]; ++i) {
        out0[i] = channel0(in0[i]);
    }
    for (unsigned i = both; i < frames[1]; ++i) {
        out1[i] = channel1(in1[i]);
    }
    std::copy(std::begin(s), std::end(s), state);
}

} // namespace Morvex
