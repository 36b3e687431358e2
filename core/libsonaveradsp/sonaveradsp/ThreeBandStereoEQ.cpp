/*
 * Implements the stereo equalizer. ParameterSet turns the three gain parameters into fixed-point
 * biquad coefficients and an optional output correction on the control side. setParameters builds
 * that set, reports the compensated boost to the chain's hidden volume manager and hands the set
 * to the audio side. process feeds both channels through runBands, which runs the low shelf, peak
 * and high shelf in series with a correction multiply. runBands chooses between an SSE4.1 or AVX2
 * loop and the scalar loop, and carries the twelve filter states in m_state from block to block.
 */
#include <sonaveradsp/ThreeBandStereoEQ.h>

#include <sonaveradsp/Chain.h>
#include <sonaveradsp/ThreeBandStereoEQLoopsPrivate.h>

#include <sonaveracpp/ParsingException.h>

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>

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
    // For a boost the gain sits in the numerator. For a cut, numerator and denominator swap, so a
    // cut of -g dB is the exact inverse of a boost of +g dB, since v depends only on |gain|. Every
    // design divides by d, which makes a0 equal to 1.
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
    // The same swap as in the shelves: for a cut the u and w terms trade places between numerator
    // and denominator.
    const double d = gain >= 0 ? 1 + u + k * k : 1 + w + k * k;
    c[0] = ((gain >= 0 ? 1 + w : 1 + u) + k * k) / d;
    c[1] = 2 * (k * k - 1) / d;
    c[2] = ((gain >= 0 ? 1 - w : 1 - u) + k * k) / d;
    // In this peak design b1 and a1 are the same expression, 2(k*k - 1)/d.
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

struct StereoBand {
    const char *key;
    double frequency;
    void (*design)(double gain, double k, double v, double (&c)[5]);
};

// The row order (low, mid, high) is the band index used by getCoefficients and by the state layout
// in runBands.
const StereoBand c_stereoBands[ThreeBandStereoEQ::ParameterSet::c_numBands] = {
    {"low-gain", 300.0, designLowShelf},
    {"mid-gain", 1000.0, designPeak},
    {"high-gain", 3000.0, designHighShelf},
};

// One transposed direct form II step of one band on one channel.
inline tSample step(const BandCoefficients &c, tSample x, tSample &s1, tSample &s2)
{
    // c[3] and c[4] are a1 and a2 with a0 normalised to 1; the feedback terms use the new output
    // y.
    const tSample y = c[0] * x + s1;
    s1 = s2 + c[1] * x - c[3] * y;
    s2 = c[2] * x - c[4] * y;
    return y;
}

} // namespace

ThreeBandStereoEQ::ParameterSet::ParameterSet(const Parameters &parameters, unsigned sampleRate)
{
    // All three gains are read and checked before any design runs, so a bad value in any band
    // throws before coefficients are computed.
    double gains[c_numBands];
    for (int band = 0; band < c_numBands; ++band) {
        const char *key = c_stereoBands[band].key;
        gains[band] = parameters.getDouble(key);
        if (!std::isfinite(gains[band])) {
            throw ParsingException("The %0 %1 of a stereo equalizer is no finite number", key,
                                   parameters.getString(key));
        }
    }
    for (int band = 0; band < c_numBands; ++band) {
        const double gain = gains[band];
        // For example, a gain of -6 dB gives v ≈ 1.995, and for the mid band at 48000 Hz, k =
        // tan(π·1000/48000) ≈ 0.0655.
        const double v = std::pow(10.0, std::fabs(gain) / 20.0);
        const double k = std::tan((c_stereoBands[band].frequency / sampleRate) * c_pi);
        double c[c_numCoefficients];
        c_stereoBands[band].design(gain, k, v, c);
        for (int i = 0; i < c_numCoefficients; ++i) {
            // Saturated coefficients would filter something else entirely.
            const float value = static_cast<float>(c[i]);
            // The test uses the float that will be stored. 16 is the bound of the Q4.27 sample
            // format. Writing the test as a negation also refuses NaN, which fails every
            // comparison.
            if (!(std::fabs(value) < 16.0f)) {
                throw ParsingException("The %0 %1 gives a stereo equalizer coefficients beyond the sample range",
                                       c_stereoBands[band].key, parameters.getString(c_stereoBands[band].key));
            }
            m_coefficients[band][i] = tSample::fromFloat(value);
        }
    }

    // These defaults hold when correction is off or there is no positive boost.
    m_correctionFactor = tSample::fromInt(1);
    m_correctionDb = tSample();
    if (parameters.getBool("gain-correction")) {
        const double low = gains[0];
        const double mid = gains[1];
        const double high = gains[2];
        // The largest of the three gains. For low -3, mid 2, high 5 this gives 5.
        double largest = high > mid ? high : mid;
        if (low >= largest) {
            largest = low;
        }
        if (!(largest < 16.0)) {
            // g_ascii_formatd formats independently of the locale, so the message always uses '.'
            // as the decimal point.
            char text[G_ASCII_DTOSTR_BUF_SIZE];
            throw ParsingException("A stereo equalizer cannot correct a boost of %0 dB: the largest gain must stay "
                                   "below 16 dB",
                                   g_ascii_formatd(text, sizeof text, "%g", largest));
        }
        const tSample correction = tSample::fromFloat(static_cast<float>(largest));
        // Any positive raw value counts, even the smallest step. A largest gain of zero or below
        // leaves factor 1 and 0 dB. For example, 6 dB gives 2^(-6/6) = 0.5, and 5 dB gives about
        // 0.561.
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
    // The set is built first, so a throwing constructor leaves the stored parameters and the
    // current set untouched.
    auto set = std::make_unique<ParameterSet>(parameters, sampleRate);
    Module::setParameters(parameters, sampleRate);
    // Null until onModuleAddedToChain, so parameters set before then are not reported to the
    // hidden volume manager.
    if (m_chain) {
        m_chain->getHiddenVolumeManager()->setHiddenVolumeDelta(set->getCorrectionDb().toFloat());
    }
    // release() stops the unique_ptr from deleting the set once it is handed over.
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
    // No set exists until the first successful setParameters, so until then the input is copied
    // through unchanged.
    if (!set) {
        output0->copyFrom(input0);
        output1->copyFrom(input1);
        return;
    }

    // Each output takes its own input's length, so channels of different lengths are both handled.
    const unsigned frames[2] = {input0->getNumSampleFrames(), input1->getNumSampleFrames()};
    output0->setSize(frames[0]);
    output1->setSize(frames[1]);
    const tSample *const inputs[2] = {input0->getRawData(), input1->getRawData()};
    tSample *const outputs[2] = {output0->getRawData(), output1->getRawData()};
    runBands(getFastestInstructionSet(), *set, inputs, outputs, frames, m_state);
}

// runBands reinterprets tSample arrays as int32_t arrays, which needs both of these guarantees.
static_assert(sizeof(tSample) == sizeof(int32_t) && std::is_standard_layout<tSample>::value,
              "samples handed to the processor-specific loops as their raw words");

void ThreeBandStereoEQ::runBands(InstructionSet instructionSet, const ParameterSet &set,
                                 const tSample *const (&input)[2], tSample *const (&output)[2],
                                 const unsigned (&frames)[2], tSample (&state)[c_numStates])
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

    // Channel 0 uses the even state slots and channel 1 the odd ones: band b keeps s1 at 4b and
    // 4b+1 and s2 at 4b+2 and 4b+3.
    auto channel0 = [&](tSample x) {
        x = step(low, x, s[0], s[2]);
        x = step(mid, x, s[4], s[6]);
        x = step(high, x, s[8], s[10]);
        // The correction is applied once, after all three bands.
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
    // The skewed loops fill and drain a pipe of two frames.
    if (instructionSet != InstructionSet::Portable && both >= 2) {
        // The loops take coefficients and states as raw Q4.27 words, so both are unpacked here and
        // the states are repacked after the call.
        ThreeBandStereoEQLoops::Bands bands;
        for (int band = 0; band < ParameterSet::c_numBands; ++band) {
            for (int i = 0; i < ParameterSet::c_numCoefficients; ++i) {
                bands[band][i] = set.getCoefficients(band)[i].getRaw();
            }
        }
        ThreeBandStereoEQLoops::States states;
        for (int i = 0; i < c_numStates; ++i) {
            states[i] = s[i].getRaw();
        }
        // Any instruction set other than Avx2 that reaches this point, the portable one being
        // excluded above, uses the SSE4.1 form.
        const auto run =
            instructionSet == InstructionSet::Avx2 ? ThreeBandStereoEQLoops::runAvx2 : ThreeBandStereoEQLoops::runSse41;
        run(bands, factor.getRaw(), reinterpret_cast<const int32_t *>(in0), reinterpret_cast<const int32_t *>(in1),
            reinterpret_cast<int32_t *>(out0), reinterpret_cast<int32_t *>(out1), both, states);
        for (int i = 0; i < c_numStates; ++i) {
            s[i] = tSample::fromRaw(states[i]);
        }
    } else
#else
    (void)instructionSet;
#endif
        // Both inputs of a frame are read before either output is written, so in-place processing
        // works.
        for (unsigned i = 0; i < both; ++i) {
            const tSample x0 = in0[i];
            const tSample x1 = in1[i];
            out0[i] = channel0(x0);
            out1[i] = channel1(x1);
        }
    // For example, with frames {256, 250}, both is 250 and frames 250 to 255 of channel 0 run here
    // alone.
    for (unsigned i = both; i < frames[0]; ++i) {
        out0[i] = channel0(in0[i]);
    }
    for (unsigned i = both; i < frames[1]; ++i) {
        out1[i] = channel1(in1[i]);
    }
    // The updated states become the starting point of the next block on this module.
    std::copy(std::begin(s), std::end(s), state);
}

} // namespace Morvex
