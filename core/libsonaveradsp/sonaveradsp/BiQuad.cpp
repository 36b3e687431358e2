#include <sonaveradsp/BiQuad.h>
#include <sonaveradsp/ProcessorFeatures.h>

#include <sonaveracpp/ParsingException.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <memory>
#include <typeinfo>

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
                                                                     coefficients.a1, coefficients.a2)),
      m_kernelExact(false)
{
    // The lookup lets close coefficients through, and a kernel's one-product forms round
    // differently: only a kernel of these very coefficients in the two-product form is the own
    // loop in other clothes.
    const int32_t raw[5] = {coefficients.b0.getRaw(), coefficients.b1.getRaw(), coefficients.b2.getRaw(),
                            coefficients.a1.getRaw(), coefficients.a2.getRaw()};
    for (const PrecalculatedBiQuad &entry : c_precalculatedBiQuads) {
        if (m_kernel && entry.kernel == m_kernel) {
            m_kernelExact = std::equal(std::begin(raw), std::end(raw), std::begin(entry.coefficients)) &&
                            raw[1] != raw[3] && raw[2] != raw[4];
            break;
        }
    }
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
    const AudioBuffer *const input = getInBuffer(0);
    AudioBuffer *const output = getOutBuffer(0);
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

namespace
{

// The two channels' recursions in plain C++: each step waits for the last, and the other
// channel's independent step fills that wait.
void runPairPortable(const BiQuad::Coefficients *const (&c)[2], const tSample *in0, const tSample *in1, tSample *out0,
                     tSample *out1, unsigned frames, tSample (&s1)[2], tSample (&s2)[2])
{
    const tSample lb0 = c[0]->b0, lb1 = c[0]->b1, lb2 = c[0]->b2, la1 = c[0]->a1, la2 = c[0]->a2;
    const tSample rb0 = c[1]->b0, rb1 = c[1]->b1, rb2 = c[1]->b2, ra1 = c[1]->a1, ra2 = c[1]->a2;
    tSample l1 = s1[0], l2 = s2[0], r1 = s1[1], r2 = s2[1];
    for (unsigned i = 0; i < frames; ++i) {
        const tSample xl = in0[i];
        const tSample xr = in1[i];
        const tSample yl = l1 + xl * lb0;
        const tSample yr = r1 + xr * rb0;
        out0[i] = yl;
        out1[i] = yr;
        l1 = l2 + xl * lb1 - yl * la1;
        r1 = r2 + xr * rb1 - yr * ra1;
        l2 = xl * lb2 - yl * la2;
        r2 = xr * rb2 - yr * ra2;
    }
    s1[0] = l1;
    s2[0] = l2;
    s1[1] = r1;
    s2[1] = r2;
}

#if defined(__x86_64__)

// The two channels' recursions as the two lanes of one register (dwords 0 and 2): one signed
// 32x32->64 multiply serves both, and the low 32 bits of the product shifted right by 27 are the
// same whether the shift is logical or arithmetic. Sums wrap in 32 bits as the scalar ones do.
static_assert(tSample::c_one == (1 << 27), "the samples' fraction bits");
static_assert(sizeof(tSample) == sizeof(int32_t) && std::is_trivially_copyable<tSample>::value,
              "samples copied as their raw values");

__attribute__((target("sse4.1"))) inline __m128i m(__m128i x, __m128i k)
{
    return _mm_srli_epi64(_mm_mul_epi32(x, k), 27);
}

// One coefficient of each channel in the two lanes.
__attribute__((target("sse4.1"))) inline __m128i lanes(tSample left, tSample right)
{
    return _mm_set_epi32(0, right.getRaw(), 0, left.getRaw());
}

__attribute__((target("sse4.1"))) void runPairSse41(const BiQuad::Coefficients *const (&c)[2], const tSample *in0,
                                                    const tSample *in1, tSample *out0, tSample *out1, unsigned frames,
                                                    tSample (&s1)[2], tSample (&s2)[2])
{
    const __m128i b0 = lanes(c[0]->b0, c[1]->b0);
    const __m128i b1 = lanes(c[0]->b1, c[1]->b1);
    const __m128i b2 = lanes(c[0]->b2, c[1]->b2);
    const __m128i a1 = lanes(c[0]->a1, c[1]->a1);
    const __m128i a2 = lanes(c[0]->a2, c[1]->a2);
    __m128i state1 = lanes(s1[0], s1[1]);
    __m128i state2 = lanes(s2[0], s2[1]);
    for (unsigned i = 0; i < frames; ++i) {
        const __m128i x = lanes(in0[i], in1[i]);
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

// Frames per pass of the split loop: its scratch (16 KiB) lives on the stack. Fewer chunk
// boundaries per block measured a little faster than 256.
constexpr unsigned c_chunk = 512;

// The feed-forward part x[n] b0 + x[n-1] b1 + x[n-2] b2 of frames n to n+7 of one channel; x
// points at x[n], and x[n-2] to x[n+8] must be readable. A product's low 32 bits after the shift
// by 27 are its bits 27 to 58: in the even dwords after a logical shift right by 27, in the odd
// ones after a shift left by 5.
__attribute__((target("avx2"))) inline __m256i feedForward8(const int32_t *x, __m256i b0, __m256i b1, __m256i b2)
{
    const __m256i xm2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x - 2));
    const __m256i xm1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x - 1));
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x));
    const __m256i xp1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + 1));
    // Frames n, n+2, n+4, n+6 from the even dwords of the loads at n, n-1 and n-2.
    const __m256i even = _mm256_add_epi32(_mm256_add_epi32(_mm256_srli_epi64(_mm256_mul_epi32(x0, b0), 27),
                                                           _mm256_srli_epi64(_mm256_mul_epi32(xm1, b1), 27)),
                                          _mm256_srli_epi64(_mm256_mul_epi32(xm2, b2), 27));
    // Frames n+1, n+3, n+5, n+7 from the even dwords of the loads at n+1, n and n-1.
    const __m256i odd = _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi64(_mm256_mul_epi32(xp1, b0), 5),
                                                          _mm256_slli_epi64(_mm256_mul_epi32(x0, b1), 5)),
                                         _mm256_slli_epi64(_mm256_mul_epi32(xm1, b2), 5));
    return _mm256_blend_epi32(even, odd, 0xAA);
}

// f of frames n to n+7 of both channels, frame by frame, from the chunk's copied inputs.
__attribute__((target("avx2"))) inline void feedForwardPair8(const int32_t (&x)[2][c_chunk + 3], unsigned n,
                                                             const __m256i (&b)[2][3], int32_t *f)
{
    const __m256i left = feedForward8(&x[0][2 + n], b[0][0], b[0][1], b[0][2]);
    const __m256i right = feedForward8(&x[1][2 + n], b[1][0], b[1][1], b[1][2]);
    const __m256i low = _mm256_unpacklo_epi32(left, right);
    const __m256i high = _mm256_unpackhi_epi32(left, right);
    _mm256_store_si256(reinterpret_cast<__m256i *>(&f[2 * n]), _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_store_si256(reinterpret_cast<__m256i *>(&f[2 * n + 8]), _mm256_permute2x128_si256(low, high, 0x31));
}

// The product as the 64-bit product shifted right by 27, without keeping only its low 32 bits.
// Unsigned multiply: once a value has left the 32-bit range the chunk is thrown away anyway, and
// it must not overflow a signed type on the way.
inline int64_t wideProduct(int64_t y, int64_t a)
{
    return static_cast<int64_t>(static_cast<uint64_t>(y) * static_cast<uint64_t>(a)) >> 27;
}

// The recursion y[n] = f[n] - y[n-2] a2 - y[n-1] a1 of both channels, the outputs carried in 64
// bits: the sign extension of 32-bit outputs would sit in the chain from one output to the next.
// Each value is congruent to the wrapping one modulo 2^32, and equal to it as long as every value
// so far fits in 32 bits, which the packing checks. f[n] - y[n-2] a2 (t) is formed one frame
// ahead, so that the chain holds only y[n-1] a1 and the subtraction; so f is read one frame past
// the last. In general registers: their multiply is quicker to its result than the vector one.
struct WideRecursion {
    int64_t l1, l2, r1, r2; // a1 and a2 of each channel
    int64_t pl, pr;         // y[n-1]
    int64_t tl, tr;         // f[n] - y[n-2] a2

    void run(const int32_t *f, int64_t *w, unsigned frames)
    {
        for (unsigned i = 0; i < 2 * frames; i += 2) {
            const int64_t yl = tl - wideProduct(pl, l1);
            const int64_t yr = tr - wideProduct(pr, r1);
            tl = f[i + 2] - wideProduct(pl, l2);
            tr = f[i + 3] - wideProduct(pr, r2);
            w[i] = yl;
            w[i + 1] = yr;
            pl = yl;
            pr = yr;
        }
    }
};

// Frames n to n+3 from w (64 bits, frame by frame) into the outputs, and whether each fits in
// 32 bits into range: a value plus 2^31 lies in [0, 2^32) exactly when it does.
__attribute__((target("avx2"))) inline void pack4(const int64_t *w, unsigned n, tSample *out0, tSample *out1,
                                                  __m256i &range)
{
    const __m256i half = _mm256_set1_epi64x(int64_t(1) << 31);
    // The low dwords of two registers of two frames each, left channel first.
    const __m256i order = _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7);
    const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i *>(&w[2 * n]));
    const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i *>(&w[2 * n + 4]));
    range = _mm256_or_si256(range, _mm256_or_si256(_mm256_add_epi64(a, half), _mm256_add_epi64(b, half)));
    const __m256i low =
        _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i packed = _mm256_permutevar8x32_epi32(low, order);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out0 + n), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out1 + n), _mm256_extracti128_si256(packed, 1));
}

// The same recursion with 32-bit values wrapping at every step, for the chunks whose values
// leave the 32-bit range.
inline void recurseExact(const int32_t *f, unsigned length, tSample la1, tSample la2, tSample ra1, tSample ra2,
                         tSample *out0, tSample *out1, tSample &yl1, tSample &yl2, tSample &yr1, tSample &yr2)
{
    tSample tl = tSample::fromRaw(f[0]) - yl2 * la2;
    tSample tr = tSample::fromRaw(f[1]) - yr2 * ra2;
    for (unsigned i = 0; i + 1 < length; ++i) {
        const tSample yl = tl - yl1 * la1;
        const tSample yr = tr - yr1 * ra1;
        tl = tSample::fromRaw(f[2 * i + 2]) - yl1 * la2;
        tr = tSample::fromRaw(f[2 * i + 3]) - yr1 * ra2;
        out0[i] = yl;
        out1[i] = yr;
        yl1 = yl;
        yr1 = yr;
    }
    const tSample yl = tl - yl1 * la1;
    const tSample yr = tr - yr1 * ra1;
    out0[length - 1] = yl;
    out1[length - 1] = yr;
    yl2 = yl1;
    yr2 = yr1;
    yl1 = yl;
    yr1 = yr;
}

// The recursion split in two. y[n] = x[n] b0 + x[n-1] b1 + x[n-2] b2 - y[n-1] a1 - y[n-2] a2
// holds the same products as the transposed form, only summed in another order, which wrapping
// sums do not notice. The feed-forward part f[n] does not depend on earlier outputs and runs
// eight frames at a time with vector instructions; the recursion that remains carries only a
// multiply, shift and subtract from one output to the next, in general registers. The recursion
// leaves most of the processor idle while it waits on that chain, so each group of eight frames
// runs beside the feed-forward part of the next group and the packing of the last one. The block
// starts from zero history with the stored states added to f[0] and f[1], and the states are
// formed from the last two frames at the end, so a block continues exactly where the transposed
// form would. At least two frames.
__attribute__((target("avx2"))) void runPairAvx2(const BiQuad::Coefficients *const (&c)[2], const tSample *const in[2],
                                                 tSample *const out[2], unsigned frames, tSample (&s1)[2],
                                                 tSample (&s2)[2])
{
    // Per channel: x[n-2] and x[n-1] of the chunk's first frame, the chunk, and one to spare for
    // the last load.
    alignas(32) int32_t x[2][c_chunk + 3];
    // f of both channels, frame by frame, and one frame past the chunk for the recursion to read.
    alignas(32) int32_t f[2 * c_chunk + 2];
    // The recursion's outputs of both channels in 64 bits, frame by frame.
    alignas(32) int64_t w[2 * c_chunk];
    __m256i b[2][3];
    for (int channel = 0; channel < 2; ++channel) {
        b[channel][0] = _mm256_set1_epi32(c[channel]->b0.getRaw());
        b[channel][1] = _mm256_set1_epi32(c[channel]->b1.getRaw());
        b[channel][2] = _mm256_set1_epi32(c[channel]->b2.getRaw());
        x[channel][0] = 0;
        x[channel][1] = 0;
    }
    const tSample la1 = c[0]->a1, la2 = c[0]->a2, ra1 = c[1]->a1, ra2 = c[1]->a2;
    tSample yl1 = tSample(), yl2 = tSample(), yr1 = tSample(), yr2 = tSample();
    for (unsigned start = 0; start < frames; start += c_chunk) {
        const unsigned length = std::min(c_chunk, frames - start);
        // Copied first: an output may be an input, and the next chunk still needs x[n-1], x[n-2].
        for (int channel = 0; channel < 2; ++channel) {
            std::memcpy(&x[channel][2], in[channel] + start, length * sizeof(int32_t));
        }
        const unsigned groups = length / 8;
        if (groups > 0) {
            feedForwardPair8(x, 0, b, f);
        }
        for (unsigned n = 8 * groups; n < length; ++n) {
            for (int channel = 0; channel < 2; ++channel) {
                const int32_t *xn = &x[channel][2 + n];
                f[2 * n + channel] =
                    (tSample::fromRaw(xn[0]) * c[channel]->b0 + tSample::fromRaw(xn[-1]) * c[channel]->b1 +
                     tSample::fromRaw(xn[-2]) * c[channel]->b2)
                        .getRaw();
            }
        }
        f[2 * length] = 0;
        f[2 * length + 1] = 0;
        if (start == 0) {
            for (int channel = 0; channel < 2; ++channel) {
                f[channel] = (tSample::fromRaw(f[channel]) + s1[channel]).getRaw();
                f[2 + channel] = (tSample::fromRaw(f[2 + channel]) + s2[channel]).getRaw();
            }
        }
        tSample *out0 = out[0] + start;
        tSample *out1 = out[1] + start;
        WideRecursion recursion = {
            la1.getRaw(), la2.getRaw(), ra1.getRaw(), ra2.getRaw(), yl1.getRaw(), yr1.getRaw(), 0, 0};
        recursion.tl = f[0] - wideProduct(yl2.getRaw(), recursion.l2);
        recursion.tr = f[1] - wideProduct(yr2.getRaw(), recursion.r2);
        __m256i range = _mm256_setzero_si256();
        for (unsigned group = 0; group < groups; ++group) {
            if (group + 1 < groups) {
                feedForwardPair8(x, 8 * (group + 1), b, f);
            }
            recursion.run(&f[16 * group], &w[16 * group], 8);
            if (group > 0) {
                pack4(w, 8 * group - 8, out0, out1, range);
                pack4(w, 8 * group - 4, out0, out1, range);
            }
        }
        recursion.run(&f[16 * groups], &w[16 * groups], length - 8 * groups);
        unsigned n = groups > 0 ? 8 * groups - 8 : 0;
        for (; n + 4 <= length; n += 4) {
            pack4(w, n, out0, out1, range);
        }
        uint64_t tail = 0;
        for (; n < length; ++n) {
            tail |=
                (static_cast<uint64_t>(w[2 * n]) + 0x80000000u) | (static_cast<uint64_t>(w[2 * n + 1]) + 0x80000000u);
            out0[n] = tSample::fromRaw(static_cast<int32_t>(w[2 * n]));
            out1[n] = tSample::fromRaw(static_cast<int32_t>(w[2 * n + 1]));
        }
        if ((tail >> 32) || !_mm256_testz_si256(range, _mm256_set1_epi64x(int64_t(0xFFFFFFFF00000000u)))) {
            // A value left the 32-bit range (beyond +-16, practically never): the chunk again
            // from its start with every step wrapping.
            recurseExact(f, length, la1, la2, ra1, ra2, out0, out1, yl1, yl2, yr1, yr2);
        } else {
            const unsigned last = 2 * (length - 1);
            if (length >= 2) {
                yl2 = tSample::fromRaw(static_cast<int32_t>(w[last - 2]));
                yr2 = tSample::fromRaw(static_cast<int32_t>(w[last - 1]));
            } else {
                yl2 = yl1;
                yr2 = yr1;
            }
            yl1 = tSample::fromRaw(static_cast<int32_t>(w[last]));
            yr1 = tSample::fromRaw(static_cast<int32_t>(w[last + 1]));
        }
        for (int channel = 0; channel < 2; ++channel) {
            x[channel][0] = x[channel][length];
            x[channel][1] = x[channel][length + 1];
        }
    }
    const tSample last[2] = {yl1, yr1};
    const tSample beforeLast[2] = {yl2, yr2};
    for (int channel = 0; channel < 2; ++channel) {
        const BiQuad::Coefficients &k = *c[channel];
        const tSample xLast = tSample::fromRaw(x[channel][1]);
        const tSample xBeforeLast = tSample::fromRaw(x[channel][0]);
        s2[channel] = xLast * k.b2 - last[channel] * k.a2;
        s1[channel] = xBeforeLast * k.b2 - beforeLast[channel] * k.a2 + xLast * k.b1 - last[channel] * k.a1;
    }
}

#endif

} // namespace

bool BiQuad::canRun(Path path)
{
    switch (path) {
    case Path::Portable:
        return true;
#if defined(__x86_64__)
    case Path::Sse41:
        return processorHasSse41();
    case Path::Avx2:
        return processorHasAvx2();
#endif
    default:
        return false;
    }
}

BiQuad::Path BiQuad::getFastestPath()
{
    static const Path s_fastest = canRun(Path::Avx2) ? Path::Avx2 : canRun(Path::Sse41) ? Path::Sse41 : Path::Portable;
    return s_fastest;
}

namespace
{
// Chosen while the library loads, so that the audio thread never waits on a guard.
[[maybe_unused]] const BiQuad::Path s_fastestReady = BiQuad::getFastestPath();
} // namespace

void BiQuad::runOwnLoopPair(const Coefficients *const (&coefficients)[2], const tSample *const (&input)[2],
                            tSample *const (&output)[2], unsigned frames, tSample (&s1)[2], tSample (&s2)[2])
{
    runOwnLoopPair(getFastestPath(), coefficients, input, output, frames, s1, s2);
}

void BiQuad::runOwnLoopPair(Path path, const Coefficients *const (&coefficients)[2], const tSample *const (&input)[2],
                            tSample *const (&output)[2], unsigned frames, tSample (&s1)[2], tSample (&s2)[2])
{
#if defined(__x86_64__)
    // The split loop needs two frames to form the states from.
    if (path == Path::Avx2 && frames >= 2) {
        runPairAvx2(coefficients, input, output, frames, s1, s2);
        return;
    }
    if (path != Path::Portable) {
        runPairSse41(coefficients, input[0], input[1], output[0], output[1], frames, s1, s2);
        return;
    }
#else
    (void)path;
#endif
    runPairPortable(coefficients, input[0], input[1], output[0], output[1], frames, s1, s2);
}

bool BiQuad::processAlongside(Module &other)
{
    if (typeid(other) != typeid(*this)) {
        return false;
    }
    BiQuad &twin = static_cast<BiQuad &>(other);
    const ParameterSet *sets[2] = {getCurrentBiQuadParameterSet(), twin.getCurrentBiQuadParameterSet()};
    if (!sets[0] || !sets[1] || (sets[0]->getKernel() && !sets[0]->isKernelExact()) ||
        (sets[1]->getKernel() && !sets[1]->isKernelExact())) {
        return false;
    }
    const AudioBuffer *const left = getInBuffer(0);
    const AudioBuffer *const right = twin.getInBuffer(0);
    const unsigned frames = left->getNumSampleFrames();
    if (right->getNumSampleFrames() != frames) {
        return false;
    }
    AudioBuffer *const leftOut = getOutBuffer(0);
    AudioBuffer *const rightOut = twin.getOutBuffer(0);
    leftOut->setSize(frames);
    rightOut->setSize(frames);
    const Coefficients *const coefficients[2] = {&sets[0]->getCoefficients(), &sets[1]->getCoefficients()};
    const tSample *const inputs[2] = {left->getRawData(), right->getRawData()};
    tSample *const outputs[2] = {leftOut->getRawData(), rightOut->getRawData()};
    tSample s1[2] = {m_s1, twin.m_s1};
    tSample s2[2] = {m_s2, twin.m_s2};
    runOwnLoopPair(coefficients, inputs, outputs, frames, s1, s2);
    m_s1 = s1[0];
    m_s2 = s2[0];
    twin.m_s1 = s1[1];
    twin.m_s2 = s2[1];
    return true;
}

} // namespace Morvex
