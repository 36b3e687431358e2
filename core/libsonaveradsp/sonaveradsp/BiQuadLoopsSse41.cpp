// The biquad's two-channel loop with SSE4.1; compiled with -msse4.1.

#include <sonaveradsp/BiQuadLoopsPrivate.h>

#include <immintrin.h>

namespace Morvex
{
namespace BiQuadLoops
{

namespace
{

// The product of the samples' Q4.27 format in both lanes (dwords 0 and 2) from one signed
// 32x32->64 multiply: the low 32 bits of the product shifted right by 27 are the same whether the
// shift is logical or arithmetic.
inline __m128i product(__m128i x, __m128i k)
{
    return _mm_srli_epi64(_mm_mul_epi32(x, k), 27);
}

// A value of each channel in the two lanes.
inline __m128i lanes(int32_t left, int32_t right)
{
    return _mm_set_epi32(0, right, 0, left);
}

} // namespace

// The two channels' recursions as the two lanes of one register. Sums wrap in 32 bits as the
// scalar ones do.
void runPairSse41(const Coefficients (&c)[2], const int32_t *const (&input)[2], int32_t *const (&output)[2],
                  unsigned frames, int32_t (&s1)[2], int32_t (&s2)[2])
{
    const __m128i b0 = lanes(c[0][0], c[1][0]);
    const __m128i b1 = lanes(c[0][1], c[1][1]);
    const __m128i b2 = lanes(c[0][2], c[1][2]);
    const __m128i a1 = lanes(c[0][3], c[1][3]);
    const __m128i a2 = lanes(c[0][4], c[1][4]);
    const int32_t *const in0 = input[0];
    const int32_t *const in1 = input[1];
    int32_t *const out0 = output[0];
    int32_t *const out1 = output[1];
    __m128i state1 = lanes(s1[0], s1[1]);
    __m128i state2 = lanes(s2[0], s2[1]);
    for (unsigned i = 0; i < frames; ++i) {
        const __m128i x = lanes(in0[i], in1[i]);
        const __m128i y = _mm_add_epi32(state1, product(x, b0));
        out0[i] = _mm_cvtsi128_si32(y);
        out1[i] = _mm_extract_epi32(y, 2);
        state1 = _mm_sub_epi32(_mm_add_epi32(state2, product(x, b1)), product(y, a1));
        state2 = _mm_sub_epi32(product(x, b2), product(y, a2));
    }
    s1[0] = _mm_cvtsi128_si32(state1);
    s1[1] = _mm_extract_epi32(state1, 2);
    s2[0] = _mm_cvtsi128_si32(state2);
    s2[1] = _mm_extract_epi32(state2, 2);
}

} // namespace BiQuadLoops
} // namespace Morvex
