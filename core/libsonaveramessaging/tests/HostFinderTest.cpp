// ctest: net
// Finding the household's host between processes: the connect-to-host provider against the router
// program and a python responder, by broadcast over loopback in this test's own network
// namespace; the collision checker; the process-wide provider slot.

#include <sonaveramessaging/ConnectToHostSession.h>
#include <sonaveramessaging/HostDiscovery.h>
#include <sonaveramessaging/Router.h>

#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"
#include "RouterStartSupport.h"
#include "SessionTestSupport.h"
#include "TestSessionProvider.h"
#include "WampTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace Morvex::Messaging;
using namespace SessionTestSupport;
using MainLoopTestSupport::runUntil;
using Morvex::Tools::Connection;
using Morvex::Tools::String;

namespace
{

// Written to /sys/class/net/eth0/address in SetUp, so the router program and the provider see this
// device id. The responders use other device ids, so each of them counts as a separate host.
const char *const c_deviceId = "00:11:22:33:44:55";
// Written to /var/sonavera-1.0/system-id in SetUp. Each answer's system id is compared with it:
// "other-household" is ignored, and this one is accepted.
const char *const c_systemId = "household-9";
// The discovery port that the responder listens on; the providers built with an explicit port send
// their requests here.
constexpr unsigned short c_discoveryPort = 55554;
// A WAMP port without a discovery server in front of it.
constexpr unsigned short c_otherWampPort = 55560;

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before anything reads it. Binary mode writes the "\n" unchanged. A failed open is silent.
void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A file that is missing or not yet written yields an empty vector rather than an error. The
// Responder constructor depends on this while it polls for the first line.
std::vector<std::string> readLines(const std::string &path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// discovery_responder.py in a process of its own; it logs the requests it answered.
class Responder
{
public:
    // foreignAnswers is passed to the script as its last argument.
    // AnswersOfAnotherSystemAreIgnored passes 3 and expects three "other-household" answers before
    // one with c_systemId.
    Responder(const std::string &deviceId, int foreignAnswers = 0)
    {
        // A fresh directory per responder keeps the logs of earlier cases out of this case. The
        // glib string is freed as soon as the path is copied.
        gchar *dir = g_dir_make_tmp("responder-XXXXXX", nullptr);
        m_log = std::string(dir) + "/log";
        g_free(dir);
        const std::string script = WampTestSupport::testScript("discovery_responder.py");
        const std::string port = std::to_string(c_discoveryPort);
        const std::string foreign = std::to_string(foreignAnswers);
        const char *argv[] = {"/usr/bin/python3", script.c_str(), port.c_str(),    c_systemId,
                              deviceId.c_str(),   m_log.c_str(),  foreign.c_str(), nullptr};
        GError *error = nullptr;
        // Without G_SPAWN_DO_NOT_REAP_CHILD, glib would reap the child itself, and the
        // destructor's waitpid would have nothing to wait for. If the spawn fails, m_pid stays 0
        // and the destructor does nothing.
        if (!g_spawn_async(nullptr, const_cast<char **>(argv), nullptr, GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                           nullptr, &m_pid, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        // Runs the main loop until the log holds any line at all. Only then do the tests start a
        // provider, so the first request is not sent before the script is running.
        EXPECT_TRUE(runUntil([&] { return !readLines(m_log).empty(); })) << "the responder did not start";
    }
    ~Responder()
    {
        // SIGKILL is followed by waitpid, so the child is reaped before the next case binds the
        // same discovery port.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            g_spawn_close_pid(m_pid);
        }
    }

    // (monotonic seconds, system id answered) per request.
    std::vector<std::pair<double, std::string>> requests() const
    {
        // Only lines of the form "request <seconds> <system id>" count. For example, "request 12.5
        // household-9" gives (12.5, "household-9"). Lines whose first word differs, or whose
        // fields fail to parse, are skipped.
        std::vector<std::pair<double, std::string>> result;
        for (const std::string &line : readLines(m_log)) {
            std::istringstream words(line);
            std::string word, systemId;
            double time = 0;
            if (words >> word >> time >> systemId && word == "request") {
                result.emplace_back(time, systemId);
            }
        }
        return result;
    }

private:
    GPid m_pid = 0;
    std::string m_log;
};

// operator== and the operator<< below let gtest compare whole vectors of changes and print the
// ones that differ.
struct StateChange {
    std::string host;
    unsigned short port;
    std::string state;
    bool operator==(const StateChange &other) const
    {
        return host == other.host && port == other.port && state == other.state;
    }
};

std::ostream &operator<<(std::ostream &out, const StateChange &change)
{
    return out << change.host << ":" << change.port << " " << change.state;
}

// Who this device is, before anything reads and keeps it; the router program reads the same.
class HostFinderTest : public ::testing::Test
{
protected:
    // Runs before any provider or router exists, so whatever reads these files and keeps the
    // values sees this case's identity.
    void SetUp() override
    {
        g_mkdir_with_parents("/sys/class/net/eth0", 0755);
        writeFile("/sys/class/net/eth0/address", std::string(c_deviceId) + "\n");
        g_mkdir_with_parents("/var/sonavera-1.0", 0755);
        writeFile("/var/sonavera-1.0/system-id", std::string(c_systemId) + "\n");
    }

    // Each state change is stored as a readable name, so the expectations compare plain strings,
    // not enum values.
    ConnectToHostSession::StateCallback recorder()
    {
        return [this](const String &host, unsigned short port, Session::State state) {
            changes.push_back(StateChange{host, port, stateName(state)});
        };
    }

    LogLinesTesting::LogLinesCapture log;
    std::vector<StateChange> changes;
};

TEST_F(HostFinderTest, FindsTheRouterProgramAndFindsItAgainAfterItWentAway)
{
    RouterProgram router;
    ASSERT_TRUE(router.start());
    ConnectToHostSession provider(recorder());
    Session &session = provider.getSession();
    EXPECT_FALSE(session.isConnected());
    // Waits for both conditions, because the session can report a connection before the callback
    // has recorded it.
    ASSERT_TRUE(runUntil([&] { return session.isConnected() && !changes.empty(); }));
    // 55555 is the router program's WAMP port. Exactly one change is expected, so no failed
    // attempt came before it.
    EXPECT_EQ(changes, (std::vector<StateChange>{StateChange{"127.0.0.1", 55555, "Connected"}}));
    EXPECT_EQ(log.linesStartingWith("notice ConnectToHostSession: connected to 127.0.0.1 55555").size(), 1u);

    router.kill();
    // The second change is the disconnect. The host and port it carries are still those of the
    // last host that was found.
    ASSERT_TRUE(runUntil([&] { return changes.size() == 2; }));
    // The host is still the last one found.
    EXPECT_EQ(changes.back(), (StateChange{"127.0.0.1", 55555, "Disconnected"}));
    EXPECT_EQ(
        log.linesStartingWith("warning ConnectToHostSession: session got disconnected, starting new discovery ...")
            .size(),
        1u);

    ASSERT_TRUE(router.start());
    ASSERT_TRUE(runUntil([&] { return session.isConnected(); }));
    // At least three changes, because failed attempts may come between the disconnect and the
    // final Connected while the router restarts.
    ASSERT_TRUE(runUntil([&] { return changes.size() >= 3; }));
    EXPECT_EQ(changes.back(), (StateChange{"127.0.0.1", 55555, "Connected"}));
}

TEST_F(HostFinderTest, AnswersOfAnotherSystemAreIgnored)
{
    // WAMP on 55560 and discovery on 55561, so the only answers on c_discoveryPort come from the
    // responder. Those answers direct the provider to port 55560.
    Router router; // WAMP only, its discovery server on another port
    router.setWampPort(c_otherWampPort);
    router.setDiscoveryPort(c_otherWampPort + 1);
    ASSERT_NO_THROW(RouterStartSupport::startListening([&] { router.start(); }));
    Responder responder("66:77:88:99:aa:bb", 3);

    ConnectToHostSession provider(c_discoveryPort, c_otherWampPort, recorder());
    ASSERT_TRUE(runUntil([&] { return provider.getSession().isConnected() && !changes.empty(); }));
    // Three answers from another household did not stop the search; the fourth was ours.
    const auto requests = responder.requests();
    // The requests at index 0 and 2 are checked as answered by the other system, and the one at
    // index 3 by ours. Index 1 is not checked.
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(requests[0].second, "other-household");
    EXPECT_EQ(requests[2].second, "other-household");
    EXPECT_EQ(requests[3].second, c_systemId);
    EXPECT_EQ(
        log.linesStartingWith("info HostFinder: ignoring host at 127.0.0.1 of another system: other-household").size(),
        3u);
    EXPECT_EQ(changes, (std::vector<StateChange>{StateChange{"127.0.0.1", c_otherWampPort, "Connected"}}));
}

TEST_F(HostFinderTest, FailedConnectsContinueTheBackOff)
{
    // A host that answers discovery but has no router.
    Responder responder("66:77:88:99:aa:bb");
    ConnectToHostSession provider(c_discoveryPort, c_otherWampPort, recorder());
    // Port 55560 has no listener in this case, so every connect fails and every recorded change is
    // ConnectFailed.
    ASSERT_TRUE(runUntil([&] { return changes.size() >= 3; }));
    for (const StateChange &change : changes) {
        EXPECT_EQ(change, (StateChange{"127.0.0.1", c_otherWampPort, "ConnectFailed"}));
    }
    EXPECT_GE(
        log.linesStartingWith("warning ConnectToHostSession: connecting to session failed, continuing discovery ...")
            .size(),
        3u);
    // Every failure waits a back-off interval (500 ms at first) before the next request; a
    // restarted search would ask again at once. The margin leaves room for a responder that reads
    // late on a busy machine.
    const auto requests = responder.requests();
    ASSERT_GE(requests.size(), 3u);
    for (size_t i = 1; i < requests.size(); ++i) {
        // 0.3 s lies below the first 500 ms back-off. A search restarted at once after a failure
        // would show gaps near zero.
        EXPECT_GE(requests[i].first - requests[i - 1].first, 0.3) << "between requests " << i - 1 << " and " << i;
    }
}

TEST_F(HostFinderTest, CollisionCheckerCountsHostsNotAddresses)
{
    RouterProgram router;
    ASSERT_TRUE(router.start());
    // A host is keyed as "systemId/deviceId", here "household-9/00:11:22:33:44:55".
    const String ours = String(c_systemId) + "/" + c_deviceId;
    {
        // The inner scope destroys this checker and its connection before the second responder
        // starts. With only the router program answering, the first report shows no collision and
        // one host.
        HostCollisionChecker checker;
        std::vector<std::pair<bool, HostCollisionChecker::Hosts>> reports;
        Connection connection = checker.onCollisionStateChanged(
            [&](bool collision, const HostCollisionChecker::Hosts &hosts) { reports.emplace_back(collision, hosts); });
        ASSERT_TRUE(runUntil([&] { return !reports.empty(); }));
        EXPECT_FALSE(reports[0].first);
        EXPECT_EQ(reports[0].second, (HostCollisionChecker::Hosts{{ours, {"127.0.0.1"}}}));
    }

    // Same system id, another device id, same address 127.0.0.1. The checker must report two hosts
    // and a collision, even though there is only one address.
    Responder second("66:77:88:99:aa:bb");
    HostCollisionChecker checker;
    std::vector<std::pair<bool, HostCollisionChecker::Hosts>> reports;
    Connection connection = checker.onCollisionStateChanged(
        [&](bool collision, const HostCollisionChecker::Hosts &hosts) { reports.emplace_back(collision, hosts); });
    ASSERT_TRUE(runUntil([&] { return !reports.empty(); }));
    EXPECT_TRUE(reports[0].first);
    EXPECT_EQ(reports[0].second,
              (HostCollisionChecker::Hosts{{ours, {"127.0.0.1"}},
                                           {String(c_systemId) + "/66:77:88:99:aa:bb", {"127.0.0.1"}}}));

    // A callback connected later hears the decided state at once.
    bool later = false;
    Connection second_ = checker.onCollisionStateChanged(
        [&](bool collision, const HostCollisionChecker::Hosts &) { later = collision; });
    EXPECT_TRUE(later);
}

// Counts its destruction.
class CountingProvider : public MessagingTestSupport::TestSessionProvider
{
public:
    // The int is held by reference, so the count stays readable in the test after the provider is
    // gone.
    explicit CountingProvider(int &destroyed) : m_destroyed(destroyed) {}
    ~CountingProvider() override { ++m_destroyed; }

private:
    int &m_destroyed;
};

TEST_F(HostFinderTest, TheProcessWideProviderSlot)
{
    // The first use installs the connect-to-host provider, which begins discovery at once.
    Session &first = getSession();
    // Repeated calls return the same session, so the slot is filled only once.
    EXPECT_EQ(&getSession(), &first);
    EXPECT_FALSE(first.isConnected());
    EXPECT_TRUE(log.containsText("HostDiscoveryClient: sending out discovery request ..."));

    int destroyed = 0;
    auto provider = std::make_unique<CountingProvider>(destroyed);
    Session *replacement = &provider->getSession();
    setSessionProvider(std::move(provider));
    EXPECT_EQ(&getSession(), replacement);
    setSessionProvider(std::make_unique<MessagingTestSupport::TestSessionProvider>());
    // Installing another provider destroys the one it replaces, which raises the count to 1.
    EXPECT_EQ(destroyed, 1);
    EXPECT_NE(&getSession(), replacement);
}

} // namespace
