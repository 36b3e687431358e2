/*
 * Builds, checks and serialises the link's packets, each a twelve-byte header plus an optional
 * payload. An outgoing packet is built from type, id and value and takes the next shared
 * transaction id unless one is given. Every payload change goes through replacePayload, so the
 * header's length and checksum follow it. A received header goes through createIfValid, which
 * checks checksum, type, id and payload length in that order and then keeps the header exactly as
 * received. writeHeader and writePacket copy the header's memory image out as wire bytes.
 */
#include "Packet.h"

#include <cstring>

#include <glib.h>

#include "PacketParser.h"

namespace Morvex::HW::MCU
{

// Being a uint8_t, the counter wraps from 255 back to 0, so transaction ids repeat every 256
// packets.
uint8_t Packet::s_transactionId = 0;

// Post-increment: this packet takes the current counter value and the next packet gets the one
// after it.
Packet::Packet(CommandType type, CommandId id, uint32_t value) : Packet(type, id, value, s_transactionId++) {}

Packet::Packet(CommandType type, CommandId id, uint32_t value, uint8_t transactionId) : m_payload(Payload::none())
{
    m_header.commandType = type;
    m_header.commandId = id;
    m_header.commandValue = value;
    m_header.transactionId = transactionId;
    // This comes last, after every summed field is set, since the checksum covers them.
    updateChecksum();
}

Packet::Packet(Secret, const PacketHeader &header, std::unique_ptr<uint8_t[]> payload)
    : m_header(header), m_payload(payload ? Payload::own(std::move(payload)) : Payload::none())
{
}

std::shared_ptr<Packet> Packet::createIfValid(const PacketHeader &header, std::unique_ptr<uint8_t[]> payload,
                                              PacketStatus *status)
{
    PacketStatus result = PacketStatus::NoError;
    // The checksum is tested first, so a corrupted header reports ChecksumError rather than
    // whatever its damaged type or id would suggest.
    if (computeChecksum(header, payload.get()) != header.checksum) {
        result = PacketStatus::ChecksumError;
    } else if (static_cast<uint8_t>(header.commandType) > static_cast<uint8_t>(CommandType::Notify)) {
        result = PacketStatus::UnknownCommandType;
    } else if (!isKnownCommandId(static_cast<uint16_t>(header.commandId))) {
        result = PacketStatus::UnknownCommandId;
    } else if (header.payloadLength > getMaxPayloadLengthFor(header.commandId)) {
        result = PacketStatus::PayloadFormatError;
    }
    if (status) {
        *status = result;
    }
    if (result != PacketStatus::NoError) {
        return nullptr;
    }
    return std::make_shared<Packet>(Secret(), header, std::move(payload));
}

const String &Packet::getCommandTypeAsText() const
{
    return getStringFromValue(m_header.commandType);
}

const String &Packet::getCommandIdAsText() const
{
    return getStringFromValue(m_header.commandId);
}

CommandType Packet::getErrorCommandType() const
{
    CommandType type = CommandType::Set;
    // The application layout puts the type in byte 0, the id in bytes 1 and 2 and the code in byte
    // 3; for example, 0x03001201 gives type 0x01, id 0x0012 and code 0x03.
    parseErrorCommandValue(m_header.commandValue, &type, nullptr, nullptr, false);
    return type;
}

CommandId Packet::getErrorCommandId() const
{
    CommandId id = CommandId::Ack;
    parseErrorCommandValue(m_header.commandValue, nullptr, &id, nullptr, false);
    return id;
}

ErrorCode Packet::getErrorCode() const
{
    ErrorCode code = ErrorCode::None;
    parseErrorCommandValue(m_header.commandValue, nullptr, nullptr, &code, false);
    return code;
}

void Packet::setPayload(std::unique_ptr<uint8_t[]> data, uint16_t length)
{
    // A null buffer records length 0, so the header never announces bytes the packet does not
    // hold.
    const uint16_t storedLength = data ? length : 0;
    replacePayload(data ? Payload::own(std::move(data)) : Payload::none(), storedLength);
}

void Packet::setPayload(const std::vector<uint8_t> &bytes)
{
    if (bytes.empty()) {
        replacePayload(Payload::none(), 0);
        return;
    }
    // The bytes are copied into a buffer the packet owns, so the vector may change or go away
    // afterwards.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    replacePayload(Payload::own(std::move(copy)), static_cast<uint16_t>(bytes.size()));
}

void Packet::borrowPayload(const uint8_t *data, uint16_t length)
{
    replacePayload(Payload::borrow(data), data ? length : 0);
}

void Packet::replacePayload(Payload::Holder payload, uint16_t length)
{
    m_payload = std::move(payload);
    m_header.payloadLength = length;
    // The checksum must be recomputed here because both the payload bytes and the length field are
    // summed.
    updateChecksum();
}

// Sums header bytes 1 to 8 (type, id, value, transaction id) and 10 to 11 (payload length),
// leaving out the start byte and the checksum byte itself. It then adds the payload bytes and
// returns the low byte of the negated sum. The covered bytes plus the checksum therefore add to 0
// modulo 256: a sum of 0x1234 has low byte 0x34, its negation is 0xCC, and 0x34 + 0xCC = 0x100.
uint8_t Packet::computeChecksum(const PacketHeader &header, const uint8_t *payload)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(&header);
    unsigned sum = 0;
    for (size_t i = 1; i <= 8; ++i) {
        sum += bytes[i];
    }
    sum += bytes[10] + bytes[11];
    if (payload) {
        for (size_t i = 0; i < header.payloadLength; ++i) {
            sum += payload[i];
        }
    }
    return static_cast<uint8_t>(0u - sum);
}

void Packet::updateChecksum()
{
    m_header.checksum = computeChecksum(m_header, m_payload.get());
}

void Packet::writeHeader(std::vector<uint8_t> &bytes) const
{
    PacketHeader::toBytes(bytes, m_header);
}

void Packet::writePacket(std::vector<uint8_t> &bytes) const
{
    // Without a payload, only the twelve header bytes are written.
    const size_t payloadLength = m_payload ? m_header.payloadLength : 0;
    bytes.resize(sizeof(PacketHeader) + payloadLength);
    std::memcpy(bytes.data(), &m_header, sizeof(PacketHeader));
    if (payloadLength) {
        std::memcpy(bytes.data() + sizeof(PacketHeader), m_payload.get(), payloadLength);
    }
}

void parseErrorCommandValue(uint32_t value, CommandType *type, CommandId *id, ErrorCode *code, bool bootloader)
{
    // The bootloader layout has no type: the id is in the upper 16 bits and the code in byte 0, so
    // 0x00120003 gives id 0x0012 and code 0x03.
    if (bootloader) {
        if (id) {
            *id = static_cast<CommandId>(static_cast<uint16_t>(value >> 16));
        }
        if (code) {
            *code = static_cast<ErrorCode>(static_cast<uint8_t>(value));
        }
        return;
    }
    if (type) {
        *type = static_cast<CommandType>(static_cast<uint8_t>(value));
    }
    if (id) {
        *id = static_cast<CommandId>(static_cast<uint16_t>(value >> 8));
    }
    if (code) {
        *code = static_cast<ErrorCode>(static_cast<uint8_t>(value >> 24));
    }
}

} // namespace Morvex::HW::MCU
