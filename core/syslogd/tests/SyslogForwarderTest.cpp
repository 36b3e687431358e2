#include "SyslogForwarder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using Morvex::Syslogd::runReadLoop;
using Morvex::Tools::String;
using Morvex::Tools::Tracer;

namespace
{

std::vector<std::string> s_entries;

void collect(Tracer::Level level, const String &name, const String &message)
{
    s_entries.push_back(std::to_string(level) + "|" + name + "|" + message);
}

// In a forked child: every entry as one line on standard output.
void printEntry(Tracer::Level level, const String &name, const String &message)
{
    const std::string line = std::to_string(level) + "|" + name + "|" + message + "\n";
    if (write(STDOUT_FILENO, line.data(), line.size()) < 0) {
        _exit(9);
    }
}

// Says that the signal arrived, so that the record is sent only after the read was interrupted.
void onSignal(int)
{
    if (write(STDOUT_FILENO, "signal\n", 7) < 0) {
        _exit(9);
    }
}

// The next line the child prints, or "" once it ended or nothing came for a long time.
std::string readLine(int fd)
{
    std::string line;
    char c;
    struct pollfd waiting = {fd, POLLIN, 0};
    while (poll(&waiting, 1, 20000) == 1 && read(fd, &c, 1) == 1) {
        if (c == '\n') {
            return line;
        }
        line += c;
    }
    return "";
}

char processState(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

TEST(SyslogForwarderReadLoop, FailedReadEndsWithStatusOne)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    s_entries.clear();
    testing::internal::CaptureStderr();
    // Not a socket: the read fails at once.
    EXPECT_EQ(runReadLoop(fds[0], &collect), 1);
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "sonavera-syslogd: unable to read from log-socket " + std::to_string(fds[0]) +
                         " - error: Socket operation on non-socket\n");
    EXPECT_EQ(s_entries, std::vector<std::string>{"3|sonavera-syslogd|started"});
    close(fds[0]);
    close(fds[1]);
}

TEST(SyslogForwarderReadLoop, InterruptedReadIsRetried)
{
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sockets), 0);
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(output[1], STDOUT_FILENO);
        // Without SA_RESTART the blocked read returns EINTR.
        struct sigaction action = {};
        action.sa_handler = &onSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, nullptr);
        _exit(runReadLoop(sockets[0], &printEntry) == 1 ? 1 : 2);
    }
    close(output[1]);
    EXPECT_EQ(readLine(output[0]), "3|sonavera-syslogd|started");
    // Once the child sleeps it is blocked in its read.
    for (int i = 0; i < 2000 && processState(pid) != 'S'; ++i) {
        usleep(1000);
    }
    ASSERT_EQ(kill(pid, SIGUSR1), 0);
    EXPECT_EQ(readLine(output[0]), "signal");
    const char record[] = "<11>app: after the signal";
    ASSERT_EQ(send(sockets[1], record, sizeof(record) - 1, 0), static_cast<ssize_t>(sizeof(record) - 1));
    EXPECT_EQ(readLine(output[0]), "5|app|after the signal");

    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the loop ended on its own";
    close(output[0]);
    close(sockets[0]);
    close(sockets[1]);
}

} // namespace
