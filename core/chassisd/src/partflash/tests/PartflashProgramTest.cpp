// partflash as a whole program over a pty against the simulated microcontroller
// (testing/mcu-sim), each run judged from the simulator's log, the program's log and its exit
// status. The sandbox gives the runs a private /tmp and the LED files of the soundbar.
// ctest: sandbox

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <sonavera/systems/sonavera_platform.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The test's own environment, copied into each child before the overrides are added.
extern char **environ;

namespace
{

using Strings = std::vector<std::string>;

// A missing or unreadable file reads as an empty string, so polling a log before it exists just
// finds nothing.
std::string readFile(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Counts non-overlapping matches, searching on from the end of each: "aaa" holds "aa" once.
size_t countOf(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

// Polls the condition every 10 ms until it holds or the time has passed. The condition is tried
// before the deadline, so one already true returns at once. The deadline is in microseconds, as
// g_get_monotonic_time counts them.
bool runUntil(const std::function<bool()> &condition, int milliseconds = 30000)
{
    const gint64 end = g_get_monotonic_time() + milliseconds * 1000;
    while (!condition()) {
        if (g_get_monotonic_time() > end) {
            return false;
        }
        g_usleep(10000);
    }
    return true;
}

// A child process with its own environment entries on top of the test's, its standard output
// and error in files (or standard output in a pipe).
class Process
{
public:
    // The child's environment holds each test entry whose name is not overridden, then the
    // overrides, so no name appears twice. Standard error always goes to err. Standard output goes
    // either to the pipe, whose read end is handed back through outPipe, or to the file out.
    Process(const Strings &args, const std::map<std::string, std::string> &environment, const std::string &out,
            const std::string &err, int *outPipe = nullptr)
    {
        Strings env;
        for (char **entry = environ; *entry; ++entry) {
            const std::string text(*entry);
            if (environment.count(text.substr(0, text.find('='))) == 0) {
                env.push_back(text);
            }
        }
        for (const auto &[name, value] : environment) {
            env.push_back(name + "=" + value);
        }
        int pipeFds[2] = {-1, -1};
        // A failed pipe is only recorded; the fork still happens.
        if (outPipe && pipe(pipeFds) != 0) {
            ADD_FAILURE() << "no pipe";
        }
        m_pid = fork();
        if (m_pid == 0) {
            if (outPipe) {
                dup2(pipeFds[1], 1);
                close(pipeFds[0]);
                close(pipeFds[1]);
            } else {
                // Files are truncated, so a reused log name such as partflash.err shows only the
                // latest run.
                const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(fd, 1);
                close(fd);
            }
            const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            close(fd);
            std::vector<char *> argv;
            std::vector<char *> envp;
            for (const auto &arg : args) {
                argv.push_back(const_cast<char *>(arg.c_str()));
            }
            argv.push_back(nullptr);
            for (const auto &entry : env) {
                envp.push_back(const_cast<char *>(entry.c_str()));
            }
            envp.push_back(nullptr);
            // execve does no PATH search, so argv[0] must be a path. If it fails, the child exits
            // with 127, which wait reports as that status.
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        if (outPipe) {
            // The parent drops the write end so that reading sees end of file once the child
            // closes its copy.
            close(pipeFds[1]);
            *outPipe = pipeFds[0];
        }
    }

    ~Process()
    {
        // A child still running is killed and reaped so no test leaves a process behind; after
        // wait, m_pid is -1 and this does nothing.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    void signal(int number) { kill(m_pid, number); }

    // The exit status; -1 for a run that did not end on its own in time (it is killed), 128 plus
    // the signal's number for one that a signal ended.
    int wait(int milliseconds = 90000)
    {
        int status = 0;
        // WNOHANG keeps waitpid from blocking, so the time limit applies; it returns the pid only
        // once the child has ended.
        const bool ended = runUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, milliseconds);
        if (!ended) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
        if (!ended) {
            return -1;
        }
        // For example, a run ended by SIGTERM (15) gives 143.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t m_pid = -1;
};

std::string buildDir()
{
    // Both directories come from the environment and fall back to the current directory.
    const char *dir = std::getenv("SONAVERA_BUILD_DIR");
    return dir ? dir : ".";
}

std::string testingDir()
{
    const char *dir = std::getenv("SONAVERA_TESTING_DIR");
    return dir ? dir : ".";
}

class PartflashProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // g_mkdtemp fills in the X's in place and returns pattern itself, so the name is copied
        // into m_dir before pattern leaves scope.
        char pattern[] = "/tmp/partflash-test.XXXXXX";
        m_dir = g_mkdtemp(pattern);
    }

    void TearDown() override
    {
        // The flasher goes first. The simulator is then asked to quit through the control file,
        // which is why the control descriptor is closed only afterwards, and it is killed if it
        // has not ended within 5 seconds.
        m_flasher.reset();
        if (m_simulator) {
            control("quit");
            m_simulator->wait(5000);
            m_simulator.reset();
        }
        if (m_controlFd >= 0) {
            close(m_controlFd);
        }
        // The directory name from mkdtemp holds no quote, so single quotes keep it one argument.
        g_autofree char *command = g_strdup_printf("rm -rf '%s'", m_dir.c_str());
        if (system(command) != 0) {
            ADD_FAILURE() << "could not remove " << m_dir;
        }
    }

    std::string path(const std::string &name) const { return m_dir + "/" + name; }

    void startSimulator(int type, const Strings &options = {})
    {
        // The simulator writes its log to, and reads commands from, files in the test's directory.
        Strings args{testingDir() + "/mcu-sim", "--hardware-type", std::to_string(type), "--log",
                     path("sim.log"),           "--control",       path("control")};
        args.insert(args.end(), options.begin(), options.end());
        int out = -1;
        m_simulator = std::make_unique<Process>(args, std::map<std::string, std::string>{}, "", path("sim.err"), &out);
        std::string line;
        char c;
        // The simulator's first line on standard output is the device the flasher must open. It is
        // read a byte at a time so that nothing past the newline is consumed.
        while (read(out, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        close(out);
        // An empty line means the simulator ended or failed before naming a device, and its
        // standard error is shown.
        ASSERT_FALSE(line.empty()) << readFile(path("sim.err"));
        m_device = line;
        // The control file is opened only after the device line has arrived.
        m_controlFd = open(path("control").c_str(), O_WRONLY);
        ASSERT_GE(m_controlFd, 0);
    }

    // Sends a control command and waits until the simulator has taken it.
    void control(const std::string &command)
    {
        const std::string line = command + "\n";
        ASSERT_EQ(write(m_controlFd, line.data(), line.size()), ssize_t(line.size()));
        // Waiting for the " ctl <command>" line in the simulator's log means the next step starts
        // only once the simulator has logged the command. Inside this void helper, a failed ASSERT
        // returns only from the helper.
        ASSERT_TRUE(runUntil([&] { return simulatorLog().find(" ctl " + command + "\n") != std::string::npos; }));
    }

    std::string simulatorLog() const { return readFile(path("sim.log")); }
    std::string flasherLog() const { return readFile(path("partflash.err")); }

    // Lines of the simulator's log that contain every one of the texts.
    Strings simulatorLines(const Strings &texts) const
    {
        Strings found;
        std::istringstream log(simulatorLog());
        std::string line;
        while (std::getline(log, line)) {
            // A line must contain all the texts; an empty list matches every line.
            bool all = true;
            for (const auto &text : texts) {
                all = all && line.find(text) != std::string::npos;
            }
            if (all) {
                found.push_back(line);
            }
        }
        return found;
    }

    // The payload lengths of the chunks the simulator received, in order.
    std::vector<int> chunkLengths() const
    {
        std::vector<int> lengths;
        for (const auto &line : simulatorLines({" rx Notify TransmitComponentBinary "})) {
            // The length is read after " len=", whose five characters are skipped; stoi stops at
            // the first non-digit.
            lengths.push_back(std::stoi(line.substr(line.find(" len=") + 5)));
        }
        return lengths;
    }

    void startFlasher(int type, const Strings &options, const std::string &level = "info")
    {
        Strings args{buildDir() + "/core/chassisd/src/partflash/partflash", "-d", m_device};
        args.insert(args.end(), options.begin(), options.end());
        // The hardware type reaches the flasher through the environment, and its log goes to
        // standard error, which is partflash.err.
        m_flasher = std::make_unique<Process>(args,
                                              std::map<std::string, std::string>{
                                                  {"SONAVERA_VIRTUALISED_HARDWARE_ID", std::to_string(type)},
                                                  {"SONAVERA_LOG_TARGET", "stderr"},
                                                  {"SONAVERA_LOG_LEVEL", level},
                                              },
                                              path("partflash.out"), path("partflash.err"));
    }

    int waitForFlasher()
    {
        const int status = m_flasher->wait();
        // The Process is dropped so TearDown has nothing left to kill.
        m_flasher.reset();
        return status;
    }

    int runFlasher(int type, const Strings &options, const std::string &level = "info")
    {
        startFlasher(type, options, level);
        return waitForFlasher();
    }

    // An image of the given size whose bytes differ from chunk to chunk.
    std::string writeImage(size_t size, const std::string &name = "image.bin")
    {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            // Byte i is (7i + i/251) & 0xFF. The first term alone repeats every 256 bytes, so
            // 256-byte chunks would be identical. The second term breaks this: byte 0 is 0 but
            // byte 256 is (1792 + 1) & 0xFF = 1.
            bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        }
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before its path is used.
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }

    // The digest as sha256sum prints it.
    static std::string sha256sum(const std::string &file)
    {
        const std::string command = "sha256sum '" + file + "'";
        FILE *pipe = popen(command.c_str(), "r");
        char digest[65] = {};
        // Only the first 64 characters, the hex digest, are read, and the zeroed 65th byte ends
        // the string. On failure the expectation fails and the result is short or empty.
        const bool read = pipe && fread(digest, 1, 64, pipe) == 64;
        if (pipe) {
            pclose(pipe);
        }
        EXPECT_TRUE(read);
        return digest;
    }

    static std::string littleEndianHex(uint32_t value)
    {
        char text[9];
        // Bytes lowest first: 5000 = 0x1388 gives "88130000".
        std::snprintf(text, sizeof text, "%02x%02x%02x%02x", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF,
                      value >> 24);
        return text;
    }

    std::string m_dir;
    // The pty path the simulator announced, passed to the flasher with -d.
    std::string m_device;
    int m_controlFd = -1;
    std::unique_ptr<Process> m_simulator;
    std::unique_ptr<Process> m_flasher;
};

struct FlashRun {
    std::string name;
    Strings simulatorOptions;
    Strings flasherOptions;
    size_t imageSize;
    // The expected payload lengths of the transmitted chunks, in order.
    std::vector<int> chunks;
};

// Lets gtest show the run by its name instead of its bytes.
void PrintTo(const FlashRun &run, std::ostream *out)
{
    *out << run.name;
}

class FlashRunTest : public PartflashProgramTest, public ::testing::WithParamInterface<FlashRun>
{
};

TEST_P(FlashRunTest, TheImageGoesOutInChunksAndIsVerified)
{
    const FlashRun &run = GetParam();
    startSimulator(27, run.simulatorOptions);
    const std::string image = writeImage(run.imageSize);
    Strings options{"-f", image};
    options.insert(options.end(), run.flasherOptions.begin(), run.flasherOptions.end());
    EXPECT_EQ(runFlasher(27, options), 0) << flasherLog();

    // The 36-byte prepare payload for component 2 is the image size as 4 little-endian bytes
    // followed by the 32-byte SHA-256, so its hex form is matched whole.
    const Strings prepares = simulatorLines({" rx Notify PrepareComponentDeviceUpdate value=2 ", " len=36 "});
    ASSERT_EQ(prepares.size(), 1u);
    EXPECT_NE(prepares[0].find("payload=" + littleEndianHex(run.imageSize) + sha256sum(image)), std::string::npos)
        << prepares[0];
    EXPECT_EQ(chunkLengths(), run.chunks);
    EXPECT_EQ(countOf(simulatorLog(), "event flashed component=2 size=" + std::to_string(run.imageSize) + "\n"), 1u);
    // The microcontroller shows the update on its LEDs and switches them off at the end.
    const Strings indications = simulatorLines({" rx Set Indication "});
    ASSERT_FALSE(indications.empty());
    EXPECT_NE(indications.front().find("value=14 "), std::string::npos);
    EXPECT_NE(indications.back().find("value=0 "), std::string::npos);
    EXPECT_EQ(countOf(flasherLog(), "* firmware of component updated successfully *"), 1u);
}

// Splits total into full chunks and a shorter last one: chunksOf(1000, 128) is seven 128s and 104.
std::vector<int> chunksOf(size_t total, int chunk)
{
    std::vector<int> lengths;
    for (size_t sent = 0; sent < total; sent += chunk) {
        lengths.push_back(static_cast<int>(std::min<size_t>(chunk, total - sent)));
    }
    return lengths;
}

// On type 27 the link's 2048-byte chunk splits 5000 into 2048, 2048 and 904; -S 128 overrides it.
INSTANTIATE_TEST_SUITE_P(Runs, FlashRunTest,
                         ::testing::Values(FlashRun{"ChunksOfTheLink", {}, {}, 5000, {2048, 2048, 904}},
                                           FlashRun{"TestChunkSize", {}, {"-S", "128"}, 1000, chunksOf(1000, 128)}),
                         [](const ::testing::TestParamInfo<FlashRun> &info) { return info.param.name; });

// The faults the simulator is given before the flasher starts, and the fewest start requests it
// must then see.
struct StartRun {
    std::string name;
    Strings faults;
    size_t fewestRequests;
};

void PrintTo(const StartRun &run, std::ostream *out)
{
    *out << run.name;
}

class StartApplicationTest : public PartflashProgramTest, public ::testing::WithParamInterface<StartRun>
{
};

TEST_P(StartApplicationTest, TheBootloaderIsAskedToStartTheApplication)
{
    const StartRun &run = GetParam();
    // The simulator starts in bootloader mode, so the flasher meets the bootloader first.
    startSimulator(27, {"--mode", "bootloader"});
    // Faults are applied one by one, each confirmed in the simulator's log, before the flasher
    // starts.
    for (const auto &fault : run.faults) {
        control(fault);
    }
    EXPECT_EQ(runFlasher(27, {"-f", writeImage(100)}), 0) << flasherLog();
    // The flasher learnt it met the bootloader and asked it to start the application, which it
    // did, once. A request that is not answered in time goes out again, and the simulator takes
    // each copy; on a busy machine a late answer does the same as none. The application ignores a
    // repeated start.
    EXPECT_GE(countOf(flasherLog(), "got MCU bootloader sync response, in bootloader now!"), 1u);
    EXPECT_GE(simulatorLines({" rx Notify IAPStartApplication "}).size(), run.fewestRequests) << simulatorLog();
    EXPECT_EQ(countOf(simulatorLog(), "event mode application\n"), 1u) << simulatorLog();
}

INSTANTIATE_TEST_SUITE_P(Runs, StartApplicationTest,
                         ::testing::Values(StartRun{"Answered", {}, 1},
                                           // IAPStartApplication is id 12: its first copy goes unanswered.
                                           StartRun{"FirstRequestUnanswered", {"only 12", "silence 1"}, 2}),
                         [](const ::testing::TestParamInfo<StartRun> &info) { return info.param.name; });

// status is the flasher's expected exit status; flashes says whether a preparation for flashing
// must reach the simulator.
struct InstalledRun {
    std::string name;
    Strings options;
    int status;
    bool flashes;
};

void PrintTo(const InstalledRun &run, std::ostream *out)
{
    *out << run.name;
}

class InstalledImageTest : public PartflashProgramTest, public ::testing::WithParamInterface<InstalledRun>
{
};

TEST_P(InstalledImageTest, TheSameImageIsFlashedOnlyWhenForced)
{
    const InstalledRun &run = GetParam();
    const std::string image = writeImage(4096);
    // The simulator reports component 2 as already holding this image's checksum.
    startSimulator(27, {"--component-checksum", "2=" + sha256sum(image)});
    Strings options{"-f", image};
    options.insert(options.end(), run.options.begin(), run.options.end());
    EXPECT_EQ(runFlasher(27, options), run.status) << flasherLog();
    EXPECT_EQ(simulatorLines({" rx Notify PrepareComponentDeviceUpdate "}).size(), run.flashes ? 1u : 0u);
    // Asked for once: before flashing, or with force only after it.
    EXPECT_EQ(simulatorLines({" rx Get ComponentFirmwareChecksum "}).size(), 1u);
    EXPECT_EQ(countOf(flasherLog(), "same version already installed!"), run.flashes ? 0u : 1u);
    EXPECT_NE(simulatorLines({" rx Set Indication value=0 "}).size(), 0u);
}

// Without -F the run ends without flashing: a plain run exits with 0, and test mode (-t) with 4.
INSTANTIATE_TEST_SUITE_P(Runs, InstalledImageTest,
                         ::testing::Values(InstalledRun{"Plain", {}, 0, false},
                                           InstalledRun{"TestMode", {"-t"}, 4, false},
                                           InstalledRun{"Forced", {"-F"}, 0, true}),
                         [](const ::testing::TestParamInfo<InstalledRun> &info) { return info.param.name; });

struct CorruptRun {
    std::string name;
    // How many flashings in a row the simulator corrupts.
    int corruptFlashings;
    Strings options;
    int status;
};

void PrintTo(const CorruptRun &run, std::ostream *out)
{
    *out << run.name;
}

class FallbackTest : public PartflashProgramTest, public ::testing::WithParamInterface<CorruptRun>
{
};

TEST_P(FallbackTest, AFailedVerificationIsRetriedTwice)
{
    const CorruptRun &run = GetParam();
    startSimulator(27);
    control("flash-corrupt " + std::to_string(run.corruptFlashings));
    Strings options{"-f", writeImage(3000)};
    options.insert(options.end(), run.options.begin(), run.options.end());
    EXPECT_EQ(runFlasher(27, options), run.status) << flasherLog();

    const std::string log = simulatorLog();
    // One flashing and two fallbacks make three tries. With 2 corruptions the third try succeeds:
    // 2 corrupted, 1 flashed, 3 prepares and 2 fallback notices. With 3 corruptions every try
    // fails: 3 corrupted, none flashed, 2 fallback notices and one giving-up line.
    const bool flashed = run.corruptFlashings < 3;
    EXPECT_EQ(countOf(log, "event flash-corrupted component=2"), flashed ? size_t(run.corruptFlashings) : 3u);
    EXPECT_EQ(countOf(log, "event flashed component=2"), flashed ? 1u : 0u);
    EXPECT_EQ(simulatorLines({" rx Notify PrepareComponentDeviceUpdate "}).size(),
              flashed ? run.corruptFlashings + 1u : 3u);
    EXPECT_EQ(countOf(flasherLog(), ">>> Starting fallback flashing in 2 seconds (Flashing component failed, as MCU "
                                    "reported an unexpected checksum after component reset.) <<<"),
              flashed ? size_t(run.corruptFlashings) : 2u);
    EXPECT_EQ(countOf(flasherLog(), "Error: Flashing component failed, as MCU reported an unexpected checksum after "
                                    "component reset.. Giving up!"),
              flashed ? 0u : 1u);
}

// Test mode turns a success after fallbacks into status 1; giving up is status 3.
INSTANTIATE_TEST_SUITE_P(Runs, FallbackTest,
                         ::testing::Values(CorruptRun{"FlashedAfterTwoFallbacks", 2, {}, 0},
                                           CorruptRun{"FlashedAfterTwoFallbacksInTestMode", 2, {"-t"}, 1},
                                           CorruptRun{"ThreeFailures", 3, {}, 3}),
                         [](const ::testing::TestParamInfo<CorruptRun> &info) { return info.param.name; });

TEST_F(PartflashProgramTest, AnErrorAcknowledgementEndsTheRunInOrder)
{
    startSimulator(27);
    // 96 KiB in 128-byte chunks is 768 chunks, long enough for the busy fault to land
    // mid-transfer.
    startFlasher(27, {"-f", writeImage(96 * 1024), "-S", "128"});
    ASSERT_TRUE(runUntil([&] { return !simulatorLines({" rx Notify TransmitComponentBinary "}).empty(); }));
    control("busy 1");
    EXPECT_EQ(waitForFlasher(), 3) << flasherLog();
    // Fewer than all 768 chunks went out, because the run stopped at the refusal.
    EXPECT_LT(chunkLengths().size(), 96u * 1024 / 128);
    EXPECT_EQ(countOf(flasherLog(), "| error   | partflash: (DSP) PartFlash: error ACK received: busy state: "
                                    "TransmitBinaryData - giving up!"),
              1u)
        << flasherLog();
    EXPECT_EQ(countOf(flasherLog(), "errors occured but even the fallback didn't work!"), 1u);
    // An error acknowledgement ends the run without any fallback flashing.
    EXPECT_EQ(countOf(flasherLog(), "fallback flashing"), 0u);
    // The LEDs-off command waited behind the refused chunk and still went out.
    const Strings indications = simulatorLines({" rx Set Indication "});
    ASSERT_FALSE(indications.empty());
    EXPECT_NE(indications.back().find("value=0 "), std::string::npos);
}

TEST_F(PartflashProgramTest, WithoutAFileTheHdmiImageIsTakenFromThePathAsComponentThree)
{
    startSimulator(27);
    g_mkdir(path("images").c_str(), 0755);
    // The test runs as the same hardware type as the flasher.
    const std::string name = sonavera_get_component_firmware_image_filename(1);
    writeImage(2500, "images/" + name);
    // The image lies in a directory given with -p and there is no -f, so the flasher must find it
    // by its default name.
    EXPECT_EQ(runFlasher(27, {"-c", "hdmi", "-p", path("images")}), 0) << flasherLog();
    EXPECT_EQ(countOf(flasherLog(), "flashing component Hdmi with file: " + path("images/" + name)), 1u);
    // HDMI travels as component 3 in the prepare notification and in the flash event.
    EXPECT_EQ(simulatorLines({" rx Notify PrepareComponentDeviceUpdate value=3 "}).size(), 1u);
    EXPECT_EQ(countOf(simulatorLog(), "event flashed component=3 size=2500"), 1u);
}

class QuitSignalTest : public PartflashProgramTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(QuitSignalTest, AQuitSignalBeforeTheResultIsAFailure)
{
    startSimulator(27);
    // 64 KiB in 128-byte chunks is 512 chunks. The signal is sent once the simulator logs a
    // prepare, so it falls before the flash completes, which the last check confirms.
    startFlasher(27, {"-f", writeImage(64 * 1024), "-S", "128"});
    ASSERT_TRUE(runUntil([&] { return simulatorLog().find("event prepare") != std::string::npos; }));
    m_flasher->signal(GetParam());
    // Each of the quit signals ends the run with exit status 1 rather than a signal status.
    EXPECT_EQ(waitForFlasher(), 1) << flasherLog();
    EXPECT_EQ(countOf(flasherLog(), "caught quit signal..."), 1u);
    EXPECT_EQ(countOf(simulatorLog(), "event flashed"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalTest, ::testing::Values(SIGINT, SIGQUIT, SIGTERM),
                         [](const ::testing::TestParamInfo<int> &info) { return std::string(strsignal(info.param)); });

TEST_F(PartflashProgramTest, APowerStateWithoutANameIsNotOn)
{
    startSimulator(27);
    control("power-hold");
    startFlasher(27, {"-f", writeImage(1000)});
    ASSERT_TRUE(runUntil([&] { return !simulatorLines({" rx Set PowerState "}).empty(); }));
    // Once the flasher has asked for a power state, the simulator is made to report state 7, which
    // the flasher logs only as a number.
    control("notify 80 7");
    EXPECT_EQ(waitForFlasher(), 0) << flasherLog();
    EXPECT_EQ(countOf(flasherLog(), "(DSP) power state has changed to: 7\n"), 1u);
    // The flasher went on only when its power wait ran out.
    EXPECT_EQ(countOf(flasherLog(), "current state: ActivateAndWaitBeforeFlashing event: OnWaitingFinished"), 1u);
}

TEST_F(PartflashProgramTest, CommandLineAndDeviceRefusals)
{
    // One simulator serves all the runs below; each run truncates partflash.err, so each check
    // sees only its own run.
    startSimulator(19);
    const std::string image = writeImage(1000);

    // A bad -c ends the run at parsing with exit 1, and that single line is the whole log.
    EXPECT_EQ(runFlasher(27, {"-c", "DSP", "-f", image}), 1);
    EXPECT_EQ(flasherLog(), "error parsing -c option: use 'dsp' or 'hdmi'\n");

    // Type 19 has no default image name, so without -f the run fails, and -H 27 does not change
    // that.
    EXPECT_EQ(runFlasher(19, {}), 1);
    EXPECT_EQ(countOf(flasherLog(), "firmware filename missing and automatic filename determination failed"), 1u);
    EXPECT_EQ(runFlasher(19, {"-H", "27"}), 1) << "the override does not choose the file";

    // No chunk size on this device: refused before anything is asked of the microcontroller.
    EXPECT_EQ(runFlasher(19, {"-f", image}), 3) << flasherLog();
    EXPECT_EQ(countOf(flasherLog(), "(DSP) this component cannot be flashed on this device"), 1u);
    EXPECT_TRUE(simulatorLines({" rx Get "}).empty());

    // A missing image file is reported once as a PartFlash error, with exit 1.
    EXPECT_EQ(runFlasher(19, {"-f", path("missing.bin")}), 1);
    EXPECT_EQ(countOf(flasherLog(), "PartFlash error:"), 1u);

    EXPECT_EQ(runFlasher(19, {"--list-hardware-types"}), 0);
    // The list goes to standard output and includes type 27.
    EXPECT_NE(readFile(path("partflash.out")).find("27 = "), std::string::npos);
}

// The soundbar shows the run on its own LEDs, which the sandbox gives as plain files.
class SoundbarTest : public PartflashProgramTest
{
protected:
    // Creates the three LED brightness files empty. The flasher's writes gather in them, so led()
    // returns the history of values, whose last line is the final state.
    void SetUp() override
    {
        PartflashProgramTest::SetUp();
        for (int n = 1; n <= 3; ++n) {
            const std::string dir = "/sys/class/leds/sonavera:" + std::to_string(n);
            g_mkdir_with_parents(dir.c_str(), 0755);
            std::ofstream(dir + "/brightness", std::ios::trunc).flush();
        }
    }

    static std::string led(int n) { return readFile("/sys/class/leds/sonavera:" + std::to_string(n) + "/brightness"); }
};

TEST_F(SoundbarTest, AnImageOfTheWrongSizeIsRefused)
{
    startSimulator(16);
    // 262143 is one byte short of the fixed 262144 on type 16: the run exits with 3, nothing is
    // sent, and each LED file holds a single 0.
    EXPECT_EQ(runFlasher(16, {"-f", writeImage(262143)}), 3) << flasherLog();
    EXPECT_EQ(countOf(flasherLog(), "(DSP) firmware image has 262143 bytes, but must have 262144 - not flashing it"),
              1u);
    EXPECT_TRUE(simulatorLines({" rx "}).empty()) << "nothing was sent";
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(led(n), "0\n");
    }
}

TEST_F(SoundbarTest, TheDspImageGoesOutInSmallChunksWhileTheLedsShowTheUpdate)
{
    startSimulator(16);
    // Level notice is given so that the progress notices appear in the log.
    EXPECT_EQ(runFlasher(16, {"-f", writeImage(262144)}, "notice"), 0) << flasherLog();
    // 262144 / 256 = 1024 chunks, all full.
    EXPECT_EQ(chunkLengths(), std::vector<int>(1024, 256));
    EXPECT_EQ(countOf(simulatorLog(), "event flashed component=2 size=262144"), 1u);
    const std::string log = flasherLog();
    // A notice comes every 16 KiB from 16 to 240, with an integer percent: 16 KiB gives 16*100/256
    // = 6%.
    for (unsigned kib = 16; kib < 256; kib += 16) {
        const std::string notice =
            "(DSP) wrote " + std::to_string(kib) + " of 256 kBytes (" + std::to_string(kib * 100 / 256) + "%)\n";
        EXPECT_EQ(countOf(log, notice), 1u) << notice;
    }
    // Exactly 15, so none is logged at 256 KiB.
    EXPECT_EQ(countOf(log, "kBytes ("), 15u);
    // No indication travels to the microcontroller: the soundbar's own LEDs show it. L1 and L2
    // take turns during the run; all are off after it.
    EXPECT_TRUE(simulatorLines({" rx Set Indication "}).empty());
    EXPECT_NE(led(1).find("1\n"), std::string::npos) << led(1);
    EXPECT_NE(led(2).find("1\n"), std::string::npos) << led(2);
    EXPECT_EQ(led(3), "0\n");
    for (int n = 1; n <= 3; ++n) {
        // The final write decides the state, so only the last two characters are compared.
        EXPECT_EQ(led(n).substr(led(n).size() - 2), "0\n") << n;
    }
}

} // namespace
