// The limiter's gain loop with AVX2; compiled with -mavx2.

#include <sonaveradsp/LimiterLoopsPrivate.h>

#include <immintrin.h>

#include <cstdint>

namespace Morvex
{
namespace LimiterLoops
{

namespace
{

// Four quotients (x * threshold) / envelope for envelopes above the threshold, by division in
// double precision, made exact. The scaled sample t (the low 32 bits of the product shifted right)
// times 2^27, and the envelope, are exact doubles; as the envelope exceeds the threshold, the
// quotient's magnitude stays below 2^31 - 0.9, so its correctly rounded double lies within 2^-22
// of it, and truncated it is the quotient or one too far either way: the remainder in 64 bits
// tells which. Magnitudes are divided, so truncation is toward zero as in the integer division.
inline __m128i quotients(__m128i x, __m128i envelope, __m256i threshold)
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

} // namespace

unsigned applyEnvelopesAvx2(const int32_t *in, const int32_t *envelopes, int32_t threshold, int32_t *out,
                            unsigned frames)
{
    const __m256i threshold32 = _mm256_set1_epi32(threshold);
    const __m256i threshold64 = _mm256_set1_epi64x(threshold);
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
            const __m256i divisor = _mm256_blendv_epi8(_mm256_set1_epi32(INT32_MAX), envelope, above);
            const __m128i low = quotients(_mm256_castsi256_si128(x), _mm256_castsi256_si128(divisor), threshold64);
            const __m128i high =
                quotients(_mm256_extracti128_si256(x, 1), _mm256_extracti128_si256(divisor, 1), threshold64);
            y = _mm256_blendv_epi8(x, _mm256_setr_m128i(low, high), above);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + n), y);
    }
    return n;
}

} // namespace LimiterLoops
} // namespace Morvex
