// The biquad's two-channel loop with AVX2; compiled with -mavx2.

#include <sonaveradsp/BiQuadLoopsPrivate.h>

#include <immintrin.h>

#include <cstring>

namespace Morvex
{
namespace BiQuadLoops
{

namespace
{

// The samples' Q4.27 arithmetic on raw words: the 64-bit product shifted right arithmetically by
// 27 with its low 32 bits kept; sums and differences wrapping in 32 bits.
inline int32_t mul(int32_t a, int32_t b)
{
    return static_cast<int32_t>((static_cast<int64_t>(a) * static_cast<int64_t>(b)) >> 27);
}

inline int32_t add(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t sub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Frames per pass of the split loop: its scratch (16 KiB) lives on the stack. Fewer chunk
// boundaries per block measured a little faster than 256.
constexpr unsigned c_chunk = 512;

// The feed-forward part x[n] b0 + x[n-1] b1 + x[n-2] b2 of frames n to n+7 of one channel; x
// points at x[n], and x[n-2] to x[n+8] must be readable. A product's low 32 bits after the shift
// by 27 are its bits 27 to 58: in the even dwords after a logical shift right by 27, in the odd
// ones after a shift left by 5.
inline __m256i feedForward8(const int32_t *x, __m256i b0, __m256i b1, __m256i b2)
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
inline void feedForwardPair8(const int32_t (&x)[2][c_chunk + 3], unsigned n, const __m256i (&b)[2][3], int32_t *f)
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
inline void pack4(const int64_t *w, unsigned n, int32_t *out0, int32_t *out1, __m256i &range)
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
inline void recurseExact(const int32_t *f, unsigned length, int32_t la1, int32_t la2, int32_t ra1, int32_t ra2,
                         int32_t *out0, int32_t *out1, int32_t &yl1, int32_t &yl2, int32_t &yr1, int32_t &yr2)
{
    int32_t tl = sub(f[0], mul(yl2, la2));
    int32_t tr = sub(f[1], mul(yr2, ra2));
    for (unsigned i = 0; i + 1 < length; ++i) {
        const int32_t yl = sub(tl, mul(yl1, la1));
        const int32_t yr = sub(tr, mul(yr1, ra1));
        tl = sub(f[2 * i + 2], mul(yl1, la2));
        tr = sub(f[2 * i + 3], mul(yr1, ra2));
        out0[i] = yl;
        out1[i] = yr;
        yl1 = yl;
        yr1 = yr;
    }
    const int32_t yl = sub(tl, mul(yl1, la1));
    const int32_t yr = sub(tr, mul(yr1, ra1));
    out0[length - 1] = yl;
    out1[length - 1] = yr;
    yl2 = yl1;
    yr2 = yr1;
    yl1 = yl;
    yr1 = yr;
}

} // namespace

// The recursion split in two. y[n] = x[n] b0 + x[n-1] b1 + x[n-2] b2 - y[n-1] a1 - y[n-2] a2
// holds the same products as the transposed form, only summed in another order, which wrapping
// sums do not notice. The feed-forward part f[n] does not depend on earlier outputs and runs
// eight frames at a time with vector instructions; the recursion that remains carries only a
// multiply, shift and subtract from one output to the next, in general registers. The recursion
// leaves most of the processor idle while it waits on that chain, so each group of eight frames
// runs beside the feed-forward part of the next group and the packing of the last one. The block
// starts from zero history with the stored states added to f[0] and f[1], and the states are
// formed from the last two frames at the end, so a block continues exactly where the transposed
// form would.
void runPairAvx2(const Coefficients (&c)[2], const int32_t *const (&in)[2], int32_t *const (&out)[2], unsigned frames,
                 int32_t (&s1)[2], int32_t (&s2)[2])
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
        b[channel][0] = _mm256_set1_epi32(c[channel][0]);
        b[channel][1] = _mm256_set1_epi32(c[channel][1]);
        b[channel][2] = _mm256_set1_epi32(c[channel][2]);
        x[channel][0] = 0;
        x[channel][1] = 0;
    }
    const int32_t la1 = c[0][3], la2 = c[0][4], ra1 = c[1][3], ra2 = c[1][4];
    int32_t yl1 = 0, yl2 = 0, yr1 = 0, yr2 = 0;
    for (unsigned start = 0; start < frames; start += c_chunk) {
        const unsigned length = frames - start < c_chunk ? frames - start : c_chunk;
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
                    add(add(mul(xn[0], c[channel][0]), mul(xn[-1], c[channel][1])), mul(xn[-2], c[channel][2]));
            }
        }
        f[2 * length] = 0;
        f[2 * length + 1] = 0;
        if (start == 0) {
            for (int channel = 0; channel < 2; ++channel) {
                f[channel] = add(f[channel], s1[channel]);
                f[2 + channel] = add(f[2 + channel], s2[channel]);
            }
        }
        int32_t *out0 = out[0] + start;
        int32_t *out1 = out[1] + start;
        WideRecursion recursion = {la1, la2, ra1, ra2, yl1, yr1, 0, 0};
        recursion.tl = f[0] - wideProduct(yl2, recursion.l2);
        recursion.tr = f[1] - wideProduct(yr2, recursion.r2);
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
            out0[n] = static_cast<int32_t>(w[2 * n]);
            out1[n] = static_cast<int32_t>(w[2 * n + 1]);
        }
        if ((tail >> 32) || !_mm256_testz_si256(range, _mm256_set1_epi64x(int64_t(0xFFFFFFFF00000000u)))) {
            // A value left the 32-bit range (beyond +-16, practically never): the chunk again
            // from its start with every step wrapping.
            recurseExact(f, length, la1, la2, ra1, ra2, out0, out1, yl1, yl2, yr1, yr2);
        } else {
            const unsigned last = 2 * (length - 1);
            if (length >= 2) {
                yl2 = static_cast<int32_t>(w[last - 2]);
                yr2 = static_cast<int32_t>(w[last - 1]);
            } else {
                yl2 = yl1;
                yr2 = yr1;
            }
            yl1 = static_cast<int32_t>(w[last]);
            yr1 = static_cast<int32_t>(w[last + 1]);
        }
        for (int channel = 0; channel < 2; ++channel) {
            x[channel][0] = x[channel][length];
            x[channel][1] = x[channel][length + 1];
        }
    }
    const int32_t last[2] = {yl1, yr1};
    const int32_t beforeLast[2] = {yl2, yr2};
    for (int channel = 0; channel < 2; ++channel) {
        const Coefficients &k = c[channel];
        const int32_t xLast = x[channel][1];
        const int32_t xBeforeLast = x[channel][0];
        s2[channel] = sub(mul(xLast, k[2]), mul(last[channel], k[4]));
        s1[channel] = sub(add(sub(mul(xBeforeLast, k[2]), mul(beforeLast[channel], k[4])), mul(xLast, k[1])),
                          mul(last[channel], k[3]));
    }
}

} // namespace BiQuadLoops
} // namespace Morvex
