#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"

#include <sonaveracpp/Subprocess.h>

#include <gio/gunixinputstream.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Morvex::Tools;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runUntil;

namespace
{

std::string stub(const std::string &name)
{
    const char *testing = std::getenv("SONAVERA_TESTING_DIR");
    return std::string(testing ? testing : "testing") + "/stub-programs/" + name;
}

// What the write-both-streams stub prints on one stream, before it is cut at 5000 bytes.
std::string numberedLines(const std::string &word)
{
    std::string text;
    for (int i = 1; i <= 1000; ++i) {
        text += word + " " + std::to_string(i) + "\n";
    }
    return text;
}

struct Ending {
    bool seen = false;
    int exitStatus = -1;
    int signalNumber = -1;
};

class SubprocessTest : public ::testing::Test
{
protected:
    // Follows terminated of process and runs the main loop until it arrived.
    Ending runToEnd(Subprocess &process, GSubprocessFlags flags = G_SUBPROCESS_FLAGS_NONE)
    {
        Ending ending;
        Connection connection = process.terminated.connect([&ending](int exitStatus, int signalNumber) {
            EXPECT_FALSE(ending.seen) << "terminated sent twice";
            ending = {true, exitStatus, signalNumber};
        });
        EXPECT_TRUE(process.launch(flags));
        EXPECT_TRUE(runUntil([&] { return ending.seen; }));
        return ending;
    }

    LogLinesCapture m_log;
};

TEST_F(SubprocessTest, CommandLineIsSplitAtEveryBlankAndShownWithQuotes)
{
    Subprocess split("prog  a 'b c'");
    EXPECT_EQ(split.getCommandline(), "prog  a 'b c'");
    EXPECT_EQ(split.getName(), "prog");

    Subprocess shown(std::vector<String>{"prog", "two words", "plain"});
    EXPECT_EQ(shown.getCommandline(), "prog 'two words' plain");

    Subprocess none;
    EXPECT_EQ(none.getName(), "");
    EXPECT_EQ(none.getPid(), -1);
    EXPECT_FALSE(none.isRunning());
}

TEST_F(SubprocessTest, ConsecutiveBlanksGiveEmptyArguments)
{
    SubprocessCollectingOutput process(stub("echo-arguments") + "  a  b", CollectStdOut);
    const Ending ending = runToEnd(process);
    EXPECT_EQ(ending.exitStatus, 0);
    EXPECT_EQ(process.getStdoutContents(), "[]\n[a]\n[]\n[b]\n");
}

TEST_F(SubprocessTest, ArgumentVectorKeepsBlanksAndQuotesWhole)
{
    SubprocessCollectingOutput process(
        std::vector<String>{stub("echo-arguments"), "two words", "it's \"quoted\"", "$HOME"}, CollectStdOut);
    const Ending ending = runToEnd(process);
    EXPECT_EQ(ending.exitStatus, 0);
    EXPECT_EQ(process.getStdoutContents(), "[two words]\n[it's \"quoted\"]\n[$HOME]\n");
}

TEST_F(SubprocessTest, EnvironmentWorkingDirectoryAndPriorityReachTheChild)
{
    char dirTemplate[] = "/tmp/subprocess-cwd-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    SubprocessCollectingOutput process(std::vector<String>{"/bin/sh", "-c", "echo \"$SUBPROCESS_TEST\"; pwd; nice"},
                                       CollectStdOut);
    process.addEnvironmentVariable("SUBPROCESS_TEST", "first");
    process.addEnvironmentVariable("SUBPROCESS_TEST", "second");
    process.setWorkingDir(dirTemplate);
    // Lower than the test's own priority, which every process may choose.
    const int priority = std::min(getpriority(PRIO_PROCESS, 0) + 3, 19);
    process.setPriority(priority);
    const Ending ending = runToEnd(process);
    EXPECT_EQ(ending.exitStatus, 0);
    EXPECT_EQ(process.getStdoutContents(),
              std::string("second\n") + dirTemplate + "\n" + std::to_string(priority) + "\n");
    rmdir(dirTemplate);
}

TEST_F(SubprocessTest, CollectsAtMostTheBufferOfEachStream)
{
    SubprocessCollectingOutput process(std::vector<String>{stub("write-both-streams")}, CollectStdOutAndStdErr);
    const Ending ending = runToEnd(process);
    EXPECT_EQ(ending.exitStatus, 0);
    EXPECT_EQ(ending.signalNumber, 0);
    EXPECT_EQ(process.getStdoutContents(), numberedLines("out").substr(0, 4096));
    EXPECT_EQ(process.getStderrContents(), numberedLines("err").substr(0, 4096));

    // The end is reported once both streams and the child are done, whatever their order.
    const std::vector<std::string> events = m_log.linesStartingWith("info Subprocess: handling event");
    EXPECT_EQ(events.size(), 3u);
    const std::vector<std::string> ends = m_log.linesStartingWith("info Subprocess: ");
    ASSERT_FALSE(ends.empty());
    EXPECT_NE(ends.back().find("terminated - exit-status=0, signal=0"), std::string::npos) << ends.back();
}

TEST_F(SubprocessTest, OwnBufferSizesAreHonoured)
{
    SubprocessCollectingOutput process(std::vector<String>{stub("write-both-streams")}, CollectStdOutAndStdErr);
    process.setStdOutBufferSize(10);
    process.setStdErrBufferSize(6000);
    runToEnd(process);
    EXPECT_EQ(process.getStdoutContents(), "out 1\nout ");
    EXPECT_EQ(process.getStderrContents(), numberedLines("err").substr(0, 5000));
}

TEST_F(SubprocessTest, ChildWritingFarMoreThanTheBufferStillEnds)
{
    // Without draining, the child would block on the full pipe forever.
    SubprocessCollectingOutput process(std::vector<String>{stub("write-megabyte")}, CollectStdOut);
    const Ending ending = runToEnd(process);
    ASSERT_TRUE(ending.seen);
    EXPECT_EQ(ending.exitStatus, 0);
    std::string expected;
    while (expected.size() < 4096) {
        expected += "0123456789abcdef\n";
    }
    EXPECT_EQ(process.getStdoutContents(), expected.substr(0, 4096));
}

TEST_F(SubprocessTest, ChildKilledBySignalReportsTheSignal)
{
    Subprocess process(std::vector<String>{stub("kill-self")});
    const Ending ending = runToEnd(process);
    EXPECT_EQ(ending.exitStatus, 0);
    EXPECT_EQ(ending.signalNumber, SIGKILL);
}

TEST_F(SubprocessTest, ExitStatusIsReported)
{
    Subprocess process(std::vector<String>{"/bin/sh", "-c", "exit 3"});
    const Ending ending = runToEnd(process);
    EXPECT_EQ(ending.exitStatus, 3);
    EXPECT_EQ(ending.signalNumber, 0);
}

TEST_F(SubprocessTest, KillAndTerminateEndARunningChild)
{
    for (int signalNumber : {SIGKILL, SIGTERM}) {
        Subprocess process(std::vector<String>{"/bin/sleep", "30"});
        Ending ending;
        Connection connection = process.terminated.connect([&ending](int exitStatus, int sig) {
            ending = {true, exitStatus, sig};
        });
        ASSERT_TRUE(process.launch(G_SUBPROCESS_FLAGS_NONE));
        const int pid = process.getPid();
        EXPECT_GT(pid, 0);
        // Launched without pipes.
        EXPECT_EQ(process.getStdout(), nullptr);
        EXPECT_EQ(process.getStderr(), nullptr);

        // A second launch while running starts nothing.
        m_log.clear();
        EXPECT_TRUE(process.launch(G_SUBPROCESS_FLAGS_NONE));
        EXPECT_EQ(process.getPid(), pid);
        EXPECT_TRUE(m_log.containsText("is already running with pid")) << testing::PrintToString(m_log.lines());

        if (signalNumber == SIGKILL) {
            process.kill();
            EXPECT_TRUE(m_log.containsText("Subprocess: Force killing /bin/sleep ( " + std::to_string(pid) + " )"));
        } else {
            process.terminate();
            EXPECT_TRUE(m_log.containsText("Subprocess: terminating /bin/sleep ( " + std::to_string(pid) + " )"));
        }
        EXPECT_TRUE(process.isTerminating());
        ASSERT_TRUE(runUntil([&] { return ending.seen; }));
        EXPECT_EQ(ending.signalNumber, signalNumber);
        EXPECT_FALSE(process.isRunning());
        EXPECT_FALSE(process.isTerminating());
        EXPECT_EQ(process.getPid(), pid);
    }
}

TEST_F(SubprocessTest, SignalsWithoutChildDoNothing)
{
    Subprocess process(std::vector<String>{"/bin/true"});
    process.terminate();
    process.kill();
    process.sendSignal(SIGUSR1);
    EXPECT_FALSE(process.isTerminating());
    EXPECT_TRUE(m_log.lines().empty());
}

TEST_F(SubprocessTest, ProgramThatCannotStartFailsTheLaunch)
{
    SubprocessCollectingOutput process(std::vector<String>{"/nonexistent/program"}, CollectStdOut);
    bool terminated = false;
    Connection connection = process.terminated.connect([&terminated](int, int) { terminated = true; });
    EXPECT_FALSE(process.launch(G_SUBPROCESS_FLAGS_NONE));
    EXPECT_FALSE(process.isRunning());
    EXPECT_EQ(process.getPid(), -1);
    EXPECT_TRUE(m_log.containsText("Subprocess: failure starting /nonexistent/program ,"));

    Subprocess empty;
    EXPECT_FALSE(empty.launch(G_SUBPROCESS_FLAGS_NONE));
    MainLoopTestSupport::drain();
    EXPECT_FALSE(terminated);
}

TEST_F(SubprocessTest, ObjectCanBeLaunchedAgainAfterItsEnd)
{
    // Short-lived children are reaped by GLib at once; each launch still knows its own child's id.
    SubprocessCollectingOutput process(std::vector<String>{"/bin/sh", "-c", "echo $$"}, CollectStdOut);
    std::string previous;
    for (int round = 0; round < 20; ++round) {
        runToEnd(process);
        EXPECT_EQ(process.getStdoutContents(), std::to_string(process.getPid()) + "\n") << "round " << round;
        EXPECT_NE(process.getStdoutContents(), previous);
        previous = process.getStdoutContents();
    }
}

TEST_F(SubprocessTest, ReadErrorCountsAsTheStreamsEnd)
{
    SubprocessCollectingOutput process(std::vector<String>{"/bin/sleep", "0.3"}, CollectStdOut);
    Ending ending;
    Connection connection = process.terminated.connect([&ending](int exitStatus, int sig) {
        ending = {true, exitStatus, sig};
    });
    ASSERT_TRUE(process.launch(G_SUBPROCESS_FLAGS_NONE));
    // The pipe's descriptor now names a folder: it polls readable, and reading it fails.
    const int pipeFd = g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(process.getStdout()));
    const int folder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(dup2(folder, pipeFd), pipeFd);
    close(folder);

    ASSERT_TRUE(runUntil([&] { return ending.seen; }));
    EXPECT_EQ(ending.exitStatus, 0);
    EXPECT_TRUE(m_log.containsText("warning Subprocess: error when reading stdout of subprocess:"))
        << testing::PrintToString(m_log.lines());
}

TEST_F(SubprocessTest, DestroyingARunningObjectLeavesTheChildAndCallsNothing)
{
    int pid = -1;
    bool terminated = false;
    {
        auto process = std::make_unique<SubprocessCollectingOutput>(std::vector<String>{"/bin/sleep", "30"},
                                                                    CollectStdOutAndStdErr);
        Connection connection = process->terminated.connect([&terminated](int, int) { terminated = true; });
        ASSERT_TRUE(process->launch(G_SUBPROCESS_FLAGS_NONE));
        pid = process->getPid();
    }
    MainLoopTestSupport::runFor(100);
    EXPECT_EQ(::kill(pid, 0), 0) << "the child was stopped";
    ::kill(pid, SIGKILL);
    MainLoopTestSupport::runFor(100);
    EXPECT_FALSE(terminated);
}

TEST_F(SubprocessTest, EventNamesAreFixedTexts)
{
    EXPECT_STREQ(SubprocessCollectingOutput::getEventAsString(SubprocessCollectingOutput::CollectingStdOutDone),
                 "CollectingStdOutDone");
    EXPECT_STREQ(SubprocessCollectingOutput::getEventAsString(SubprocessCollectingOutput::CollectingStdErrDone),
                 "CollectingStdErrDone");
    EXPECT_STREQ(SubprocessCollectingOutput::getEventAsString(SubprocessCollectingOutput::SubprocessTerminated),
                 "SubprocessTerminated");
    EXPECT_STREQ(SubprocessCollectingOutput::getEventAsString(static_cast<SubprocessCollectingOutput::Event>(3)),
                 "<unknown>");
    EXPECT_TRUE(m_log.containsText("error Subprocess: encountered unknown event 3"));
}

// A child whose priority cannot be set still runs, and says why on its own standard error; the
// child never reaches the parent's tracer between fork and exec.
TEST(SubprocessChildSetup, FailedPriorityIsReportedByTheChildItself)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Only a privileged process may raise its priority.
            if (getuid() == 0 && setresuid(65534, 65534, 65534) != 0) {
                _exit(3);
            }
            SubprocessCollectingOutput process(std::vector<String>{"/bin/sh", "-c", "echo ran"},
                                               CollectStdOutAndStdErr);
            process.setPriority(-10);
            bool done = false;
            Connection connection = process.terminated.connect([&done](int, int) { done = true; });
            if (!process.launch(G_SUBPROCESS_FLAGS_NONE) || !runUntil([&] { return done; })) {
                _exit(4);
            }
            fprintf(stderr, "stdout=[%s] stderr=[%s]\n", process.getStdoutContents().c_str(),
                    process.getStderrContents().c_str());
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "stdout=\\[ran\n\\] stderr=\\[setpriority failed: Permission denied\n\\]");
}

// The rest of the program runs in a child that leads a process group; the parent answers the
// child's exit status and takes the whole group down with it.
TEST(RunSelfInProcessGroup, ParentWaitsAndKillsTheGroup)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char dirTemplate[] = "/tmp/process-group-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string pidFile = std::string(dirTemplate) + "/sleeper";
    for (const std::string &ending : {std::string("exit 7"), std::string("kill -KILL $$")}) {
        const int expectedCode = ending == "exit 7" ? 7 : 1;
        EXPECT_EXIT(
            {
                int exitCode = -1;
                if (!runSelfInProcessGroup(exitCode)) {
                    // The child: a member of its group that would outlive it, then the end.
                    if (getpgrp() != getpid()) {
                        _exit(20);
                    }
                    const std::string script = "sleep 30 & echo $! >" + pidFile + "; " + ending;
                    execl("/bin/sh", "sh", "-c", script.c_str(), nullptr);
                    _exit(21);
                }
                gchar *pid = nullptr;
                if (!g_file_get_contents(pidFile.c_str(), &pid, nullptr, nullptr)) {
                    _exit(22);
                }
                // The sleeper is gone or a zombie waiting to be reaped.
                const std::string stat = "/proc/" + std::to_string(std::atoi(pid)) + "/stat";
                g_free(pid);
                for (int i = 0; i < 500; ++i) {
                    gchar *line = nullptr;
                    if (!g_file_get_contents(stat.c_str(), &line, nullptr, nullptr)) {
                        break;
                    }
                    const bool zombie = std::string(line).find(") Z ") != std::string::npos;
                    g_free(line);
                    if (zombie) {
                        break;
                    }
                    if (i == 499) {
                        _exit(23);
                    }
                    g_usleep(10000);
                }
                fprintf(stderr, "exit code %d\n", exitCode);
                _exit(0);
            },
            ::testing::ExitedWithCode(0), "exit code " + std::to_string(expectedCode));
    }
    unlink(pidFile.c_str());
    rmdir(dirTemplate);
}

} // namespace
