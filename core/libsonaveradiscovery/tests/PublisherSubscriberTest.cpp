// ctest: net
// Publisher and subscriber in two processes through the router program (testing/wamp-router):
// this test's session and discovery-peer (testing/discovery-peer), each with its own session.
// Appearance, renewal, withdrawal, all-gone on session loss and re-adding after the router program
// was killed and started again.

#include <sonaveradiscovery/BasePath.h>
#include <sonaveradiscovery/Publisher.h>
#include <sonaveradiscovery/Subscriber.h>
#include <sonaveradiscovery/TimeServerInfo.h>

#include "DiscoveryTestSupport.h"
#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"
#include "SessionTestSupport.h"
#include "TestSessionProvider.h"

#include <gtest/gtest.h>

using namespace Morvex::Discovery;
using DiscoveryTestSupport::ChildProgram;
using MainLoopTestSupport::runUntil;
using Morvex::Messaging::DefaultSession;
using Morvex::Messaging::Session;
using json = nlohmann::json;

namespace
{

class PublisherSubscriberTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_router.start());
        m_session = &MessagingTestSupport::installTestSession(55555);
        ASSERT_TRUE(m_session->isConnected());
    }

    void TearDown() override
    {
        m_subscriber.reset();
        m_connections.clear();
        Morvex::Messaging::setSessionProvider(std::make_unique<MessagingTestSupport::TestSessionProvider>());
    }

    // A subscriber of this process whose reports land in m_reports as "appeared ID" and
    // "disappeared ID".
    void subscribe(const char *basePath, const char *type)
    {
        m_subscriber = std::make_unique<Subscriber>(basePath, type);
        m_connections.push_back(m_subscriber->connectDiscoverableAppeared(
            [this](const json &value) { m_reports.push_back("appeared " + value.at("id").get<std::string>()); }));
        m_connections.push_back(m_subscriber->connectDiscoverableDisappeared(
            [this](const json &value) { m_reports.push_back("disappeared " + value.at("id").get<std::string>()); }));
    }

    bool startPeer(const std::string &basePath, const std::string &type, const std::string &renewal = "55")
    {
        if (!m_peer.start(
                {DiscoveryTestSupport::buildPath("testing/discovery-peer/discovery-peer"), basePath, type, renewal})) {
            return false;
        }
        return m_peer.waitForLine("state connected") >= 0;
    }

    bool reported(const std::vector<std::string> &expected)
    {
        const bool met = runUntil([&] { return m_reports.size() >= expected.size(); }, 30000);
        EXPECT_EQ(m_reports, expected);
        m_reports.clear();
        return met;
    }

    SessionTestSupport::RouterProgram m_router;
    DefaultSession *m_session = nullptr;
    ChildProgram m_peer;
    std::unique_ptr<Subscriber> m_subscriber;
    std::vector<Morvex::Tools::Connection> m_connections;
    std::vector<std::string> m_reports;
};

json timeServer(const char *ip, std::uint16_t port)
{
    return json(TimeServerInfo{"dev1", ip, port});
}

TEST_F(PublisherSubscriberTest, AppearanceAndWithdrawalBothWays)
{
    subscribe(BasePath::TimeServer, "time-server");
    ASSERT_TRUE(startPeer(BasePath::TimeServer, "time-server"));

    // The other process announces: this one sees it appear, and sees it go when that publisher is
    // destroyed.
    m_peer.send("add " + timeServer("10.0.0.5", 4950).dump());
    reported({"appeared 10.0.0.5:4950"});

    // This process announces: the other sees it, and sees it withdrawn with this publisher.
    auto publisher = std::make_unique<Publisher>(BasePath::TimeServer, "time-server", std::chrono::seconds(55));
    publisher->addDiscoverable<TimeServerInfo>(TimeServerInfo{"dev2", "10.0.0.6", 123});
    EXPECT_GE(m_peer.waitForLine("appeared " + json(TimeServerInfo{"dev2", "10.0.0.6", 123}).dump()), 0);
    reported({"appeared 10.0.0.6:123"});
    publisher.reset();
    EXPECT_GE(m_peer.waitForLineWhere([](const std::string &line) {
        return line.rfind("disappeared {", 0) == 0 && line.find("10.0.0.6:123") != std::string::npos;
    }),
              0);
    reported({"disappeared 10.0.0.6:123"});

    m_peer.send("drop");
    reported({"disappeared 10.0.0.5:4950"});
}

TEST_F(PublisherSubscriberTest, RenewalCallsTheAddProcedureAgainAndAgain)
{
    // This process stands in for the broker of a kind of its own, to see every add.
    std::vector<json> calls;
    bool registered = false;
    Morvex::Tools::Connection procedure = m_session->registerFunction(
        "com.example.Renewed.add",
        [&calls](const json &arguments, const Session::ResultFunction &reply) {
            calls.push_back(arguments);
            reply(std::error_code(), json());
        },
        [&registered](Morvex::Messaging::EndpointState state) { registered = state == Morvex::Messaging::Registered; });
    ASSERT_TRUE(runUntil([&] { return registered; }));
    ASSERT_TRUE(startPeer("com.example.Renewed", "renewed-kind", "1"));
    m_peer.send(R"(add {"id": "r", "n": 1})");
    EXPECT_TRUE(runUntil([&] { return calls.size() >= 3; }, 30000));
    for (const json &call : calls) {
        EXPECT_EQ(call, (json{{"id", "r"}, {"n", 1}}));
    }
}

TEST_F(PublisherSubscriberTest, AllGoneOnSessionLossAndAddedAgainAfterTheRouterReturns)
{
    subscribe(BasePath::TimeServer, "time-server");
    ASSERT_TRUE(startPeer(BasePath::TimeServer, "time-server"));
    m_peer.send("add " + timeServer("10.0.0.9", 2).dump());
    m_peer.send("add " + timeServer("10.0.0.10", 1).dump());
    reported({"appeared 10.0.0.9:2", "appeared 10.0.0.10:1"});

    // The router program dies: every discoverable this process knew is gone, in id order.
    m_router.kill(SIGKILL);
    reported({"disappeared 10.0.0.10:1", "disappeared 10.0.0.9:2"});
    EXPECT_GE(m_peer.waitForLine("state disconnected"), 0);

    // It comes back: the other process connects again by itself and adds what it announces; this
    // process's subscriber hears of it once its session is connected again.
    ASSERT_TRUE(m_router.start());
    const size_t before = m_peer.lines().size();
    EXPECT_GE(m_peer.waitForLine("state connected", before), 0);
    EXPECT_FALSE(m_session->connect("127.0.0.1", 55555, "sonavera"));
    EXPECT_TRUE(runUntil([&] { return m_reports.size() >= 2; }, 30000));
    std::sort(m_reports.begin(), m_reports.end());
    EXPECT_EQ(m_reports, (std::vector<std::string>{"appeared 10.0.0.10:1", "appeared 10.0.0.9:2"}));
    m_reports.clear();

    // A session that this process closes itself reports the same.
    m_session->disconnect();
    reported({"disappeared 10.0.0.10:1", "disappeared 10.0.0.9:2"});
}

} // namespace
