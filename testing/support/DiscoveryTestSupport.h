#pragma once

// What the discovery and UPnP tests share: the process's own router (startRouter()) and a way to
// reach it, programs run beside the test with their standard streams in reach, and a recorder of
// log lines by prefix. Waiting happens on the main loop with guards against hangs only.

#include <sonaveramessaging/Router.h>

#include "MainLoopTestSupport.h"
#include "RouterStartSupport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace DiscoveryTestSupport
{

inline Morvex::Messaging::Router *&processRouter()
{
    static Morvex::Messaging::Router *s_router = nullptr;
    return s_router;
}

inline void captureRouter(Morvex::Messaging::Router &router)
{
    processRouter() = &router;
}

// Starts the process's router (WAMP on 55555, with every registered extension, so the brokers of
// the linked libraries) and returns it; later calls run the extensions again.
inline Morvex::Messaging::Router &startProcessRouter()
{
    Morvex::Messaging::Router::registerExtension(&captureRouter);
    RouterStartSupport::startListening([] { Morvex::Messaging::startRouter(); });
    return *processRouter();
}

inline std::string buildPath(const std::string &relative)
{
    const char *build = std::getenv("SONAVERA_BUILD_DIR");
    return std::string(build ? build : ".") + "/" + relative;
}

inline std::string sourcePath(const std::string &relative)
{
    const char *source = std::getenv("SONAVERA_SOURCE_DIR");
    return std::string(source ? source : ".") + "/" + relative;
}

// A program beside the test: its standard input is a pipe the test writes lines to, its standard
// output (and, when asked, standard error) are collected as lines while the main loop runs.
class ChildProgram
{
public:
    ChildProgram() = default;
    ChildProgram(const ChildProgram &) = delete;
    ChildProgram &operator=(const ChildProgram &) = delete;
    ~ChildProgram() { stop(SIGKILL); }

    bool start(const std::vector<std::string> &arguments)
    {
        std::vector<char *> argv;
        for (const std::string &argument : arguments) {
            argv.push_back(const_cast<char *>(argument.c_str()));
        }
        argv.push_back(nullptr);
        GError *error = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                      nullptr, &m_pid, &m_in, &m_out, &m_err, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return false;
        }
        fcntl(m_out, F_SETFL, fcntl(m_out, F_GETFL) | O_NONBLOCK);
        fcntl(m_err, F_SETFL, fcntl(m_err, F_GETFL) | O_NONBLOCK);
        m_lines.clear();
        m_errorLines.clear();
        return true;
    }

    void send(const std::string &line)
    {
        const std::string text = line + "\n";
        EXPECT_EQ(write(m_in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Reads what is there now, without waiting.
    void poll()
    {
        readLines(m_out, m_outPending, m_lines);
        readLines(m_err, m_errPending, m_errorLines);
    }

    // Runs the main loop until a line of standard output satisfies the test (counting from the
    // line at index from); returns its index, or -1 (with a test failure) after the guard.
    template <typename Test> int waitForLineWhere(Test test, size_t from = 0, unsigned guardMs = 30000)
    {
        int found = -1;
        MainLoopTestSupport::runUntil(
            [&] {
                poll();
                for (size_t i = from; i < m_lines.size(); ++i) {
                    if (test(m_lines[i])) {
                        found = static_cast<int>(i);
                        return true;
                    }
                }
                return false;
            },
            guardMs);
        if (found < 0) {
            ADD_FAILURE() << "no such line from the program; it said:\n" << said();
        }
        return found;
    }
    int waitForLine(const std::string &exact, size_t from = 0, unsigned guardMs = 30000)
    {
        return waitForLineWhere([&](const std::string &line) { return line == exact; }, from, guardMs);
    }
    int waitForErrorLine(const std::string &part, unsigned guardMs = 30000)
    {
        int found = -1;
        MainLoopTestSupport::runUntil(
            [&] {
                poll();
                for (size_t i = 0; i < m_errorLines.size(); ++i) {
                    if (m_errorLines[i].find(part) != std::string::npos) {
                        found = static_cast<int>(i);
                        return true;
                    }
                }
                return false;
            },
            guardMs);
        return found;
    }

    // Ends it with the signal and reaps it; returns the wait status (0 when it was not running).
    int stop(int signal = SIGTERM)
    {
        if (m_pid <= 0) {
            return 0;
        }
        ::kill(m_pid, signal);
        return reap();
    }

    // Closes its standard input and waits for it to end (the main loop runs meanwhile).
    int closeInputAndWait()
    {
        if (m_in >= 0) {
            close(m_in);
            m_in = -1;
        }
        int status = 0;
        const bool ended = MainLoopTestSupport::runUntil(
            [&] {
                poll();
                return waitpid(m_pid, &status, WNOHANG) == m_pid;
            },
            30000);
        EXPECT_TRUE(ended) << "the program did not end";
        if (!ended) {
            return stop(SIGKILL);
        }
        finish();
        return status;
    }

    const std::vector<std::string> &lines() const { return m_lines; }
    const std::vector<std::string> &errorLines() const { return m_errorLines; }
    std::string said() const
    {
        std::string text;
        for (const std::string &line : m_lines) {
            text += line + "\n";
        }
        for (const std::string &line : m_errorLines) {
            text += "(stderr) " + line + "\n";
        }
        return text;
    }

private:
    static void readLines(int fd, std::string &pending, std::vector<std::string> &lines)
    {
        if (fd < 0) {
            return;
        }
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
            pending.append(buffer, static_cast<size_t>(n));
        }
        for (std::string::size_type end; (end = pending.find('\n')) != std::string::npos;) {
            lines.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }

    int reap()
    {
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        finish();
        return status;
    }

    void finish()
    {
        poll();
        g_spawn_close_pid(m_pid);
        m_pid = 0;
        for (int *fd : {&m_in, &m_out, &m_err}) {
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
        }
    }

    GPid m_pid = 0;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_outPending;
    std::string m_errPending;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_errorLines;
};

} // namespace DiscoveryTestSupport
