/*
 * Checks Packet serialization, header parsing and checksum rules against hand-written 12-byte
 * header images plus payload. The header bytes are: start byte 0x55, type, 16-bit id, 32-bit
 * value, transaction id, checksum and 16-bit payload length, all little-endian. The tests also
 * cover the process-wide transaction counter, the two error-value layouts, payload ownership, and
 * the order in which createIfValid checks a header. The transaction counter is static and shared,
 * so the test that depends on it resets it first.
 */
#include <microlink/Packet.h>

#include <gtest/gtest.h>

#include <cstring>

#include "LogCatcher.h"

using namespace Morvex::HW::MCU;
using LogLinesTesting::LogCatcher;

namespace
{

using Bytes = std::vector<uint8_t>;

// The vector is pre-filled so the test shows that writePacket replaces the contents instead of
// appending to them.
Bytes wire(const Packet &packet)
{
    Bytes bytes{0xAA}; // overwritten whole
    packet.writePacket(bytes);
    return bytes;
}

} // namespace

TEST(PacketTest, WireImagesMatchTheProtocol)
{
    struct Case {
        const char *name;
        CommandType type;
        CommandId id;
        uint32_t value;
        uint8_t transactionId;
        Bytes payload;
        Bytes expected;
    };
    // Type bytes seen here are Set 0x00, Get 0x01 and Notify 0x02. Volume is id 0x0011, Ack
    // 0x0000, Sync 0xFFFC and Error 0xFFF0.
    const Case cases[] = {
        {"set volume",
         CommandType::Set,
         CommandId::Volume,
         42,
         5,
         {},
         {0x55, 0x00, 0x11, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x05, 0xC0, 0x00, 0x00}},
        {"set volume with payload",
         CommandType::Set,
         CommandId::Volume,
         42,
         5,
         {1, 2, 3},
         {0x55, 0x00, 0x11, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x05, 0xB7, 0x03, 0x00, 0x01, 0x02, 0x03}},
        {"busy ack",
         CommandType::Notify,
         CommandId::Ack,
         7,
         9,
         {},
         {0x55, 0x02, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x09, 0xEE, 0x00, 0x00}},
        {"get sync",
         CommandType::Get,
         CommandId::Sync,
         0,
         0,
         {},
         {0x55, 0x01, 0xFC, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
        {"value bytes little-endian",
         CommandType::Notify,
         CommandId::Error,
         0x11223344,
         0xFF,
         {},
         {0x55, 0x02, 0xF0, 0xFF, 0x44, 0x33, 0x22, 0x11, 0xFF, 0x66, 0x00, 0x00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Packet packet(c.type, c.id, c.value, c.transactionId);
        if (!c.payload.empty()) {
            packet.setPayload(c.payload);
        }
        EXPECT_EQ(wire(packet), c.expected);
        // Independently of the packet's own rule: the covered bytes and the checksum add up to 0.
        unsigned sum = 0;
        // Byte 0, the start byte, is left out. For set volume: 0x11+0x2A+0x05+0xC0 = 0x100, which
        // is 0 mod 256.
        for (size_t i = 1; i < c.expected.size(); ++i) {
            sum += c.expected[i];
        }
        EXPECT_EQ(sum % 256, 0u);

        // writeHeader must yield the same first 12 bytes as writePacket, checksum and length
        // included. With payload 1,2,3 the checksum 0xB7 covers the length byte 3 and the payload
        // bytes as well.
        Bytes header;
        packet.writeHeader(header);
        EXPECT_EQ(header, Bytes(c.expected.begin(), c.expected.begin() + 12));
    }
}

TEST(PacketTest, HeaderRoundTripAndShortInput)
{
    // The trailing 0xEE lies beyond the header and must be ignored by fromBytes.
    const Bytes bytes{0x55, 0x00, 0x11, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x05, 0xC0, 0x03, 0x00, 0xEE};
    PacketHeader header;
    PacketHeader::fromBytes(bytes, header);
    EXPECT_EQ(header.startByte, 0x55);
    EXPECT_EQ(header.commandType, CommandType::Set);
    EXPECT_EQ(header.commandId, CommandId::Volume);
    EXPECT_EQ(header.commandValue, 42u);
    EXPECT_EQ(header.transactionId, 5);
    EXPECT_EQ(header.checksum, 0xC0);
    EXPECT_EQ(header.payloadLength, 3);

    // The 40 pre-filled bytes must come back as exactly the 12 header bytes.
    Bytes out(40, 0xAA);
    PacketHeader::toBytes(out, header);
    EXPECT_EQ(out, Bytes(bytes.begin(), bytes.begin() + 12));

    LogCatcher criticals(nullptr); // the link logs without a domain
    PacketHeader untouched;
    untouched.commandValue = 77;
    // Eleven bytes are too short, so fromBytes logs the failed size check and leaves the header's
    // fields as they were.
    PacketHeader::fromBytes(Bytes(11, 0x55), untouched);
    EXPECT_EQ(untouched.commandValue, 77u);
    EXPECT_TRUE(criticals.saw("bytes.size() >= sizeof(PacketHeader)"));
}

TEST(PacketTest, TransactionIdsCountPerProcessAndWrap)
{
    // Reset because the counter is shared by every Packet in the process, and earlier tests may
    // have advanced it.
    Packet::s_transactionId = 0;
    for (unsigned i = 0; i < 255; ++i) {
        // These 255 auto-numbered packets consume ids 0 through 254.
        Packet(CommandType::Get, CommandId::Volume, 0);
    }
    // An explicit id does not advance the counter, so the next automatic ids continue at 255 and
    // then wrap to 0.
    Packet explicitId(CommandType::Notify, CommandId::Ack, 0, 200);
    EXPECT_EQ(explicitId.getTransactionId(), 200);
    Packet p256(CommandType::Notify, CommandId::Volume, 0);
    Packet p257(CommandType::Set, CommandId::Mute, 0);
    EXPECT_EQ(p256.getTransactionId(), 255);
    EXPECT_EQ(p257.getTransactionId(), 0);
}

TEST(PacketTest, ErrorValueLayouts)
{
    // Application layout, bytes lowest first 00 50 00 02.
    CommandType type = CommandType::Notify;
    CommandId id = CommandId::Ack;
    ErrorCode code = ErrorCode::None;
    // 00 50 00 02 reads as type 0x00 (Set), id 0x0050 (PowerState) and code 0x02 (BadParameter).
    parseErrorCommandValue(0x02005000, &type, &id, &code, false);
    EXPECT_EQ(type, CommandType::Set);
    EXPECT_EQ(id, CommandId::PowerState);
    EXPECT_EQ(code, ErrorCode::BadParameter);

    // Bootloader layout, bytes lowest first 03 00 50 00: no type.
    type = CommandType::Get;
    // 03 00 50 00 reads as code 3 (WrongState) in the lowest byte and id 0x0050 above it, while
    // the type output stays untouched.
    parseErrorCommandValue(0x00500003, &type, &id, &code, true);
    EXPECT_EQ(type, CommandType::Get);
    EXPECT_EQ(id, CommandId::PowerState);
    EXPECT_EQ(code, ErrorCode::WrongState);

    parseErrorCommandValue(0x02005000, nullptr, nullptr, nullptr, false); // null outputs are skipped

    // 0x01001100 reads lowest first as 00 11 00 01, which gives Set, Volume (0x11) and code 1
    // (Failed).
    Packet error(CommandType::Notify, CommandId::Error, 0x01001100, 1);
    EXPECT_EQ(error.getErrorCommandType(), CommandType::Set);
    EXPECT_EQ(error.getErrorCommandId(), CommandId::Volume);
    EXPECT_EQ(error.getErrorCode(), ErrorCode::Failed);
}

TEST(PacketTest, PayloadOwnershipAndChecksum)
{
    Packet packet(CommandType::Set, CommandId::DisplayTexts, 0, 1);
    const uint8_t checksumWithout = packet.getChecksum();

    // An empty payload clears the pointer and restores the checksum of a packet with no payload.
    packet.setPayload(Bytes{});
    EXPECT_EQ(packet.getPayload(), nullptr);
    EXPECT_EQ(packet.getPayloadLength(), 0);
    EXPECT_EQ(packet.getChecksum(), checksumWithout);

    // Owned bytes are released when replaced (the sanitizer reports a leak otherwise).
    std::unique_ptr<uint8_t[]> owned(new uint8_t[4]{1, 2, 3, 4});
    packet.setPayload(std::move(owned), 4);
    EXPECT_EQ(packet.getPayloadLength(), 4);
    // The stored checksum is recomputed whenever the payload changes.
    EXPECT_EQ(packet.getChecksum(), Packet::computeChecksum(packet.getHeader(), packet.getPayload()));

    // Borrowed bytes stay the caller's: replacing them leaves them as they were.
    uint8_t borrowed[3] = {9, 8, 7};
    packet.borrowPayload(borrowed, 3);
    EXPECT_EQ(packet.getPayload(), borrowed);
    // setPayload stores its own copy, so the final byte on the wire is 5 while the borrowed array
    // keeps 9.
    packet.setPayload(Bytes{5});
    EXPECT_EQ(borrowed[0], 9);
    EXPECT_EQ(wire(packet).back(), 5);

    packet.setPayload(Bytes{});
    EXPECT_EQ(packet.getChecksum(), checksumWithout);
}

TEST(PacketTest, NamesOfTypeAndId)
{
    Packet packet(CommandType::Set, CommandId::Volume, 1, 0);
    EXPECT_EQ(packet.getCommandTypeAsText(), "Set");
    EXPECT_EQ(packet.getCommandIdAsText(), "Volume");
}

TEST(PacketTest, CreateIfValidChecksInOrder)
{
    auto header = [](uint8_t type, uint16_t id, uint16_t length) {
        PacketHeader h;
        h.commandType = static_cast<CommandType>(type);
        h.commandId = static_cast<CommandId>(id);
        h.commandValue = 1;
        h.transactionId = 3;
        h.payloadLength = length;
        return h;
    };
    struct Case {
        const char *name;
        PacketHeader header;
        bool corruptChecksum;
        PacketStatus expected;
    };
    // The order of checks is checksum, then type, then id, then payload. "checksum first" has a
    // bad type, an unknown id and a forbidden payload, yet only the checksum error is reported.
    const Case cases[] = {
        {"valid", header(2, 17, 0), false, PacketStatus::NoError},
        {"checksum first", header(3, 20, 1), true, PacketStatus::ChecksumError},
        {"type before id", header(3, 20, 0), false, PacketStatus::UnknownCommandType},
        {"unknown id", header(0, 20, 0), false, PacketStatus::UnknownCommandId},
        {"payload not allowed", header(0, 17, 1), false, PacketStatus::PayloadFormatError},
        {"payload within limit", header(2, 144, 32), false, PacketStatus::NoError},
        {"payload over limit", header(2, 144, 33), false, PacketStatus::PayloadFormatError},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<uint8_t[]> payload;
        if (c.header.payloadLength) {
            // Zero-filled except the first byte, so a payload changes the checksum.
            payload.reset(new uint8_t[c.header.payloadLength]());
            payload[0] = 0x42;
        }
        PacketHeader h = c.header;
        h.checksum = Packet::computeChecksum(h, payload.get());
        if (c.corruptChecksum) {
            h.checksum ^= 1;
        }
        // Seeded with an unrelated status so the test can see createIfValid write NoError on
        // success too.
        PacketStatus status = PacketStatus::InvalidAckValue;
        auto packet = Packet::createIfValid(h, std::move(payload), &status);
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(packet != nullptr, c.expected == PacketStatus::NoError);
        if (packet) {
            EXPECT_EQ(packet->getChecksum(), h.checksum);
            EXPECT_EQ(packet->getTransactionId(), 3);
            EXPECT_EQ(packet->getPayloadLength(), h.payloadLength);
        }
    }
}
