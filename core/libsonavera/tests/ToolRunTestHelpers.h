// A command-line tool under test as a child process: its standard output and error collected from
// the main loop, its standard input a pipe the test writes to, its exit status once it ended.
#ifndef SONAVERA_TESTS_TOOL_RUN_TEST_HELPERS_H
#define SONAVERA_TESTS_TOOL_RUN_TEST_HELPERS_H

#include "UpnpTestHelpers.h"

#include <glib-unix.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace UpnpTesting
{

class ToolRun
{
public:
    // program is relative to the build folder; environment holds extra VAR=VALUE entries.
    ToolRun(const std::string &program, const std::vector<std::string> &arguments,
            const std::vector<std::string> &environment = {})
    {
        std::vector<std::string> argv = {buildPath(program)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<gchar *> rawArgv;
        for (auto &argument : argv)
            rawArgv.push_back(const_cast<gchar *>(argument.c_str()));
        rawArgv.push_back(nullptr);
        gchar **envp = g_get_environ();
        for (const auto &entry : environment) {
            const size_t equals = entry.find('=');
            envp = g_environ_setenv(envp, entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), TRUE);
        }
        gint in = -1, out = -1, err = -1;
        GError *error = nullptr;
        const gboolean spawned = g_spawn_async_with_pipes(nullptr, rawArgv.data(), envp, G_SPAWN_DO_NOT_REAP_CHILD,
                                                          nullptr, nullptr, &m_pid, &in, &out, &err, &error);
        g_strfreev(envp);
        if (!spawned) {
            ADD_FAILURE() << program << ": " << error->message;
            g_error_free(error);
            m_exited = true;
            return;
        }
        m_in = in;
        const auto readable = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR);
        m_out.watch = g_unix_fd_add(out, readable, &ToolRun::onOutput, &m_out);
        m_err.watch = g_unix_fd_add(err, readable, &ToolRun::onOutput, &m_err);
        m_childWatch = g_child_watch_add(m_pid, &ToolRun::onExit, this);
    }
    ~ToolRun()
    {
        closeInput();
        if (!m_exited) {
            kill(m_pid, SIGKILL);
            waitFor([this] { return m_exited; }, 5000);
        }
        for (Stream *stream : {&m_out, &m_err}) {
            if (stream->watch)
                g_source_remove(stream->watch);
        }
        if (m_childWatch && !m_exited)
            g_source_remove(m_childWatch);
    }
    ToolRun(const ToolRun &) = delete;
    ToolRun &operator=(const ToolRun &) = delete;

    void write(const std::string &text)
    {
        if (m_in < 0 || ::write(m_in, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            ADD_FAILURE() << "could not write to the tool";
    }
    // Sends a signal to the tool while it runs.
    void signal(int number)
    {
        if (!m_exited)
            kill(m_pid, number);
    }
    void closeInput()
    {
        if (m_in >= 0)
            close(m_in);
        m_in = -1;
    }

    // The process has ended and its output is read to the end.
    bool finished() const { return m_exited && !m_out.watch && !m_err.watch; }
    bool waitForExit(int milliseconds = MainLoopTestSupport::c_defaultGuardMs)
    {
        return waitFor([this] { return finished(); }, milliseconds);
    }
    // -1 when the process did not end normally.
    int status() const { return m_status; }
    const std::string &out() const { return m_out.text; }
    // Without GUPnP's warnings of a port that was taken: the tool makes its context again then
    // (tools_upnp_context_new), and any other socket of the network namespace may hold the port.
    std::string err() const
    {
        std::string text = m_err.text;
        const std::string marker = std::string(UpnpContextSupport::c_takenPortDomain) + "-WARNING **: ";
        for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
            // GLib writes "\n(program:pid): DOMAIN-WARNING **: TIME: TEXT\n".
            const size_t start = text.rfind('\n', at);
            const size_t end = std::min(text.find('\n', at), text.size() - 1);
            if (start == std::string::npos ||
                text.substr(at, end - at).find(UpnpContextSupport::c_takenPortText) == std::string::npos) {
                at = end;
                continue;
            }
            text.erase(start, end + 1 - start);
            at = start;
        }
        return text;
    }
    bool waitForOut(const std::string &part, size_t from = 0, int milliseconds = MainLoopTestSupport::c_defaultGuardMs)
    {
        return waitFor([&] { return m_out.text.find(part, from) != std::string::npos; }, milliseconds);
    }
    bool waitForErr(const std::string &part, int milliseconds = MainLoopTestSupport::c_defaultGuardMs)
    {
        return waitFor([&] { return m_err.text.find(part) != std::string::npos; }, milliseconds);
    }

private:
    struct Stream {
        std::string text;
        guint watch = 0;
    };

    static gboolean onOutput(gint fd, GIOCondition, gpointer data)
    {
        auto *stream = static_cast<Stream *>(data);
        char buffer[4096];
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count > 0) {
            stream->text.append(buffer, static_cast<size_t>(count));
            return G_SOURCE_CONTINUE;
        }
        close(fd);
        stream->watch = 0;
        return G_SOURCE_REMOVE;
    }
    static void onExit(GPid pid, gint status, gpointer data)
    {
        auto *self = static_cast<ToolRun *>(data);
        self->m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        self->m_exited = true;
        self->m_childWatch = 0;
        g_spawn_close_pid(pid);
    }

    GPid m_pid = -1;
    int m_in = -1;
    Stream m_out;
    Stream m_err;
    guint m_childWatch = 0;
    bool m_exited = false;
    int m_status = -1;
};

// Whether the fragments occur in text in this order.
inline ::testing::AssertionResult containsInOrder(const std::string &text, const std::vector<std::string> &fragments)
{
    size_t from = 0;
    for (const auto &fragment : fragments) {
        const size_t at = text.find(fragment, from);
        if (at == std::string::npos)
            return ::testing::AssertionFailure() << "[" << fragment << "] missing (in order) in:\n" << text;
        from = at + fragment.size();
    }
    return ::testing::AssertionSuccess();
}

} // namespace UpnpTesting

#endif
