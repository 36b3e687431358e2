#pragma once

// The processor-specific forms of the stereo equalizer's loop (ThreeBandStereoEQ::runBands), each
// in a file compiled for its instruction set: ThreeBandStereoEQLoopsSse41.cpp and
// ThreeBandStereoEQLoopsAvx2.cpp. They call no inline function of another header (a copy compiled
// for the set could stand in for the portable one elsewhere in the library), so they take the
// samples as raw Q4.27 words.

#include <cstdint>

#if defined(__SSE4_1__)
#include <immintrin.h>
#endif

namespace Morvex
{
namespace ThreeBandStereoEQLoops
{

// b0, b1, b2, a1, a2 of the low, mid and high band.
using Bands = int32_t[3][5];
// For each band: s1 of channel 0, s1 of channel 1, s2 of channel 0, s2 of channel 1.
using States = int32_t[12];

// Both channels through the three bands and the correction factor over frames frames (at least
// two), with the results of the portable loop. An output may be its own channel's input.
void runSse41(const Bands &bands, int32_t factor, const int32_t *in0, const int32_t *in1, int32_t *out0, int32_t *out1,
              unsigned frames, States &states);
void runAvx2(const Bands &bands, int32_t factor, const int32_t *in0, const int32_t *in1, int32_t *out0, int32_t *out1,
             unsigned frames, States &states);

#if defined(__SSE4_1__)
// What both forms share: the bands of both channels in two-lane registers, skewed.
namespace
{

// The scaled product of both lanes (dwords 0 and 2) at once: the low 32 bits of the 64-bit
// product shifted right by 27 are the same for a logical shift as for an arithmetic one.
inline __m128i product(__m128i x, __m128i k)
{
    return _mm_srli_epi64(_mm_mul_epi32(x, k), 27);
}

// A sample of each channel in the two lanes (dwords 0 and 2), and back.
__attribute__((always_inline)) inline __m128i lanes(int32_t left, int32_t right)
{
    return _mm_set_epi32(0, right, 0, left);
}

__attribute__((always_inline)) inline void store(__m128i y, int32_t *left, int32_t *right)
{
    *left = _mm_cvtsi128_si32(y);
    *right = _mm_extract_epi32(y, 2);
}

// One transposed direct form II step of one band on both channels, with the scalar step's
// results: sums wrap in 32 bits there too.
__attribute__((always_inline)) inline __m128i bandStep(const __m128i (&k)[5], __m128i x, __m128i &s1, __m128i &s2)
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
__attribute__((always_inline)) inline void fill(SkewedBands &b, const Bands &bands, int32_t factor, const int32_t *in0,
                                                const int32_t *in1, const States &s)
{
    for (int band = 0; band < 3; ++band) {
        for (int j = 0; j < 5; ++j) {
            b.k[band][j] = _mm_set1_epi32(bands[band][j]);
        }
        b.s1[band] = lanes(s[4 * band], s[4 * band + 1]);
        b.s2[band] = lanes(s[4 * band + 2], s[4 * band + 3]);
    }
    b.factor = _mm_set1_epi32(factor);
    b.low = bandStep(b.k[0], lanes(in0[0], in1[0]), b.s1[0], b.s2[0]);
    b.mid = bandStep(b.k[1], b.low, b.s1[1], b.s2[1]);
    b.low = bandStep(b.k[0], lanes(in0[1], in1[1]), b.s1[0], b.s2[0]);
}

// Drains the pipe (the last two frames through the bands they still lack) and saves the states.
__attribute__((always_inline)) inline void drain(SkewedBands &b, int32_t *out0, int32_t *out1, unsigned frames,
                                                 States &s)
{
    store(product(bandStep(b.k[2], b.mid, b.s1[2], b.s2[2]), b.factor), out0 + frames - 2, out1 + frames - 2);
    b.mid = bandStep(b.k[1], b.low, b.s1[1], b.s2[1]);
    store(product(bandStep(b.k[2], b.mid, b.s1[2], b.s2[2]), b.factor), out0 + frames - 1, out1 + frames - 1);
    for (int band = 0; band < 3; ++band) {
        store(b.s1[band], &s[4 * band], &s[4 * band + 1]);
        store(b.s2[band], &s[4 * band + 2], &s[4 * band + 3]);
    }
}

} // namespace
#endif

} // namespace ThreeBandStereoEQLoops
} // namespace Morvex
