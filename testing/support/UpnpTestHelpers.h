// Helpers of the UPnP, discovery and configuration-service tests: waiting on the main loop, log
// capture, a UPnP context on the loopback interface, and the stand-in configuration service as a
// child process driven over its standard input.
#ifndef SONAVERA_TESTS_UPNP_TEST_HELPERS_H
#define SONAVERA_TESTS_UPNP_TEST_HELPERS_H

#include "LogCatcher.h"
#include "MainLoopTestSupport.h"
#include "TraceTestHelpers.h"

#include "UpnpContextSupport.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libgupnp/gupnp.h>
#include <sonavera/tools/tools_config_service_discovery.h>
#include <sonavera/tools/tools_control_point.h>
#include <sonavera/tools/tools_rsa.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Cases that use multicast run only in a network namespace of their own (testing/sandbox --net).
#define REQUIRE_PRIVATE_NETWORK()                                                                                      \
    do {                                                                                                               \
        if (!g_getenv("SANDBOX_DIR"))                                                                                  \
            GTEST_SKIP() << "runs only inside testing/sandbox --net";                                                  \
    } while (0)

namespace UpnpTesting
{

// A text the caller owns as a std::string ("(null)" for none), freed.
inline std::string take(gchar *text)
{
    std::string result = text ? text : "(null)";
    g_free(text);
    return result;
}

// Runs the default main context until done() holds or the time is up; answers done().
inline bool waitFor(const std::function<bool()> &done, int milliseconds = MainLoopTestSupport::c_defaultGuardMs)
{
    return MainLoopTestSupport::runUntil(done, static_cast<unsigned>(milliseconds));
}

// Runs the main context for a while: for checks that something does NOT happen.
inline void spin(int milliseconds)
{
    MainLoopTestSupport::runFor(static_cast<unsigned>(milliseconds));
}

using LogLinesTesting::LogCatcher;

using UpnpContextSupport::loopbackContext;

struct Command {
    int status = -1;
    std::string output;
};

// Runs a command line to its end while the main loop keeps serving.
inline Command run(const std::vector<std::string> &argv)
{
    std::vector<const gchar *> raw;
    for (const auto &argument : argv)
        raw.push_back(argument.c_str());
    raw.push_back(nullptr);
    GError *error = nullptr;
    GSubprocess *process = g_subprocess_newv(raw.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    EXPECT_NE(process, nullptr) << (error ? error->message : "");
    Command result;
    if (!process) {
        g_clear_error(&error);
        return result;
    }
    struct Wait {
        bool done = false;
        gchar *output = nullptr;
    } wait;
    g_subprocess_communicate_utf8_async(
        process, nullptr, nullptr,
        [](GObject *source, GAsyncResult *res, gpointer data) {
            auto *w = static_cast<Wait *>(data);
            g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), res, &w->output, nullptr, nullptr);
            w->done = true;
        },
        &wait);
    EXPECT_TRUE(waitFor([&] { return wait.done; }));
    result.output = wait.output ? wait.output : "";
    g_free(wait.output);
    g_subprocess_wait(process, nullptr, nullptr);
    result.status = g_subprocess_get_exit_status(process);
    g_object_unref(process);
    return result;
}

inline std::string xpathOf(const std::string &file, const std::string &expression)
{
    std::string output = run({"xmllint", "--xpath", expression, file}).output;
    if (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

inline std::string scratchDir()
{
    gchar *dir = g_dir_make_tmp("dlna-test-XXXXXX", nullptr);
    std::string result = dir ? dir : "/tmp";
    g_free(dir);
    return result;
}

inline std::string buildPath(const std::string &relative)
{
    const char *build = g_getenv("SONAVERA_BUILD_DIR");
    return std::string(build ? build : ".") + "/" + relative;
}

// A child program whose standard-output lines are collected from the main loop.
class ChildLines
{
public:
    explicit ChildLines(const std::vector<std::string> &argv)
    {
        std::vector<gchar *> raw;
        for (auto &argument : argv)
            raw.push_back(const_cast<gchar *>(argument.c_str()));
        raw.push_back(nullptr);
        gint in = -1, out = -1;
        GError *error = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, raw.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &m_pid,
                                      &in, &out, nullptr, &error)) {
            ADD_FAILURE() << argv[0] << ": " << error->message;
            g_error_free(error);
            return;
        }
        m_in = in;
        m_out = g_io_channel_unix_new(out);
        g_io_channel_set_close_on_unref(m_out, TRUE);
        m_watch = g_io_add_watch(m_out, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &ChildLines::onOutput,
                                 this);
    }
    virtual ~ChildLines() { stop(); }
    ChildLines(const ChildLines &) = delete;
    ChildLines &operator=(const ChildLines &) = delete;

    // Ends the program: with the quit line on its standard input when given, else with SIGTERM.
    void stop(const std::string &quitLine = "")
    {
        if (m_pid <= 0)
            return;
        if (quitLine.empty())
            kill(m_pid, SIGTERM);
        else
            send(quitLine);
        close(m_in);
        m_in = -1;
        int status = 0;
        const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (g_get_monotonic_time() > deadline) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            g_main_context_iteration(nullptr, FALSE);
            g_usleep(5000);
        }
        g_spawn_close_pid(m_pid);
        m_pid = -1;
        if (m_watch)
            g_source_remove(m_watch);
        m_watch = 0;
        g_io_channel_unref(m_out);
        m_out = nullptr;
    }

    void send(const std::string &line)
    {
        const std::string text = line + "\n";
        if (m_in >= 0 && write(m_in, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            ADD_FAILURE() << "could not write to the child";
    }

    static const size_t npos = static_cast<size_t>(-1);
    size_t indexOf(const std::string &prefix, size_t from = 0) const
    {
        for (size_t i = from; i < m_lines.size(); ++i) {
            if (m_lines[i].rfind(prefix, 0) == 0)
                return i;
        }
        return npos;
    }
    bool waitForLine(const std::string &prefix, size_t from = 0,
                     int milliseconds = MainLoopTestSupport::c_defaultGuardMs)
    {
        return waitFor([&] { return indexOf(prefix, from) != npos; }, milliseconds);
    }
    int count(const std::string &prefix) const
    {
        int n = 0;
        for (const auto &line : m_lines)
            n += line.rfind(prefix, 0) == 0;
        return n;
    }
    std::vector<std::string> linesStartingWith(const std::string &prefix) const
    {
        std::vector<std::string> found;
        for (const auto &line : m_lines) {
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line);
        }
        return found;
    }
    const std::vector<std::string> &lines() const { return m_lines; }

private:
    static gboolean onOutput(GIOChannel *channel, GIOCondition, gpointer data)
    {
        auto *self = static_cast<ChildLines *>(data);
        gchar *line = nullptr;
        gsize terminator = 0;
        const GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, &terminator, nullptr);
        if (status == G_IO_STATUS_AGAIN)
            return G_SOURCE_CONTINUE;
        if (status != G_IO_STATUS_NORMAL) {
            self->m_watch = 0;
            return G_SOURCE_REMOVE;
        }
        line[terminator] = '\0';
        self->m_lines.push_back(line);
        g_free(line);
        return G_SOURCE_CONTINUE;
    }

    GPid m_pid = -1;
    int m_in = -1;
    GIOChannel *m_out = nullptr;
    guint m_watch = 0;
    std::vector<std::string> m_lines;
};

// The stand-in configuration service (testing/config-service).
class ConfigServiceStandIn : public ChildLines
{
public:
    explicit ConfigServiceStandIn(const std::vector<std::string> &arguments = {})
        : ConfigServiceStandIn({buildPath("testing/config-service/config-service")}, arguments)
    {
    }
    // Another stand-in program that talks the same way: "ready ..." first, "quit" on its input.
    ConfigServiceStandIn(const std::vector<std::string> &program, const std::vector<std::string> &arguments)
        : ChildLines(argvFor(program, arguments))
    {
        EXPECT_TRUE(waitForLine("ready ")) << "the stand-in did not start";
    }
    // It says bye-bye on the network before it ends.
    ~ConfigServiceStandIn() override { stop(); }
    void stop() { ChildLines::stop("quit"); }

    // Sends a command and waits until it was carried out.
    bool command(const std::string &line)
    {
        const size_t before = lines().size();
        send(line);
        const std::string done = "done " + line.substr(0, line.find(' '));
        return waitFor([&] { return indexOf(done, before) != npos; });
    }

private:
    static std::vector<std::string> argvFor(std::vector<std::string> argv, const std::vector<std::string> &arguments)
    {
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }
};

// The ground of the tests that talk to the stand-in: a private network, this process's key pair
// (the stand-in encrypts its answers for it) and a UPnP context on lo. A derived SetUp calls this
// one first and returns when it skipped or failed; a derived TearDown ends with this one, after
// its clients and the stand-in are gone.
class ConfigServiceClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        tools_rsa_create_keys();
        ASSERT_TRUE(tools_rsa_load_keys());
        m_context = loopbackContext();
        ASSERT_NE(m_context, nullptr);
    }
    void TearDown() override
    {
        if (m_context)
            g_object_unref(m_context);
        m_context = nullptr;
    }
    bool setUpStopped() const { return IsSkipped() || HasFatalFailure(); }

    GUPnPContext *m_context = nullptr;
};

// The stand-in started on a preferences document and found by a discovery on the test's context.
// Each start is a service of its own (a new UDN): the client library keeps copies of a service's
// preferences under /tmp by UDN and revision and takes them for the service's own, so the copy an
// earlier case left of another document at the same revision would otherwise answer for this one.
class StandInDocumentTest : public ConfigServiceClientTest
{
protected:
    // Call from SetUp after ConfigServiceClientTest::SetUp; fails the test when the service is
    // not found.
    void startStandIn(const std::string &document, unsigned revision)
    {
        TraceTesting::writeFile("/tmp/document.xml", document);
        gchar *uuid = g_uuid_string_random();
        const std::string udn = std::string("uuid:") + uuid;
        g_free(uuid);
        m_standIn = std::make_unique<ConfigServiceStandIn>(std::vector<std::string>{
            "--udn=" + udn, "--revision=" + std::to_string(revision), "--document=/tmp/document.xml"});
        m_discovery = tools_config_service_discovery_new(m_context);
        tools_control_point_activate(TOOLS_CONTROL_POINT(m_discovery));
        ASSERT_TRUE(waitFor([&] { return tools_config_service_discovery_get_proxy(m_discovery) != nullptr; }))
            << "the configuration service was not found";
    }
    // A derived TearDown ends with this one, after its clients are gone.
    void TearDown() override
    {
        if (m_discovery)
            g_object_unref(m_discovery);
        m_discovery = nullptr;
        m_standIn.reset();
        ConfigServiceClientTest::TearDown();
    }

    std::unique_ptr<ConfigServiceStandIn> m_standIn;
    ToolsConfigServiceDiscovery *m_discovery = nullptr;
};

} // namespace UpnpTesting

#endif
