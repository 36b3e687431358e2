// The stereo equalizer's loop with SSE4.1; compiled with -msse4.1.

#include <sonaveradsp/ThreeBandStereoEQLoopsPrivate.h>

namespace Morvex
{
namespace ThreeBandStereoEQLoops
{

// The skewed bands on two-lane registers.
void runSse41(const Bands &bands, int32_t factor, const int32_t *in0, const int32_t *in1, int32_t *out0, int32_t *out1,
              unsigned frames, States &s)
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

} // namespace ThreeBandStereoEQLoops
} // namespace Morvex
