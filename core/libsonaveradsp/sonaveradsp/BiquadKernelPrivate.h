#pragma once

// The form of every fixed-coefficient kernel, instantiated by the generated bank.

#include <sonaveradsp/Sample.h>

#include <cstdint>

namespace Morvex
{

// The biquad recursion (transposed direct form II) with the coefficients as constants:
//   y = s1 + x b0;   s1 = s2 + x b1 - y a1;   s2 = x b2 - y a2.
// Where b1 = a1 the two products of s1 become one, (x - y) b1, and likewise for s2 where
// b2 = a2; where b2 = b0 the product x b0 serves twice. The one-product form can end one unit
// below the two-product form in a state, so only kernels without equal pairs compute exactly
// what the module's own loop does.
template <int32_t B0, int32_t B1, int32_t B2, int32_t A1, int32_t A2>
inline void runFixedBiQuad(const tSample *input, tSample *output, unsigned frames, tSample &state1, tSample &state2)
{
    constexpr tSample b0 = tSample::fromRaw(B0);
    constexpr tSample b1 = tSample::fromRaw(B1);
    constexpr tSample b2 = tSample::fromRaw(B2);
    constexpr tSample a1 = tSample::fromRaw(A1);
    constexpr tSample a2 = tSample::fromRaw(A2);
    tSample s1 = state1;
    tSample s2 = state2;
    for (unsigned i = 0; i < frames; ++i) {
        const tSample x = input[i];
        const tSample xb0 = x * b0;
        const tSample y = s1 + xb0;
        output[i] = y;
        if constexpr (B1 == A1) {
            s1 = s2 + (x - y) * b1;
        } else {
            s1 = s2 + x * b1 - y * a1;
        }
        if constexpr (B2 == A2) {
            s2 = (x - y) * b2;
        } else if constexpr (B2 == B0) {
            s2 = xb0 - y * a2;
        } else {
            s2 = x * b2 - y * a2;
        }
    }
    state1 = s1;
    state2 = s2;
}

} // namespace Morvex
