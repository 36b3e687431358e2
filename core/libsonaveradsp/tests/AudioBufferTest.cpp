// Audio buffers: sizing within the reserved room, the whole-buffer operations and their wrapping
// arithmetic, levels and the test signal.

#include "DspTestSupport.h"

#include <sonaveradsp/AudioBuffer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

using Morvex::AudioBuffer;
using namespace DspTestSupport;

namespace
{

// The buffer is exactly as long as raws, so its size and capacity are both raws.size().
std::shared_ptr<AudioBuffer> bufferOf(const std::vector<int32_t> &raws)
{
    auto buffer = std::make_shared<AudioBuffer>(static_cast<unsigned>(raws.size()));
    for (size_t i = 0; i < raws.size(); ++i) {
        buffer->getRawData()[i] = raw(raws[i]);
    }
    return buffer;
}

// Reads only the current size, not the capacity. A shrunk buffer therefore shows its first frames
// only.
std::vector<int32_t> rawsOf(const AudioBuffer &buffer)
{
    std::vector<int32_t> raws;
    for (unsigned i = 0; i < buffer.getNumSampleFrames(); ++i) {
        raws.push_back(buffer.getRawData()[i].getRaw());
    }
    return raws;
}

TEST(AudioBuffer, SizingStaysWithinTheReservedRoom)
{
    AudioBuffer buffer(1280);
    EXPECT_EQ(buffer.getNumSampleFrames(), 1280u);
    EXPECT_EQ(buffer.getNumSampleFramesCapacity(), 1280u);
    EXPECT_EQ(rawsOf(buffer), std::vector<int32_t>(1280, 0));

    // The storage address is kept to show that resizing within the capacity reuses the same
    // memory.
    const tSample *storage = buffer.getRawData();
    // Frame 1000 lies outside the 512-frame size after the shrink. Growing back must clear it, as
    // checked below.
    buffer.getRawData()[1000] = raw(7);
    buffer.setSize(512);
    EXPECT_EQ(buffer.getNumSampleFrames(), 512u);
    EXPECT_EQ(buffer.getNumSampleFramesCapacity(), 1280u);
    buffer.setSize(512);
    EXPECT_EQ(buffer.getNumSampleFrames(), 512u);
    buffer.setSize(1280);
    EXPECT_EQ(buffer.getRawData(), storage) << "no reallocation within the room";
    EXPECT_EQ(buffer.getRawData()[1000].getRaw(), 0) << "new frames are zero";

    // The two-argument form is (capacity, frames). A frame count above the capacity raises the
    // capacity to it: (4, 8) gives 8.
    AudioBuffer roomy(1280, 16);
    EXPECT_EQ(roomy.getNumSampleFrames(), 16u);
    EXPECT_EQ(roomy.getNumSampleFramesCapacity(), 1280u);
    EXPECT_EQ(AudioBuffer(4, 8).getNumSampleFramesCapacity(), 8u);
    EXPECT_EQ(AudioBuffer().getNumSampleFrames(), 0u);
    // Sizes beyond c_maxFrames are refused with length_error, both in the constructor and in
    // setSize.
    EXPECT_THROW(AudioBuffer(AudioBuffer::c_maxFrames + 1u, 0), std::length_error);
    EXPECT_THROW(AudioBuffer().setSize(AudioBuffer::c_maxFrames + 1u), std::length_error);
}

TEST(AudioBuffer, CopySwapSilence)
{
    auto source = bufferOf({1, 2, 3});
    AudioBuffer target(1280, 0);
    // The target takes the source's size of 3 but keeps its own capacity of 1280.
    target.copyFrom(source);
    EXPECT_EQ(rawsOf(target), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(target.getNumSampleFramesCapacity(), 1280u);

    auto other = std::make_shared<AudioBuffer>(1280, 5);
    const tSample *otherStorage = other->getRawData();
    const tSample *targetStorage = target.getRawData();
    // The swap exchanges storage and sizes without copying samples, which the pointer checks below
    // prove.
    target.swap(other);
    EXPECT_EQ(target.getNumSampleFrames(), 5u);
    EXPECT_EQ(target.getRawData(), otherStorage);
    EXPECT_EQ(rawsOf(*other), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(other->getRawData(), targetStorage);

    other->silence();
    EXPECT_EQ(rawsOf(*other), (std::vector<int32_t>{0, 0, 0}));
}

TEST(AudioBuffer, ArithmeticWrapsAndTruncates)
{
    struct Case {
        const char *what;
        std::vector<int32_t> before;
        std::function<void(AudioBuffer &)> operation;
        std::vector<int32_t> after;
    };
    // The format's 1.0 is 2^27 raw. A raw of 67108864 (2^26) is 0.5, and halving floors: -1 stays
    // -1 while 1 becomes 0. Sums and products keep the low 32 bits, so INT32_MAX + 1 gives
    // INT32_MIN, and 2^30 times 4.0 is 2^32, which becomes 0.
    const Case cases[] = {
        {"add",
         {1, -2, 3},
         [](AudioBuffer &b) {
             b.add(bufferOf({10, 20, -30}));
         },
         {11, 18, -27}},
        {"add wraps",
         {INT32_MAX, INT32_MIN},
         [](AudioBuffer &b) {
             b.add(bufferOf({1, -1}));
         },
         {INT32_MIN, INT32_MAX}},
        {"add of a shorter buffer", {1, 1, 1}, [](AudioBuffer &b) { b.add(bufferOf({5})); }, {6, 1, 1}},
        {"amplify by 0.5", {-1, 1, 4, -4}, [](AudioBuffer &b) { b.amplify(raw(67108864)); }, {-1, 0, 2, -2}},
        {"amplify by 1.0",
         {INT32_MIN, INT32_MAX, 12345},
         [](AudioBuffer &b) { b.amplify(sample(1.0f)); },
         {INT32_MIN, INT32_MAX, 12345}},
        {"amplify wraps", {1 << 30}, [](AudioBuffer &b) { b.amplify(sample(4.0f)); }, {0}},
    };
    for (const Case &c : cases) {
        auto buffer = bufferOf(c.before);
        c.operation(*buffer);
        EXPECT_EQ(rawsOf(*buffer), c.after) << c.what;
    }
}

TEST(AudioBuffer, Levels)
{
    // The level is the largest magnitude over 2^27. INT32_MIN has magnitude 2^31, giving 16 with
    // no overflow, and an empty buffer gives 0.
    EXPECT_FLOAT_EQ(bufferOf({3, -5})->getMaxLevel(), 5.0f / 134217728.0f);
    EXPECT_FLOAT_EQ(bufferOf({-5, 3})->getMaxLevel(), 5.0f / 134217728.0f);
    EXPECT_FLOAT_EQ(bufferOf({INT32_MIN})->getMaxLevel(), 16.0f);
    EXPECT_FLOAT_EQ(AudioBuffer().getMaxLevel(), 0.0f);

    const int values[] = {7, -2, 9};
    // On plain ints an empty range gives (0, 0). The magnitude of INT_MIN saturates to INT_MAX.
    EXPECT_EQ(AudioBuffer::getMinMax(values, 3), std::make_pair(-2, 9));
    EXPECT_EQ(AudioBuffer::getMaxLevel(values, 3), 9);
    EXPECT_EQ(AudioBuffer::getMinMax(values, 1), std::make_pair(7, 7));
    EXPECT_EQ(AudioBuffer::getMinMax(values, 0), std::make_pair(0, 0));
    const int extreme[] = {INT_MIN, 4};
    EXPECT_EQ(AudioBuffer::getMaxLevel(extreme, 2), INT_MAX);

    // The portable loop (the others are checked against it in ProcessorLoopsTest) against the
    // plain peak, with the peak anywhere, at the extremes, in the tail after the last full vector
    // too.
    const std::vector<tSample> quiet = noise(1031, 11, 1000);
    // The counts 7, 8 and 9 straddle a vector width. For counts above 40 only every 97th position
    // takes the peak, which keeps the run short.
    for (const unsigned count : {0u, 1u, 7u, 8u, 9u, 33u, 1031u}) {
        for (const int32_t peak : {INT32_MIN, INT32_MAX, -(1 << 27), 1 << 27, -1001, 0}) {
            for (unsigned at = 0; at < count; at += (count > 40 ? 97 : 1)) {
                std::vector<tSample> samples(quiet.begin(), quiet.begin() + count);
                samples[at] = raw(peak);
                // The expected peak is computed in 64 bits so that the magnitude of INT32_MIN,
                // 2^31, fits.
                int64_t expected = 0;
                for (const tSample s : samples) {
                    expected = std::max<int64_t>(expected, std::abs(int64_t(s.getRaw())));
                }
                ASSERT_EQ(AudioBuffer::getMaxLevel(Morvex::InstructionSet::Portable, samples.data(), count),
                          static_cast<float>(expected) / 134217728.0f)
                    << count << " " << peak << " at " << at;
            }
        }
    }
}

TEST(AudioBuffer, StereoRenderingAndSine)
{
    auto buffer = bufferOf({1, 2});
    tSample out[4];
    // Each mono frame fills both the left and the right slot of its interleaved pair.
    buffer->renderToStereoInterleaved(out);
    EXPECT_EQ(out[0].getRaw(), 1);
    EXPECT_EQ(out[1].getRaw(), 1);
    EXPECT_EQ(out[2].getRaw(), 2);
    EXPECT_EQ(out[3].getRaw(), 2);

    AudioBuffer sine(480);
    // A 1 kHz sine at 48 kHz has a 48-frame period, so frame 12 is the quarter-period peak: 0.5 ×
    // 2^27 = 67108864.
    sine.generateSine(0.5f, 1000.0f, 48000.0f);
    const std::vector<int32_t> first = rawsOf(sine);
    sine.generateSine(0.5f, 1000.0f, 48000.0f);
    EXPECT_EQ(rawsOf(sine), first) << "the phase restarts";
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[12], 67108864) << "a quarter period of 1 kHz at 48 kHz is the peak";
    EXPECT_NEAR(sine.getMaxLevel(), 0.5f, 1e-6f);

    // An amplitude of 16 reaches the format's limit. It is refused and the buffer keeps the
    // previous sine.
    sine.generateSine(16.0f, 1000.0f, 48000.0f);
    EXPECT_EQ(rawsOf(sine), first) << "an amplitude that does not fit is refused";
}

} // namespace
