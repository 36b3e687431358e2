#include <sonaveradsp/Limiter.h>
#include <sonaveradsp/ProcessorFeatures.h>

#include <sonaveracpp/ParsingException.h>

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Morvex
{

using Tools::String;

Limiter::Limiter(const String &id) : Module(id) {}

tSample Limiter::coefficientOf(double milliseconds, unsigned sampleRate)
{
    // A time of 0 gives an infinite exponent and a factor of 0: the envelope follows at once.
    const double exponent = 1.0 / (milliseconds * static_cast<double>(sampleRate) * 0.001);
    return tSample::fromFloat(static_cast<float>(std::pow(0.01, exponent)));
}

void Limiter::setParameters(const Parameters &parameters, unsigned sampleRate)
{
    // Everything is read and checked before anything is stored.
    const double attack = parameters.getDouble("attack");
    const double release = parameters.getDouble("release");
    const double thresholdDb = parameters.getDouble("threshold");
    if (!std::isfinite(attack) || attack < 0.0 || !std::isfinite(release) || release < 0.0) {
        throw ParsingException("The attack %0 or release %1 of module %2 is not a time of 0 ms or more",
                               parameters.getString("attack"), parameters.getString("release"), getID());
    }
    const float threshold = static_cast<float>(std::pow(2.0, thresholdDb / 6.0));
    if (!std::isfinite(thresholdDb) || !(threshold < 16.0f)) {
        throw ParsingException("The threshold %0 of module %1 is not below 24 dB", parameters.getString("threshold"),
                               getID());
    }
    Module::setParameters(parameters, sampleRate);
    m_threshold.store(tSample::fromFloat(threshold).getRaw(), std::memory_order_relaxed);
    m_attack.store(coefficientOf(attack, sampleRate).getRaw(), std::memory_order_relaxed);
    m_release.store(coefficientOf(release, sampleRate).getRaw(), std::memory_order_relaxed);
}

unsigned Limiter::getNumOutPorts() const
{
    return 1;
}

unsigned Limiter::getNumInPorts() const
{
    return 1;
}

// One channel's share of a block: its ports and a snapshot of its settings and envelope.
struct Limiter::Lane {
    const tSample *in;
    tSample *out;
    int32_t *scratch;
    int64_t attack;
    int64_t release;
    tSample threshold;
    int64_t envelope;
};

Limiter::Lane Limiter::lane(unsigned frames)
{
    AudioBuffer *const out = getOutBuffer(0);
    out->setSize(frames);
    g_assert(out->getNumSampleFrames() >= frames);
    return Lane{
        getInBuffer(0)->getRawData(),     out->getRawData(), m_envelopes,           getAttackCoefficient().getRaw(),
        getReleaseCoefficient().getRaw(), getThreshold(),    getEnvelope().getRaw()};
}

namespace
{

// The magnitude of each sample; that of -2^31 does not fit and saturates one step below.
void magnitudes(const tSample *in, int32_t *out, unsigned frames)
{
    for (unsigned n = 0; n < frames; ++n) {
        const uint32_t raw = static_cast<uint32_t>(in[n].getRaw());
        const uint32_t sign = 0u - (raw >> 31);
        const int32_t magnitude = static_cast<int32_t>((raw ^ sign) - sign);
        out[n] = magnitude ^ (magnitude >> 31);
    }
}

} // namespace

// The envelope follower of N channels side by side; each scratch array holds the magnitudes of
// frames 0 .. frames - 1 and a spare entry, and receives the envelope after each frame.
//
// Envelope and magnitude both lie in 0 .. 2^31 - 1 and the coefficients in 0 .. 1.0, so every step
// is exact in 64 bits: the difference fits, the product shifted right is the 32-bit one, and the
// new envelope lies between the old one and the magnitude. What each step waits for is therefore
// kept short: the difference d to the next magnitude comes from the product and a difference of
// two inputs worked out beforehand, and both products are made before the sign of d picks one.
template <unsigned N> void Limiter::follow(Lane *lanes, unsigned frames)
{
    int64_t x[N];
    int64_t d[N];
    int32_t *scratch[N];
    int64_t attack[N];
    int64_t release[N];
    for (unsigned k = 0; k < N; ++k) {
        scratch[k] = lanes[k].scratch;
        scratch[k][frames] = 0;
        attack[k] = lanes[k].attack;
        release[k] = lanes[k].release;
        x[k] = scratch[k][0];
        d[k] = lanes[k].envelope - x[k];
    }
    for (unsigned n = 0; n < frames; ++n) {
        for (unsigned k = 0; k < N; ++k) {
            const int64_t fromAttack = (d[k] * attack[k]) >> tSample::c_fractionBits;
            const int64_t fromRelease = (d[k] * release[k]) >> tSample::c_fractionBits;
            // Music crosses the envelope at random: a select, not a branch the processor would
            // mispredict at every crossing (the compiler makes a branch of the plain expression).
#if defined(__x86_64__)
            int64_t step = fromRelease;
            asm("test %1, %1\n\tcmovs %2, %0" : "+r"(step) : "r"(d[k]), "r"(fromAttack) : "cc");
#else
            const int64_t step = d[k] < 0 ? fromAttack : fromRelease;
#endif
            const int64_t next = scratch[k][n + 1];
            scratch[k][n] = static_cast<int32_t>(x[k] + step);
            d[k] = step + (x[k] - next);
            x[k] = next;
        }
    }
    for (unsigned k = 0; k < N; ++k) {
        lanes[k].envelope = frames > 0 ? scratch[k][frames - 1] : lanes[k].envelope;
    }
}

template <unsigned N> void Limiter::run(Lane *lanes, unsigned frames)
{
    for (unsigned done = 0; done < frames;) {
        const unsigned count = std::min(frames - done, c_stretch);
        for (unsigned k = 0; k < N; ++k) {
            magnitudes(lanes[k].in + done, lanes[k].scratch, count);
        }
        follow<N>(lanes, count);
        for (unsigned k = 0; k < N; ++k) {
            applyEnvelopes(lanes[k].in + done, lanes[k].scratch, lanes[k].threshold, lanes[k].out + done, count);
        }
        done += count;
    }
}

void Limiter::process()
{
    const unsigned frames = getInBuffer(0)->getNumSampleFrames();
    Lane lanes[1] = {lane(frames)};
    run<1>(lanes, frames);
    m_envelope.store(static_cast<int32_t>(lanes[0].envelope), std::memory_order_relaxed);
}

bool Limiter::processAlongside(Module &other)
{
    // The twins of a stereo wrapper are of one type; a check of the type costs less than a cast
    // through the class hierarchy.
    if (typeid(other) != typeid(*this)) {
        return false;
    }
    auto *const right = static_cast<Limiter *>(&other);
    const unsigned frames = getInBuffer(0)->getNumSampleFrames();
    // One after the other, the right channel would read what the left one wrote into a buffer
    // they share; in one pass it would not.
    const AudioBuffer *const rightIn = right->getInBuffer(0);
    if (rightIn->getNumSampleFrames() != frames || rightIn->getRawData() == getOutBuffer(0)->getRawData()) {
        return false;
    }
    Lane lanes[2] = {lane(frames), right->lane(frames)};
    run<2>(lanes, frames);
    m_envelope.store(static_cast<int32_t>(lanes[0].envelope), std::memory_order_relaxed);
    right->m_envelope.store(static_cast<int32_t>(lanes[1].envelope), std::memory_order_relaxed);
    return true;
}

namespace
{

void applyEnvelopesPortably(const tSample *in, const int32_t *envelopes, tSample threshold, tSample *out,
                            unsigned frames)
{
    for (unsigned n = 0; n < frames; ++n) {
        const tSample envelope = tSample::fromRaw(envelopes[n]);
        // The envelope is above the threshold (at least 0) here, so the division has no zero.
        out[n] = threshold < envelope ? (in[n] * threshold) / envelope : in[n];
    }
}

#if defined(__x86_64__)
static_assert(tSample::c_one == (1 << 27), "the samples' fraction bits");

// Four quotients (x * threshold) / envelope for envelopes above the threshold, by division in
// double precision, made exact. The scaled sample t (the low 32 bits of the product shifted right)
// times 2^27, and the envelope, are exact doubles; as the envelope exceeds the threshold, the
// quotient's magnitude stays below 2^31 - 0.9, so its correctly rounded double lies within 2^-22
// of it, and truncated it is the quotient or one too far either way: the remainder in 64 bits
// tells which. Magnitudes are divided, so truncation is toward zero as in the integer division.
__attribute__((target("avx2"))) inline __m128i quotientsAvx2(__m128i x, __m128i envelope, __m256i threshold)
{
    const __m256i low32 = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i product = _mm256_srli_epi64(_mm256_mul_epi32(_mm256_cvtepi32_epi64(x), threshold), 27);
    const __m128i t = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(product, low32));
    const __m128i sign = _mm_srai_epi32(t, 31);
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_cvtepi32_pd(t));
    const __m256d dividend = _mm256_mul_pd(magnitude, _mm256_set1_pd(134217728.0));
    const __m128i estimate = _mm256_cvttpd_epi32(_mm256_div_pd(dividend, _mm256_cvtepi32_pd(envelope)));

    const __m256i divisor = _mm256_cvtepu32_epi64(envelope);
    const __m256i exactDividend = _mm256_slli_epi64(_mm256_cvtepu32_epi64(_mm_abs_epi32(t)), 27);
    const __m256i remainder =
        _mm256_sub_epi64(exactDividend, _mm256_mul_epu32(_mm256_cvtepu32_epi64(estimate), divisor));
    const __m256i tooSmall = _mm256_cmpgt_epi64(remainder, _mm256_sub_epi64(divisor, _mm256_set1_epi64x(1)));
    const __m256i tooLarge = _mm256_cmpgt_epi64(_mm256_setzero_si256(), remainder);
    // -1 where the estimate is one too large, +1 where one too small.
    const __m256i correction = _mm256_sub_epi64(tooLarge, tooSmall);
    const __m128i quotient =
        _mm_add_epi32(estimate, _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(correction, low32)));
    return _mm_sub_epi32(_mm_xor_si128(quotient, sign), sign);
}

__attribute__((target("avx2"))) void applyEnvelopesAvx2(const tSample *in, const int32_t *envelopes, tSample threshold,
                                                        tSample *out, unsigned frames)
{
    const __m256i threshold32 = _mm256_set1_epi32(threshold.getRaw());
    const __m256i threshold64 = _mm256_set1_epi64x(threshold.getRaw());
    unsigned n = 0;
    for (; n + 8 <= frames; n += 8) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + n));
        const __m256i envelope = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(envelopes + n));
        const __m256i above = _mm256_cmpgt_epi32(envelope, threshold32);
        __m256i y = x;
        // Mostly the signal stays below the threshold for many frames on end.
        if (!_mm256_testz_si256(above, above)) {
            // Where the envelope is at or below the threshold the divisor is replaced by one that
            // is above it, so the unused lanes stay within the bounds the division relies on.
            const __m256i divisor =
                _mm256_blendv_epi8(_mm256_set1_epi32(std::numeric_limits<int32_t>::max()), envelope, above);
            const __m128i low = quotientsAvx2(_mm256_castsi256_si128(x), _mm256_castsi256_si128(divisor), threshold64);
            const __m128i high =
                quotientsAvx2(_mm256_extracti128_si256(x, 1), _mm256_extracti128_si256(divisor, 1), threshold64);
            y = _mm256_blendv_epi8(x, _mm256_setr_m128i(low, high), above);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + n), y);
    }
    applyEnvelopesPortably(in + n, envelopes + n, threshold, out + n, frames - n);
}

#endif

} // namespace

void Limiter::applyEnvelopes(const tSample *in, const int32_t *envelopes, tSample threshold, tSample *out,
                             unsigned frames, bool portable)
{
#if defined(__x86_64__)
    if (!portable && processorHasAvx2()) {
        applyEnvelopesAvx2(in, envelopes, threshold, out, frames);
        return;
    }
#endif
    applyEnvelopesPortably(in, envelopes, threshold, out, frames);
}

} // namespace Morvex
