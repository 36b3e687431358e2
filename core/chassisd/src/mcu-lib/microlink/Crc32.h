#pragma once

#include <cstddef>
#include <cstdint>

namespace Morvex::HW
{

// The microcontroller's CRC-32: MPEG-2 parameters, fed whole little-endian 32-bit words.
class Crc32
{
public:
    // size must be a multiple of 4; no bytes give 0xFFFFFFFF.
    static uint32_t compute(const uint8_t *data, size_t size);
};

} // namespace Morvex::HW
