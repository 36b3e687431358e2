// ctest: net
// The discovery plug-in (this build's, on the test's LD_LIBRARY_PATH) called through the platform
// library's loader, as its C callers call it, beside testing/discovery-host running the router
// with its brokers. python3-autobahn reads and fills the brokers as an independent peer. The test
// process's session is the plug-in's: it finds the router by host discovery inside the test's own
// network namespace.

#include "sonavera/tools/tools_discovery_plugin.h"

#include <sonaveramessaging/Session.h>

#include "LogLinesCapture.h"
#include "SoupRequestsSupport.h"
#include "UpnpHostingTestSupport.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <string>
#include <vector>

using DiscoveryTestSupport::buildPath;
using DiscoveryTestSupport::ChildProgram;
using DiscoveryTestSupport::sourcePath;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;
using SoupRequestsSupport::RequestWatch;
using UpnpHostingTestSupport::run;
using json = nlohmann::json;

namespace
{

// The device type every UPnP listener here registers for; it also ends each USN the broker derives
// from a record's udn.
const char *const c_rendererUrn = "urn:schemas-upnp-org:device:MediaRenderer:1";
// Prefix of the broker procedures; ".add" and ".remove" are appended when the records are changed
// through the autobahn peer.
const char *const c_renderers = "com.sonavera.upnpDevices.MediaRenderer";

// A plain caller: what its callbacks were told, one line each.
struct Caller {
    std::vector<std::string> lines;
};

void onResourceAppeared(void *user, const char *usn, const char *location)
{
    static_cast<Caller *>(user)->lines.push_back(std::string("appeared ") + usn + " " + location);
}

void onResourceDisappeared(void *user, const char *usn, const char *location)
{
    static_cast<Caller *>(user)->lines.push_back(std::string("disappeared ") + usn + " " + location);
}

void onTimeServerFound(void *user, const char *deviceId, const char *ip, guint16 port)
{
    static_cast<Caller *>(user)->lines.push_back(std::string("found ") + deviceId + " " + ip + " " +
                                                 std::to_string(port));
}

void onUpdatesServerAppeared(void *user, const char *url)
{
    static_cast<Caller *>(user)->lines.push_back(std::string("appeared ") + url);
}

void onUpdatesServerDisappeared(void *user, const char *url)
{
    static_cast<Caller *>(user)->lines.push_back(std::string("disappeared ") + url);
}

// The session callback receives only an address and no user pointer, so its reports go to this
// global, which the session test clears before each step.
std::vector<std::string> s_connected;

void onConnectedFirst(const char *address)
{
    s_connected.push_back(std::string("first ") + address);
}

void onConnectedSecond(const char *address)
{
    s_connected.push_back(std::string("second ") + address);
}

// A record in the shape the broker's add and remove procedures take; the udn and the device type
// together make up the USN the listeners report.
json renderer(const std::string &udn, const std::string &location)
{
    return {{"id", location}, {"udn", udn}, {"type", 1}, {"location", location}, {"description", "d"}, {"name", "n"}};
}

class DiscoveryPluginTest : public ::testing::Test
{
protected:
    // The table comes through the platform library's loader, and every test starts with a router,
    // and so with brokers, running.
    void SetUp() override
    {
        m_plugin = get_discovery_plugin();
        ASSERT_NE(m_plugin, nullptr);
        startRouter();
    }

    void TearDown() override { stopRouter(); }

    void startRouter()
    {
        // The child prints "ready" once it listens; only then is waiting for the plug-in's session
        // meaningful.
        ASSERT_TRUE(m_router.start({buildPath("testing/discovery-host/discovery-host"), "router"}));
        ASSERT_GE(m_router.waitForLine("ready"), 0);
        m_routerRunning = true;
        // The plug-in's session must have found and joined the router before a slot that depends
        // on brokers is used.
        EXPECT_TRUE(runUntil([] { return Morvex::Messaging::getSession().isConnected(); }, 60000));
    }

    void stopRouter()
    {
        // Tests that stop the router themselves may leave it stopped; the flag keeps TearDown from
        // stopping it a second time.
        if (!m_routerRunning) {
            return;
        }
        m_routerRunning = false;
        const int status = m_router.stop(SIGTERM);
        // The router must exit cleanly on SIGTERM; its output is printed when it does not.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << m_router.said();
        // Waits until the session has noticed the loss, so that the next test's startRouter sees a
        // real reconnect.
        EXPECT_TRUE(runUntil([] { return !Morvex::Messaging::getSession().isConnected(); }, 30000));
    }

    // The autobahn peer's answers, one line per call ("ok RESULT" or "error URI").
    static std::vector<std::string> broker(const std::vector<std::string> &calls)
    {
        // The arguments are passed through unchanged: a procedure name, optionally followed by a
        // JSON argument, as in the UPnP test's add and remove calls.
        std::vector<std::string> command{"/usr/bin/python3", sourcePath("core/discovery-plugin/tests/broker_call.py")};
        command.insert(command.end(), calls.begin(), calls.end());
        const auto outcome = run(command);
        EXPECT_EQ(outcome.status, 0) << outcome.output;
        std::vector<std::string> lines;
        gchar **split = g_strsplit(outcome.output.c_str(), "\n", -1);
        for (gchar **line = split; *line; ++line) {
            // autobahn's own log lines go to standard output too.
            if (g_str_has_prefix(*line, "ok ") || g_str_has_prefix(*line, "error ")) {
                lines.push_back(*line);
            }
        }
        g_strfreev(split);
        return lines;
    }

    // Asks the broker until it answers expected (publications travel asynchronously).
    static void expectBroker(const std::string &procedure, const std::string &expected)
    {
        // At most 40 tries 250 ms apart, each running the script afresh; only the first answer
        // line is compared.
        std::string last;
        for (int attempt = 0; attempt < 40; ++attempt) {
            const auto lines = broker({procedure});
            last = lines.empty() ? "" : lines.front();
            if (last == expected) {
                return;
            }
            runFor(250);
        }
        EXPECT_EQ(last, expected) << procedure;
    }

    const DiscoveryPluginTable *m_plugin = nullptr;
    ChildProgram m_router;
    bool m_routerRunning = false;
};

// The last space-separated field of each nm line is a symbol name; the plug-in must export its
// table and its constructor and nothing else.
TEST_F(DiscoveryPluginTest, ExportsItsTableAndConstructorOnly)
{
    const auto symbols =
        run({"nm", "-D", "--defined-only", buildPath("core/discovery-plugin/libsonavera-discovery-plugin.so")});
    EXPECT_EQ(symbols.status, 0);
    std::vector<std::string> names;
    gchar **lines = g_strsplit(symbols.output.c_str(), "\n", -1);
    for (gchar **line = lines; *line; ++line) {
        const char *name = strrchr(*line, ' ');
        if (name) {
            names.push_back(name + 1);
        }
    }
    g_strfreev(lines);
    EXPECT_EQ(names, (std::vector<std::string>{"initDiscoveryPlugin", "sonaveraDiscoveryPlugin"}));
}

// Two finders under different user pointers must each be told of the server. The repeated publish
// with identical values finds the existing publisher in the table, so the broker lists one record,
// whose id is "ip:port".
TEST_F(DiscoveryPluginTest, TimeServersArePublishedOnceAndFound)
{
    const std::string procedure = "com.sonavera.servers.TimeServer.get";
    Caller finder;
    Caller other;
    m_plugin->startTimeServerFinder(&finder, onTimeServerFound);
    m_plugin->startTimeServerFinder(&other, onTimeServerFound);
    m_plugin->publishTimeServer("dev-1", "10.0.0.9", 123);
    m_plugin->publishTimeServer("dev-1", "10.0.0.9", 123);
    expectBroker(procedure, "ok [{\"deviceId\":\"dev-1\",\"id\":\"10.0.0.9:123\",\"ip\":\"10.0.0.9\",\"port\":123}]");
    EXPECT_TRUE(runUntil([&] { return !finder.lines.empty() && !other.lines.empty(); }, 30000));
    EXPECT_EQ(finder.lines, std::vector<std::string>{"found dev-1 10.0.0.9 123"});
    EXPECT_EQ(other.lines, finder.lines);

    // One unpublish withdraws it; finders report no disappearance. Unknown ones change nothing.
    m_plugin->unpublishTimeServer("dev-1", "10.0.0.9", 123);
    m_plugin->unpublishTimeServer("dev-1", "10.0.0.9", 123);
    m_plugin->stopTimeServerFinder(&other);
    m_plugin->stopTimeServerFinder(&other);
    expectBroker(procedure, "ok []");
    // Gives a late report time to arrive; the finder must keep its single line, since a withdrawn
    // server is not reported.
    runFor(300);
    EXPECT_EQ(finder.lines.size(), 1u);
    m_plugin->stopTimeServerFinder(&finder);
}

TEST_F(DiscoveryPluginTest, UpnpListenersReportWhatTheBrokersKnowWithinTheCall)
{
    const std::string a = "http://10.0.0.1/a.xml";
    const std::string b = "http://10.0.0.2/b.xml";
    const std::string usnA = std::string("uuid:a::") + c_rendererUrn;
    const std::string usnB = std::string("uuid:b::") + c_rendererUrn;
    // Both records reach the brokers before any listener exists, so the first listener can learn
    // them only from the brokers.
    EXPECT_EQ(broker({std::string(c_renderers) + ".add", renderer("uuid:a", a).dump(),
                      std::string(c_renderers) + ".add", renderer("uuid:b", b).dump()}),
              (std::vector<std::string>{"ok null", "ok null"}));

    // The first listener of the type learns them from the brokers' answer.
    Caller first;
    m_plugin->connectUpnpResourceListener(&first, nullptr, c_rendererUrn, onResourceAppeared, onResourceDisappeared);
    // The first listener of this type hears asynchronously, once the brokers answer; the short run
    // afterwards lets a duplicate show up if one were sent.
    EXPECT_TRUE(runUntil([&] { return first.lines.size() == 2; }, 30000));
    runFor(300);

    // Known now: a later listener is told within its call.
    Caller second;
    m_plugin->connectUpnpResourceListener(&second, nullptr, c_rendererUrn, onResourceAppeared, onResourceDisappeared);
    const std::vector<std::string> both{"appeared " + usnA + " " + a, "appeared " + usnB + " " + b};
    // Checked straight after the call, without running the main loop: the known devices were
    // reported synchronously.
    EXPECT_EQ(second.lines, both);
    // Replaced: the new listener reports them again, the old one nothing more.
    m_plugin->connectUpnpResourceListener(&second, nullptr, c_rendererUrn, onResourceAppeared, onResourceDisappeared);
    // Two more lines from the replacement listener; the replaced one is gone, so no report is
    // doubled.
    EXPECT_EQ(second.lines.size(), 4u);

    // An unsupported type keeps the old listener; so does a missing appeared callback.
    LogLinesCapture log;
    // An unsupported type returns before the old entry is erased, so the listener registered just
    // above stays in place; the missing appeared callback below also returns first.
    m_plugin->connectUpnpResourceListener(&second, nullptr, "urn:example-com:device:Toaster:1", onResourceAppeared,
                                          onResourceDisappeared);
    EXPECT_TRUE(log.containsText("error Device type urn:example-com:device:Toaster:1 is not supported - no "
                                 "UPnP-devices of that type will ever be found!"));
    m_plugin->connectUpnpResourceListener(&second, nullptr, c_rendererUrn, nullptr, onResourceDisappeared);
    EXPECT_TRUE(log.containsText("DiscoveryPlugin: connectUpnpResourceListener() without appeared callback"));
    EXPECT_EQ(broker({std::string(c_renderers) + ".remove", renderer("uuid:a", a).dump()}),
              std::vector<std::string>{"ok null"});
    // Removing record a reaches both the first listener and the surviving replacement, one
    // disappearance each.
    EXPECT_TRUE(runUntil([&] { return second.lines.size() == 5 && first.lines.size() == 3; }, 30000));
    runFor(300);
    EXPECT_EQ(second.lines.back(), "disappeared " + usnA + " " + a);
    EXPECT_EQ(first.lines.back(), second.lines.back());
    EXPECT_EQ(second.lines.size(), 5u);

    // Disconnected: nothing more; unknown users change nothing.
    m_plugin->disconnectUpnpResourceListener(&second);
    m_plugin->disconnectUpnpResourceListener(&second);
    EXPECT_EQ(broker({std::string(c_renderers) + ".remove", renderer("uuid:b", b).dump()}),
              std::vector<std::string>{"ok null"});
    // Only the first listener hears record b leave; the disconnected one stays at five lines.
    EXPECT_TRUE(runUntil([&] { return first.lines.size() == 4; }, 30000));
    runFor(300);
    EXPECT_EQ(second.lines.size(), 5u);
    m_plugin->disconnectUpnpResourceListener(&first);
}

TEST_F(DiscoveryPluginTest, TheSessionsAddressGoesToTheLatestCaller)
{
    s_connected.clear();
    m_plugin->connectSonaveraSession(onConnectedFirst);
    // With the session already connected, the callback runs inside the call with the session's
    // local address, here loopback.
    EXPECT_EQ(s_connected, std::vector<std::string>{"first 127.0.0.1"});

    stopRouter();
    s_connected.clear();
    // Two registrations while the router is down; the second replaces the first, and the null one
    // is refused before it touches the pending registration.
    m_plugin->connectSonaveraSession(onConnectedFirst);
    m_plugin->connectSonaveraSession(onConnectedSecond);
    LogLinesCapture log;
    m_plugin->connectSonaveraSession(nullptr);
    EXPECT_TRUE(log.containsText("DiscoveryPlugin: connectSonaveraSession() without callback"));
    EXPECT_TRUE(s_connected.empty());
    startRouter();
    EXPECT_TRUE(runUntil([] { return !s_connected.empty(); }, 30000));
    runFor(300);
    // After the restart only the latest caller is told; the short run rules out a late report to
    // the first.
    EXPECT_EQ(s_connected, std::vector<std::string>{"second 127.0.0.1"});
}

TEST_F(DiscoveryPluginTest, UpdatesServersFromTheBrokerOrThisPlayer)
{
    Caller monitor;
    // Publishing twice, as with time servers, leaves a single record at the broker.
    m_plugin->startUpdatesServerMonitor(&monitor, onUpdatesServerAppeared, onUpdatesServerDisappeared);
    m_plugin->publishUpdatesServer("http://10.0.0.7:55553/");
    m_plugin->publishUpdatesServer("http://10.0.0.7:55553/");
    expectBroker("com.sonavera.servers.UpdatesServer.get", "ok [{\"id\":\"http://10.0.0.7:55553/\"}]");
    EXPECT_TRUE(runUntil([&] { return !monitor.lines.empty(); }, 30000));
    m_plugin->unpublishUpdatesServer("http://10.0.0.7:55553/");
    // Unpublishing withdraws the record, which the monitor reports as a disappearance.
    EXPECT_TRUE(runUntil([&] { return monitor.lines.size() == 2; }, 30000));
    EXPECT_EQ(monitor.lines,
              (std::vector<std::string>{"appeared http://10.0.0.7:55553/", "disappeared http://10.0.0.7:55553/"}));
    m_plugin->stopUpdatesServerMonitor(&monitor);

    // No router: the updates server on this player answers its HEAD poll.
    stopRouter();
    // A reply file for the HTTP stub: status 204 for "HEAD /"; it is unlinked and freed at the
    // end.
    gchar *replies = nullptr;
    const gint fd = g_file_open_tmp("replies-XXXXXX.json", &replies, nullptr);
    ASSERT_GE(fd, 0);
    const std::string text = "{\"HEAD /\": {\"status\": 204}}";
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    ChildProgram local;
    ASSERT_TRUE(local.start(
        {"/usr/bin/python3", sourcePath("testing/http-stub/http-stub.py"), "--port", "55553", "--replies", replies}));
    EXPECT_GE(local.waitForLine("PORT 55553"), 0);
    Caller offline;
    // Watches the monitor's requests to the stub, so the test can wait for the last poll to end.
    RequestWatch polls("http://127.0.0.1:55553/");
    // With no router there is no broker; the monitor finds the stub on port 55553 by polling and
    // reports it under the loopback address. The null disappeared callback drops that kind of
    // report.
    m_plugin->startUpdatesServerMonitor(&offline, onUpdatesServerAppeared, nullptr);
    EXPECT_TRUE(runUntil([&] { return !offline.lines.empty(); }, 60000));
    EXPECT_EQ(offline.lines, std::vector<std::string>{"appeared http://127.0.0.1:55553/"});
    m_plugin->stopUpdatesServerMonitor(&offline);
    // A second stop finds no monitor and changes nothing.
    m_plugin->stopUpdatesServerMonitor(&offline);
    // A stopped monitor lets its last poll end into nothing; it ends while the server answers.
    EXPECT_TRUE(polls.waitUntilEnded());
    local.stop();
    g_unlink(replies);
    g_free(replies);
}

TEST_F(DiscoveryPluginTest, ARouterThatCannotListenIsLoggedNotThrown)
{
    // The port is the running router's.
    LogLinesCapture log;
    // The router of SetUp holds the port, so the plug-in's own router start fails; the failure is
    // logged under the slot's name instead of being thrown at the caller.
    m_plugin->startRouter();
    EXPECT_TRUE(log.containsText("error DiscoveryPlugin: startRouter() failed - listen failed: err"));

    // A second router process also cannot listen: it exits with status 1 and says so on its error
    // output.
    ChildProgram second;
    ASSERT_TRUE(second.start({buildPath("testing/discovery-host/discovery-host"), "router"}));
    const int status = second.closeInputAndWait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << second.said();
    EXPECT_GE(second.waitForErrorLine("discovery-host: the router port is taken"), 0);
}

} // namespace
