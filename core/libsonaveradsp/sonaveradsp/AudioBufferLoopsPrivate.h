#pragma once

// The peak meter's loop (AudioBuffer::getMaxLevel of samples): written so that the compiler turns
// it into vector code, compiled once portably (AudioBuffer.cpp) and once for AVX2
// (AudioBufferLoopsAvx2.cpp). The files built for one instruction set call no inline function of
// another header (a copy compiled for the set could stand in for the portable one elsewhere in
// the library): the loop works on raw Q4.27 words and has internal linkage.

#include <cstdint>

namespace Morvex
{
namespace AudioBufferLoops
{

// The peak with AVX2.
int64_t peakAvx2(const int32_t *samples, unsigned count);

namespace
{

// The largest magnitude, in 64 bits so that that of the most negative sample does not overflow:
// the larger of the largest sample and minus the smallest, at least 0. Written as two running
// extremes.
__attribute__((always_inline)) inline int64_t peakOf(const int32_t *samples, unsigned count)
{
    int32_t low = 0;
    int32_t high = 0;
    for (unsigned i = 0; i < count; ++i) {
        const int32_t value = samples[i];
        low = value < low ? value : low;
        high = value > high ? value : high;
    }
    const int64_t lowMagnitude = -static_cast<int64_t>(low);
    return high > lowMagnitude ? high : lowMagnitude;
}

} // namespace

} // namespace AudioBufferLoops
} // namespace Morvex
