#pragma once

// What the tests of the hosted devices, the control point, the actions and the station buttons
// share: the process's router with a session connected to it (the brokers' road), a UPnP context
// on the loopback interface (private inside testing/sandbox --net), the stand-in AV devices of
// testing/av-devices as programs beside the test, and outside commands (curl) run while the main
// loop serves.

#include "DiscoveryTestSupport.h"
#include "MainLoopTestSupport.h"
#include "TestSessionProvider.h"

#include "UpnpContextSupport.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libgupnp/gupnp.h>

#include <memory>
#include <string>
#include <vector>

namespace UpnpHostingTestSupport
{

using DiscoveryTestSupport::ChildProgram;
using MainLoopTestSupport::runUntil;

// The process's router with its brokers, and a session connected to it as the process's session.
inline Morvex::Messaging::DefaultSession &connectToProcessRouter()
{
    DiscoveryTestSupport::startProcessRouter();
    Morvex::Messaging::DefaultSession &session = MessagingTestSupport::installTestSession(55555);
    EXPECT_TRUE(session.isConnected());
    return session;
}

// A session that never connects, so that nothing is announced or fetched through the brokers.
inline void dropProcessSession()
{
    Morvex::Messaging::setSessionProvider(std::make_unique<MessagingTestSupport::TestSessionProvider>());
}

using UpnpContextSupport::loopbackContext;

// A stand-in AV device ("media-renderer" or "media-server") with its line protocol in reach.
class StandIn
{
public:
    StandIn(const std::string &program, const std::vector<std::string> &switches)
    {
        std::vector<std::string> arguments{DiscoveryTestSupport::buildPath("testing/av-devices/" + program)};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        if (!m_program.start(arguments)) {
            m_running = false;
            return;
        }
        const int ready =
            m_program.waitForLineWhere([](const std::string &line) { return line.rfind("ready ", 0) == 0; });
        if (ready >= 0) {
            m_location = m_program.lines()[static_cast<size_t>(ready)].substr(6);
        }
    }
    ~StandIn() { quit(); }

    const std::string &location() const { return m_location; }

    // Sends a command and waits until it was carried out.
    void command(const std::string &line)
    {
        const size_t from = m_program.lines().size();
        m_program.send(line);
        const std::string word = line.substr(0, line.find(' '));
        m_program.waitForLine("done " + word, from);
    }

    // Waits for a line that begins with prefix, from the line at index from on; -1 when none came.
    int waitFor(const std::string &prefix, size_t from = 0)
    {
        return m_program.waitForLineWhere([&](const std::string &line) { return line.rfind(prefix, 0) == 0; }, from);
    }

    std::vector<std::string> linesStartingWith(const std::string &prefix)
    {
        m_program.poll();
        std::vector<std::string> found;
        for (const std::string &line : m_program.lines()) {
            if (line.rfind(prefix, 0) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }

    size_t lineCount()
    {
        m_program.poll();
        return m_program.lines().size();
    }

    // Quits (bye-bye on the network) and waits for the end.
    void quit()
    {
        if (m_running) {
            m_running = false;
            m_program.closeInputAndWait();
        }
    }

    // Ends it at once: no bye-bye.
    void kill()
    {
        if (m_running) {
            m_running = false;
            m_program.stop(SIGKILL);
        }
    }

private:
    ChildProgram m_program;
    bool m_running = true;
    std::string m_location;
};

struct Outcome {
    int status = -1;
    std::string output;
};

// Runs a command to its end while the main loop keeps serving (the test's own HTTP servers answer
// it); standard input gets input. Gives it a minute unless told otherwise.
inline Outcome run(const std::vector<std::string> &argv, const std::string &input = std::string(),
                   int milliseconds = 60000)
{
    std::vector<const gchar *> raw;
    for (const std::string &argument : argv) {
        raw.push_back(argument.c_str());
    }
    raw.push_back(nullptr);
    GError *error = nullptr;
    GSubprocess *process = g_subprocess_newv(
        raw.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDIN_PIPE), &error);
    Outcome outcome;
    EXPECT_NE(process, nullptr) << (error ? error->message : "");
    if (!process) {
        g_clear_error(&error);
        return outcome;
    }
    struct Wait {
        bool done = false;
        gchar *output = nullptr;
    } wait;
    g_subprocess_communicate_utf8_async(
        process, input.c_str(), nullptr,
        [](GObject *source, GAsyncResult *result, gpointer data) {
            auto *waiting = static_cast<Wait *>(data);
            g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &waiting->output, nullptr, nullptr);
            waiting->done = true;
        },
        &wait);
    EXPECT_TRUE(runUntil([&] { return wait.done; }, milliseconds));
    outcome.output = wait.output ? wait.output : "";
    g_free(wait.output);
    if (wait.done) {
        g_subprocess_wait(process, nullptr, nullptr);
        outcome.status = g_subprocess_get_exit_status(process);
    } else {
        g_subprocess_force_exit(process);
    }
    g_object_unref(process);
    return outcome;
}

} // namespace UpnpHostingTestSupport
