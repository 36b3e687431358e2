#include <sonaveradsp/BiQuad.h>

#include <sonaveracpp/ParsingException.h>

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

using Designer = AudioFilter::BiquadCoefficients<double, tSample>;

bool usesQ(AudioFilter::Characteristic type)
{
    switch (type) {
    case AudioFilter::Lopass:
    case AudioFilter::Hipass:
    case AudioFilter::Bandpass:
    case AudioFilter::Notch:
    case AudioFilter::Peak:
        return true;
    default:
        return false;
    }
}

BiQuad::Coefficients design(const Parameters &parameters, unsigned sampleRate)
{
    String type = parameters.getString("type");
    const double frequency = parameters.getDouble("frequency");
    const double q = parameters.getDouble("q");
    const double gain = parameters.getDouble("gain");

    // Infinite or NaN inputs would design infinite or NaN coefficients, which the conversion
    // turns into arbitrary ones.
    if (!std::isfinite(frequency)) {
        throw ParsingException("The frequency %0 is no finite number for the BiQuad module",
                               parameters.getString("frequency"));
    }
    if (!std::isfinite(gain)) {
        throw ParsingException("The gain %0 is no finite number for the BiQuad module", parameters.getString("gain"));
    }
    if (frequency >= 0.5 * sampleRate) {
        type = "passthru";
    }
    AudioFilter::Characteristic characteristic;
    if (!Designer::translateType(type, characteristic)) {
        throw ParsingException("The type %0 is unknown for the BiQuad module. Supported values are %1", type,
                               Designer::getListOfAvailableTypes(Designer::getTypes()));
    }
    // The designer divides by q for these types.
    if (usesQ(characteristic) && !(q > 0.0 && std::isfinite(q))) {
        throw ParsingException("The q %0 of a BiQuad of type %1 must be a finite number above 0", parameters.get("q"),
                               type);
    }

    double values[Designer::c_numCoefficients];
    Designer::design(characteristic, sampleRate, frequency, q, gain, values);
    for (double value : values) {
        // Large finite values saturate in the conversion; only these would come out arbitrary.
        if (!std::isfinite(value)) {
            throw ParsingException("The parameters give the BiQuad of type %0 coefficients that are no finite numbers",
                                   type);
        }
    }
    return {Designer::toCoefficient(values[0]), Designer::toCoefficient(values[1]), Designer::toCoefficient(values[2]),
            Designer::toCoefficient(values[3]), Designer::toCoefficient(values[4])};
}

} // namespace

BiQuad::ParameterSet::ParameterSet(const Parameters &parameters, unsigned sampleRate)
    : ParameterSet(design(parameters, sampleRate))
{
}

BiQuad::ParameterSet::ParameterSet(const Coefficients &coefficients)
    : m_coefficients(coefficients), m_kernel(findPrecalculatedBiQuad(coefficients.b0, coefficients.b1, coefficients.b2,
                                                                     coefficients.a1, coefficients.a2))
{
}

BiQuad::ParameterSet::~ParameterSet() = default;

void BiQuad::ParameterSet::filter(const tSample *input, tSample *output, unsigned frames, tSample &s1,
                                  tSample &s2) const
{
    if (m_kernel) {
        m_kernel(input, output, frames, s1, s2);
    } else {
        runOwnLoop(m_coefficients, input, output, frames, s1, s2);
    }
}

BiQuad::BiQuad(const String &id) : Module(id) {}

BiQuad::~BiQuad() = default;

void BiQuad::setParameters(const Parameters &parameters, unsigned sampleRate)
{
    auto set = std::make_unique<ParameterSet>(parameters, sampleRate);
    Module::setParameters(parameters, sampleRate);
    setFutureParameterSet(set.release());
}

unsigned BiQuad::getNumOutPorts() const
{
    return 1;
}

unsigned BiQuad::getNumInPorts() const
{
    return 1;
}

const BiQuad::ParameterSet *BiQuad::getCurrentBiQuadParameterSet()
{
    return static_cast<const ParameterSet *>(getCurrentParameterSet());
}

void BiQuad::process()
{
    const std::shared_ptr<const AudioBuffer> input = getInPort(0);
    const std::shared_ptr<AudioBuffer> output = getOutPort(0);
    const unsigned frames = input->getNumSampleFrames();
    output->setSize(frames);
    const ParameterSet *set = getCurrentBiQuadParameterSet();
    if (!set) {
        output->copyFrom(input);
        return;
    }
    set->filter(input->getRawData(), output->getRawData(), frames, m_s1, m_s2);
}

void BiQuad::runOwnLoop(const Coefficients &c, const tSample *input, tSample *output, unsigned frames, tSample &s1,
                        tSample &s2)
{
    // Each input sample is read before the output sample of the same index is written, so the
    // output may be the input. The coefficients in locals: the output could alias them as far as
    // the compiler knows, and it would load all five again after every store.
    const tSample b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
    tSample state1 = s1;
    tSample state2 = s2;
    for (unsigned i = 0; i < frames; ++i) {
        const tSample x = input[i];
        const tSample y = state1 + x * b0;
        output[i] = y;
        state1 = state2 + x * b1 - y * a1;
        state2 = x * b2 - y * a2;
    }
    s1 = state1;
    s2 = state2;
}

#if defined(__x86_64__)
namespace
{

// The two channels' recursions as the two lanes of one register (dwords 0 and 2): one signed
// 32x32->64 multiply serves both, and the low 32 bits of the product shifted right by 27 are the
// same whether the shift is logical or arithmetic. Sums wrap in 32 bits as the scalar ones do.
static_assert(tSample::c_one == (1 << 27), "the samples' fraction bits");

__attribute__((target("sse4.1"))) inline __m128i m(__m128i x, __m128i k)
{
    return _mm_srli_epi64(_mm_mul_epi32(x, k), 27);
}

__attribute__((target("sse4.1"))) void runStereoSse41(const BiQuad::Coefficients &c, const tSample *in0,
                                                      const tSample *in1, tSample *out0, tSample *out1, unsigned frames,
                                                      tSample (&s1)[2], tSample (&s2)[2])
{
    const __m128i b0 = _mm_set1_epi32(c.b0.getRaw());
    const __m128i b1 = _mm_set1_epi32(c.b1.getRaw());
    const __m128i b2 = _mm_set1_epi32(c.b2.getRaw());
    const __m128i a1 = _mm_set1_epi32(c.a1.getRaw());
    const __m128i a2 = _mm_set1_epi32(c.a2.getRaw());
    __m128i state1 = _mm_set_epi32(0, s1[1].getRaw(), 0, s1[0].getRaw());
    __m128i state2 = _mm_set_epi32(0, s2[1].getRaw(), 0, s2[0].getRaw());
    for (unsigned i = 0; i < frames; ++i) {
        const __m128i x = _mm_set_epi32(0, in1[i].getRaw(), 0, in0[i].getRaw());
        const __m128i y = _mm_add_epi32(state1, m(x, b0));
        out0[i] = tSample::fromRaw(_mm_cvtsi128_si32(y));
        out1[i] = tSample::fromRaw(_mm_extract_epi32(y, 2));
        state1 = _mm_sub_epi32(_mm_add_epi32(state2, m(x, b1)), m(y, a1));
        state2 = _mm_sub_epi32(m(x, b2), m(y, a2));
    }
    s1[0] = tSample::fromRaw(_mm_cvtsi128_si32(state1));
    s1[1] = tSample::fromRaw(_mm_extract_epi32(state1, 2));
    s2[0] = tSample::fromRaw(_mm_cvtsi128_si32(state2));
    s2[1] = tSample::fromRaw(_mm_extract_epi32(state2, 2));
}

const bool s_haveSse41 = __builtin_cpu_supports("sse4.1");

} // namespace
#endif

void BiQuad::runOwnLoopStereo(const Coefficients &c, const tSample *const (&input)[2], tSample *const (&output)[2],
                              unsigned frames, tSample (&s1)[2], tSample (&s2)[2])
{
#if defined(__x86_64__)
    if (s_haveSse41) {
        runStereoSse41(c, input[0], input[1], output[0], output[1], frames, s1, s2);
        return;
    }
#endif
    // The same recursion as runOwnLoop on two channels in one pass: each step waits for the
    // last, and the other channel's independent step fills that wait.
    const tSample b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
    const tSample *in0 = input[0];
    const tSample *in1 = input[1];
    tSample *out0 = output[0];
    tSample *out1 = output[1];
    tSample l1 = s1[0], l2 = s2[0], r1 = s1[1], r2 = s2[1];
    for (unsigned i = 0; i < frames; ++i) {
        const tSample xl = in0[i];
        const tSample xr = in1[i];
        const tSample yl = l1 + xl * b0;
        const tSample yr = r1 + xr * b0;
        out0[i] = yl;
        out1[i] = yr;
        l1 = l2 + xl * b1 - yl * a1;
        r1 = r2 + xr * b1 - yr * a1;
        l2 = xl * b2 - yl * a2;
        r2 = xr * b2 - yr * a2;
    }
    s1[0] = l1;
    s2[0] = l2;
    s1[1] = r1;
    s2[1] = r2;
}

} // namespace Morvex
