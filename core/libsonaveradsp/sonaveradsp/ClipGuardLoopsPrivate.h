#pragma once

// The clip guard's clamp (ClipGuard::clamp): one loop written so that the compiler turns it into
// vector code, compiled once portably (Routing.cpp) and once for AVX2 (ClipGuardLoopsAvx2.cpp).
// The files built for one instruction set call no inline function of another header (a copy
// compiled for the set could stand in for the portable one elsewhere in the library): the loop
// works on raw Q4.27 words and has internal linkage.

#include <cstdint>

namespace Morvex
{
namespace ClipGuardLoops
{

// The clamp with AVX2.
void clampAvx2(const int32_t *in, int32_t *out, unsigned frames);

namespace
{

// Each sample clamped to -1.0 .. 1.0 minus one step, in place or not; branch-free.
__attribute__((always_inline)) inline void clampTo(const int32_t *in, int32_t *out, unsigned frames)
{
    constexpr int32_t upper = (1 << 27) - 1;
    constexpr int32_t lower = -(1 << 27);
    for (unsigned n = 0; n < frames; ++n) {
        const int32_t sample = in[n];
        const int32_t raised = sample < lower ? lower : sample;
        out[n] = raised > upper ? upper : raised;
    }
}

} // namespace

} // namespace ClipGuardLoops
} // namespace Morvex
