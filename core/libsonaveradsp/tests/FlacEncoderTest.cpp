// ctest: private-bus
// The FLAC encoder module driven block by block: sample conversion, headers and chunks reaching
// listeners, listeners coming and going, parameters applied again while encoding, and the stream
// decoded by the flac program.

#include "DspTestSupport.h"
#include "MainLoopTestSupport.h"

#include <sonaveradsp/FlacEncoder.h>

#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Morvex::FlacEncoder;
using Morvex::Parameters;
using namespace DspTestSupport;

namespace
{

using Chunk = FlacEncoder::Chunk;

bool startsWithMarker(const Chunk &chunk)
{
    return chunk && chunk->size() >= 4 && std::memcmp(chunk->data(), "fLaC", 4) == 0;
}

// Runs the default main context until done() holds; the limit only ends a case that hangs.
bool iterateUntil(const std::function<bool()> &done)
{
    return MainLoopTestSupport::runUntil(done);
}

// The frames in each encoded chunk: one FLAC frame per chunk, all of the fixed block size that
// the header's stream information gives as both its smallest and its largest (0 when they differ).
unsigned blockSizeOf(const Chunk &header)
{
    // "fLaC", the metadata block header, then the stream information's two 16-bit sizes.
    if (!startsWithMarker(header) || header->size() < 12) {
        return 0;
    }
    const std::vector<unsigned char> &h = *header;
    const unsigned smallest = unsigned(h[8]) << 8 | h[9];
    const unsigned largest = unsigned(h[10]) << 8 | h[11];
    return smallest == largest ? smallest : 0;
}

struct Rig {
    explicit Rig(unsigned rate = 48000) : encoder(std::make_shared<FlacEncoder>("flac")), rig(encoder, false)
    {
        encoder->setParameters(Parameters(), rate);
    }
    // One block of the next frames of the given channels.
    void block(const std::vector<tSample> &left, const std::vector<tSample> &right, unsigned offset, unsigned frames)
    {
        rig.run({std::vector<tSample>(left.begin() + offset, left.begin() + offset + frames),
                 std::vector<tSample>(right.begin() + offset, right.begin() + offset + frames)});
    }
    std::shared_ptr<FlacEncoder> encoder;
    ModuleRig rig;
};

// What `flac -d` makes of a stream: the raw little-endian 24-bit samples, or "" when it refuses.
std::string decode(const TempFolder &folder, const std::vector<unsigned char> &stream)
{
    const std::string in = folder.write("stream.flac", std::string(stream.begin(), stream.end()));
    const std::string out = folder.path() + "/stream.raw";
    const std::string command =
        "flac -s -d -f --force-raw-format --endian=little --sign=signed -o '" + out + "' '" + in + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        return "";
    }
    std::ifstream file(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string raw24(const std::vector<tSample> &left, const std::vector<tSample> &right, unsigned frames)
{
    std::string bytes;
    for (unsigned i = 0; i < frames; ++i) {
        for (tSample s : {left[i], right[i]}) {
            const int32_t v = FlacEncoder::toFlacSample(s);
            bytes.push_back(char(v & 0xff));
            bytes.push_back(char((v >> 8) & 0xff));
            bytes.push_back(char((v >> 16) & 0xff));
        }
    }
    return bytes;
}

// Where two byte strings part, or npos when they are equal.
size_t firstDifference(const std::string &a, const std::string &b)
{
    const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return mismatch.first == a.end() && mismatch.second == b.end() ? std::string::npos
                                                                   : size_t(mismatch.first - a.begin());
}

} // namespace

TEST(FlacEncoderTest, ConvertsToTwentyFourBitsAndClamps)
{
    const struct {
        int32_t raw;
        int32_t flac;
    } cases[] = {
        {0, 0},
        {-1, -1},
        {15, 0},
        {16, 1},
        {(1 << 27) - 16, (1 << 23) - 1},
        // Full scale and beyond: libFLAC takes nothing outside 24 bits.
        {1 << 27, (1 << 23) - 1},
        {INT32_MAX, (1 << 23) - 1},
        {-(1 << 27), -(1 << 23)},
        {INT32_MIN, -(1 << 23)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.flac, FlacEncoder::toFlacSample(raw(c.raw))) << c.raw;
    }

    // The block conversion's portable loop (the others are checked against it in
    // ProcessorLoopsTest), sample by sample the same, at any length: noise up to the extremes and
    // around both clamp edges.
    std::vector<tSample> left = noise(1281, 3, INT32_MAX);
    std::vector<tSample> right = noise(1281, 4, 1 << 27);
    for (size_t i = 0; i < left.size(); i += 5) {
        left[i] = raw(cases[i % (sizeof cases / sizeof cases[0])].raw);
        right[i] = raw((i & 1 ? -(1 << 27) : (1 << 27)) + int32_t(i % 33) - 16);
    }
    for (const unsigned frames : {1281u, 1024u, 7u, 1u, 0u}) {
        std::vector<FlacEncoder::Pair> pairs(frames + 1, FlacEncoder::Pair{raw(77), raw(77)});
        FlacEncoder::toFlacPairs(Morvex::InstructionSet::Portable, left.data(), right.data(), pairs.data(), frames);
        for (unsigned i = 0; i < frames; ++i) {
            ASSERT_EQ(pairs[i].first.getRaw(), FlacEncoder::toFlacSample(left[i])) << i;
            ASSERT_EQ(pairs[i].second.getRaw(), FlacEncoder::toFlacSample(right[i])) << i;
        }
        EXPECT_EQ(pairs[frames].first.getRaw(), 77) << "written past the end";
    }
}

TEST(FlacEncoderTest, ListenersGetTheHeaderThenTheSameChunksNewestFirst)
{
    Rig rig;
    const unsigned frames = 48000;
    const auto left = noise(frames, 1, 1 << 28); // twice full scale: clamped, still encodable
    const auto right = noise(frames, 2);

    // Without listeners nothing is written and nothing is delivered.
    rig.block(left, right, 0, 1024);

    std::vector<std::pair<int, Chunk>> heard;
    auto first = rig.encoder->onFrameEncoded([&](Chunk chunk) { heard.emplace_back(1, chunk); });
    ASSERT_EQ(1u, heard.size());
    EXPECT_TRUE(startsWithMarker(heard[0].second));
    const Chunk header = heard[0].second;
    auto second = rig.encoder->onFrameEncoded([&](Chunk chunk) { heard.emplace_back(2, chunk); });
    ASSERT_EQ(2u, heard.size());
    EXPECT_EQ(header, heard[1].second);

    for (unsigned offset = 0; offset < frames; offset += 1000) {
        rig.block(left, right, offset, 1000);
    }
    // The worker encodes at its own pace and the chunks come in batches: wait until the first
    // listener has heard the frames checked below.
    const unsigned blockSize = blockSizeOf(header);
    ASSERT_GT(blockSize, 0u);
    const auto framesHeardByFirst = [&] {
        return blockSize * unsigned(std::count_if(heard.begin() + 2, heard.end(),
                                                  [](const std::pair<int, Chunk> &entry) { return entry.first == 1; }));
    };
    ASSERT_TRUE(iterateUntil([&] { return framesHeardByFirst() >= 4096; })) << framesHeardByFirst();
    // Each chunk reaches the later listener first, as one object shared by both.
    for (size_t i = 2; i + 1 < heard.size(); i += 2) {
        EXPECT_EQ(2, heard[i].first);
        EXPECT_EQ(1, heard[i + 1].first);
        EXPECT_EQ(heard[i].second, heard[i + 1].second);
        EXPECT_FALSE(startsWithMarker(heard[i].second));
    }

    // The header and the first listener's chunks decode to the frames encoded so far.
    second.disconnect();
    first.disconnect();
    std::vector<unsigned char> stream;
    for (const auto &entry : heard) {
        if (entry.first == 1) {
            stream.insert(stream.end(), entry.second->begin(), entry.second->end());
        }
    }
    TempFolder folder;
    const std::string decoded = decode(folder, stream);
    ASSERT_FALSE(decoded.empty());
    ASSERT_EQ(0u, decoded.size() % 6);
    const unsigned decodedFrames = unsigned(decoded.size() / 6);
    EXPECT_EQ(decodedFrames, framesHeardByFirst());
    EXPECT_GE(decodedFrames, 4096u);
    EXPECT_EQ(firstDifference(raw24(left, right, decodedFrames), decoded), std::string::npos);
}

TEST(FlacEncoderTest, ReconnectingStartsOverWithTheHeader)
{
    Rig rig;
    const auto left = noise(20000, 3);
    const auto right = noise(20000, 4);
    for (int round = 0; round < 3; ++round) {
        std::vector<Chunk> heard;
        auto connection = rig.encoder->onFrameEncoded([&](Chunk chunk) { heard.push_back(chunk); });
        for (unsigned offset = 0; offset < 20000; offset += 1000) {
            rig.block(left, right, offset, 1000);
        }
        ASSERT_TRUE(iterateUntil([&] { return heard.size() >= 2; })) << round;
        connection.disconnect();
        ASSERT_TRUE(startsWithMarker(heard.front()));
        std::vector<unsigned char> stream;
        for (const auto &chunk : heard) {
            stream.insert(stream.end(), chunk->begin(), chunk->end());
        }
        // Each listening period is a stream of its own, from the first block after connecting.
        TempFolder folder;
        const std::string decoded = decode(folder, stream);
        ASSERT_FALSE(decoded.empty()) << round;
        EXPECT_EQ(firstDifference(raw24(left, right, unsigned(decoded.size() / 6)), decoded), std::string::npos)
            << round;
    }
}

TEST(FlacEncoderTest, ParametersAgainKeepTheStreamAndANewRateStartsAFreshHeader)
{
    Rig rig;
    std::vector<Chunk> heard;
    auto connection = rig.encoder->onFrameEncoded([&](Chunk chunk) { heard.push_back(chunk); });
    const Chunk header = heard.at(0);
    const auto left = noise(8192, 5);
    const auto right = noise(8192, 6);
    rig.block(left, right, 0, 1024);

    // The same rate leaves encoder and header alone.
    rig.encoder->setParameters(Parameters(), 48000);
    std::vector<Chunk> late;
    rig.encoder->onFrameEncoded([&](Chunk chunk) { late.push_back(chunk); }).disconnect();
    ASSERT_EQ(1u, late.size());
    EXPECT_EQ(header, late[0]);

    // Another rate: one fresh header, announced to the listener that stays, and given alone to
    // one that joins.
    rig.encoder->setParameters(Parameters(), 44100);
    rig.encoder->onFrameEncoded([&](Chunk chunk) { late.push_back(chunk); }).disconnect();
    ASSERT_EQ(2u, late.size());
    EXPECT_NE(header, late[1]);
    EXPECT_EQ(header->size(), late[1]->size());
    EXPECT_TRUE(startsWithMarker(late[1]));
    EXPECT_EQ(std::string::npos, std::string(late[1]->begin() + 4, late[1]->end()).find("fLaC"));
    ASSERT_TRUE(iterateUntil([&] {
        for (size_t i = 1; i < heard.size(); ++i) {
            if (*heard[i] == *late[1]) {
                return true;
            }
        }
        return false;
    }));
    // Encoding goes on at the new rate.
    const size_t before = heard.size();
    for (unsigned offset = 0; offset < 8192; offset += 1024) {
        rig.block(left, right, offset, 1024);
    }
    EXPECT_TRUE(iterateUntil([&] { return heard.size() > before; }));
}

TEST(FlacEncoderTest, ABlockLongerThanTheRingThrows)
{
    Rig rig(1000);
    auto connection = rig.encoder->onFrameEncoded([](Chunk) {});
    const auto samples = noise(1280, 7);
    EXPECT_THROW(rig.block(samples, samples, 0, 1280), std::invalid_argument);
    // The module is still usable afterwards.
    EXPECT_NO_THROW(rig.block(samples, samples, 0, 1000));
}
