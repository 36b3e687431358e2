/*
 * Computes the checksum four bytes at a time: each group is assembled as a little-endian word,
 * XORed into the register and shifted out most significant bit first, with no reflection or final
 * XOR.
 */
#include "Crc32.h"

#include <glib.h>

namespace Morvex::HW
{

namespace
{

constexpr uint32_t c_polynomial = 0x04C11DB7u;

} // namespace

uint32_t Crc32::compute(const uint8_t *data, size_t size)
{
    // When assertions are compiled out, the loop bound silently skips any trailing bytes that do
    // not fill a word.
    g_assert(size % 4 == 0);
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t offset = 0; offset + 4 <= size; offset += 4) {
        const uint32_t word = uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 |
                              uint32_t(data[offset + 2]) << 16 | uint32_t(data[offset + 3]) << 24;
        crc ^= word;
        for (int bit = 0; bit < 32; ++bit) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ c_polynomial : crc << 1;
        }
    }
    return crc;
}

} // namespace Morvex::HW
