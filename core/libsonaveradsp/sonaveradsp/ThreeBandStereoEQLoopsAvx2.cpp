// The stereo equalizer's loop with AVX2; compiled with -mavx2.

#include <sonaveradsp/ThreeBandStereoEQLoopsPrivate.h>

namespace Morvex
{
namespace ThreeBandStereoEQLoops
{

namespace
{

__attribute__((always_inline)) inline __m256i product(__m256i x, __m256i k)
{
    return _mm256_srli_epi64(_mm256_mul_epi32(x, k), 27);
}

// One band step on two bands at once: the low half of each register holds one band's two lanes,
// the high half the next band's.
__attribute__((always_inline)) inline __m256i bandStep(const __m256i (&k)[5], __m256i x, __m256i &s1, __m256i &s2)
{
    const __m256i y = _mm256_add_epi32(product(x, k[0]), s1);
    s1 = _mm256_sub_epi32(_mm256_add_epi32(s2, product(x, k[1])), product(y, k[3]));
    s2 = _mm256_sub_epi32(product(x, k[2]), product(y, k[4]));
    return y;
}

// The correction of one sample: the Q4.27 product with its low 32 bits kept.
inline int32_t corrected(int32_t x, int32_t factor)
{
    return static_cast<int32_t>((static_cast<int64_t>(x) * static_cast<int64_t>(factor)) >> 27);
}

} // namespace

// runSse41 with the low and the mid band in the two halves of one register: the two bands take
// the work of one, which is where the time goes once the steps overlap.
void runAvx2(const Bands &bands, int32_t factor, const int32_t *in0, const int32_t *in1, int32_t *out0, int32_t *out1,
             unsigned frames, States &s)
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
        out0[i - 2] = corrected(_mm_cvtsi128_si32(high), factor);
        out1[i - 2] = corrected(_mm_extract_epi32(high, 2), factor);
    }
    b.low = _mm256_castsi256_si128(y01);
    b.mid = _mm256_extracti128_si256(y01, 1);
    b.s1[0] = _mm256_castsi256_si128(s101);
    b.s1[1] = _mm256_extracti128_si256(s101, 1);
    b.s2[0] = _mm256_castsi256_si128(s201);
    b.s2[1] = _mm256_extracti128_si256(s201, 1);
    drain(b, out0, out1, frames, s);
}

} // namespace ThreeBandStereoEQLoops
} // namespace Morvex
