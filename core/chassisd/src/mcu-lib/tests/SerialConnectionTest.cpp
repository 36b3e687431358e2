/*
 * Tests the serial connection against a pseudo-terminal whose slave end takes the device's place,
 * with the test writing and reading through the master end. Opening locks the device exclusively
 * and applies raw line settings whose speed depends on the hardware type; one test checks the
 * speed by re-running this binary in child processes. Receive, write-completion and hang-up
 * callbacks are driven by the GLib main loop. Descriptor counts from /proc/self/fd check that
 * failed or finished connections leave nothing open.
 */
#include <microlink/SerialConnection.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "LogCatcher.h"
#include "MainLoopTestSupport.h"

using namespace Morvex::HW::MCU;
using LogLinesTesting::LogCatcher;
using namespace std::chrono_literals;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;
using Morvex::Tools::String;

namespace
{

// The count includes the dot entries and the directory's own descriptor. That offset is the same
// on every call, so only differences between counts are meaningful.
size_t openDescriptors()
{
    size_t count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (readdir(dir)) {
        ++count;
    }
    closedir(dir);
    return count;
}

// A pseudo-terminal whose slave stands in for the serial device.
struct Pty {
    Pty()
    {
        char name[256];
        EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
        // Non-blocking, so readMaster returns an empty vector rather than waiting when nothing has
        // arrived.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty()
    {
        closeMaster();
        close(slave);
    }
    void closeMaster()
    {
        if (master >= 0) {
            close(master);
            master = -1;
        }
    }
    // One read of at most 4096 bytes; a failed or empty read yields an empty vector.
    std::vector<uint8_t> readMaster()
    {
        std::vector<uint8_t> bytes(4096);
        const ssize_t n = read(master, bytes.data(), bytes.size());
        bytes.resize(n > 0 ? size_t(n) : 0);
        return bytes;
    }

    int master = -1;
    int slave = -1;
    String path;
};

// Constructs and at once destroys a connection, returning the exception text on failure or
// "opened" on success.
std::string openFailure(const String &path)
{
    try {
        SerialConnection connection(path);
    } catch (const std::runtime_error &error) {
        return error.what();
    }
    return "opened";
}

} // namespace

TEST(SerialConnectionTest, MissingDeviceIsReportedAndLeavesNothingOpen)
{
    const size_t before = openDescriptors();
    EXPECT_EQ(openFailure(String("/dev/no-such-serial-device")),
              "SerialConnection: can't open serial device /dev/no-such-serial-device");
    EXPECT_EQ(openDescriptors(), before);
}

TEST(SerialConnectionTest, ExclusiveLock)
{
    Pty pty;
    // The first open may set up descriptors that stay for the process, so the baseline is taken
    // after it.
    openFailure(pty.path); // GLib sets up what it keeps for the process on first use
    const size_t before = openDescriptors();
    {
        SerialConnection first(pty.path);
        EXPECT_EQ(openFailure(pty.path), "SerialConnection: can't open serial device " + pty.path);
        // An open connection holds exactly one descriptor, and a second connection to the same
        // device is refused.
        EXPECT_EQ(openDescriptors(), before + 1);
    }
    // Released with the connection.
    EXPECT_EQ(openFailure(pty.path), "opened");
    EXPECT_EQ(openDescriptors(), before);

    // A lock held by anyone else (another open file of the device) refuses it too.
    const int other = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(openFailure(pty.path), "SerialConnection: can't open serial device " + pty.path);
    close(other);
}

TEST(SerialConnectionTest, LineSettingsOfThisProcess)
{
    // Run on its own this checks the speed chosen for this process's hardware type; the test
    // below runs it again in processes of other hardware types.
    speed_t expected = SerialConnection::c_baudRate;
    // The child runs of the next test pass their expected speed here; otherwise c_baudRate is
    // expected.
    if (const char *speed = std::getenv("MICROLINK_EXPECTED_SPEED")) {
        expected = speed_t(std::strtoul(speed, nullptr, 10));
    }
    Pty pty;
    SerialConnection connection(pty.path);
    struct termios settings;
    ASSERT_EQ(tcgetattr(pty.slave, &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), expected);
    EXPECT_EQ(cfgetispeed(&settings), expected);
    // Expected line settings: hardware flow control, modem status lines ignored, one stop bit, no
    // parity, eight data bits, no canonical input, echo or output processing. VMIN and VTIME of 0
    // make reads return at once with whatever is there.
    EXPECT_TRUE(settings.c_cflag & CRTSCTS);
    EXPECT_TRUE(settings.c_cflag & CLOCAL);
    EXPECT_FALSE(settings.c_cflag & CSTOPB);
    EXPECT_FALSE(settings.c_cflag & PARENB);
    EXPECT_EQ(settings.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(settings.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(settings.c_oflag & OPOST);
    EXPECT_EQ(settings.c_cc[VMIN], 0);
    EXPECT_EQ(settings.c_cc[VTIME], 0);
}

TEST(SerialConnectionTest, LineSpeedFollowsTheHardwareType)
{
    // Child runs set this variable, which keeps them from forking again.
    if (std::getenv("MICROLINK_EXPECTED_SPEED")) {
        GTEST_SKIP() << "inside a child run";
    }
    const std::pair<const char *, speed_t> cases[] = {
        {"19", B115200}, {"21", B115200}, {"16", B460800}, {"27", B460800}, {"0", B0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        // Each case sets the hardware id in a fresh process and re-executes this binary limited to
        // the settings test, with its output sent to /dev/null.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("SONAVERA_VIRTUALISED_HARDWARE_ID", c.first, 1);
            setenv("MICROLINK_EXPECTED_SPEED", std::to_string(c.second).c_str(), 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl("/proc/self/exe", "serial-test", "--gtest_filter=SerialConnectionTest.LineSettingsOfThisProcess",
                  static_cast<char *>(nullptr));
            // Reached only if execl fails; status 127 makes the parent's check fail.
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The case passes only if the child's settings test exited with status 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

TEST(SerialConnectionTest, ReadsArriveInChunksOfAtMost64Bytes)
{
    Pty pty;
    SerialConnection connection(pty.path);
    std::vector<uint8_t> received;
    size_t largestChunk = 0;
    connection.setReceiveCallback([&](const uint8_t *data, size_t length) {
        received.insert(received.end(), data, data + length);
        largestChunk = std::max(largestChunk, length);
    });
    // 200 bytes, so the data must span more than three 64-byte chunks.
    std::vector<uint8_t> sent(200);
    for (size_t i = 0; i < sent.size(); ++i) {
        sent[i] = uint8_t(i * 7);
    }
    ASSERT_EQ(write(pty.master, sent.data(), sent.size()), ssize_t(sent.size()));
    ASSERT_TRUE(runUntil([&] { return received.size() >= sent.size(); }));
    EXPECT_EQ(received, sent);
    EXPECT_LE(largestChunk, 64u);
}

TEST(SerialConnectionTest, WritesCompleteWithTheirCount)
{
    Pty pty;
    SerialConnection connection(pty.path);
    const std::vector<uint8_t> bytes{0x55, 0x01, 0xFC, 0xFF, 0, 0, 0, 0, 0, 0x04, 0, 0};
    std::vector<size_t> completions;
    connection.send(bytes.data(), bytes.size(), [&](size_t n) { completions.push_back(n); });

    LogCatcher criticals(nullptr); // the link logs without a domain
    bool secondCalled = false;
    connection.send(bytes.data(), bytes.size(), [&](size_t) { secondCalled = true; });
    // A second send while the first is still in flight is refused with a critical log, and its
    // callback never runs.
    EXPECT_TRUE(criticals.saw("m_sentCb == nullptr"));

    ASSERT_TRUE(runUntil([&] { return !completions.empty(); }));
    // The completion reports the number of bytes written, and the master receives them exactly
    // once.
    EXPECT_EQ(completions, std::vector<size_t>{bytes.size()});
    runFor(20);
    EXPECT_FALSE(secondCalled);
    EXPECT_EQ(pty.readMaster(), bytes);
}

TEST(SerialConnectionTest, DestroyedWhileWritingCallsNothing)
{
    Pty pty;
    bool called = false;
    // Fill the terminal's buffer while nobody reads, so that the write stays in flight.
    const int filler = open(pty.path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    const std::vector<uint8_t> block(4096, 0x42);
    // The terminal moves data between its buffers in the background: fill until it stays full.
    for (bool wrote = true; wrote;) {
        wrote = false;
        while (write(filler, block.data(), block.size()) > 0) {
            wrote = true;
        }
        g_usleep(20 * 1000);
    }
    close(filler);
    std::vector<uint8_t> bytes(64, 0x41);
    {
        SerialConnection connection(pty.path);
        // The write cannot finish while the buffer is full, so its completion stays pending.
        connection.send(bytes.data(), bytes.size(), [&](size_t) { called = true; });
        runFor(50);
        ASSERT_FALSE(called);
    }
    // The line is free at once, before the main loop has dispatched the cancelled write.
    EXPECT_EQ(openFailure(pty.path), "opened");
    runFor(50);
    // Destroying the connection cancelled the pending write without calling its callback.
    EXPECT_FALSE(called);
}

TEST(SerialConnectionTest, HangUpIsReportedOnceAndTheWatchRemoved)
{
    Pty pty;
    SerialConnection connection(pty.path);
    int closed = 0;
    connection.setClosedCallback([&] { ++closed; });
    connection.setReceiveCallback([](const uint8_t *, size_t) {});
    runFor(20);
    // Closing the master hangs up the line the connection watches.
    pty.closeMaster();
    ASSERT_TRUE(runUntil([&] { return closed > 0; }));
    // Nothing is left to dispatch: no watch spins on the dead line.
    int dispatched = 0;
    for (int i = 0; i < 50; ++i) {
        // Non-blocking iterations return whether anything was dispatched, so a total of zero means
        // the watch on the hung-up line is gone.
        dispatched += g_main_context_iteration(nullptr, FALSE);
    }
    EXPECT_EQ(dispatched, 0);
    EXPECT_EQ(closed, 1);

    // Writing to the dead line fails and says so with 0 bytes.
    std::vector<size_t> completions;
    const uint8_t byte = 0x55;
    // A send after the hang-up still completes, reporting 0 bytes.
    connection.send(&byte, 1, [&](size_t n) { completions.push_back(n); });
    ASSERT_TRUE(runUntil([&] { return !completions.empty(); }));
    EXPECT_EQ(completions, std::vector<size_t>{0});
}
