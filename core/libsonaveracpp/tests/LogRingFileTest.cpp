/*
 * Tests the shared log ring file: LogBufferEntry as a fixed binary record, LogBufferWriter
 * appending records into a ring that follows a 24-byte header, and LogBufferReader following the
 * ring while counting the bytes it lost to overwriting. The header holds two marker words and
 * 64-bit start and end positions; a record lives at its position modulo the capacity, which the
 * tests use to work out offsets. Fixture tests run in a fresh temporary directory and read or
 * patch the raw file. Others run writers in forked processes or threads, with logring.py as a
 * second reader whose tab-separated output is parsed back.
 */
#include <sonaveracpp/LogBuffer.h>
#include <sonaveracpp/LogBufferEntry.h>
#include <sonaveracpp/LogBufferReader.h>
#include <sonaveracpp/LogBufferWriter.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Morvex::Tools;

// posix_spawn passes this environment on to each child.
extern char **environ;

namespace
{

// The test registration names the checkout; __FILE__ may be relative when the compiler cache
// rewrites paths.
const std::string c_sourceDir = [] {
    // SONAVERA_SOURCE_DIR wins; otherwise the directory part of __FILE__ is used.
    if (const char *top = getenv("SONAVERA_SOURCE_DIR"))
        return std::string(top) + "/core/libsonaveracpp/tests";
    std::string file = __FILE__;
    return file.substr(0, file.rfind('/'));
}();

class LogRingFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets its own new directory, so no file from an earlier run is found.
        char *dir = g_dir_make_tmp("logring-test-XXXXXX", nullptr);
        ASSERT_NE(dir, nullptr);
        m_dir = dir;
        g_free(dir);
        m_path = m_dir + "/sonavera-log-level-2";
    }
    void TearDown() override
    {
        // Removes the whole directory, including files written by helper processes and links made
        // by tests.
        std::string command = "rm -rf '" + m_dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // Mirrors the file header: two 32-bit markers at offsets 0 and 4, the start position at 8 and
    // the end position at 16, 24 bytes in all; the patch offsets 8 and 16 below refer to these
    // fields.
    struct Header {
        uint32_t first, second;
        uint64_t start, end;
    };
    Header readHeader() const
    {
        Header h{};
        std::ifstream in(m_path, std::ios::binary);
        // A missing or short file leaves the fields that were not read at zero.
        in.read(reinterpret_cast<char *>(&h), sizeof(h));
        return h;
    }
    // Changes bytes of the file in place, as a damaged or hostile writer would.
    void patch(off_t offset, const void *bytes, size_t length) const
    {
        // O_WRONLY without O_TRUNC keeps every byte but the patched ones, and the write goes
        // around the writer objects entirely.
        int fd = ::open(m_path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes, length, offset), static_cast<ssize_t>(length));
        ::close(fd);
    }
    off_t fileSize() const
    {
        struct stat info;
        // -1 marks a missing file.
        return ::stat(m_path.c_str(), &info) == 0 ? info.st_size : -1;
    }

    std::string m_dir;
    std::string m_path;
};

// Time defaults to 1; the message is added after construction, as add does for any text.
LogBufferEntry makeEntry(const std::string &name, const std::string &message, int64_t time = 1)
{
    LogBufferEntry entry(name.data(), name.size(), time);
    entry.add(message);
    return entry;
}

// Runs a program without a shell; returns its pid.
pid_t spawn(const std::vector<std::string> &args, const std::string &output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes to the output file, created or truncated with mode 0644.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> argv;
    for (const auto &arg : args) {
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument must be a full path.
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

int waitFor(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    // A child ended by a signal gives 128 plus the signal number, so any abnormal end differs from
    // 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Writer processes started together: each is forked at once and waits until start(), then runs
// body(its number) and exits with what body answered.
class ForkedWriters
{
public:
    ForkedWriters(int count, const std::function<int(int)> &body)
    {
        // The pipe is the start gate; O_CLOEXEC keeps it from being inherited across an exec.
        if (::pipe2(m_go, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        for (int w = 0; w < count; ++w) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(m_go[1]);
                // Each child has dropped its copy of the write end, so this read sees end of file
                // as soon as the parent closes its own.
                char c;
                if (::read(m_go[0], &c, 1) < 0) {
                    // read returns 0 at end of file, which is how start() releases every child at
                    // once; only a read error gives exit code 3.
                    _exit(3);
                }
                // 4 marks a body that threw; _exit ends the child without running the atexit
                // handlers it inherited.
                int result = 4;
                try {
                    result = body(w);
                } catch (...) {
                }
                _exit(result);
            }
            EXPECT_GT(pid, 0);
            m_children.push_back(pid);
        }
        ::close(m_go[0]);
    }
    // Releases any children not yet started, so none is left blocked on the gate.
    ~ForkedWriters() { start(); }

    void start()
    {
        // Closing the write end once is what releases the children; later calls do nothing.
        if (m_go[1] >= 0) {
            ::close(m_go[1]);
            m_go[1] = -1;
        }
    }

    // The exit codes, in writer order.
    std::vector<int> wait()
    {
        // The children must be released first, or waitpid would block for ever on a child still
        // waiting at the gate.
        start();
        std::vector<int> codes;
        for (pid_t pid : m_children) {
            int status = 0;
            // -1 covers both a failed waitpid and a child ended by a signal.
            codes.push_back(::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
        m_children.clear();
        return codes;
    }

private:
    int m_go[2] = {-1, -1};
    std::vector<pid_t> m_children;
};

// One line of logring.py's output: the bytes skipped before the record, its name and its message.
struct ReadRecord {
    unsigned long long skipped;
    std::string name;
    std::string message;
};

std::vector<ReadRecord> parseReaderOutput(const std::string &file)
{
    std::vector<ReadRecord> records;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        std::string field;
        while (std::getline(stream, field, '\t')) {
            fields.push_back(field);
        }
        // A line must have four tab-separated fields; the second is not used. Any other count is a
        // failure, and the line is skipped.
        if (fields.size() != 4) {
            ADD_FAILURE() << "bad reader line: " << line;
            continue;
        }
        records.push_back({std::stoull(fields[0]), fields[2], fields[3]});
    }
    return records;
}

// Message of writer w's record number i, all of one length so every record has the same size.
std::string messageOf(int writer, int i)
{
    char text[32];
    // With a one-digit writer and fewer than a million records the text is 13 bytes, so with a
    // 7-byte name like "writer0" each record has 7 + 1 + 13 = 21 text bytes, and 21 + 24 = 45
    // rounded down to 8 gives 40 bytes.
    std::snprintf(text, sizeof(text), "w%d seq %06d", writer, i);
    return text;
}

// Writes records 0 to count - 1 of writer w ("writer<w>") into the file: 0, or 2 when a write
// failed. With pauseEvery, pauses briefly after every that many records.
int writeSequence(const std::string &path, unsigned size, int w, int count, int pauseEvery = 0)
{
    // Each call opens its own writer, so in forked children every process uses its own writer on
    // the shared file.
    LogBufferWriter writer(path, size);
    const std::string name = "writer" + std::to_string(w);
    for (int i = 0; i < count; ++i) {
        LogBufferEntry entry = makeEntry(name, messageOf(w, i));
        if (!writer.writeEntries(&entry, 1)) {
            // Exit code 2 tells the parent that a write was refused.
            return 2;
        }
        // i % pauseEvery is 0 at i = 0 too, so the first pause comes right after the first record.
        if (pauseEvery && i % pauseEvery == 0) {
            ::usleep(100);
        }
    }
    return 0;
}

void expectEntry(const LogBufferEntry &entry, const char *name, const char *message)
{
    EXPECT_STREQ(entry.getName(), name);
    EXPECT_STREQ(entry.getMessage(), message);
}

} // namespace

TEST(LogBufferEntryLayout, FieldsAndSizes)
{
    LogBufferEntry empty("", 0, 42);
    // An empty name and no message give 24 bytes, the smallest record size used throughout.
    EXPECT_EQ(empty.getSize(), 24u);
    EXPECT_EQ(empty.getTime(), 42);
    empty._assertValidity();
    EXPECT_TRUE(empty.isWellFormed());

    LogBufferEntry entry = makeEntry("proc", "hello", 7);
    // name NUL message = 4 + 1 + 5 = 10 text bytes; 10 + 24 rounded down to 8 = 32.
    EXPECT_EQ(entry.getTextLength(), 10u);
    EXPECT_EQ(entry.getSize(), 32u);
    const auto *raw = reinterpret_cast<const uint8_t *>(&entry);
    EXPECT_EQ(raw[0] | raw[1] << 8, 32);
    EXPECT_EQ(raw[2] | raw[3] << 8, 10);
    EXPECT_EQ(raw[4], 5);
    EXPECT_EQ(std::memcmp(raw + 5, "\xa1\x28\xf7", 3), 0);
    // Little-endian size at bytes 0 and 1 and text length at bytes 2 and 3, the message offset at
    // byte 4 (5 = "proc" plus its NUL), three fixed bytes, then the NUL-terminated texts from byte
    // 16.
    EXPECT_EQ(std::memcmp(raw + 16, "proc\0hello\0", 11), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&entry) % 8, 0u);

    // The text stops at 4079 bytes and a record at 4096.
    LogBufferEntry full("n", 1, 0);
    full.add(std::string(5000, 'x'));
    // 4079 + 24 = 4103, rounded down to 8 gives 4096.
    EXPECT_EQ(full.getTextLength(), 4079u);
    EXPECT_EQ(full.getSize(), 4096u);
    // The message keeps 4079 - 1 for "n" - 1 for its NUL = 4077 bytes.
    EXPECT_EQ(std::strlen(full.getMessage()), 4077u);
    full.add("more");
    // A full entry takes no more text.
    EXPECT_EQ(full.getTextLength(), 4079u);

    // Names are cut to 254 bytes, so the message offset fits its byte.
    std::string longName(300, 'n');
    LogBufferEntry named(longName.data(), longName.size(), 0);
    EXPECT_EQ(std::strlen(named.getName()), 254u);
    EXPECT_STREQ(named.getMessage(), "");
    // add(nullptr) is accepted and leaves the message empty, so the next add still starts at its
    // beginning.
    named.add(nullptr);
    named.add("m");
    EXPECT_STREQ(named.getMessage(), "m");
}

TEST_F(LogRingFile, NewWriterCreatesFileAndSecondWriterAppends)
{
    {
        LogBufferWriter writer(m_path, 4096);
        EXPECT_TRUE(writer.isValid());
        EXPECT_EQ(writer.getCapacity(), 4096u);
        // The file is the capacity plus the 24-byte header, and a new ring has both positions at
        // 0.
        EXPECT_EQ(fileSize(), 4096 + 24);
        Header h = readHeader();
        EXPECT_EQ(h.first, 0xFEEDABEEu);
        EXPECT_EQ(h.second, 0x7FA1AFE1u);
        EXPECT_EQ(h.start, 0u);
        EXPECT_EQ(h.end, 0u);
        LogBufferEntry entry = makeEntry("first", "one");
        EXPECT_TRUE(writer.writeEntries(&entry, 1));
        // Writing zero entries succeeds; the reader below finds only the two real records.
        EXPECT_TRUE(writer.writeEntries(nullptr, 0));
    }
    struct stat before;
    ASSERT_EQ(::stat(m_path.c_str(), &before), 0);
    // The created file is expected to have mode 0644.
    EXPECT_EQ(before.st_mode & 0777, 0644u);
    {
        LogBufferWriter writer(m_path, 4096);
        LogBufferEntry entry = makeEntry("second", "two");
        EXPECT_TRUE(writer.writeEntries(&entry, 1));
    }
    struct stat after;
    ASSERT_EQ(::stat(m_path.c_str(), &after), 0);
    // Same inode: a writer of the same size opens the existing ring and appends rather than
    // replacing it.
    EXPECT_EQ(before.st_ino, after.st_ino);

    LogBufferReader reader(m_path);
    LogBufferEntry entry;
    // 99 shows that readEntry writes 0 into skipped rather than leaving the old value.
    unsigned long long skipped = 99;
    ASSERT_TRUE(reader.readEntry(&entry, &skipped));
    EXPECT_EQ(skipped, 0u);
    expectEntry(entry, "first", "one");
    ASSERT_TRUE(reader.readEntry(&entry, &skipped));
    expectEntry(entry, "second", "two");
    EXPECT_FALSE(reader.readEntry(&entry, &skipped));
    // No temporary files are left behind.
    EXPECT_EQ(std::system(("test $(ls '" + m_dir + "' | wc -l) -eq 1").c_str()), 0);
}

TEST_F(LogRingFile, WriterWithOtherSizeReplacesFile)
{
    {
        LogBufferWriter writer(m_path, 4096);
        LogBufferEntry entry = makeEntry("old", "entry");
        writer.writeEntries(&entry, 1);
    }
    LogBufferReader oldReader(m_path);
    // A different size makes the writer start a fresh, empty file of 8192 + 24 bytes.
    LogBufferWriter writer(m_path, 8192);
    EXPECT_EQ(fileSize(), 8192 + 24);
    EXPECT_EQ(writer.getContentSize(), 0u);
    // A reader that mapped the old file keeps reading it.
    LogBufferEntry entry;
    ASSERT_TRUE(oldReader.readEntry(&entry, nullptr));
    expectEntry(entry, "old", "entry");
}

TEST_F(LogRingFile, SizeRules)
{
    struct Case {
        unsigned size;
        const char *message;
    } cases[] = {
        {4095, "Requested LogBuffer-size 4095 is less than maximum size of a single LogBufferEntry (4096) - this is "
               "not allowed!"},
        {4100, "Requested LogBuffer-size 4100 is not a multiple of LogBufferEntry's pad size (8) - this is not "
               "allowed!"},
    };
    for (const auto &c : cases) {
        try {
            LogBufferWriter writer(m_path, c.size);
            // Sizes must be at least one maximum record (4096) and a multiple of 8; each failure
            // throws logic_error with the exact text checked below.
            ADD_FAILURE() << "no exception for " << c.size;
        } catch (const std::logic_error &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_NO_THROW(LogBufferWriter(m_path, 4096));
}

TEST_F(LogRingFile, CreationFailureThrowsSystemError)
{
    std::string path = m_dir + "/missing-folder/file";
    try {
        LogBufferWriter writer(path, 4096);
        ADD_FAILURE() << "no exception";
    } catch (const std::system_error &e) {
        EXPECT_EQ(e.code().value(), ENOENT);
        // The error code carries ENOENT from the failed create, and the message begins with the
        // path, which rfind at position 0 checks.
        EXPECT_EQ(std::string(e.what()).rfind("Unable to create logbuffer file " + path, 0), 0u) << e.what();
    }
}

TEST_F(LogRingFile, FullRingReleasesWholeOldestRecords)
{
    LogBufferWriter writer(m_path, 4096);
    for (int i = 0; i < 300; ++i) {
        // Empty 24-byte records whose time is their index, so a record's time tells which write it
        // was.
        LogBufferEntry entry("", 0, i);
        ASSERT_EQ(entry.getSize(), 24u);
        ASSERT_TRUE(writer.writeEntries(&entry, 1));
    }
    EXPECT_EQ(writer.getContentSize(), 4080u);
    Header h = readHeader();
    EXPECT_EQ(h.end, 7200u);
    // 300 × 24 = 7200 bytes were written. Only whole records are kept: 170 fit (4080 ≤ 4096 <
    // 4104), so start = 7200 - 4080 = 3120, the position of record 130.
    EXPECT_EQ(h.start, 3120u);

    LogBufferReader reader(m_path);
    LogBufferEntry entry;
    // Exactly records 130 to 299 remain, oldest first.
    for (int i = 130; i < 300; ++i) {
        ASSERT_TRUE(reader.readEntry(&entry, nullptr));
        EXPECT_EQ(entry.getTime(), i);
    }
    EXPECT_FALSE(reader.readEntry(&entry, nullptr));
}

TEST_F(LogRingFile, WrappedRecordAndBatch)
{
    LogBufferWriter writer(m_path, 4096);
    // 4088 bytes = 7 records of 584 bytes: the next record starts 8 bytes before the end.
    LogBufferEntry big = makeEntry("big", std::string(584 - 24 - 4 + 1, 'b'));
    // "big" plus NUL plus 557 bytes is 561 text bytes, and 561 + 24 = 585 rounded down to 8 gives
    // 584.
    ASSERT_EQ(big.getSize(), 584u);
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(writer.writeEntries(&big, 1));
    }
    // 7 × 584 = 4088, so the end sits 8 bytes short of the ring's end.
    ASSERT_EQ(readHeader().end, 4088u);

    LogBufferReader reader(m_path);
    // A batch of two records back to back, the first of which wraps.
    struct alignas(8) Batch {
        // Two entries are laid back to back in an 8-aligned buffer, each taking exactly getSize()
        // bytes, as writeEntries reads them for a count of 2.
        char bytes[2 * LogBufferEntry::c_maxSize];
    } batch;
    LogBufferEntry a = makeEntry("wrap", "across the end of the ring");
    LogBufferEntry b = makeEntry("next", "after it");
    std::memcpy(batch.bytes, &a, a.getSize());
    std::memcpy(batch.bytes + a.getSize(), &b, b.getSize());
    // The batch adds 48 + 32 = 80 bytes; 4088 + 80 = 4168 exceeds 4096 by 72, so the oldest
    // 584-byte record must go, and "wrap" starts 8 bytes before the end and continues at the
    // ring's start.
    ASSERT_TRUE(writer.writeEntries(reinterpret_cast<const LogBufferEntry *>(batch.bytes), 2));

    LogBufferEntry entry;
    unsigned long long skipped = 0;
    ASSERT_TRUE(reader.readEntry(&entry, &skipped));
    // The first big record was released to make room.
    EXPECT_EQ(skipped, 584u);
    expectEntry(entry, "big", std::string(584 - 24 - 4 + 1, 'b').c_str());
    // The other five big records come next.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(reader.readEntry(&entry, nullptr));
    }
    ASSERT_TRUE(reader.readEntry(&entry, &skipped));
    EXPECT_EQ(skipped, 0u);
    expectEntry(entry, "wrap", "across the end of the ring");
    ASSERT_TRUE(reader.readEntry(&entry, nullptr));
    expectEntry(entry, "next", "after it");
    EXPECT_FALSE(reader.readEntry(&entry, nullptr));
}

TEST_F(LogRingFile, ReaderBehindAndAtEnd)
{
    LogBufferWriter writer(m_path, 4096);
    LogBufferEntry first("", 0, 0);
    ASSERT_TRUE(writer.writeEntries(&first, 1));
    LogBufferReader reader(m_path);
    // The first record sits at position 0, the ring's first byte.
    EXPECT_EQ(reader.getStartOffset(), 0u);

    LogBufferEntry entry;
    ASSERT_TRUE(reader.readEntry(&entry, nullptr));
    // At the end readEntry returns false, and it picks up records written later.
    EXPECT_FALSE(reader.readEntry(&entry, nullptr));
    LogBufferEntry second("", 0, 1);
    ASSERT_TRUE(writer.writeEntries(&second, 1));
    ASSERT_TRUE(reader.readEntry(&entry, nullptr));
    EXPECT_EQ(entry.getTime(), 1);

    // Overwrite the reader's position (48) by far: 200 more records of 24 bytes.
    for (int i = 2; i < 202; ++i) {
        LogBufferEntry e("", 0, i);
        ASSERT_TRUE(writer.writeEntries(&e, 1));
    }
    Header h = readHeader();
    ASSERT_GT(h.start, 48u);
    unsigned long long skipped = 0;
    ASSERT_TRUE(reader.readEntry(&entry, &skipped));
    EXPECT_EQ(skipped, h.start - 48);
    // 202 records end at 4848; 170 fit, so start = 4848 - 4080 = 768, skipped = 768 - 48 = 720,
    // and the first record read has time 768 / 24 = 32.
    EXPECT_EQ(static_cast<uint64_t>(entry.getTime()), h.start / 24);
    ASSERT_TRUE(reader.readEntry(&entry, &skipped));
    EXPECT_EQ(skipped, 0u);
    EXPECT_EQ(static_cast<uint64_t>(entry.getTime()), h.start / 24 + 1);

    // Without an entry to fill, readEntry returns false.
    EXPECT_FALSE(reader.readEntry(nullptr, &skipped));
}

TEST_F(LogRingFile, ReaderWithoutFile)
{
    LogBufferReader reader(m_path);
    LogBufferEntry entry;
    EXPECT_FALSE(reader.readEntry(&entry, nullptr));
    EXPECT_EQ(reader.getStartOffset(), 0u);
    EXPECT_EQ(reader.getCapacity(), 0u);
    EXPECT_FALSE(reader.isValid());
    // A reader on a missing file stays empty and invalid, and does not create the file.
    EXPECT_EQ(fileSize(), -1);
}

TEST_F(LogRingFile, DamagedRecordsNeitherLoopNorOverrun)
{
    LogBufferWriter writer(m_path, 4096);
    LogBufferEntry e1 = makeEntry("a", "first");
    LogBufferEntry e2 = makeEntry("b", "second");
    ASSERT_TRUE(writer.writeEntries(&e1, 1));
    ASSERT_TRUE(writer.writeEntries(&e2, 1));
    // The header's 24 bytes plus the first record ("a", NUL, "first" = 7 text bytes, so 24 bytes)
    // put the second record at file offset 48.
    const off_t second = 24 + e1.getSize();

    struct Case {
        const char *what;
        uint16_t size;
    } cases[] = {{"zero", 0}, {"odd", 33}, {"too big", 4104}, {"past the end", 4096}, {"below minimum", 16}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        patch(second, &c.size, 2);
        LogBufferReader reader(m_path);
        LogBufferEntry entry;
        ASSERT_TRUE(reader.readEntry(&entry, nullptr));
        expectEntry(entry, "a", "first");
        EXPECT_FALSE(reader.readEntry(&entry, nullptr));
        // The reader stops at the bad record, and a repeated call stays false instead of looping
        // or reading past it.
        EXPECT_FALSE(reader.readEntry(&entry, nullptr));
    }
    // A record whose texts lost their terminator is refused too.
    uint16_t size = e2.getSize();
    patch(second, &size, 2);
    const char junk[] = "xxxxxxxxxxxxxxxx";
    // Fills the record from byte 16, where the texts begin, to its end with 'x', so neither name
    // nor message has a NUL.
    patch(second + 16, junk, e2.getSize() - 16);
    LogBufferReader reader(m_path);
    LogBufferEntry entry;
    ASSERT_TRUE(reader.readEntry(&entry, nullptr));
    EXPECT_FALSE(reader.readEntry(&entry, nullptr));

    // The writer releases damaged records without walking off: the ring starts over.
    uint16_t zero = 0;
    // Zero size on the oldest record, at the ring's first byte.
    patch(24, &zero, 2);
    // 200 records of 24 bytes are more than the 4096-byte ring holds, so the writer must release
    // old records, the damaged one included.
    for (int i = 0; i < 200; ++i) {
        LogBufferEntry e("", 0, i);
        ASSERT_TRUE(writer.writeEntries(&e, 1));
    }
    LogBufferReader fresh(m_path);
    unsigned count = 0;
    while (fresh.readEntry(&entry, nullptr)) {
        ++count;
    }
    EXPECT_GT(count, 0u);
    EXPECT_EQ(entry.getTime(), 199);
    // Reading ends with the last record written, exactly at the header's end position.
    EXPECT_EQ(fresh.getReadPosition(), readHeader().end);
}

TEST_F(LogRingFile, DamagedHeader)
{
    {
        LogBufferWriter writer(m_path, 4096);
        LogBufferEntry e = makeEntry("a", "b");
        writer.writeEntries(&e, 1);
    }
    struct Case {
        const char *what;
        off_t offset;
        uint64_t value;
    } cases[] = {
        {"start after end", 8, 100000},
        {"content larger than the ring", 16, 100000},
        {"unaligned end", 16, 33},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Start 100000 lies after the end, end 100000 with start 0 claims more content than 4096
        // bytes, and end 33 is not a multiple of 8; the writer at the end of each case makes a
        // fresh file, so each patch hits an intact header.
        patch(c.offset, &c.value, 8);
        LogBufferReader reader(m_path);
        LogBufferEntry entry;
        EXPECT_FALSE(reader.isValid());
        EXPECT_FALSE(reader.readEntry(&entry, nullptr));
        // A writer of the same size finds the file broken and makes a new one.
        {
            LogBufferWriter writer(m_path, 4096);
            EXPECT_TRUE(writer.isValid());
            EXPECT_EQ(writer.getContentSize(), 0u);
        }
    }

    // A broken file smaller than a header is replaced as well; a reader leaves it alone.
    ASSERT_EQ(::truncate(m_path.c_str(), 10), 0);
    {
        LogBufferReader reader(m_path);
        EXPECT_FALSE(reader.isValid());
    }
    EXPECT_EQ(fileSize(), 10);
    LogBufferWriter writer(m_path, 4096);
    // Ten bytes cannot hold the header; the reader leaves the file as it is, and the writer
    // replaces it with a full ring.
    EXPECT_EQ(fileSize(), 4096 + 24);
}

TEST_F(LogRingFile, PositionsThatWouldWrapMakeTheFileBroken)
{
    {
        LogBufferWriter writer(m_path, 4096);
    }
    // Positions just below 2^64 with a record that runs past the end position: adding its size
    // to the position wraps, and a reader would start over at the oldest record for ever.
    const uint64_t start = ~uint64_t(0) - 31;
    const uint64_t end = ~uint64_t(0) - 7;
    patch(8, &start, 8);
    patch(16, &end, 8);
    LogBufferEntry e = makeEntry("a", "loop");
    // 2^64 - 32 modulo 4096 is 4064, so the record goes at file offset 24 + 4064 = 4088.
    patch(24 + static_cast<off_t>(start % 4096), &e, e.getSize());
    {
        LogBufferReader reader(m_path);
        EXPECT_FALSE(reader.isValid());
        LogBufferEntry entry;
        int reads = 0;
        // Reads are capped at 10, so a reader that looped fails the test instead of hanging it.
        while (reads < 10 && reader.readEntry(&entry, nullptr)) {
            ++reads;
        }
        EXPECT_EQ(reads, 0);
    }
    // A writer finds the file broken and starts a new one.
    LogBufferWriter writer(m_path, 4096);
    EXPECT_TRUE(writer.isValid());
    EXPECT_EQ(writer.getContentSize(), 0u);
    EXPECT_EQ(readHeader().end, 0u);
}

TEST_F(LogRingFile, LockHeldByAnotherUserCannotStallTheWriter)
{
    if (::geteuid() != 0) {
        // Only root can run a child as another user.
        GTEST_SKIP() << "needs root to act as another user";
    }
    LogBufferWriter writer(m_path, 4096);
    LogBufferEntry first = makeEntry("a", "first");
    ASSERT_TRUE(writer.writeEntries(&first, 1));
    // The file is readable by everyone: an unprivileged user takes a shared lock and keeps it.
    ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
    const std::string output = m_dir + "/locker.out";
    // The shell holds the lock on its own descriptor and becomes the sleep: one process to end.
    const pid_t locker = spawn({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "/bin/sh",
                                "-c", "exec 9<\"$0\" && /usr/bin/flock -s 9 && echo locked && exec sleep 60", m_path},
                               output);
    ASSERT_GT(locker, 0);
    auto lockHeld = [&] {
        std::ifstream in(output);
        std::string line;
        return std::getline(in, line) && line == "locked";
    };
    // Waits up to about ten seconds for the child to report the lock.
    for (int i = 0; i < 1000 && !lockHeld(); ++i) {
        ::usleep(10 * 1000);
    }
    ASSERT_TRUE(lockHeld());

    // The writer gives up on the entry instead of waiting for the lock.
    std::atomic<int> written{-1};
    // The write runs on its own thread, so a writer that blocked on the lock cannot hang the test.
    std::thread attempt([&] {
        LogBufferEntry dropped = makeEntry("a", "dropped");
        written = writer.writeEntries(&dropped, 1) ? 1 : 0;
    });
    for (int i = 0; i < 1000 && written < 0; ++i) {
        ::usleep(10 * 1000);
    }
    // Read before the locker is killed: a writer that waited would only finish after the kill, and
    // written would still be -1 here.
    const int result = written;
    ::kill(locker, SIGTERM);
    attempt.join();
    waitFor(locker);
    EXPECT_EQ(result, 0) << "the writer waited for the other user's lock";

    // Once the lock is gone, entries go in again.
    LogBufferEntry later = makeEntry("a", "later");
    // With the lock gone the writer accepts entries again, and the reader finds "first" and
    // "later" but not the dropped entry.
    EXPECT_TRUE(writer.writeEntries(&later, 1));
    LogBufferReader reader(m_path);
    LogBufferEntry entry;
    ASSERT_TRUE(reader.readEntry(&entry, nullptr));
    expectEntry(entry, "a", "first");
    ASSERT_TRUE(reader.readEntry(&entry, nullptr));
    expectEntry(entry, "a", "later");
    EXPECT_FALSE(reader.readEntry(&entry, nullptr));
}

TEST_F(LogRingFile, SymlinkIsNotFollowed)
{
    const std::string target = m_dir + "/target";
    {
        std::ofstream out(target);
        out << "precious";
    }
    // m_path is now a symbolic link to a regular file that holds text.
    ASSERT_EQ(::symlink(target.c_str(), m_path.c_str()), 0);
    LogBufferReader reader(m_path);
    EXPECT_FALSE(reader.isValid());

    LogBufferWriter writer(m_path, 4096);
    LogBufferEntry e = makeEntry("a", "b");
    EXPECT_TRUE(writer.writeEntries(&e, 1));
    struct stat info;
    ASSERT_EQ(::lstat(m_path.c_str(), &info), 0);
    // The writer puts a regular file in place of the link, and the link's target keeps its text.
    EXPECT_TRUE(S_ISREG(info.st_mode));
    std::ifstream in(target);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "precious");
}

TEST_F(LogRingFile, ForeignFileIsReplacedNotWritten)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a file of another user";
    }
    {
        LogBufferWriter writer(m_path, 4096);
    }
    ASSERT_EQ(::chown(m_path.c_str(), 4321, 4321), 0);
    const std::string foreign = m_dir + "/foreign";
    // The file now belongs to another user, and a hard link keeps the old inode reachable as
    // foreign after the writer has acted.
    ASSERT_EQ(::link(m_path.c_str(), foreign.c_str()), 0);

    LogBufferWriter writer(m_path, 4096);
    LogBufferEntry e = makeEntry("a", "b");
    ASSERT_TRUE(writer.writeEntries(&e, 1));
    struct stat info;
    ASSERT_EQ(::stat(m_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
    // The other user's file was left as it was.
    LogBufferReader reader(foreign);
    // The writer made a new file of its own; the foreign inode still holds the empty ring the
    // first writer made.
    EXPECT_EQ(reader.getContentSize(), 0u);
}

TEST_F(LogRingFile, WritersRacingToCreateLoseNothing)
{
    // Several processes start on a missing file at the same moment; each must end up in the one
    // file that keeps the name.
    const int writers = 4;
    const int perWriter = 2000;
    // 4 × 2000 records of 40 bytes are 320,000 bytes, below the 512 KiB ring, so nothing may be
    // released and every skipped count must be 0.
    ForkedWriters children(writers, [&](int w) { return writeSequence(m_path, 512 * 1024, w, perWriter); });
    EXPECT_EQ(children.wait(), std::vector<int>(writers, 0));

    const std::string output = m_dir + "/read.tsv";
    pid_t reader = spawn({"/usr/bin/python3", c_sourceDir + "/logring.py", m_path}, output);
    ASSERT_GT(reader, 0);
    ASSERT_EQ(waitFor(reader), 0);
    std::map<std::string, int> next;
    for (const auto &record : parseReaderOutput(output)) {
        EXPECT_EQ(record.skipped, 0u);
        // Names end in the writer's single digit.
        int w = record.name.back() - '0';
        // Records of one writer must appear in the order written, with none missing in between.
        EXPECT_EQ(record.message, messageOf(w, next[record.name]++));
    }
    ASSERT_EQ(next.size(), static_cast<size_t>(writers));
    for (const auto &counted : next) {
        EXPECT_EQ(counted.second, perWriter) << counted.first;
    }
}

TEST_F(LogRingFile, ConcurrentWritersAndReadersAccountForEveryRecord)
{
    // Two processes write into a small ring while the Python reader and a reader of ours follow
    // it: every record is either read whole, in order per writer, or counted as skipped.
    const int perWriter = 20000;
    // 40 bytes, as for every record of writeSequence.
    const unsigned recordSize = makeEntry("writer0", messageOf(0, 0)).getSize();
    {
        // The ring exists before any reader starts; the forked writers stay blocked at their gate
        // until wait() opens it.
        LogBufferWriter create(m_path, 16 * 1024);
    }

    // A pause now and then gives the readers a chance to keep up.
    ForkedWriters children(2, [&](int w) { return writeSequence(m_path, 16 * 1024, w, perWriter, 64); });

    const std::string output = m_dir + "/read.tsv";
    const std::string stop = m_dir + "/stop";
    const std::string ready = m_dir + "/ready";
    pid_t python =
        spawn({"/usr/bin/python3", c_sourceDir + "/logring.py", m_path, "--follow", stop, "--ready", ready}, output);
    ASSERT_GT(python, 0);
    // Waits up to about ten seconds for logring.py to create the ready file.
    for (int i = 0; i < 10000 && ::access(ready.c_str(), F_OK) != 0; ++i) {
        ::usleep(1000);
    }
    ASSERT_EQ(::access(ready.c_str(), F_OK), 0);

    std::atomic<bool> writersDone{false};
    unsigned long long ourBytes = 0;
    std::map<std::string, int> ourLast;
    bool ourOrderOk = true;
    LogBufferReader ours(m_path);
    std::thread follower([&] {
        LogBufferEntry entry;
        for (;;) {
            // done is read before the read, so a failed read after the writers finished is the
            // true end, and a failed read while they run is retried.
            bool done = writersDone.load();
            unsigned long long skipped = 0;
            if (!ours.readEntry(&entry, &skipped)) {
                if (done) {
                    break;
                }
                std::this_thread::yield();
                continue;
            }
            // Every byte of the ring's history must be either in a record read or counted as
            // skipped; the sum is compared with the end position below.
            ourBytes += skipped + entry.getSize();
            std::string name = entry.getName();
            int seq = std::atoi(std::strrchr(entry.getMessage(), ' ') + 1);
            auto last = ourLast.find(name);
            // A sequence number that does not grow within its writer, or a record of another size,
            // means a torn or repeated record.
            if ((last != ourLast.end() && seq <= last->second) || entry.getSize() != recordSize) {
                ourOrderOk = false;
            }
            ourLast[name] = seq;
        }
    });

    // wait() opens the gate, so only now do the writers start.
    EXPECT_EQ(children.wait(), std::vector<int>(2, 0));
    writersDone = true;
    follower.join();
    // The stop file tells logring.py in follow mode to finish.
    std::ofstream(stop).close();
    ASSERT_EQ(waitFor(python), 0);

    // 2 × 20000 × 40 = 1,600,000 bytes, about 97 times the 16 KiB ring, so both readers must skip.
    const unsigned long long total = 2ULL * perWriter * recordSize;
    EXPECT_EQ(readHeader().end, total);
    EXPECT_TRUE(ourOrderOk);
    EXPECT_EQ(ourBytes, total);

    unsigned long long pythonBytes = 0;
    std::map<std::string, int> last;
    size_t count = 0;
    for (const auto &record : parseReaderOutput(output)) {
        ++count;
        // Each record counts the bytes skipped before it plus its own 40.
        pythonBytes += record.skipped + recordSize;
        int w = record.name.back() - '0';
        int seq = std::atoi(record.message.substr(record.message.rfind(' ') + 1).c_str());
        EXPECT_EQ(record.message, messageOf(w, seq));
        auto previous = last.find(record.name);
        if (previous != last.end()) {
            EXPECT_GT(seq, previous->second) << record.name;
        }
        last[record.name] = seq;
    }
    EXPECT_GT(count, 0u);
    EXPECT_EQ(pythonBytes, total);
}

TEST_F(LogRingFile, ThreadsShareOneWriter)
{
    // The tracer's writers are used by every thread of a process.
    const int threads = 4;
    const int perThread = 3000;
    // 4 × 3000 records of 40 bytes are 480,000 bytes, below the 512 KiB ring, so every record
    // stays readable.
    LogBufferWriter writer(m_path, 512 * 1024);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&writer, t] {
            std::string name = "thread" + std::to_string(t);
            for (int i = 0; i < perThread; ++i) {
                LogBufferEntry entry = makeEntry(name, messageOf(t, i));
                // A failing ASSERT here only leaves this thread's lambda; the counts below show
                // the loss.
                ASSERT_TRUE(writer.writeEntries(&entry, 1));
            }
        });
    }
    for (auto &worker : workers) {
        worker.join();
    }
    LogBufferReader reader(m_path);
    LogBufferEntry entry;
    std::map<std::string, int> next;
    while (reader.readEntry(&entry, nullptr)) {
        std::string name = entry.getName();
        // Per thread, messages must follow the written sequence without gaps.
        EXPECT_EQ(entry.getMessage(), messageOf(name.back() - '0', next[name]++));
    }
    ASSERT_EQ(next.size(), static_cast<size_t>(threads));
    for (const auto &counted : next) {
        EXPECT_EQ(counted.second, perThread);
    }
}
