/*
 * Checks PacketParser against wire frames built by WireFrames::frame: accepted packets are
 * captured by re-serializing them, and rejections are captured as status and transaction id pairs.
 * The tests cover per-command payload limits and how they depend on the scoped hardware type,
 * splitting a stream at arbitrary points, rejection order and recovery, oversize headers, and
 * re-entrant pushes from a callback. The hardware scope must be set up before a parser is fed,
 * because the limits are looked up while a packet is parsed.
 */
#include <microlink/PacketParser.h>

#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/ScopedHardwareType.h>

#include <gtest/gtest.h>

#include <numeric>

#include "WireFrames.h"

using namespace Morvex::HW;
using namespace Morvex::HW::MCU;

namespace
{

using WireFrames::Bytes;
using WireFrames::frame;

// Concatenates the parts in order; an empty list yields an empty vector.
Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

struct Received {
    std::vector<Bytes> packets; // as written back by the packet
    // One entry per rejected packet, in the order the parser reported them.
    std::vector<std::pair<PacketStatus, uint8_t>> errors;
};

// Harness that records everything the parser delivers. The callbacks capture this, and received is
// declared before parser, so it is constructed first and already exists if a callback fires.
class Parser
{
public:
    Parser()
        : parser(
              [this](std::shared_ptr<Packet> packet) {
                  Bytes bytes;
                  // Packets are turned back into bytes, so tests can compare them to the exact
                  // frames they pushed.
                  packet->writePacket(bytes);
                  received.packets.push_back(bytes);
              },
              [this](PacketStatus status, uint8_t transactionId) {
                  received.errors.emplace_back(status, transactionId);
              })
    {
    }
    Received received;
    PacketParser parser;
};

// Keeps a ScopedHardwareType alive for the object's lifetime, so getMaxPayloadLengthFor and the
// parser see the given platform until it goes out of scope.
struct OnHardware {
    explicit OnHardware(int type) : scope(static_cast<Platform>(type)) {}
    Morvex::Tools::ScopedHardwareType scope;
};

} // namespace

TEST(PacketParserTest, MaximumPayloadLengths)
{
    OnHardware device(0);
    // Per-command limits on hardware type 0; every id not listed must report 0.
    const std::map<uint16_t, uint16_t> limits{{9, 10240}, {139, 28},  {144, 32},  {145, 36},
                                              {146, 256}, {256, 256}, {257, 256}, {258, 10240}};
    // The counter is 32 bits wide because a uint16_t would wrap at 0xFFFF and the loop would never
    // end.
    for (uint32_t id = 0; id <= 0xFFFF; ++id) {
        auto found = limits.find(uint16_t(id));
        EXPECT_EQ(getMaxPayloadLengthFor(static_cast<CommandId>(id)), found == limits.end() ? 0 : found->second) << id;
    }
    EXPECT_EQ(getMaxPayloadLengthForApplication(), 256);
    // A second scope, nested while device is still alive, changes the limit that
    // TransmitComponentBinary reports.
    OnHardware soundbar(27);
    EXPECT_EQ(getMaxPayloadLengthFor(CommandId::TransmitComponentBinary), 2048);
}

TEST(PacketParserTest, EverySplitOfAValidStreamGivesTheSamePackets)
{
    // Junk bytes before the first frame and between frames must be skipped silently, with no error
    // reported.
    const Bytes stream = join({Bytes{0x00, 0xFF, 0x12}, frame(0, 17, 42, 5), frame(2, 144, 2, 6, Bytes(32, 0x55)),
                               frame(2, 0, 0, 7), Bytes{0x13}, frame(1, 0xFFFC, 0, 8)});
    const std::vector<Bytes> expected{frame(0, 17, 42, 5), frame(2, 144, 2, 6, Bytes(32, 0x55)), frame(2, 0, 0, 7),
                                      frame(1, 0xFFFC, 0, 8)};
    // One cut anywhere, and two cuts at every pair of positions.
    for (size_t first = 0; first <= stream.size(); ++first) {
        for (size_t second = first; second <= stream.size(); ++second) {
            // A fresh parser for each split, so no state from the previous split leaks in.
            Parser p;
            // When first is 0 this pushes zero bytes, which must be a no-op.
            p.parser.push(stream.data(), first);
            p.parser.push(stream.data() + first, second - first);
            p.parser.push(Bytes(stream.begin() + long(second), stream.end()));
            // ASSERT stops at the first bad split instead of reporting thousands of failures.
            ASSERT_EQ(p.received.packets, expected) << first << " " << second;
            ASSERT_TRUE(p.received.errors.empty());
        }
    }
    // The extreme case: every byte arrives in its own push.
    Parser byteByByte;
    for (uint8_t byte : stream) {
        byteByByte.parser.push(&byte, 1);
    }
    EXPECT_EQ(byteByByte.received.packets, expected);
}

TEST(PacketParserTest, RejectedPackets)
{
    OnHardware device(0);
    struct Case {
        const char *name;
        Bytes bytes;
        PacketStatus status;
        uint8_t transactionId;
    };
    const Case cases[] = {
        {"corrupted checksum", frame(0, 17, 42, 9, {}, 1), PacketStatus::ChecksumError, 9},
        {"corrupted last payload byte",
         [] {
             Bytes b = frame(2, 144, 2, 10, Bytes(32, 1));
             b.back() ^= 0x40;
             return b;
         }(),
         PacketStatus::ChecksumError, 10},
        {"corrupted header byte",
         [] {
             Bytes b = frame(0, 17, 42, 11);
             // Byte 4 is the lowest byte of the command value, so the header still parses and only
             // the checksum fails, with transaction id 11 still reported.
             b[4] ^= 0x01;
             return b;
         }(),
         PacketStatus::ChecksumError, 11},
        {"type 3", frame(3, 17, 0, 12), PacketStatus::UnknownCommandType, 12},
        {"type 0xFF", frame(0xFF, 17, 0, 12), PacketStatus::UnknownCommandType, 12},
        {"unknown id 20", frame(0, 20, 0, 13), PacketStatus::UnknownCommandId, 13},
        {"unknown id 0xFFFF", frame(2, 0xFFFF, 0, 13), PacketStatus::UnknownCommandId, 13},
        {"payload on Set Volume", frame(0, 17, 0, 14, Bytes{1}), PacketStatus::PayloadFormatError, 14},
        {"component chunk over 256", frame(2, 146, 2, 15, Bytes(300, 7)), PacketStatus::PayloadFormatError, 15},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Parser p;
        // A valid frame follows each bad one to prove the parser resynchronizes after rejecting
        // it.
        p.parser.push(join({c.bytes, frame(2, 17, 1, 99)}));
        ASSERT_EQ(p.received.errors.size(), 1u);
        EXPECT_EQ(p.received.errors[0].first, c.status);
        EXPECT_EQ(p.received.errors[0].second, c.transactionId);
        // The parser is ready for the next packet.
        EXPECT_EQ(p.received.packets, std::vector<Bytes>{frame(2, 17, 1, 99)});
    }
}

TEST(PacketParserTest, ComponentChunkLimitFollowsTheHardwareType)
{
    {
        // The inner block ends this scope before the type-19 scope begins.
        OnHardware soundbar(27);
        Parser p;
        // Under hardware type 27, 300 bytes on id 146 pass, while under type 0 the RejectedPackets
        // case reports them as a format error.
        p.parser.push(frame(2, 146, 2, 1, Bytes(300, 7)));
        EXPECT_EQ(p.received.packets.size(), 1u);
        EXPECT_TRUE(p.received.errors.empty());
    }
    OnHardware other(19);
    Parser p;
    p.parser.push(frame(2, 146, 2, 1, Bytes(300, 7)));
    EXPECT_TRUE(p.received.packets.empty());
    ASSERT_EQ(p.received.errors.size(), 1u);
    EXPECT_EQ(p.received.errors[0].first, PacketStatus::PayloadFormatError);
}

TEST(PacketParserTest, OversizePayloadIsRejectedAtOnceAndItsBytesScanned)
{
    // 20000 announced bytes: status 2 right after the header, before any payload is read.
    Bytes header = frame(2, 9, 0, 21);
    // Payload length sits little-endian in bytes 10 and 11: 20000 is 0x4E20, giving 0x20 then
    // 0x4E, well above id 9's limit of 10240.
    header[10] = uint8_t(20000 & 0xFF);
    header[11] = uint8_t(20000 >> 8);
    Parser p;
    p.parser.push(header);
    ASSERT_EQ(p.received.errors.size(), 1u);
    EXPECT_EQ(p.received.errors[0], std::make_pair(PacketStatus::OutOfMemory, uint8_t(21)));
    // What follows is hunted for a start byte like anything between packets.
    p.parser.push(join({Bytes(100, 0xAB), frame(2, 17, 3, 22)}));
    EXPECT_EQ(p.received.packets, std::vector<Bytes>{frame(2, 17, 3, 22)});
}

TEST(PacketParserTest, SetMaxPayloadLength)
{
    OnHardware device(0);
    Parser p;
    p.parser.setMaxPayloadLength(100);
    // 200 bytes exceed the parser's own cap of 100, which gives OutOfMemory, not the
    // PayloadFormatError seen for id 146's per-command limit of 256.
    p.parser.push(frame(2, 146, 2, 1, Bytes(200, 0)));
    ASSERT_EQ(p.received.errors.size(), 1u);
    EXPECT_EQ(p.received.errors[0].first, PacketStatus::OutOfMemory);
    p.received.errors.clear();
    // Exactly 100 bytes sit on the cap and are accepted.
    p.parser.push(frame(2, 146, 2, 2, Bytes(100, 0x55)));
    EXPECT_EQ(p.received.packets.size(), 1u);
    EXPECT_TRUE(p.received.errors.empty());
}

TEST(PacketParserTest, HeaderOnlyPacketIsDeliveredWithItsTwelfthByte)
{
    const Bytes bytes = frame(2, 0xFFFD, 0, 3);
    Parser p;
    // Eleven bytes are one short of the 12-byte header, so nothing may be delivered yet.
    p.parser.push(bytes.data(), 11);
    EXPECT_TRUE(p.received.packets.empty());
    p.parser.push(bytes.data() + 11, 1);
    EXPECT_EQ(p.received.packets, std::vector<Bytes>{bytes});
}

TEST(PacketParserTest, StartBytesInsideAPayloadAreData)
{
    // 36 bytes is the limit for id 145, and 0x55 is the byte that opens every header in the wire
    // images.
    Bytes payload(36, 0x55);
    payload[5] = 0x00;
    Parser p;
    p.parser.push(join({frame(2, 145, 2, 4, payload), frame(2, 17, 1, 5)}));
    EXPECT_EQ(p.received.packets, (std::vector<Bytes>{frame(2, 145, 2, 4, payload), frame(2, 17, 1, 5)}));
}

TEST(PacketParserTest, CallbackMayPushMore)
{
    // A packet callback runs with the parser already idle; bytes pushed from it are parsed too.
    std::vector<uint32_t> values;
    // Held in a unique_ptr so the callback can capture the variable by reference before the parser
    // exists.
    std::unique_ptr<PacketParser> parser;
    const Bytes second = frame(2, 17, 2, 2);
    parser = std::make_unique<PacketParser>(
        [&](std::shared_ptr<Packet> packet) {
            values.push_back(packet->getCommandValue());
            if (packet->getCommandValue() == 1) {
                // Re-entrant push from inside the callback; the second packet must be delivered
                // after the first.
                parser->push(second);
            }
        },
        [](PacketStatus, uint8_t) {});
    parser->push(frame(2, 17, 1, 1));
    EXPECT_EQ(values, (std::vector<uint32_t>{1, 2}));
}
