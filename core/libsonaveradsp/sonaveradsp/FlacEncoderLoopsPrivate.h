#pragma once

// The FLAC encoder's conversion (FlacEncoder::toFlacPairs): written so that the compiler turns it
// into vector code, compiled once portably (FlacEncoder.cpp) and once for AVX2
// (FlacEncoderLoopsAvx2.cpp). The files built for one instruction set call no inline function of
// another header (a copy compiled for the set could stand in for the portable one elsewhere in
// the library): the loop works on raw Q4.27 words and has internal linkage.

#include <cstdint>

namespace Morvex
{
namespace FlacEncoderLoops
{

// One frame as FLAC gets it (FlacEncoder::Pair in raw words).
struct Pair {
    int32_t left;
    int32_t right;
};

// The conversion with AVX2.
void convertPairsAvx2(const int32_t *left, const int32_t *right, Pair *out, unsigned frames);

namespace
{

// The 24-bit value FLAC gets for a chain sample: the fraction cut to 23 bits, clamped to the
// 24-bit range.
__attribute__((always_inline)) inline int32_t flacSampleOf(int32_t sample)
{
    constexpr int32_t upper = (1 << 23) - 1;
    constexpr int32_t lower = -(1 << 23);
    const int32_t value = sample >> 4;
    const int32_t raised = value < lower ? lower : value;
    return raised > upper ? upper : raised;
}

// frames frames of both channels, interleaved into out; no branch, plain stores (indexed by frame:
// an index 2 i could wrap as far as the compiler knows, and it would not vectorise the loop).
__attribute__((always_inline)) inline void convertPairs(const int32_t *left, const int32_t *right, Pair *out,
                                                        unsigned frames)
{
    for (unsigned i = 0; i < frames; ++i) {
        out[i].left = flacSampleOf(left[i]);
        out[i].right = flacSampleOf(right[i]);
    }
}

} // namespace

} // namespace FlacEncoderLoops
} // namespace Morvex
