#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Packet.h"

namespace Morvex::HW::MCU
{

// The most payload bytes a packet of this command may carry, whatever its type.
uint16_t getMaxPayloadLengthFor(CommandId id);
// The component-binary chunk limit; asks the hardware type on every call.
uint16_t getMaxPayloadLengthForApplication();

// Turns the received byte stream into packets. Resynchronises only between packets: once a start
// byte has begun a header, the header and the payload it announces are read whatever they hold.
class PacketParser
{
public:
    using PacketCallback = std::function<void(std::shared_ptr<Packet>)>;
    using ErrorCallback = std::function<void(PacketStatus, uint8_t transactionId)>;

    static constexpr uint16_t c_defaultMaxPayloadLength = 0x4000;

    PacketParser(PacketCallback onPacket, ErrorCallback onError);

    // Applies to headers received from then on.
    void setMaxPayloadLength(uint16_t length);

    // The callbacks run from inside push, once per finished packet; they may destroy the parser,
    // which then reads no further byte.
    void push(const uint8_t *data, size_t length);
    void push(const std::vector<uint8_t> &bytes);

private:
    // False when a callback destroyed the parser.
    bool finishPacketAndCallback(PacketStatus status);
    void reportError(PacketStatus status, const PacketHeader &header);

    std::vector<uint8_t> m_headerBuffer;
    PacketHeader m_header;
    uint8_t m_headerCount = 0;
    std::unique_ptr<uint8_t[]> m_payload;
    uint16_t m_payloadCount = 0;
    uint16_t m_maxPayloadLength = c_defaultMaxPayloadLength;
    PacketCallback m_onPacket;
    ErrorCallback m_onError;
    std::shared_ptr<char> m_alive = std::make_shared<char>(0);
};

} // namespace Morvex::HW::MCU
