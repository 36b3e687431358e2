#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ProtocolDefinitions.h"

namespace Morvex::HW::MCU
{

// The twelve bytes in front of every packet. On the little-endian target its memory image is the
// wire image, so it is copied as it is.
struct PacketHeader {
    static constexpr uint8_t c_startByte = 0x55;

    uint8_t startByte = c_startByte;
    CommandType commandType = CommandType::Set;
    CommandId commandId = CommandId::Ack;
    uint32_t commandValue = 0;
    uint8_t transactionId = 0;
    uint8_t checksum = 0;
    uint16_t payloadLength = 0;

    // Makes the vector exactly twelve bytes long and writes the header into it.
    static void toBytes(std::vector<uint8_t> &bytes, const PacketHeader &header);
    // Reads the header from the first twelve bytes; fewer leave the header as it was.
    static void fromBytes(const std::vector<uint8_t> &bytes, PacketHeader &header);
};

static_assert(sizeof(PacketHeader) == 12, "the header is twelve bytes on the wire");
static_assert(offsetof(PacketHeader, commandId) == 2 && offsetof(PacketHeader, commandValue) == 4 &&
                  offsetof(PacketHeader, transactionId) == 8 && offsetof(PacketHeader, checksum) == 9 &&
                  offsetof(PacketHeader, payloadLength) == 10,
              "the header's fields sit at their wire offsets");
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "PacketHeader is copied as it is and needs a little-endian target"
#endif

} // namespace Morvex::HW::MCU
