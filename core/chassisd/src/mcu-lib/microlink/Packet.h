#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "PacketHeader.h"
#include "Payload.h"
#include "ProtocolDefinitions.h"

namespace Morvex::HW::MCU
{

class Packet
{
    struct Secret {
        explicit Secret() = default;
    };

public:
    Packet(CommandType type, CommandId id, uint32_t value);
    Packet(CommandType type, CommandId id, uint32_t value, uint8_t transactionId);
    // Only createIfValid can name Secret: a received header is taken as it is, checksum included.
    Packet(Secret, const PacketHeader &header, std::unique_ptr<uint8_t[]> payload);

    Packet(const Packet &) = delete;
    Packet &operator=(const Packet &) = delete;

    // Validates a received header and payload; on failure sets *status and deletes the payload.
    static std::shared_ptr<Packet> createIfValid(const PacketHeader &header, std::unique_ptr<uint8_t[]> payload,
                                                 PacketStatus *status);

    CommandType getCommandType() const { return m_header.commandType; }
    CommandId getCommandId() const { return m_header.commandId; }
    uint32_t getCommandValue() const { return m_header.commandValue; }
    uint8_t getTransactionId() const { return m_header.transactionId; }
    uint8_t getChecksum() const { return m_header.checksum; }
    uint16_t getPayloadLength() const { return m_header.payloadLength; }
    const uint8_t *getPayload() const { return m_payload.get(); }
    const PacketHeader &getHeader() const { return m_header; }

    const String &getCommandTypeAsText() const;
    const String &getCommandIdAsText() const;

    // The parts of an Error notification's value, read in the application layout.
    CommandType getErrorCommandType() const;
    CommandId getErrorCommandId() const;
    ErrorCode getErrorCode() const;

    void setPayload(std::unique_ptr<uint8_t[]> data, uint16_t length);
    void setPayload(const std::vector<uint8_t> &bytes);
    // The caller keeps the bytes alive and unchanged while the packet refers to them.
    void borrowPayload(const uint8_t *data, uint16_t length);

    static uint8_t computeChecksum(const PacketHeader &header, const uint8_t *payload);
    void updateChecksum();

    void writeHeader(std::vector<uint8_t> &bytes) const;
    void writePacket(std::vector<uint8_t> &bytes) const;

    // One counter for every packet of the process; the next packet created without an id takes it.
    static uint8_t s_transactionId;

private:
    void replacePayload(Payload::Holder payload, uint16_t length);

    PacketHeader m_header;
    Payload::Holder m_payload;
};

// Splits an Error notification's value; the bootloader's layout has no command type, so *type is
// never written for it. Null outputs are skipped.
void parseErrorCommandValue(uint32_t value, CommandType *type, CommandId *id, ErrorCode *code, bool bootloader);

} // namespace Morvex::HW::MCU
