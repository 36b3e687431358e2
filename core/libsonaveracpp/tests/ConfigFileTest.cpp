/*
 * Exercises ConfigFile's write and read inside a fresh folder under /tmp for each test. A write is
 * expected to go through a temporary file named after the target plus the process id. It must
 * leave the exact bytes, the requested mode whatever the umask, any missing parent folders, and no
 * temporary file behind. The error cases check the exception type and the start of the message for
 * a missing file, a folder read as a file, a folder that cannot be created or written, and a
 * rename blocked by a folder. The threaded cases show that a reader sees only a whole old or whole
 * new file, with one writer or with many.
 */
#include <sonaveracpp/ConfigFile.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Morvex::Tools::ConfigFile;
using Morvex::Tools::String;

namespace
{

// The least number of reads that began and ended while writes were running.
// ReaderNeverSeesPartialFile keeps writing after its first 40 writes until this many such reads
// happen, stopping at 400 writes in any case.
constexpr int c_minimumOverlappingReads = 20;

class ConfigFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/configfile-test-XXXXXX";
        // mkdtemp overwrites the XXXXXX in place, so the pattern must be a writable array; a
        // failed ASSERT here stops the test before m_dir is used.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        // Gives the owner back full rights on the test folder before removing it, and ignores
        // errors so that cleanup never throws.
        std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(m_dir, ignored);
    }

    String path(const std::string &name) const { return String(m_dir + "/" + name); }

    // Reads the raw bytes without going through ConfigFile, NULs included, so the expected
    // contents are checked independently of ConfigFile::read.
    static std::string slurp(const std::string &file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // lstat reports on a link itself rather than its target; the 07777 mask drops the file-type
    // bits, so a regular file with st_mode 0100644 yields 0644.
    static unsigned modeOf(const std::string &file)
    {
        struct stat st {
        };
        EXPECT_EQ(lstat(file.c_str(), &st), 0) << file;
        return st.st_mode & 07777;
    }

    std::string m_dir;
};

// Sets the process umask for one scope and restores the previous mask on destruction, so later
// tests are unaffected.
class UmaskGuard
{
public:
    explicit UmaskGuard(mode_t mask) : m_old(umask(mask)) {}
    ~UmaskGuard() { umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

TEST_F(ConfigFileTest, TemporaryPathIsTargetDotPid)
{
    // For example, in process 1234 the temporary path for "/a/b.conf" is "/a/b.conf.1234".
    EXPECT_EQ(ConfigFile::getPathForTemporaryFile("/a/b.conf"), "/a/b.conf." + std::to_string(getpid()));
}

TEST_F(ConfigFileTest, RoundTripKeepsEveryByteAndAppliesModeWhateverTheUmask)
{
    // Umask 077 would strip the group and other bits from a newly created file, so the 0644 and
    // 0640 cases can only pass if write applies the mode itself.
    UmaskGuard mask(077);
    struct Case {
        std::string name;
        std::string contents;
        unsigned mode;
    };
    // The cases cover empty contents, embedded NULs and a 0xff byte (length 7 is given explicitly
    // because the literal holds NULs), and a 300000-byte file.
    const Case cases[] = {
        {"plain", "key=value\n", 0644},
        {"empty", "", 0644},
        {"binary", std::string("a\0b\0\0c\xff", 7), 0600},
        {"wide", std::string(300000, 'x'), 0640},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ConfigFile::write(path(c.name), String(c.contents), c.mode);
        EXPECT_EQ(slurp(path(c.name)), c.contents);
        EXPECT_EQ(ConfigFile::read(path(c.name)), c.contents);
        EXPECT_EQ(ConfigFile::read(path(c.name)).size(), c.contents.size());
        EXPECT_EQ(modeOf(path(c.name)), c.mode);
        // After a successful write, no file is left at the temporary path.
        EXPECT_FALSE(std::filesystem::exists(std::string(ConfigFile::getPathForTemporaryFile(path(c.name)))));
    }
}

TEST_F(ConfigFileTest, MissingFoldersAreCreated)
{
    // With umask 022, the new folders are expected to come out as 0755, while the file still gets
    // exactly the requested 0600.
    UmaskGuard mask(022);
    ConfigFile::write(path("nested/deeper/file"), String("in a new folder"), 0600);
    EXPECT_EQ(ConfigFile::read(path("nested/deeper/file")), "in a new folder");
    EXPECT_EQ(modeOf(path("nested/deeper/file")), 0600u);
    EXPECT_EQ(modeOf(m_dir + "/nested"), 0755u);
    EXPECT_EQ(modeOf(m_dir + "/nested/deeper"), 0755u);
}

TEST_F(ConfigFileTest, ReplacingShrinksAndChangesMode)
{
    // Replacing a 1000-byte file with 5 bytes must leave no tail of the old contents, and the mode
    // moves from 0600 to 0644.
    ConfigFile::write(path("f"), String(std::string(1000, 'a')), 0600);
    ConfigFile::write(path("f"), String("short"), 0644);
    EXPECT_EQ(slurp(path("f")), "short");
    EXPECT_EQ(modeOf(path("f")), 0644u);
}

TEST_F(ConfigFileTest, ReadingMissingFileThrowsNoSuchFile)
{
    // The specific exception is caught first so that its exact message can be checked; the
    // EXPECT_THROW below shows that it is also a std::runtime_error.
    try {
        ConfigFile::read(path("missing"));
        FAIL() << "no exception";
    } catch (const ConfigFile::NoSuchFileException &e) {
        EXPECT_EQ(std::string(e.what()), "ConfigFile::read(): no such file '" + path("missing") + "'");
    }
    // Callers that only know runtime_error catch it too.
    EXPECT_THROW(ConfigFile::read(path("missing")), std::runtime_error);
}

TEST_F(ConfigFileTest, ReadingFolderThrowsReadError)
{
    try {
        // The folder exists, so it must not be reported as missing. Only the message prefix is
        // compared, because the rest is system error text; rfind(prefix, 0) == 0 is a starts-with
        // test.
        ConfigFile::read(String(m_dir));
        FAIL() << "no exception";
    } catch (const ConfigFile::NoSuchFileException &) {
        FAIL() << "a folder is not a missing file";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()).rfind("ConfigFile::read(): unable to read from file '" + m_dir + "': ", 0), 0u)
            << e.what();
    }
}

TEST_F(ConfigFileTest, FolderThatCannotBeCreatedReportsOpenError)
{
    // A regular file sits where a parent folder is needed, so plainfile/sub cannot be created, and
    // the failure surfaces as an open error on the temporary path.
    std::ofstream(m_dir + "/plainfile") << "not a folder";
    const String target = path("plainfile/sub/config");
    try {
        ConfigFile::write(target, String("x"), 0644);
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()).rfind("ConfigFile::write(): unable to open file '" +
                                                  ConfigFile::getPathForTemporaryFile(target) + "' for writing: ",
                                              0),
                  0u)
            << e.what();
    }
}

// Runs in a child without the power to bypass permissions, so that the test means the same as root.
TEST_F(ConfigFileTest, ReadOnlyFolderReportsErrorAndKeepsOldContents)
{
    ConfigFile::write(path("ro/config"), String("old"), 0644);
    // With ro at 0555, no new entry such as the temporary file can be created in it.
    ASSERT_EQ(chmod((m_dir + "/ro").c_str(), 0555), 0);
    ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);

    // The fork limits the privilege drop to the child, which reports through its exit code: 10 if
    // privileges could not be dropped, 11 if the write wrongly succeeded, 12 for a wrong message,
    // and 0 for the expected error. _exit skips the test framework's exit handlers in the child.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Supplementary groups and the gid are changed before the uid, because a process that has
        // left uid 0 can no longer change them.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(10);
        }
        try {
            ConfigFile::write(path("ro/config"), String("new"), 0644);
            _exit(11);
        } catch (const std::runtime_error &e) {
            const std::string expected = "ConfigFile::write(): unable to open file '" +
                                         ConfigFile::getPathForTemporaryFile(path("ro/config")) + "' for writing: ";
            _exit(std::string(e.what()).rfind(expected, 0) == 0 ? 0 : 12);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The failed write must leave the old contents readable.
    EXPECT_EQ(ConfigFile::read(path("ro/config")), "old");
}

// A predictable temporary name must not let a planted link redirect the write.
TEST_F(ConfigFileTest, LinkAtTemporaryPathIsNotFollowed)
{
    std::ofstream(m_dir + "/victim") << "precious";
    const String target = path("config");
    // Plants a link at the predictable temporary path, pointing at another file.
    ASSERT_EQ(symlink((m_dir + "/victim").c_str(), ConfigFile::getPathForTemporaryFile(target).c_str()), 0);

    ConfigFile::write(target, String("fresh"), 0644);

    // The linked-to file keeps its contents, and the lstat below shows that the target is a
    // regular file rather than the planted link.
    EXPECT_EQ(slurp(m_dir + "/victim"), "precious");
    EXPECT_EQ(slurp(target), "fresh");
    struct stat st = {};
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(ConfigFileTest, StaleTemporaryFileFromEarlierWriteIsReplaced)
{
    const String target = path("config");
    std::ofstream(std::string(ConfigFile::getPathForTemporaryFile(target))) << std::string(5000, 'z');
    // A leftover 5000-byte temporary file with mode 0000 must not block the write or leak its tail
    // into the 3-byte result.
    ASSERT_EQ(chmod(ConfigFile::getPathForTemporaryFile(target).c_str(), 0000), 0);

    ConfigFile::write(target, String("abc"), 0644);

    EXPECT_EQ(slurp(target), "abc");
    EXPECT_EQ(modeOf(target), 0644u);
}

TEST_F(ConfigFileTest, ReaderNeverSeesPartialFile)
{
    const String target = path("config");
    // The two contents differ in size and in letter, so any partial or mixed read fails both
    // comparisons.
    const std::string first(200000, 'a');
    const std::string second(150000, 'b');
    ConfigFile::write(target, String(first), 0644);

    // Only reads made while writes are going on count; there must be enough of them to mean
    // something.
    std::atomic<bool> writing{false};
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<int> overlapping{0};
    std::thread reader([&] {
        while (!done) {
            const bool during = writing;
            std::string seen = ConfigFile::read(target);
            if (seen != first && seen != second) {
                ++bad;
            }
            // A read counts as overlapping only if writing was true both before and after it, so
            // it ran entirely while writes were going on.
            if (during && writing) {
                ++overlapping;
            }
        }
    });
    writing = true;
    // The first write puts in second (i is 0), and writes then alternate.
    for (int i = 0; i < 400 && (i < 40 || overlapping < c_minimumOverlappingReads); ++i) {
        ConfigFile::write(target, String(i % 2 ? first : second), 0644);
    }
    writing = false;
    done = true;
    reader.join();
    EXPECT_EQ(bad, 0);
    EXPECT_GE(overlapping, c_minimumOverlappingReads);
}

TEST_F(ConfigFileTest, ThreadsWritingOnePathTakeTurns)
{
    // Writers in one process share the temporary name: none may rename another's half-written
    // file into place, nor fail because another one moved its file away.
    const String target = path("config");
    // A full 100000-byte file exists before the reader starts, so every read has a whole file to
    // find.
    ConfigFile::write(target, String(std::string(100000, '0')), 0644);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<int> failures{0};
    std::thread reader([&] {
        while (!done) {
            const std::string seen = ConfigFile::read(target);
            // A complete file is 100000 copies of one letter. A short or mixed file counts as bad;
            // the size test runs first, so seen[0] is never read on an empty string.
            if (seen.size() != 100000 || seen.find_first_not_of(seen[0]) != std::string::npos) {
                ++bad;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        // Eight writers, using the letters 'a' to 'h', each write 25 times, all through the same
        // temporary name.
        writers.emplace_back([&, t] {
            const String contents(std::string(100000, static_cast<char>('a' + t)));
            for (int i = 0; i < 25; ++i) {
                try {
                    ConfigFile::write(target, contents, 0644);
                } catch (const std::exception &) {
                    ++failures;
                }
            }
        });
    }
    for (auto &writer : writers) {
        writer.join();
    }
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(bad, 0);
    EXPECT_FALSE(std::filesystem::exists(std::string(ConfigFile::getPathForTemporaryFile(target))));
}

TEST_F(ConfigFileTest, FailedWriteLeavesNoTemporaryFile)
{
    // The rename fails: a folder with contents sits where the file belongs.
    const String target = path("config");
    // A non-empty folder at the target makes the rename fail; the write must then throw, remove
    // its temporary file, and leave the folder's contents alone.
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    std::ofstream(target + "/inside") << "x";
    try {
        ConfigFile::write(target, String("new"), 0644);
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("unable to rename file"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(std::string(ConfigFile::getPathForTemporaryFile(target))));
    EXPECT_EQ(slurp(target + "/inside"), "x");
}
