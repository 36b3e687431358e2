// ctest: sandbox
// The sample recorders with checkTriggerFile() called directly, in the sandbox's own /tmp: a
// trigger records whole blocks past its length, refused triggers record nothing, and neither a
// trigger nor the output is ever reached through a link.

#include <sonaveradsp/DumpSamples.h>
#include <sonaveradsp/Dumplings.h>

#include <gtest/gtest.h>

#include <glib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using Morvex::Dumplings;
using Morvex::DumplingsNoTrigger;
using Morvex::DumpWriter;
using Morvex::tSample;

namespace
{

void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream(path) << content;
}

std::string readFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool exists(const std::string &path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

std::vector<tSample> ramp(unsigned frames)
{
    std::vector<tSample> samples(frames);
    for (unsigned i = 0; i < frames; ++i) {
        samples[i] = tSample::fromRaw(int32_t(i * 4096) - (1 << 26));
    }
    return samples;
}

} // namespace

TEST(DumplingsTest, SixteenBitConversion)
{
    EXPECT_EQ(32767, DumpWriter::toS16(tSample::fromFloat(1.0f)));
    EXPECT_EQ(-16383, DumpWriter::toS16(tSample::fromFloat(-0.5f)));
    EXPECT_EQ(0, DumpWriter::toS16(tSample()));
}

TEST(DumplingsTest, ATriggerRecordsWholeBlocksPastItsLength)
{
    Dumplings dumplings("dump-a");
    dumplings.setSampleRate(48000);
    const auto block = ramp(1000);
    // Nothing happens before a trigger.
    dumplings.process(block.data(), 1000, 1);
    dumplings.checkTriggerFile();
    EXPECT_FALSE(dumplings.isDumping());

    writeFile("/tmp/dump-a", "probe 2 s16\nignored line\n");
    dumplings.checkTriggerFile();
    EXPECT_FALSE(exists("/tmp/dump-a"));
    ASSERT_TRUE(dumplings.isDumping());
    // Every other sample of an interleaved pair, then blocks of 0 frames add nothing.
    for (int i = 0; i < 200; ++i) {
        dumplings.process(block.data(), 500, 2);
        dumplings.process(block.data(), 0, 1);
    }
    dumplings.checkTriggerFile();
    EXPECT_FALSE(dumplings.isDumping());
    const std::string out = readFile("/tmp/dump-a_probe.raw");
    // 193 blocks of 500 take the total past 96000.
    ASSERT_EQ(193u * 500u * 2u, out.size());
    int16_t second;
    std::memcpy(&second, out.data() + 2, 2);
    EXPECT_EQ(int16_t(DumpWriter::toS16(block[2])), second);
    struct stat status;
    ASSERT_EQ(0, stat("/tmp/dump-a_probe.raw", &status));
    EXPECT_EQ(0600u, status.st_mode & 0777);

    // f32 next: a second trigger during a recording closes the first file with what it holds.
    writeFile("/tmp/dump-a", "first 10 f32");
    dumplings.checkTriggerFile();
    dumplings.process(block.data(), 1000, 1);
    writeFile("/tmp/dump-a", "second 10 f32");
    dumplings.checkTriggerFile();
    dumplings.process(block.data(), 1000, 1);
    dumplings.process(block.data(), 1000, 1);
    EXPECT_EQ(4000u, readFile("/tmp/dump-a_first.raw").size());
    const std::string f32 = readFile("/tmp/dump-a_second.raw");
    ASSERT_EQ(8000u, f32.size());
    float value;
    std::memcpy(&value, f32.data() + 4 * 999, 4);
    EXPECT_FLOAT_EQ(block[999].toFloat(), value);
}

TEST(DumplingsTest, RefusedTriggersRecordNothing)
{
    const struct {
        const char *line;
        bool deleted;
    } cases[] = {
        {"probe 1 wav", true},
        {"../x 1 s16", true},
        {"a/b 1 s16", true},
        {".. 1 s16", true},
        {"probe -1 s16", true},
        // 100000 s at 48 kHz is more samples than 32 bits count.
        {"probe 100000 s16", true},
        {"", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        Dumplings dumplings("dump-b");
        dumplings.setSampleRate(48000);
        writeFile("/tmp/dump-b", c.line);
        dumplings.checkTriggerFile();
        EXPECT_EQ(!c.deleted, exists("/tmp/dump-b"));
        EXPECT_FALSE(dumplings.isDumping());
        EXPECT_FALSE(exists("/tmp/x_1.raw"));
        EXPECT_FALSE(exists("/tmp/dump-b_probe.raw"));
        unlink("/tmp/dump-b");
    }
}

TEST(DumplingsTest, LinksAndForeignTriggersAreRefused)
{
    Dumplings dumplings("dump-c");
    dumplings.setSampleRate(48000);
    // A link at the trigger's name.
    writeFile("/tmp/elsewhere", "probe 1 s16");
    ASSERT_EQ(0, symlink("/tmp/elsewhere", "/tmp/dump-c"));
    dumplings.checkTriggerFile();
    EXPECT_FALSE(dumplings.isDumping());
    EXPECT_TRUE(exists("/tmp/elsewhere"));
    unlink("/tmp/dump-c");

    // A file of another user.
    writeFile("/tmp/dump-c", "probe 1 s16");
    ASSERT_EQ(0, chown("/tmp/dump-c", 65534, 65534));
    dumplings.checkTriggerFile();
    EXPECT_FALSE(dumplings.isDumping());
    unlink("/tmp/dump-c");

    // A link planted at the output name is replaced, never written through.
    writeFile("/tmp/victim", "keep");
    ASSERT_EQ(0, symlink("/tmp/victim", "/tmp/dump-c_probe.raw"));
    writeFile("/tmp/dump-c", "probe 1 s16");
    dumplings.checkTriggerFile();
    ASSERT_TRUE(dumplings.isDumping());
    const auto block = ramp(100);
    dumplings.process(block.data(), 100, 1);
    EXPECT_EQ("keep", readFile("/tmp/victim"));
    struct stat status;
    ASSERT_EQ(0, lstat("/tmp/dump-c_probe.raw", &status));
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(200, status.st_size);
}

TEST(DumplingsTest, NoTriggerRecordsOnceFromTheFirstBlock)
{
    const auto block = ramp(1000);
    {
        DumplingsNoTrigger dumplings("/once", 1, 2000);
        for (int i = 0; i < 5; ++i) {
            dumplings.process(block.data(), 1000, 1);
        }
    }
    // Blocks until the total passed 2000 samples: three of them, as f32.
    EXPECT_EQ(3000u * 4u, readFile("/tmp/once_dump.raw").size());
    DumplingsNoTrigger refused("/../etc/x", 1, 2000);
    EXPECT_FALSE(refused.isDumping());
}
