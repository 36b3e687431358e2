/*
 * Tests the redundant store against a temporary file that stands in for its partition. The store
 * keeps four equal copies of a record, each made of a 7-byte header, JSON text and a 32-character
 * MD5 hex checksum. An independent Python reader checks the written copies. The tests cover the
 * erased partition, repair on read, damaged and fully lost copies, size limits, writes cut off by
 * the fault injector, creation of a missing device, links, and device-secret generation through
 * Hardware, including forked processes racing for it. A FlashSafeStorage reads the device when it
 * is constructed, so the fixture must point c_deviceName at the per-test path before any instance
 * is made. TearDown restores the default name and clears the injector. Log lines are captured to
 * check messages and to confirm the secret never appears.
 */
#include <sonaveracpp/FlashSafeStorage.h>

#include "LogLinesCapture.h"

#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/ScopedHardwareType.h>
#include <sonaveracpp/Tracer.h>

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Morvex::Tools;
using LogLinesTesting::LogLinesCapture;

namespace
{

// Stride from one copy to the next. Offsets such as copy * c_block + 12 address a byte inside a
// given copy, and the Python reader assumes 0x8000 for this stride.
constexpr size_t c_block = FlashSafeStorage::c_dataBlockSize;

// The store treats its device as a plain file inside the GLib test framework.
class GlibTestFramework : public ::testing::Environment
{
public:
    // g_test_init takes pointers to argc and argv and may rewrite them, so all four are statics
    // that outlive the call. It runs once per process, before the first test.
    void SetUp() override
    {
        static char name[] = "FlashSafeStorageTest";
        static char *args[] = {name, nullptr};
        static char **argv = args;
        static int argc = 1;
        g_test_init(&argc, &argv, nullptr);
    }
};

// GoogleTest takes ownership of the environment. The variable exists only so that registration
// happens during static initialisation.
const auto *const s_environment = ::testing::AddGlobalTestEnvironment(new GlibTestFramework);

class FlashSafeStorageTest : public ::testing::Test
{
protected:
    // mkdtemp rewrites the XXXXXX in place, and the ASSERT stops SetUp if it fails. The device
    // file itself is not created here: tests that need one call makeErasedPartition or setImage,
    // and MissingDeviceIsCreatedPrivateOnWrite relies on its absence.
    void SetUp() override
    {
        char pattern[] = "/tmp/flash-safe-storage-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_path = m_dir + "/mtd3";
        FlashSafeStorage::c_deviceName = m_path;
    }

    // Both globals are reset because they are static and would otherwise leak into the next test.
    // std::remove deletes a link at m_path, not its target. g_rmdir only succeeds once the
    // directory is empty.
    void TearDown() override
    {
        FlashSafeStorage::setFaultInjector(nullptr);
        FlashSafeStorage::c_deviceName = FlashSafeStorage::c_defaultDeviceName;
        std::remove(m_path.c_str());
        g_rmdir(m_dir.c_str());
    }

    // Erased flash reads as 0xFF bytes, so a partition-sized file of 0xFF is a freshly erased
    // device.
    void makeErasedPartition() { setImage(std::string(FlashSafeStorage::c_partitionSize, '\xFF')); }

    void setImage(const std::string &image)
    {
        // Truncating lets a shorter image, such as the 1000-byte ones, replace the whole file.
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out.write(image.data(), image.size());
    }

    std::string image() const
    {
        std::ifstream in(m_path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    // Changes one byte of a copy with dd, as damage on the flash would.
    void corruptByte(size_t offset)
    {
        // conv=notrunc overwrites the single byte at offset with 0x5a and keeps the file size. The
        // change is made by another process, so the store only sees it on its next read.
        const std::string command =
            "printf '\\x5a' | dd of=" + m_path + " bs=1 seek=" + std::to_string(offset) + " conv=notrunc status=none";
        ASSERT_EQ(system(command.c_str()), 0);
    }

    // An independent reading of the four copies: prints, per copy, "ok <json>" or what is wrong.
    std::vector<std::string> checkCopiesWithPython() const
    {
        // For each of the four 0x8000 blocks the script unpacks a little-endian 4-byte magic,
        // 1-byte version and 2-byte length. It rejects version other than 1 or a copy whose
        // header, text and 32 checksum characters overflow the block. It compares the MD5 hex of
        // header plus text to the stored bytes. For a good copy it prints the JSON with sorted
        // keys and no spaces, so the expected lines can be compared exactly.
        static const char *script = R"(
import hashlib, json, struct, sys
data = open(sys.argv[1], 'rb').read()
assert len(data) == 0x20000, len(data)
for i in range(4):
    block = data[i * 0x8000:(i + 1) * 0x8000]
    magic, version, length = struct.unpack_from('<IBH', block, 0)
    if magic != 0x1337FEED:
        print('nomagic'); continue
    if version != 1 or 7 + length + 32 > 0x8000:
        print('bad'); continue
    text = block[7:7 + length]
    if hashlib.md5(block[:7 + length]).hexdigest().encode() != block[7 + length:7 + length + 32]:
        print('checksum'); continue
    print('ok', json.dumps(json.loads(text), sort_keys=True, separators=(',', ':')))
)";
        // The script travels in an environment variable, and the shell expands "$SCRIPT" inside
        // double quotes, so its quotes and newlines need no escaping on the command line.
        const std::string command = "/usr/bin/python3 -c \"$SCRIPT\" " + m_path;
        g_setenv("SCRIPT", script, TRUE);
        FILE *pipe = popen(command.c_str(), "r");
        std::vector<std::string> lines;
        // The buffer is longer than any text a 0x8000 block can hold, so each copy's output comes
        // back as one entry.
        char line[40000];
        while (pipe && fgets(line, sizeof line, pipe)) {
            std::string text(line);
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            lines.push_back(text);
        }
        // If popen failed, the result is empty, which makes every comparison with four expected
        // lines fail instead of crashing.
        if (pipe)
            pclose(pipe);
        return lines;
    }

    // Constructing the store reads the current device first, so the record written contains only
    // the secret. A failed ASSERT here ends this helper, not the calling test.
    void writeRecord(const char *secret)
    {
        FlashSafeStorage storage;
        storage.setDeviceSecret(secret);
        ASSERT_EQ(storage.write(), FlashSafeStorage::WriteOk);
    }

    std::string m_dir;
    std::string m_path;
    // Every entry is taken, the lowest levels too (the secret must be in none).
    LogLinesCapture m_log{Tracer::Trace};
};

// What checkCopiesWithPython prints after writeRecord("s1"): one line per copy.
const std::vector<std::string> c_fourCopies(4, R"(ok {"deviceSecret":"s1"})");

} // namespace

// An all-0xFF partition is a valid, empty store, not a read error.
TEST_F(FlashSafeStorageTest, ErasedPartitionReadsAsEmptyStore)
{
    makeErasedPartition();
    FlashSafeStorage storage;
    EXPECT_EQ(storage.getStatus(), FlashSafeStorage::ReadOk);
    EXPECT_FALSE(storage.hasDeviceSecret());
    EXPECT_FALSE(storage.hasDeviceId());
    EXPECT_TRUE(m_log.containsText("does not seem to contain any data yet"));
}

TEST_F(FlashSafeStorageTest, WritesFourCopiesThatAnIndependentReaderAccepts)
{
    makeErasedPartition();
    writeRecord("s1");
    EXPECT_EQ(checkCopiesWithPython(), c_fourCopies);
    // The rest of each block is erased flash.
    const std::string written = image();
    // Header 7 + text 21 + checksum 32 gives end = 60. Every copy must hold 0xFF from byte 60 to
    // the end of its block.
    const size_t end = 7 + std::string(R"({"deviceSecret":"s1"})").size() + 32;
    for (size_t block = 0; block < 4; ++block)
        EXPECT_EQ(written.substr(block * c_block + end, c_block - end), std::string(c_block - end, '\xFF'));

    // A second instance rereads the device, so this checks what was stored rather than what is
    // still in memory.
    FlashSafeStorage again;
    EXPECT_EQ(again.getStatus(), FlashSafeStorage::ReadOk);
    ASSERT_TRUE(again.hasDeviceSecret());
    EXPECT_EQ(std::string(again.getDeviceSecret()), "s1");
    EXPECT_FALSE(again.hasGc4aAuthToken());
}

TEST_F(FlashSafeStorageTest, AllValuesAndClearing)
{
    makeErasedPartition();
    {
        FlashSafeStorage storage;
        storage.setDeviceId("00:11:22:33:44:55");
        storage.setDeviceSecret("secret");
        storage.setGc4aAuthToken("token ü");
        storage.clearDeviceSecret();
        ASSERT_EQ(storage.write(), FlashSafeStorage::WriteOk);
    }
    EXPECT_EQ(checkCopiesWithPython(),
              std::vector<std::string>(4, R"(ok {"deviceId":"00:11:22:33:44:55","gc4aAuthToken":"token \u00fc"})"));
    FlashSafeStorage storage;
    EXPECT_EQ(std::string(storage.getDeviceId()), "00:11:22:33:44:55");
    EXPECT_EQ(std::string(storage.getGc4aAuthToken()), "token ü");
    EXPECT_FALSE(storage.hasDeviceSecret());
    // A missing key raises an nlohmann::json exception from the getter, so callers must check
    // hasDeviceSecret first.
    EXPECT_THROW(storage.getDeviceSecret(), nlohmann::json::exception);
}

TEST_F(FlashSafeStorageTest, IdenticalRecordIsNotWrittenAgain)
{
    makeErasedPartition();
    writeRecord("s1");
    int steps = 0;
    // The injector is consulted at each erase and write step, and returning false lets the step
    // proceed. Counting zero calls proves the second, identical record never touched the device.
    FlashSafeStorage::setFaultInjector([&steps](size_t, FlashSafeStorage::WriteStep) {
        ++steps;
        return false;
    });
    writeRecord("s1");
    EXPECT_EQ(steps, 0);
    EXPECT_TRUE(m_log.containsText("skipped writing of identical data"));
}

TEST_F(FlashSafeStorageTest, CopyCorruptedWithDdIsRepairedOnRead)
{
    for (size_t copy = 0; copy < 4; ++copy) {
        SCOPED_TRACE(copy);
        makeErasedPartition();
        writeRecord("s1");
        // Byte 12 lies in the JSON text just after the 7-byte header, so only that copy's checksum
        // fails. The partition is rebuilt each round, so exactly one copy is damaged each time.
        corruptByte(copy * c_block + 12);
        ASSERT_EQ(checkCopiesWithPython()[copy], "checksum");

        FlashSafeStorage storage;
        EXPECT_EQ(storage.getStatus(), FlashSafeStorage::ReadOk);
        // The read itself succeeds from the intact copies, and the repair result reports the
        // rewrite of the damaged one separately.
        EXPECT_EQ(storage.getRepairResult(), FlashSafeStorage::WriteOk);
        EXPECT_EQ(std::string(storage.getDeviceSecret()), "s1");
        EXPECT_TRUE(m_log.containsText("rewriting partition due to one or more broken data blocks"));
        EXPECT_EQ(checkCopiesWithPython(), c_fourCopies);
    }
}

TEST_F(FlashSafeStorageTest, DamagedCopiesAreSkipped)
{
    // Which copies get damaged, and how: a wrong checksum, an unsupported version, a length
    // beyond the block, no magic at all.
    const struct {
        std::vector<size_t> damaged;
        size_t byteInBlock;
        char value;
    } rows[] = {
        {{0, 1, 3}, 20, 'x'}, // only copy 3 intact
        {{3}, 4, '\x02'},     // version 2 in the last copy
        {{1, 2}, 5, '\xFF'},  // length 0x..FF: far beyond the block
        {{2, 3}, 0, '\x00'},  // no magic
    };
    for (const auto &row : rows) {
        makeErasedPartition();
        writeRecord("s1");
        std::string damaged = image();
        for (size_t copy : row.damaged) {
            damaged[copy * c_block + row.byteInBlock] = row.value;
            // The length field occupies bytes 5 and 6, low byte first. Writing 0xFF then 0x7F
            // gives 0x7FFF = 32767, and 7 + 32767 + 32 exceeds the 0x8000 block.
            if (row.byteInBlock == 5)
                damaged[copy * c_block + 6] = '\x7F';
        }
        setImage(damaged);
        FlashSafeStorage storage;
        EXPECT_EQ(storage.getStatus(), FlashSafeStorage::ReadOk);
        ASSERT_TRUE(storage.hasDeviceSecret());
        EXPECT_EQ(std::string(storage.getDeviceSecret()), "s1");
        // Every row leaves at least one intact copy, and the read must restore all four.
        EXPECT_EQ(checkCopiesWithPython(), c_fourCopies);
    }
    // Checked after the loop because the log accumulates over all rows, and only the version row
    // produces this message.
    EXPECT_TRUE(m_log.containsText("found unsupported format version 2"));
}

TEST_F(FlashSafeStorageTest, AllCopiesBrokenIsCompleteDataLoss)
{
    makeErasedPartition();
    writeRecord("s1");
    for (size_t copy = 0; copy < 4; ++copy)
        corruptByte(copy * c_block + 10);
    FlashSafeStorage storage;
    EXPECT_EQ(storage.getStatus(), FlashSafeStorage::ReadDataLoss);
    EXPECT_FALSE(storage.hasDeviceSecret());
    EXPECT_TRUE(m_log.containsText("error FlashSafeStorage: none of the 4 redundant data blocks in " + m_path +
                                   " could be read - complete data loss!"));
    // A later write stores fresh copies over the damaged ones.
    storage.setDeviceSecret("s1");
    EXPECT_EQ(storage.write(), FlashSafeStorage::WriteOk);
    EXPECT_EQ(checkCopiesWithPython(), c_fourCopies);
}

TEST_F(FlashSafeStorageTest, LargestRecordFitsAndOneByteMoreIsRefused)
{
    makeErasedPartition();
    // The JSON with an empty secret is 19 characters. A secret of c_maximumJsonLength - 19
    // characters makes the text exactly c_maximumJsonLength long.
    const size_t overhead = std::string(R"({"deviceSecret":""})").size();
    {
        FlashSafeStorage storage;
        storage.setDeviceSecret(std::string(FlashSafeStorage::c_maximumJsonLength - overhead, 'a'));
        ASSERT_EQ(storage.write(), FlashSafeStorage::WriteOk);
    }
    const std::string before = image();
    {
        FlashSafeStorage storage;
        EXPECT_EQ(storage.getDeviceSecret().size(), FlashSafeStorage::c_maximumJsonLength - overhead);
        storage.setDeviceSecret(std::string(FlashSafeStorage::c_maximumJsonLength - overhead + 1, 'a'));
        EXPECT_EQ(storage.write(), FlashSafeStorage::WriteTooLarge);
    }
    // The refused write must leave the device byte for byte as before.
    EXPECT_EQ(image(), before);
    EXPECT_TRUE(m_log.containsText("FlashSafeStorage: size of data exceeds data block size!"));
}

TEST_F(FlashSafeStorageTest, WriteCutOffAtAnyStepLeavesTheOldOrTheNewRecord)
{
    for (size_t cutCopy = 0; cutCopy < 4; ++cutCopy) {
        // Each iteration fails the write at one copy, either right after its erase or right after
        // its write, covering all eight cut points.
        for (auto step : {FlashSafeStorage::WriteStep::Erased, FlashSafeStorage::WriteStep::Written}) {
            SCOPED_TRACE(std::to_string(cutCopy) +
                         (step == FlashSafeStorage::WriteStep::Erased ? " erased" : " written"));
            makeErasedPartition();
            writeRecord("old");
            FlashSafeStorage::setFaultInjector([&](size_t offset, FlashSafeStorage::WriteStep at) {
                // Returning true only at this copy's offset and step makes the earlier copies
                // complete normally and stops the write there.
                return offset == cutCopy * c_block && at == step;
            });
            {
                FlashSafeStorage storage;
                storage.setDeviceSecret("new");
                EXPECT_EQ(storage.write(), FlashSafeStorage::WriteFailed);
            }
            FlashSafeStorage::setFaultInjector(nullptr);

            // At least one intact copy is always there.
            const auto copies = checkCopiesWithPython();
            // The two counts together must be nonzero, because both records are acceptable as long
            // as one intact copy survives.
            EXPECT_NE(std::count(copies.begin(), copies.end(), R"(ok {"deviceSecret":"old"})") +
                          std::count(copies.begin(), copies.end(), R"(ok {"deviceSecret":"new"})"),
                      0);

            FlashSafeStorage storage;
            EXPECT_EQ(storage.getStatus(), FlashSafeStorage::ReadOk);
            ASSERT_TRUE(storage.hasDeviceSecret());
            const std::string secret = storage.getDeviceSecret();
            EXPECT_TRUE(secret == "old" || secret == "new") << secret;
            // Until the last copy is complete the old record stands.
            if (cutCopy < 3) {
                // Only a cut at the last copy may already have left a complete new record that the
                // read chooses.
                EXPECT_EQ(secret, "old");
            }
            // The read brought all copies back into line.
            EXPECT_EQ(checkCopiesWithPython(), std::vector<std::string>(4, "ok {\"deviceSecret\":\"" + secret + "\"}"));
        }
    }
}

TEST_F(FlashSafeStorageTest, RepairThatFailsSaysSo)
{
    makeErasedPartition();
    writeRecord("s1");
    corruptByte(c_block + 12);
    // Every step fails, so the repair attempted by the read cannot write anything.
    FlashSafeStorage::setFaultInjector([](size_t, FlashSafeStorage::WriteStep) { return true; });
    FlashSafeStorage storage;
    // The read still succeeds from the intact copies, but getRepairResult reports the failed
    // rewrite of copy 1.
    EXPECT_EQ(storage.getStatus(), FlashSafeStorage::ReadOk);
    EXPECT_EQ(std::string(storage.getDeviceSecret()), "s1");
    EXPECT_EQ(storage.getRepairResult(), FlashSafeStorage::WriteFailed);
    EXPECT_TRUE(m_log.containsText("repair of"));
}

TEST_F(FlashSafeStorageTest, MissingDeviceIsCreatedPrivateOnWrite)
{
    {
        FlashSafeStorage storage;
        // Without a device file the read fails, yet a write afterwards creates the file.
        EXPECT_EQ(storage.getStatus(), FlashSafeStorage::ReadFailed);
        EXPECT_TRUE(m_log.containsText("FlashSafeStorage: unable to open " + m_path + " for reading - error:"));
        storage.setDeviceSecret("s1");
        EXPECT_EQ(storage.write(), FlashSafeStorage::WriteOk);
    }
    struct stat info;
    ASSERT_EQ(stat(m_path.c_str(), &info), 0);
    // Masking with 07777 drops the file-type bits, leaving only the permissions, which must be
    // owner read and write alone.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // The created file is filled to the full partition size, not just to the end of the last
    // record.
    EXPECT_EQ(static_cast<size_t>(info.st_size), FlashSafeStorage::c_partitionSize);
    EXPECT_EQ(checkCopiesWithPython(), c_fourCopies);
    EXPECT_GT(FlashSafeStorage().getLastModificationTime(), 0);
}

TEST_F(FlashSafeStorageTest, LinkAtTheDevicePathIsNotFollowed)
{
    const std::string target = m_dir + "/elsewhere";
    {
        std::ofstream(target) << "precious";
    }
    // The device path is a symbolic link to an existing file. Both reading and writing must fail,
    // and the target must keep its content.
    ASSERT_EQ(symlink(target.c_str(), m_path.c_str()), 0);
    FlashSafeStorage storage;
    EXPECT_EQ(storage.getStatus(), FlashSafeStorage::ReadFailed);
    storage.setDeviceSecret("s1");
    EXPECT_EQ(storage.write(), FlashSafeStorage::WriteFailed);
    std::ifstream in(target);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "precious");
    // The link target is removed here because TearDown only removes m_path and the directory, and
    // g_rmdir fails on a non-empty directory.
    std::remove(target.c_str());
}

TEST_F(FlashSafeStorageTest, BlocksTooSmallForACopyHoldNone)
{
    // Four blocks of one byte each: the magic at the start lies across all of them.
    const String image(std::string("\xED\xFE\x37\x13", 4));
    FlashSafeStorage::Data data;
    EXPECT_EQ(FlashSafeStorage::tryToReadDataBlockFromPartitionBuffer(image, data), FlashSafeStorage::PartitionEmpty);
    // An empty buffer is treated the same way: as an empty partition.
    EXPECT_EQ(FlashSafeStorage::tryToReadDataBlockFromPartitionBuffer(String(), data),
              FlashSafeStorage::PartitionEmpty);
}

TEST_F(FlashSafeStorageTest, TextLongerThanItsLengthFieldIsRefused)
{
    // A block large enough for the text, but the 16-bit length field cannot say how long it is.
    FlashSafeStorage::Data data;
    // 70000 characters exceed 0xFFFF, the largest value the 16-bit length field can hold. The
    // write is refused even though the buffer has room, and the buffer stays untouched.
    data.setStringValue("deviceId", String(std::string(70000, 'x')));
    String image(std::string(200000, '\xFF'));
    EXPECT_FALSE(data.writeToBuffer(image, 0, image.size()));
    EXPECT_EQ(image, std::string(200000, '\xFF'));

    FlashSafeStorage::Data fits;
    // {"deviceId":""} is 15 characters, so 0xFFFF - 15 characters of value make the text exactly
    // 0xFFFF long, the largest accepted.
    fits.setStringValue("deviceId", String(std::string(0xFFFF - 15, 'x')));
    EXPECT_EQ(fits.getJsonString().size(), 0xFFFFu);
    EXPECT_TRUE(fits.writeToBuffer(image, 0, image.size()));
}

TEST_F(FlashSafeStorageTest, RewriteRegionFollowsTheEraseBlock)
{
    const size_t partition = FlashSafeStorage::c_partitionSize;
    const struct {
        size_t eraseSize;
        size_t region;
    } cases[] = {
        {0x8000, 0x8000},     // one copy per erase block
        {0x1000, 0x8000},     // several erase blocks per copy
        {0x10000, 0x10000},   // two copies per erase block
        {0x20000, partition}, // the whole partition is one erase block
        {0x3000, partition},  // erase blocks that do not line up with the copies
        {0x40000, partition}, // larger than the partition
        {0, partition},       // unknown
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FlashSafeStorage::getRewriteRegionSize(c.eraseSize, partition), c.region) << c.eraseSize;
    }
}

TEST_F(FlashSafeStorageTest, ShortDeviceCannotBeRead)
{
    // A device shorter than the partition cannot be read. The write must also refuse and leave the
    // file at 1000 bytes.
    setImage(std::string(1000, '\xFF'));
    FlashSafeStorage storage;
    EXPECT_EQ(storage.getStatus(), FlashSafeStorage::ReadFailed);
    EXPECT_TRUE(m_log.containsText("bytes from"));
    storage.setDeviceSecret("s1");
    EXPECT_EQ(storage.write(), FlashSafeStorage::WriteFailed);
    EXPECT_EQ(image().size(), 1000u);
}

TEST_F(FlashSafeStorageTest, UnsupportedHardwareWithTheDefaultDevice)
{
    // The fixture's temporary path is replaced by the default name, because the unsupported check
    // applies to the default device.
    FlashSafeStorage::c_deviceName = FlashSafeStorage::c_defaultDeviceName;
    ScopedHardwareType type(static_cast<Platform>(0));
    FlashSafeStorage storage;
    EXPECT_EQ(storage.getStatus(), FlashSafeStorage::ReadUnsupported);
    EXPECT_EQ(storage.write(), FlashSafeStorage::WriteUnsupported);
    EXPECT_TRUE(m_log.containsText("attempt to use Tools::FlashSafeStorage on unsupported hardware"));
}

TEST_F(FlashSafeStorageTest, RecordChecksumCoversHeaderAndText)
{
    FlashSafeStorage::Data data;
    data.setStringValue("deviceSecret", "abc");
    EXPECT_EQ(std::string(data.getJsonString()), R"({"deviceSecret":"abc"})");
    // The header is the magic, version 1 and the length 0x16 0x00, low byte first, which is 22,
    // the length of the JSON text. The checksum is the MD5 hex of these 7 bytes plus the text, the
    // same as the Python reader computes.
    const std::string header("\xED\xFE\x37\x13\x01\x16\x00", 7);
    gchar *expected =
        g_compute_checksum_for_string(G_CHECKSUM_MD5, (header + R"({"deviceSecret":"abc"})").c_str(), 7 + 22);
    EXPECT_EQ(std::string(data.getChecksum()), expected);
    g_free(expected);
    FlashSafeStorage::Data other;
    // Equality compares stored values: an empty record differs, and setting the same key and value
    // makes the two equal.
    EXPECT_NE(data, other);
    other.setStringValue("deviceSecret", "abc");
    EXPECT_EQ(data, other);
}

TEST_F(FlashSafeStorageTest, FirstDeviceSecretIsTheSameForRacingProcesses)
{
    ScopedHardwareType type(static_cast<Platform>(9));
    // This platform value must report flash-safe storage, otherwise the race would not reach the
    // store.
    ASSERT_TRUE(Hardware::hasFlashSafeStorage());
    for (int round = 0; round < 4; ++round) {
        makeErasedPartition();
        std::set<std::string> secrets;
        std::vector<std::pair<pid_t, int>> children;
        for (int child = 0; child < 4; ++child) {
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            // Each child slows every store step by 2 ms so the four processes overlap on an erased
            // partition. It sends its secret through the pipe, and _exit skips the test
            // framework's exit handlers in the forked copy.
            if (pid == 0) {
                close(fds[0]);
                // Slow every step down so that the processes overlap.
                FlashSafeStorage::setFaultInjector([](size_t, FlashSafeStorage::WriteStep) {
                    g_usleep(2000);
                    return false;
                });
                const std::string secret = Hardware::getDeviceSecret();
                ssize_t ignored = ::write(fds[1], secret.data(), secret.size());
                (void)ignored;
                _exit(0);
            }
            close(fds[1]);
            children.emplace_back(pid, fds[0]);
        }
        for (auto [pid, fd] : children) {
            char buffer[128];
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            close(fd);
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_EQ(status, 0);
            // One read must return the whole 44-character secret.
            ASSERT_EQ(n, 44);
            secrets.insert(std::string(buffer, n));
        }
        // All four processes must end up with one common secret, and it must be the one on the
        // device.
        EXPECT_EQ(secrets.size(), 1u);
        FlashSafeStorage storage;
        ASSERT_TRUE(storage.hasDeviceSecret());
        EXPECT_EQ(std::string(storage.getDeviceSecret()), *secrets.begin());
    }
}

TEST_F(FlashSafeStorageTest, DeviceSecretIsGeneratedOnceAndKept)
{
    makeErasedPartition();
    {
        ScopedHardwareType type(static_cast<Platform>(0));
        // On this platform the secret is empty and nothing is generated.
        EXPECT_EQ(std::string(Hardware::getDeviceSecret()), "");
    }
    ScopedHardwareType type(static_cast<Platform>(13));
    const std::string first = Hardware::getDeviceSecret();
    // The first call generates a 44-character secret and stores it. The second returns the stored
    // one rather than a new one.
    EXPECT_EQ(first.size(), 44u);
    EXPECT_EQ(std::string(Hardware::getDeviceSecret()), first);
    EXPECT_EQ(checkCopiesWithPython(), std::vector<std::string>(4, "ok {\"deviceSecret\":\"" + first + "\"}"));
    // No captured line, at any level, may contain the secret.
    for (const auto &line : m_log.lines())
        EXPECT_EQ(line.find(first), std::string::npos) << line;
}

TEST_F(FlashSafeStorageTest, UnreadableStoreGetsNoNewSecret)
{
    setImage(std::string(1000, '\xFF'));
    ScopedHardwareType type(static_cast<Platform>(13));
    // A store that cannot be read yields an empty secret and is not overwritten with a new one.
    EXPECT_EQ(std::string(Hardware::getDeviceSecret()), "");
    EXPECT_EQ(image(), std::string(1000, '\xFF'));
}
