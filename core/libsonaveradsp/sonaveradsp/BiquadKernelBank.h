#pragma once

// Ready-made biquad kernels: the biquad recursion with one fixed set of Q4.27 coefficients built
// into the code, for the designs the products use most, at each of their sample rates. Where
// two coefficients are equal a kernel forms one product instead of two. The kernels and this
// table are written at build time by a program that runs the designer over the design and rate
// lists; the lookup keys are worked out when the library loads.

#include <sonaveradsp/BiquadCoefficients.h>
#include <sonaveradsp/Sample.h>

#include <cstddef>
#include <cstdint>

namespace Morvex
{

// Filters frames samples from input to output (which may be the same array), starting from and
// updating the two filter states.
using BiQuadKernel = void (*)(const tSample *input, tSample *output, unsigned frames, tSample &s1, tSample &s2);

struct PrecalculatedBiQuad {
    // type_rate_fFREQ_qQ_gGAIN, with Q and gain in thousandths and "m" for a minus sign.
    const char *name;
    AudioFilter::Characteristic type;
    unsigned sampleRate;
    double frequency;
    double q;
    double gain;
    // Raw b0, b1, b2, a1, a2, as the kernel has them.
    int32_t coefficients[5];
    // Added to the b1 key the lookup stores for this kernel (see findPrecalculatedBiQuad).
    int b1KeyOffset;
    BiQuadKernel kernel;
};

constexpr size_t c_numPrecalculatedBiQuads = 252;

// The bank in lookup order: sample rate ascending, then type text, frequency and Q ascending.
extern const PrecalculatedBiQuad c_precalculatedBiQuads[c_numPrecalculatedBiQuads];

// The first kernel of the bank whose coefficients agree with these to 10^-5 (each value
// truncated toward zero to units of 10^-5 in single precision), or null. Neither the rate nor
// the type counts: equal ratios of frequency to rate give equal coefficients. Two kernels are
// stored with a b1 key one above their own and so are never found; their designs run the
// module's own loop, which computes the same output.
//
// Audio thread safe: no allocation, no lock.
BiQuadKernel findPrecalculatedBiQuad(tSample b0, tSample b1, tSample b2, tSample a1, tSample a2);

// A coefficient in units of 10^-5, truncated toward zero, as the lookup compares it.
int32_t getPrecalculatedBiQuadKey(tSample coefficient);

} // namespace Morvex
