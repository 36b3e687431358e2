// ctest: net
// Time servers and updates servers end to end in this process: the publishers announce through
// this process's router and its brokers, the finder and the monitor follow them; the monitor polls
// a local updates server (testing/http-stub on 127.0.0.1:55553) while no session is connected.

#include <sonaveradiscovery/BasePath.h>
#include <sonaveradiscovery/TimeServerFinder.h>
#include <sonaveradiscovery/TimeServerPublisher.h>
#include <sonaveradiscovery/UpdatesServerMonitor.h>
#include <sonaveradiscovery/UpdatesServerPublisher.h>

#include "DiscoveryTestSupport.h"
#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"
#include "SoupRequestsSupport.h"
#include "TestSessionProvider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

using namespace Morvex::Discovery;
using DiscoveryTestSupport::ChildProgram;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;
using Morvex::Messaging::Session;
using Morvex::Tools::String;
using SoupRequestsSupport::RequestWatch;
using json = nlohmann::json;

namespace
{

const char *const c_localUrl = "http://127.0.0.1:55553/";

class ServersTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // A monitor that goes lets its last poll end into nothing; it ends before the local server.
        EXPECT_TRUE(m_localPolls.waitUntilEnded());
        Morvex::Messaging::setSessionProvider(std::make_unique<MessagingTestSupport::TestSessionProvider>());
        if (!m_directory.empty()) {
            std::remove(repliesPath().c_str());
            rmdir(m_directory.c_str());
        }
    }

    // What the broker of a kind keeps now, asked through the session.
    json get(const char *basePath)
    {
        json result;
        bool answered = false;
        Morvex::Messaging::getSession().callFunction(Function::getEndpointForGetDiscoverables(basePath), json(),
                                                     [&](std::error_code, const json &value) {
                                                         result = value;
                                                         answered = true;
                                                     });
        EXPECT_TRUE(runUntil([&] { return answered; }));
        return result;
    }

    std::string repliesPath() const { return m_directory + "/replies.json"; }

    void answerHead(int status) { std::ofstream(repliesPath()) << json{{"HEAD /", {{"status", status}}}}.dump(); }

    bool startLocalServer(int status)
    {
        if (m_directory.empty()) {
            char pattern[] = "/tmp/servers-test-XXXXXX";
            m_directory = mkdtemp(pattern);
        }
        answerHead(status);
        return m_stub.start({"/usr/bin/python3", DiscoveryTestSupport::sourcePath("testing/http-stub/http-stub.py"),
                             "--replies", repliesPath(), "--port", "55553"}) &&
               m_stub.waitForLine("PORT 55553") >= 0;
    }

    size_t headRequests()
    {
        m_stub.poll();
        return std::count_if(m_stub.lines().begin(), m_stub.lines().end(), [](const std::string &line) {
            return line.find("\"method\": \"HEAD\"") != std::string::npos;
        });
    }

    LogLinesCapture log;
    ChildProgram m_stub;
    RequestWatch m_localPolls{c_localUrl};
    std::string m_directory;
};

TEST_F(ServersTest, TimeServersAnnouncedAndFound)
{
    DiscoveryTestSupport::startProcessRouter();
    MessagingTestSupport::installTestSession(55555);
    std::vector<std::string> found;
    auto record = [&found](const String &deviceId, const String &ip, std::uint16_t port) {
        found.push_back(deviceId + " " + ip + " " + std::to_string(port));
    };
    TimeServerFinder finder(record);
    auto publisher = std::make_unique<TimeServerPublisher>("dev1", "10.0.0.5", 4950);
    EXPECT_TRUE(runUntil([&] { return !found.empty(); }));
    EXPECT_EQ(found, std::vector<std::string>{"dev1 10.0.0.5 4950"});
    EXPECT_EQ(get(BasePath::TimeServer),
              json::parse(R"([{"id": "10.0.0.5:4950", "deviceId": "dev1", "ip": "10.0.0.5", "port": 4950}])"));

    // A finder made later hears of it once the broker answers its get call.
    std::vector<std::string> foundLater;
    TimeServerFinder later([&foundLater](const String &deviceId, const String &ip, std::uint16_t port) {
        foundLater.push_back(deviceId + " " + ip + " " + std::to_string(port));
    });
    EXPECT_TRUE(foundLater.empty());
    EXPECT_TRUE(runUntil([&] { return !foundLater.empty(); }));
    EXPECT_EQ(foundLater, std::vector<std::string>{"dev1 10.0.0.5 4950"});

    // Another device id under the same address and port is a changed discoverable, reported again;
    // withdrawals are never reported.
    found.clear();
    publisher.reset();
    auto second = std::make_unique<TimeServerPublisher>("dev2", "10.0.0.5", 4950);
    EXPECT_TRUE(runUntil([&] { return !found.empty(); }));
    second.reset();
    EXPECT_TRUE(runUntil([&] { return get(BasePath::TimeServer) == json::array(); }));
    EXPECT_EQ(found, std::vector<std::string>{"dev2 10.0.0.5 4950"});
}

TEST_F(ServersTest, UpdatesServersFollowedThroughTheBroker)
{
    DiscoveryTestSupport::startProcessRouter();
    MessagingTestSupport::installTestSession(55555);
    std::vector<std::string> reports;
    UpdatesServerMonitor monitor([&](const String &url) { reports.push_back("appeared " + url); },
                                 [&](const String &url) { reports.push_back("disappeared " + url); },
                                 std::chrono::seconds(5), std::chrono::seconds(60));
    EXPECT_FALSE(monitor.isPollingForLocalUpdatesServer());
    auto publisher = std::make_unique<UpdatesServerPublisher>("http://10.0.0.5:55553/");
    EXPECT_TRUE(runUntil([&] { return reports.size() == 1; }));
    EXPECT_EQ(get(BasePath::UpdatesServer), json::parse(R"([{"id": "http://10.0.0.5:55553/"}])"));
    publisher.reset();
    EXPECT_TRUE(runUntil([&] { return reports.size() == 2; }));
    EXPECT_EQ(reports,
              (std::vector<std::string>{"appeared http://10.0.0.5:55553/", "disappeared http://10.0.0.5:55553/"}));
    EXPECT_FALSE(monitor.isPollingForLocalUpdatesServer());
}

TEST_F(ServersTest, LocalUpdatesServerPolledWhileNoSessionIsConnected)
{
    MessagingTestSupport::installTestSession(); // never connected
    ASSERT_TRUE(startLocalServer(204));
    std::vector<std::string> reports;
    const gint64 constructed = g_get_monotonic_time();
    gint64 appearedAt = 0;
    UpdatesServerMonitor monitor(
        [&](const String &url) {
            reports.push_back("appeared " + url);
            appearedAt = appearedAt ? appearedAt : g_get_monotonic_time();
        },
        [&](const String &url) { reports.push_back("disappeared " + url); }, std::chrono::seconds(1),
        std::chrono::seconds(1));
    EXPECT_TRUE(monitor.isPollingForLocalUpdatesServer());
    EXPECT_TRUE(runUntil([&] { return !reports.empty(); }, 30000));
    EXPECT_EQ(reports, std::vector<std::string>{std::string("appeared ") + c_localUrl});
    // Not before the poll delay.
    EXPECT_GE(appearedAt - constructed, 1000000);
    // One line per poll. Polls come a second apart, the first after the delay; an answer slower
    // than a second (a busy machine) lets the next poll go out before it.
    const size_t lines =
        log.linesStartingWith(std::string("info UpdatesServerMonitor: looking for local updates-server at ") +
                              c_localUrl + " ...")
            .size();
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, static_cast<size_t>((g_get_monotonic_time() - constructed) / 1000000));

    // Further 2xx answers report nothing; a 500 reports it gone once, 204 back again.
    const size_t polled = headRequests();
    EXPECT_TRUE(runUntil([&] { return headRequests() >= polled + 1; }, 30000));
    answerHead(500);
    EXPECT_TRUE(runUntil([&] { return reports.size() == 2; }, 30000));
    answerHead(204);
    EXPECT_TRUE(runUntil([&] { return reports.size() == 3; }, 30000));
    // The server goes away: a failed connection reports it gone.
    m_stub.stop(SIGKILL);
    EXPECT_TRUE(runUntil([&] { return reports.size() == 4; }, 30000));
    EXPECT_EQ(reports, (std::vector<std::string>{
                           std::string("appeared ") + c_localUrl, std::string("disappeared ") + c_localUrl,
                           std::string("appeared ") + c_localUrl, std::string("disappeared ") + c_localUrl}));

    // Found again, then the session connects: reported gone, and polling stops.
    ASSERT_TRUE(startLocalServer(204));
    EXPECT_TRUE(runUntil([&] { return reports.size() == 5; }, 30000));
    monitor.onSessionStateChanged(Session::Connected);
    EXPECT_FALSE(monitor.isPollingForLocalUpdatesServer());
    ASSERT_EQ(reports.size(), 6u);
    EXPECT_EQ(reports.back(), std::string("disappeared ") + c_localUrl);
    // A loss starts the delay again.
    monitor.onSessionStateChanged(Session::Disconnected);
    EXPECT_TRUE(monitor.isPollingForLocalUpdatesServer());
}

TEST_F(ServersTest, AnAnswerArrivingAfterTheMonitorIsGoneReachesNothing)
{
    MessagingTestSupport::installTestSession(); // never connected
    ASSERT_TRUE(startLocalServer(204));
    int reports = 0;
    auto monitor =
        std::make_unique<UpdatesServerMonitor>([&](const String &) { ++reports; }, [&](const String &) { ++reports; },
                                               std::chrono::seconds(1), std::chrono::seconds(60));
    // The poll starts the request in one iteration of the main loop; its answer needs more.
    ASSERT_TRUE(runUntil([&] { return log.containsText("looking for local updates-server"); }, 30000));
    monitor.reset();
    EXPECT_TRUE(runUntil([&] { return headRequests() == 1; }, 30000));
    runFor(500);
    EXPECT_EQ(reports, 0);
}

} // namespace
