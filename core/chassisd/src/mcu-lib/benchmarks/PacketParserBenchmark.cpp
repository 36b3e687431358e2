// Throughput of the receive parser on a long stream of mixed valid and damaged packets.

#include <microlink/PacketParser.h>

#include <benchmark/benchmark.h>

#include <random>

using namespace Morvex::HW::MCU;

namespace
{

std::vector<uint8_t> frame(uint8_t type, uint16_t id, uint32_t value, uint8_t transactionId,
                           const std::vector<uint8_t> &payload)
{
    Packet packet(static_cast<CommandType>(type), static_cast<CommandId>(id), value, transactionId);
    packet.setPayload(payload);
    std::vector<uint8_t> bytes;
    packet.writePacket(bytes);
    return bytes;
}

// About 1 MiB: notifications without payload, component chunks of 256 bytes, display texts, and
// one packet in eight damaged (flipped byte, unknown id, bad type, oversize or junk between).
std::vector<uint8_t> makeStream()
{
    std::mt19937 random(12345);
    std::vector<uint8_t> stream;
    std::vector<uint8_t> chunk(256);
    for (auto &byte : chunk) {
        byte = uint8_t(random());
    }
    while (stream.size() < (1u << 20)) {
        const unsigned kind = random() % 16;
        std::vector<uint8_t> bytes;
        switch (kind) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
            bytes = frame(2, 17, random() % 101, uint8_t(random()), {});
            break;
        case 5:
        case 6:
        case 7:
        case 8:
            bytes = frame(2, 146, 2, uint8_t(random()), chunk);
            break;
        case 9:
        case 10:
            bytes = frame(0, 256, 0x100000, uint8_t(random()), std::vector<uint8_t>(chunk.begin(), chunk.begin() + 40));
            break;
        case 11:
        case 12:
            bytes = frame(2, 0, 0, uint8_t(random()), {});
            break;
        case 13: // damaged somewhere after the start byte
            bytes = frame(2, 146, 2, uint8_t(random()), chunk);
            bytes[1 + random() % (bytes.size() - 1)] ^= 0x10;
            break;
        case 14: // unknown command id, correct checksum
            bytes = frame(2, 20, 0, uint8_t(random()), {});
            break;
        default: // junk between packets
            bytes.assign(1 + random() % 24, 0x00);
            for (auto &byte : bytes) {
                byte = uint8_t(random() | 1) == 0x55 ? 0 : uint8_t(random() % 0x55);
            }
            break;
        }
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    return stream;
}

void parse(benchmark::State &state)
{
    const std::vector<uint8_t> stream = makeStream();
    const size_t chunkSize = size_t(state.range(0));
    size_t packets = 0, errors = 0;
    PacketParser parser([&](std::shared_ptr<Packet>) { ++packets; }, [&](PacketStatus, uint8_t) { ++errors; });
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += chunkSize) {
            parser.push(stream.data() + at, std::min(chunkSize, stream.size() - at));
        }
    }
    benchmark::DoNotOptimize(packets);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.counters["packets"] = double(packets) / double(state.iterations());
    state.counters["rejected"] = double(errors) / double(state.iterations());
}

} // namespace

// 64 bytes is what one read of the serial line delivers; 4096 shows the parser alone.
BENCHMARK(parse)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond);
