#pragma once

// The processor-specific form of the limiter's gain loop (Limiter::applyEnvelopes), in a file
// compiled for its instruction set: LimiterLoopsAvx2.cpp. It calls no inline function of another
// header (a copy compiled for the set could stand in for the portable one elsewhere in the
// library), so it takes the samples as raw Q4.27 words.

#include <cstdint>

namespace Morvex
{
namespace LimiterLoops
{

// The output of the first frames frames, rounded down to a multiple of eight, given the envelope
// after each frame (0 .. 2^31 - 1): the input scaled by threshold / envelope where the envelope
// lies above the threshold, with the results of the portable loop. In place or not. Returns the
// frames done; the rest is the caller's.
unsigned applyEnvelopesAvx2(const int32_t *in, const int32_t *envelopes, int32_t threshold, int32_t *out,
                            unsigned frames);

} // namespace LimiterLoops
} // namespace Morvex
