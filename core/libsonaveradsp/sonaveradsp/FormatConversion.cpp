#include <sonaveradsp/FormatConversion.h>

#include <glib.h>

#include <cstdint>

namespace Morvex
{

namespace
{

constexpr int64_t c_one = tSample::c_one;

// The raw value plus the rounding offset, clipped: -1 below -1.0, +1 at or above 1.0, else 0.
int clip(int64_t rounded)
{
    if (rounded >= c_one) {
        return 1;
    }
    if (rounded < -c_one) {
        return -1;
    }
    return 0;
}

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

// Arithmetic shift right of a 64-bit value (floor division by 2^bits).
int64_t shiftRight(int64_t value, unsigned bits)
{
    return value >> bits;
}

} // namespace

void FormatConversion::convertTo(snd_pcm_format_t format, const tSample *source, void *destination, unsigned count)
{
    auto *out = static_cast<uint8_t *>(destination);
    switch (format) {
    case SND_PCM_FORMAT_S16_LE:
        for (unsigned i = 0; i < count; ++i, out += 2) {
            const int64_t rounded = int64_t(source[i].getRaw()) + (int64_t(1) << 11);
            const int clipped = clip(rounded);
            const int32_t value = clipped > 0 ? 0x7FFF : clipped < 0 ? -0x8000 : int32_t(shiftRight(rounded, 12));
            putLittleEndian(out, static_cast<uint32_t>(value), 2);
        }
        return;
    case SND_PCM_FORMAT_S24_3LE:
        for (unsigned i = 0; i < count; ++i, out += 3) {
            const int64_t rounded = int64_t(source[i].getRaw()) + (int64_t(1) << 3);
            const int clipped = clip(rounded);
            const int32_t value = clipped > 0 ? 0x7FFFFF : clipped < 0 ? -0x800000 : int32_t(shiftRight(rounded, 4));
            putLittleEndian(out, static_cast<uint32_t>(value), 3);
        }
        return;
    case SND_PCM_FORMAT_S32_LE:
        for (unsigned i = 0; i < count; ++i, out += 4) {
            const int64_t raw = source[i].getRaw();
            const int clipped = clip(raw);
            const int64_t value = clipped > 0 ? 0x7FFFFFF0 : clipped < 0 ? INT32_MIN : raw * 16;
            putLittleEndian(out, static_cast<uint32_t>(value), 4);
        }
        return;
    default:
        break;
    }
    g_assert_not_reached();
}

void FormatConversion::convertFrom(snd_pcm_format_t format, const void *source, tSample *destination, unsigned count)
{
    const auto *in = static_cast<const uint8_t *>(source);
    switch (format) {
    case SND_PCM_FORMAT_S16_LE:
        for (unsigned i = 0; i < count; ++i, in += 2) {
            const int32_t value = static_cast<int16_t>(getLittleEndian(in, 2));
            destination[i] = tSample::fromRaw(value * (1 << 12));
        }
        return;
    case SND_PCM_FORMAT_S24_3LE:
        for (unsigned i = 0; i < count; ++i, in += 3) {
            // Bit 23 carries the sign.
            const int32_t value = static_cast<int32_t>(getLittleEndian(in, 3) ^ 0x800000) - 0x800000;
            destination[i] = tSample::fromRaw(value * (1 << 4));
        }
        return;
    case SND_PCM_FORMAT_S32_LE:
        for (unsigned i = 0; i < count; ++i, in += 4) {
            const int32_t value = static_cast<int32_t>(getLittleEndian(in, 4));
            destination[i] = tSample::fromRaw(static_cast<int32_t>(shiftRight(value, 4)));
        }
        return;
    default:
        break;
    }
    g_assert_not_reached();
}

} // namespace Morvex
