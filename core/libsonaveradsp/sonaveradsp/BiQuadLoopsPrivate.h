#pragma once

// The processor-specific forms of the biquad's two-channel loop (BiQuad::runOwnLoopPair), each in
// a file compiled for its instruction set: BiQuadLoopsSse41.cpp and BiQuadLoopsAvx2.cpp. Like
// every file built for one set, they call no inline function of another header (a copy compiled
// for the set could stand in for the portable one elsewhere in the library), so they take the
// samples as raw Q4.27 words.

#include <cstdint>

namespace Morvex
{
namespace BiQuadLoops
{

// b0, b1, b2, a1, a2 of y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2].
using Coefficients = int32_t[5];

// Both channels' recursions over frames frames, each with its own coefficients and states (the
// transposed form's s1 and s2), with the results of the portable loop. Both inputs of a frame are
// read before its outputs are written, so an output may be either input.
void runPairSse41(const Coefficients (&coefficients)[2], const int32_t *const (&input)[2], int32_t *const (&output)[2],
                  unsigned frames, int32_t (&s1)[2], int32_t (&s2)[2]);
// The same; at least two frames.
void runPairAvx2(const Coefficients (&coefficients)[2], const int32_t *const (&input)[2], int32_t *const (&output)[2],
                 unsigned frames, int32_t (&s1)[2], int32_t (&s2)[2]);

} // namespace BiQuadLoops
} // namespace Morvex
