// ctest: private-bus
// The cast daemon's client base against a stand-in daemon written in Python from the same
// introspection document: one status request per appearance of the daemon, a retry a second
// after a failure, the daemon's list of applications, and the names of the cast states.

#include "DbusTestSupport.h"
#include "LogLinesCapture.h"
#include "OutsideProcess.h"

#include <sonaveracpp/GObjectSignalConnection.h>
#include <sonaveracpp/GoogleCastDaemonProxyBase.h>

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace DbusTestSupport;
using LogLinesTesting::LogLinesCapture;
using namespace OutsideProcessTesting;
using Morvex::Tools::CPointer;
using Morvex::Tools::GObjectSignalConnection;
using Morvex::Tools::GoogleCastDaemonProxyBase;

namespace
{

// The Python stand-in; its output lines are collected from the main loop.
class FakeCastDaemon
{
public:
    // Builds the command line and starts the process at once; the constructor then runs the main
    // loop until the Python daemon has printed "ready" exactly once, so each test begins with the
    // daemon's bus name already taken.
    explicit FakeCastDaemon(const std::vector<std::string> &options = {}) : m_process(arguments(options))
    {
        EXPECT_TRUE(runUntil([this] { return count("ready") == 1; })) << "the stand-in did not take its name";
    }

    // Ends the daemon and waits until it has gone.
    void stop() { m_process.stop(); }

    // Counts output lines equal to the whole given text, so a marker such as "RequestCastStatus"
    // is only counted when it fills a line on its own.
    size_t count(const std::string &line) const
    {
        return std::count(m_process.lines.begin(), m_process.lines.end(), line);
    }
    // One line per status call the daemon received; the tests expect 1, or 2 after a retry.
    size_t requests() const { return count("RequestCastStatus"); }

private:
    static std::vector<std::string> arguments(const std::vector<std::string> &options)
    {
        // Runs the script against the same introspection XML as the client's proxy code; options
        // such as "--fail 1" go after it.
        std::vector<std::string> argv = {"/usr/bin/python3", sourcePath("tests/fake-cast-daemon.py"), "--xml",
                                         sourcePath("sonaveracpp/dbus/google-cast/GoogleCastDaemonDbus.xml")};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }

    // Owns the child process; its collected lines are what count() scans, and stop() ends it
    // before the object is destroyed.
    OutsideProcess m_process;
};

// The client as a program would derive it: it hears the daemon's applications on its proxy.
class CastClient : public GoogleCastDaemonProxyBase
{
public:
    // Replaced as a whole on each "active-applications-changed" signal, never merged with the
    // previous list.
    std::vector<Application> applications;
    // Counts signals, so a test can wait for exactly the first one before reading applications.
    int applicationSignals = 0;

protected:
    // Connects to the new proxy first and only then lets the base class do its own part, so the
    // handler is in place before that runs.
    void afterProxyHasBeenCreated() override
    {
        m_applicationsChanged.connect(getProxy(), "active-applications-changed", [this](GVariant *value) {
            applications = parseActiveApplicationsVariant(value);
            ++applicationSignals;
        });
        GoogleCastDaemonProxyBase::afterProxyHasBeenCreated();
    }

private:
    // Ties the handler to the proxy; connect() on this member sets up the link to the proxy's
    // signal.
    GObjectSignalConnection<void(GVariant *)> m_applicationsChanged;
};

// Exact log lines the tests count: the request line appears once per status request, the retry
// line once per failed request that schedules a retry.
const char *const c_requestLine = "info GoogleCastDaemonProxyBase: Requesting google cast status";
const char *const c_retryLine = "warning GoogleCastDaemonProxyBase: An error has occured, requesting status in one sec";

// Waits until the daemon has seen count requests and the client has their answers.
void waitForAnsweredRequests(const CastClient &client, const FakeCastDaemon &daemon, size_t count)
{
    // Both conditions are needed: the daemon having seen a request does not mean the client has
    // handled the reply, which getCallsInFlight() reaching zero shows.
    ASSERT_TRUE(runUntil([&] { return daemon.requests() >= count && client.getCallsInFlight() == 0; }))
        << daemon.requests() << " requests";
    drain();
}

// The client exists before any daemon, so it only waits and logs no request; each of the two
// daemons must get exactly one request, two request lines in the log overall.
TEST(GoogleCastDaemonProxyBase, AsksOnceEachTimeTheDaemonAppears)
{
    LogLinesCapture log;
    CastClient client;
    EXPECT_TRUE(log.contains("info DbusServiceWatcher: waiting for com.streamunlimited.StreamCastDaemon1 to appear "
                             "on system D-Bus ..."));
    EXPECT_EQ(0u, log.count(c_requestLine));

    {
        FakeCastDaemon daemon;
        waitForAnsweredRequests(client, daemon, 1);
        EXPECT_EQ(1u, daemon.requests());
        daemon.stop();
        // Waits until the client has dropped its proxy after the name vanished, so the second
        // request belongs to a fresh appearance of the daemon.
        ASSERT_TRUE(runUntil([&] { return !client.hasProxy(); }));
    }
    FakeCastDaemon again;
    waitForAnsweredRequests(client, again, 1);
    EXPECT_EQ(1u, again.requests());
    EXPECT_EQ(2u, log.count(c_requestLine));
    // Neither round may take the failure path.
    EXPECT_FALSE(log.containsText("could not request status"));
}

// With --fail 1 the first call fails, which must log the D-Bus error and one retry line; the
// second request then succeeds and no further retry is scheduled.
TEST(GoogleCastDaemonProxyBase, AsksAgainASecondAfterAnError)
{
    LogLinesCapture log;
    CastClient client;
    FakeCastDaemon daemon({"--fail", "1"});
    waitForAnsweredRequests(client, daemon, 1);
    EXPECT_TRUE(log.contains("warning GoogleCastDaemonProxyBase: could not request status: "
                             "GDBus.Error:org.freedesktop.DBus.Error.Failed: not ready yet"));
    EXPECT_TRUE(log.contains(c_retryLine));

    // Moment of the failure; the time until the second request is answered is recorded as a
    // property, not asserted.
    const gint64 failed = g_get_monotonic_time();
    waitForAnsweredRequests(client, daemon, 2);
    // A whole-second timer: GLib may move it within the second to group wake-ups.
    RecordProperty("retry_after_ms", std::to_string((g_get_monotonic_time() - failed) / 1000));
    EXPECT_EQ(2u, daemon.requests());
    EXPECT_EQ(1u, log.count(c_retryLine));
}

// The daemon fails the first call and then exits, so when the retry comes the client has no proxy;
// the invoker logs that, and the daemon counted only one request.
TEST(GoogleCastDaemonProxyBase, ARetryAfterTheDaemonLeftFindsNoProxy)
{
    LogLinesCapture log;
    CastClient client;
    FakeCastDaemon daemon({"--fail", "1", "--exit-after", "1"});
    // Both must hold together: the retry has been scheduled and the proxy is already gone.
    ASSERT_TRUE(runUntil([&] { return log.contains(c_retryLine) && !client.hasProxy(); }));
    EXPECT_TRUE(runUntil([&] {
        return log.contains(
            "warning DbusMethodInvoker: proxy unavailable for method google_cast_daemon_dbus_call_request_cast_status");
    }));
    EXPECT_EQ(1u, daemon.requests());
}

// The client is destroyed while its retry after the failed first request is still pending;
// afterwards the daemon must receive no second request.
TEST(GoogleCastDaemonProxyBase, DestroyingTheClientCancelsThePendingRetry)
{
    LogLinesCapture log;
    FakeCastDaemon daemon({"--fail", "1"});
    {
        CastClient client;
        waitForAnsweredRequests(client, daemon, 1);
        ASSERT_TRUE(log.contains(c_retryLine));
    }
    // Longer than the retry's second: nothing more reaches the daemon.
    EXPECT_FALSE(runUntil([&] { return daemon.requests() > 1; }, 3000));
}

// With --applications the daemon sends one list of two entries; the first has only an app id, so
// its other fields stay empty, and one unknown key "x" gives exactly one warning.
TEST(GoogleCastDaemonProxyBase, ActiveApplicationsFromTheDaemon)
{
    LogLinesCapture log;
    CastClient client;
    FakeCastDaemon daemon({"--applications"});
    ASSERT_TRUE(runUntil([&] { return client.applicationSignals == 1; }));
    ASSERT_EQ(2u, client.applications.size());
    const GoogleCastDaemonProxyBase::Application &first = client.applications[0];
    EXPECT_EQ("", first.displayName);
    EXPECT_EQ("only-id", first.appId);
    EXPECT_EQ("", first.sessionId);
    EXPECT_EQ("", first.isIdleScreen);
    const GoogleCastDaemonProxyBase::Application &second = client.applications[1];
    EXPECT_EQ("Radio", second.displayName);
    EXPECT_EQ("radio", second.appId);
    EXPECT_EQ("s-1", second.sessionId);
    // The idle-screen flag is kept as the text the daemon sent, not as a boolean.
    EXPECT_EQ("false", second.isIdleScreen);
    EXPECT_EQ(1u, log.countText("unknown key"));
    EXPECT_TRUE(log.contains("warning GoogleCastDaemonProxyBase: unknown key x : y"));
}

// Hand-written variant texts: an empty array, one empty dict, a dict with a repeated key, and a
// variant of another type.
TEST(GoogleCastDaemonProxyBase, ParsesApplicationVariants)
{
    CastClient client;
    LogLinesCapture log;
    struct Case {
        const char *variant;
        std::vector<std::string> appIds;
    };
    const Case cases[] = {
        {"@aa{ss} []", {}},
        {"[@a{ss} {}]", {""}},
        // A later entry overwrites an earlier one.
        {"[{'app_id': 'a', 'app_id': 'b'}]", {"b"}},
        // Not the daemon's type: nothing, with a warning.
        {"@as ['app_id']", {}},
    };
    for (const Case &c : cases) {
        // Parses the GVariant text form; the assertion names the case, so a typo in the table
        // fails here before the parser under test is reached.
        CPointer<GVariant> variant(g_variant_parse(nullptr, c.variant, nullptr, nullptr, nullptr));
        ASSERT_TRUE(variant) << c.variant;
        std::vector<std::string> ids;
        for (const auto &application : client.parseActiveApplicationsVariant(variant.get())) {
            ids.push_back(application.appId);
        }
        EXPECT_EQ(c.appIds, ids) << c.variant;
    }
    // A null variant yields an empty list.
    EXPECT_TRUE(client.parseActiveApplicationsVariant(nullptr).empty());
    // The wrong-type case logs the type string it found, "as".
    EXPECT_TRUE(log.contains("warning GoogleCastDaemonProxyBase: active applications are no 'aa{ss}': as"));
}

// Numbers 0 to 6 map to fixed names without logging anything; 7 is outside the enumeration and
// gives an empty string plus exactly one warning.
TEST(GoogleCastDaemonProxyBase, CastStatusNames)
{
    LogLinesCapture log;
    const char *const names[] = {"unknown", "starting", "not-set-up", "offline", "forced-update", "suspended", "ready"};
    for (int status = 0; status < 7; ++status) {
        EXPECT_EQ(names[status], GoogleCastDaemonProxyBase::toString(GoogleCastDaemonProxyBase::CastStatus(status)));
    }
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ("", GoogleCastDaemonProxyBase::toString(GoogleCastDaemonProxyBase::CastStatus(7)));
    EXPECT_EQ(std::vector<std::string>{"warning GoogleCasetDaemonProxyBase: unknown cast-status 7 encountered"},
              log.lines());
}

} // namespace
