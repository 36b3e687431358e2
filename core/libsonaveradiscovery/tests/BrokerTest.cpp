// ctest: net
// The discovery broker in this process's router (startRouter(), WAMP on 55555), with an
// independent peer (python3-autobahn) adding, getting and removing discoverables, following the
// topics, crafting calls and events, filling the broker and letting an entry expire.

#include <sonaveradiscovery/BasePath.h>
#include <sonaveradiscovery/Broker.h>
#include <sonaveradiscovery/ServerBrokers.h>
#include <sonaveradiscovery/Subscriber.h>
#include <sonaveradiscovery/TimeServerFinder.h>
#include <sonaveradiscovery/TimeServerInfo.h>

#include "DiscoveryTestSupport.h"
#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"
#include "TestSessionProvider.h"
#include "WampTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

using namespace Morvex::Discovery;
using DiscoveryTestSupport::startProcessRouter;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runUntil;
using Morvex::Messaging::Router;
using Morvex::Tools::String;
using json = nlohmann::json;

namespace
{

class BrokerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Sessions of this test go before anything they point at.
        Morvex::Messaging::setSessionProvider(std::make_unique<MessagingTestSupport::TestSessionProvider>());
    }

    void runPeer(const char *scenario)
    {
        const int status = WampTestSupport::runProgram(
            {"/usr/bin/python3", DiscoveryTestSupport::sourcePath("core/libsonaveradiscovery/tests/broker_peer.py"),
             "ws://127.0.0.1:55555", scenario});
        EXPECT_EQ(status, 0) << "the autobahn peer's checks failed (see its output)";
    }

    size_t count(const std::string &prefix) const { return log.linesStartingWith(prefix).size(); }

    LogLinesCapture log;
};

TEST_F(BrokerTest, EndpointNames)
{
    EXPECT_EQ(Function::getEndpointForAddDiscoverable(BasePath::TimeServer), "com.sonavera.servers.TimeServer.add");
    EXPECT_EQ(Function::getEndpointForRemoveDiscoverable(BasePath::TimeServer),
              "com.sonavera.servers.TimeServer.remove");
    EXPECT_EQ(Function::getEndpointForGetDiscoverables(BasePath::UpdatesServer),
              "com.sonavera.servers.UpdatesServer.get");
    EXPECT_EQ(PubSub::getEndpointForDiscoverableAdded(BasePath::UpdatesServer),
              "com.sonavera.servers.UpdatesServer.added");
    EXPECT_EQ(PubSub::getEndpointForDiscoverableRemoved("a.b"), "a.b.removed");
    EXPECT_TRUE(s_timeServerRegistered);
    EXPECT_TRUE(s_updatesServerRegistered);
    EXPECT_EQ(Morvex::Messaging::getRouterExtensionFunctions().count(&registerTimeServerBroker), 1u);
    EXPECT_EQ(Morvex::Messaging::getRouterExtensionFunctions().count(&registerUpdatesServerBroker), 1u);
}

// Direct calls: the stored entries stay objects whose "id" is their key, and every handler call
// is answered exactly once.
TEST_F(BrokerTest, DirectCallsKeepEveryEntryUnderItsOwnId)
{
    Router router;
    Broker broker(Morvex::Tools::Reify<TimeServerInfo>(), router, "com.example.Direct");
    EXPECT_EQ(broker.getDiscoverables(), json::array());

    const json b = json(TimeServerInfo{"dev", "b", 1});
    const json a = json(TimeServerInfo{"dev", "a", 1});
    EXPECT_TRUE(broker.addDiscoverable("b:1", b));
    EXPECT_TRUE(broker.addDiscoverable("a:1", a));
    EXPECT_FALSE(broker.addDiscoverable("c:1", a)); // another id than its own
    EXPECT_FALSE(broker.addDiscoverable("c:1", json("c:1")));
    EXPECT_FALSE(broker.addDiscoverable("c:1", json{{"id", 5}}));
    broker.removeDiscoverable("unknown");
    EXPECT_EQ(broker.getDiscoverables(), json::array({a, b}));

    struct Answer {
        int calls = 0;
        std::error_code error;
        json result;
    };
    auto callWith = [](auto handler, const json &argument) {
        Answer answer;
        handler(argument, [&answer](std::error_code error, const json &result) {
            ++answer.calls;
            answer.error = error;
            answer.result = result;
        });
        return answer;
    };
    const Answer get = callWith([&](const json &x, const Broker::Reply &r) { broker.onGetCalled(x, r); }, "ignored");
    EXPECT_EQ(get.calls, 1);
    EXPECT_FALSE(get.error);
    EXPECT_EQ(get.result, json::array({a, b}));
    const Answer refused = callWith([&](const json &x, const Broker::Reply &r) { broker.onAddCalled(x, r); },
                                    json{{"id", "a:1"}, {"deviceId", "d"}, {"ip", "a"}, {"port", 70000}});
    EXPECT_EQ(refused.calls, 1);
    EXPECT_EQ(refused.error, std::error_code(EINVAL, std::generic_category()));
    EXPECT_TRUE(refused.result.is_null());
    const Answer removed =
        callWith([&](const json &x, const Broker::Reply &r) { broker.onRemoveCalled(x, r); }, json{{"id", "b:1"}});
    EXPECT_EQ(removed.calls, 1);
    EXPECT_FALSE(removed.error);
    EXPECT_EQ(broker.getDiscoverables(), json::array({a}));
}

TEST_F(BrokerTest, AddGetRemoveAndTopicsWithAutobahn)
{
    startProcessRouter();
    runPeer("protocol");
    // Three changes of time servers (the first add, the changed content, the second server), no
    // line for the renewal and the key-order change.
    const std::vector<std::string> adding = log.linesStartingWith("notice Broker: adding time-server:\n");
    EXPECT_EQ(adding.size(), 3u);
    if (!adding.empty()) {
        EXPECT_EQ(adding.front(), "notice Broker: adding time-server:\n"
                                  "{\n  \"deviceId\": \"dev1\",\n  \"id\": \"10.9.1.5:4950\",\n"
                                  "  \"ip\": \"10.9.1.5\",\n  \"port\": 4950\n}");
    }
    EXPECT_EQ(count("notice Broker: removing time-server:\n"), 2u);
    EXPECT_EQ(count("notice Broker: adding updates-server:\n{\n  \"id\": \"http://10.9.1.7:55553/\"\n}"), 1u);
    EXPECT_EQ(count("warning Broker:"), 0u);
}

TEST_F(BrokerTest, CraftedCallsAreRefusedAndTheRouterAnswersOn)
{
    startProcessRouter();
    runPeer("crafted");
    // Only the accepted adds are logged; a refusal by the kind's check writes nothing.
    EXPECT_EQ(count("notice Broker: adding time-server:"), 3u);
    EXPECT_EQ(count("notice Broker: adding updates-server:"), 2u);
    EXPECT_EQ(count("warning Broker:"), 0u);
}

TEST_F(BrokerTest, OversizedRecordsAndThe257thEntryAreRefusedWithOneWarningEach)
{
    startProcessRouter();
    runPeer("limits");
    const std::vector<std::string> warnings = log.linesStartingWith("warning Broker: refusing");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("time-server of 5"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("10.9.5.6:1 - 256 are kept already"), std::string::npos) << warnings[1];
}

// A router that does not keep a kind's topics lets anyone's events through (here: a base without
// broker); the subscriber checks them.
TEST_F(BrokerTest, CraftedEventsAreIgnoredWithOneWarningEach)
{
    startProcessRouter();
    MessagingTestSupport::installTestSession(55555);
    std::vector<std::string> found;
    {
        Subscriber subscriber("com.example.Unbrokered", getDiscoverableType<TimeServerInfo>(),
                              &isValidDiscoverable<TimeServerInfo>);
        Morvex::Tools::Connection connection =
            subscriber.connectDiscoverableAppeared<TimeServerInfo>([&](const TimeServerInfo &info) {
                found.push_back(info.deviceId + " " + info.ip + " " + std::to_string(info.port));
            });
        runPeer("events");
        EXPECT_TRUE(runUntil([&] { return std::count(found.begin(), found.end(), "dev1 10.9.9.9 9") == 1; }));
    }
    // Twelve crafted events, one warning each; the valid one is the only report.
    EXPECT_EQ(count("warning Subscriber: ignoring"), 12u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(std::count_if(found.begin(), found.end(),
                            [](const std::string &report) { return report.find(" 10.9.") != std::string::npos; }),
              1);
}

// Events on the brokers' own topics come only from the brokers: a session's are refused, and a
// finder hears only what the broker keeps.
TEST_F(BrokerTest, ForgedEventsOnTheBrokersTopicsAreRefused)
{
    startProcessRouter();
    MessagingTestSupport::installTestSession(55555);
    std::vector<std::string> found;
    {
        TimeServerFinder finder([&](const String &deviceId, const String &ip, std::uint16_t port) {
            found.push_back(deviceId + " " + ip + " " + std::to_string(port));
        });
        runPeer("forged");
        EXPECT_TRUE(runUntil([&] { return std::count(found.begin(), found.end(), "dev1 10.9.9.7 7") == 1; }));
    }
    EXPECT_EQ(std::count_if(found.begin(), found.end(),
                            [](const std::string &report) { return report.find(" 10.9.9.8 ") != std::string::npos; }),
              0)
        << ::testing::PrintToString(found);
    // One warning for the forging session, none for the finder's or the watcher's.
    EXPECT_EQ(count("warning Wamp-Router: session"), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(count("warning Subscriber:"), 0u);
}

TEST_F(BrokerTest, AnEntryExpiresAfterItsLastRenewal)
{
    Router &router = startProcessRouter();
    Broker expiring(router, "com.example.Expiring", "time-server", std::chrono::seconds(2),
                    &isValidDiscoverable<TimeServerInfo>);
    runPeer("expiry");
    const std::vector<std::string> lines = log.linesStartingWith("notice Broker: ");
    const auto expired = std::find(lines.begin(), lines.end(),
                                   "notice Broker: a time-server has not been renewed in time, removing it:\n"
                                   "{\n  \"deviceId\": \"dev1\",\n  \"id\": \"10.9.7.1:1\",\n"
                                   "  \"ip\": \"10.9.7.1\",\n  \"port\": 1\n}");
    ASSERT_NE(expired, lines.end()) << ::testing::PrintToString(lines);
    ASSERT_NE(expired + 1, lines.end());
    EXPECT_EQ(expired[1].rfind("notice Broker: removing time-server:\n{\n  \"deviceId\": \"dev1\",\n  \"id\": "
                               "\"10.9.7.1:1\"",
                               0),
              0u);
    EXPECT_EQ(expiring.getDiscoverables(), json::array());
}

} // namespace
