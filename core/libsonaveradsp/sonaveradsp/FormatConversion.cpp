/*
 * Converts between the chain's samples and packed little-endian ALSA formats of 16, 24 (three
 * bytes) and 32 bits. The chain's samples have 28 significant bits, and a raw magnitude of c_one
 * or more is full scale. The narrower formats round to nearest and clip on output, and are shifted
 * up on input. The 32-bit format is shifted by four bits either way. Any other format reaches
 * g_assert_not_reached.
 */
#include <sonaveradsp/FormatConversion.h>

#include <glib.h>

#include <cstdint>

namespace Morvex
{

namespace
{

constexpr int64_t c_one = tSample::c_one;

void putLittleEndian(uint8_t *out, uint32_t value, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t getLittleEndian(const uint8_t *in, unsigned bytes)
{
    uint32_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        value |= static_cast<uint32_t>(in[i]) << (8 * i);
    }
    return value;
}

// Samples of the chain (28 significant bits) as narrower ones: half a step is added so that
// halves round upwards, and the sum is clipped at full scale (a value less than half a step
// below 1.0 already clips).
void toNarrower(const tSample *source, uint8_t *out, unsigned count, unsigned bytes)
{
    // The number of low bits dropped: 12 for 16-bit output, 4 for 24-bit.
    const unsigned shift = 28 - 8 * bytes;
    const int64_t largest = (int64_t(1) << (8 * bytes - 1)) - 1;
    for (unsigned i = 0; i < count; ++i, out += bytes) {
        // With 16 bits, half a step is 2048. A raw value of 6144 (1.5 steps) becomes 8192 >> 12 =
        // 2.
        const int64_t rounded = int64_t(source[i].getRaw()) + (int64_t(1) << (shift - 1));
        // At or above c_one the output is the format's largest value (32767 for 16 bits). Below
        // -c_one it is the smallest (-32768).
        const int64_t value = rounded >= c_one ? largest : rounded < -c_one ? -largest - 1 : rounded >> shift;
        putLittleEndian(out, static_cast<uint32_t>(value), bytes);
    }
}

void fromNarrower(const uint8_t *in, tSample *destination, unsigned count, unsigned bytes)
{
    const unsigned shift = 28 - 8 * bytes;
    const uint32_t sign = uint32_t(1) << (8 * bytes - 1);
    for (unsigned i = 0; i < count; ++i, in += bytes) {
        // XOR with the sign bit, then subtracting it, sign-extends the field. For 16 bits, 0xFFFF
        // ^ 0x8000 = 0x7FFF, and 0x7FFF - 0x8000 = -1.
        const int32_t value = static_cast<int32_t>(getLittleEndian(in, bytes) ^ sign) - static_cast<int32_t>(sign);
        // Multiplying rather than left-shifting keeps negative values well defined.
        destination[i] = tSample::fromRaw(value * (1 << shift));
    }
}

} // namespace

void FormatConversion::convertTo(snd_pcm_format_t format, const tSample *source, void *destination, unsigned count)
{
    auto *out = static_cast<uint8_t *>(destination);
    switch (format) {
    case SND_PCM_FORMAT_S16_LE:
        toNarrower(source, out, count, 2);
        return;
    case SND_PCM_FORMAT_S24_3LE:
        toNarrower(source, out, count, 3);
        return;
    case SND_PCM_FORMAT_S32_LE:
        // Wider than the chain's samples: shifted up without rounding.
        for (unsigned i = 0; i < count; ++i, out += 4) {
            const int64_t raw = source[i].getRaw();
            // Scaling by 16 moves the 28 significant bits to the top of the 32-bit word. Values
            // beyond full scale clip at either end instead.
            const int64_t value = raw >= c_one ? 0x7FFFFFF0 : raw < -c_one ? INT32_MIN : raw * 16;
            putLittleEndian(out, static_cast<uint32_t>(value), 4);
        }
        return;
    default:
        break;
    }
    // Reached only for a format other than the three above.
    g_assert_not_reached();
}

void FormatConversion::convertFrom(snd_pcm_format_t format, const void *source, tSample *destination, unsigned count)
{
    const auto *in = static_cast<const uint8_t *>(source);
    switch (format) {
    case SND_PCM_FORMAT_S16_LE:
        fromNarrower(in, destination, count, 2);
        return;
    case SND_PCM_FORMAT_S24_3LE:
        fromNarrower(in, destination, count, 3);
        return;
    case SND_PCM_FORMAT_S32_LE:
        for (unsigned i = 0; i < count; ++i, in += 4) {
            // Arithmetic shift: the low four bits are dropped toward minus infinity.
            const int64_t value = static_cast<int32_t>(getLittleEndian(in, 4));
            destination[i] = tSample::fromRaw(static_cast<int32_t>(value >> 4));
        }
        return;
    default:
        break;
    }
    g_assert_not_reached();
}

} // namespace Morvex
