/*
 * Copies a header to and from its twelve wire bytes as a raw memory image.
 */
#include "PacketHeader.h"

#include <cstring>

#include <glib.h>

namespace Morvex::HW::MCU
{

void PacketHeader::toBytes(std::vector<uint8_t> &bytes, const PacketHeader &header)
{
    bytes.resize(sizeof(PacketHeader));
    std::memcpy(bytes.data(), &header, sizeof(PacketHeader));
}

void PacketHeader::fromBytes(const std::vector<uint8_t> &bytes, PacketHeader &header)
{
    // With too few bytes, glib logs a critical warning and returns early.
    g_return_if_fail(bytes.size() >= sizeof(PacketHeader));
    std::memcpy(&header, bytes.data(), sizeof(PacketHeader));
}

} // namespace Morvex::HW::MCU
