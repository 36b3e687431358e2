#include <sonaveradsp/BiquadKernelBank.h>

#include <array>

namespace Morvex
{

namespace
{

using Keys = std::array<int32_t, 5>;
using KeyTable = std::array<Keys, c_numPrecalculatedBiQuads>;

// Each kernel's keys, from its design run through the designer on this machine. Keys written
// down at build time would move whenever this machine's tan or pow differ from the build
// machine's in the last bit, and the kernel would silently never be found.
KeyTable computeKeys()
{
    KeyTable keys{};
    for (size_t i = 0; i < c_numPrecalculatedBiQuads; ++i) {
        const PrecalculatedBiQuad &entry = c_precalculatedBiQuads[i];
        tSample b0, b1, b2, a1, a2;
        AudioFilter::BiquadCoefficients<double, tSample>::get(entry.type, entry.sampleRate, entry.frequency, entry.q,
                                                              entry.gain, b0, b1, b2, a1, a2);
        keys[i] = {getPrecalculatedBiQuadKey(b0), getPrecalculatedBiQuadKey(b1) + entry.b1KeyOffset,
                   getPrecalculatedBiQuadKey(b2), getPrecalculatedBiQuadKey(a1), getPrecalculatedBiQuadKey(a2)};
    }
    return keys;
}

const KeyTable &getKeys()
{
    static const KeyTable s_keys = computeKeys();
    return s_keys;
}

// Made while the library loads, so that the audio thread's first lookup finds the table ready
// and never waits on the guard of its first use.
[[maybe_unused]] const bool s_keysReady = (getKeys(), true);

} // namespace

int32_t getPrecalculatedBiQuadKey(tSample coefficient)
{
    const float value = static_cast<float>(coefficient.getRaw()) * (1.0f / static_cast<float>(tSample::c_one));
    return static_cast<int32_t>(value * 100000.0f);
}

BiQuadKernel findPrecalculatedBiQuad(tSample b0, tSample b1, tSample b2, tSample a1, tSample a2)
{
    const Keys wanted = {getPrecalculatedBiQuadKey(b0), getPrecalculatedBiQuadKey(b1), getPrecalculatedBiQuadKey(b2),
                         getPrecalculatedBiQuadKey(a1), getPrecalculatedBiQuadKey(a2)};
    const KeyTable &keys = getKeys();
    for (size_t i = 0; i < c_numPrecalculatedBiQuads; ++i) {
        if (keys[i] == wanted) {
            return c_precalculatedBiQuads[i].kernel;
        }
    }
    return nullptr;
}

} // namespace Morvex
