// ctest: net
// UPnP devices announced and followed through the brokers in this process's router (startRouter(),
// WAMP on 55555): the per-type fan-out of publisher and subscriber, what the brokers refuse, and
// the broker's one-time creation however often the router is started.

#include <sonaveraupnp/Broker.h>
#include <sonaveraupnp/Publisher.h>
#include <sonaveraupnp/Subscriber.h>

#include "DiscoveryTestSupport.h"
#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"
#include "TestSessionProvider.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace Morvex::Upnp;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runUntil;
using json = nlohmann::json;

namespace
{

// Each test connects a session on port 55555 to the router that SetUp starts, and the session must
// be connected before the test body runs.
class UpnpDiscoveryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The router is started before the session is installed, so that the session has something
        // to connect to when it is checked below.
        DiscoveryTestSupport::startProcessRouter();
        m_session = &MessagingTestSupport::installTestSession(55555);
        ASSERT_TRUE(m_session->isConnected());
    }

    void TearDown() override
    {
        // A fresh provider takes the place of the one that handed out this test's session, so the
        // next test starts without it.
        Morvex::Messaging::setSessionProvider(std::make_unique<MessagingTestSupport::TestSessionProvider>());
    }

    // Makes one call through the session and runs the main loop until the answer arrives. If
    // runUntil gives up, the failed expectation is the only sign: outcome is still a default,
    // empty error code, which reads as success, and result is left untouched.
    std::error_code call(const std::string &procedure, const json &argument, json *result = nullptr)
    {
        bool answered = false;
        std::error_code outcome;
        m_session->callFunction(procedure, argument, [&](std::error_code error, const json &value) {
            answered = true;
            outcome = error;
            if (result) {
                *result = value;
            }
        });
        EXPECT_TRUE(runUntil([&] { return answered; }));
        return outcome;
    }

    LogLinesCapture log;
    Morvex::Messaging::DefaultSession *m_session = nullptr;
};

UpnpDeviceInfo device(DeviceType type, const std::string &name)
{
    UpnpDeviceInfo info;
    info.location = "http://10.0.0.5/" + name + ".xml";
    info.type = type;
    info.udn = "uuid:" + name;
    info.description = "test device";
    info.name = name;
    return info;
}

TEST_F(UpnpDiscoveryTest, DevicesOfAllTypesAnnouncedAndFollowed)
{
    std::vector<std::string> all;
    std::vector<std::string> servers;
    // anyRoot hears about every device type, while serversOnly hears only about MediaServer
    // devices.
    Subscriber anyRoot(AnyRootDevice);
    Subscriber serversOnly(MediaServer);
    std::vector<Morvex::Tools::Connection> connections{
        anyRoot.connectDeviceAppeared([&](const UpnpDeviceInfo &info) { all.push_back("appeared " + info.name); }),
        anyRoot.connectDeviceDisappeared([&](const UpnpDeviceInfo &info) { all.push_back("gone " + info.name); }),
        serversOnly.connectDeviceAppeared([&](const UpnpDeviceInfo &info) { servers.push_back(info.name); }),
    };
    {
        Publisher publisher(AnyRootDevice);
        // Added in the reverse of the type order.
        EXPECT_TRUE(publisher.addDevice(device(SonaveraDevice, "sonavera")));
        EXPECT_TRUE(publisher.addDevice(device(ConfigDevice, "config")));
        EXPECT_TRUE(publisher.addDevice(device(MediaServer, "server")));
        EXPECT_TRUE(publisher.addDevice(device(MediaRenderer, "renderer")));
        // Waits for four appearances in total. By then the MediaServer subscriber must have seen
        // only the one server.
        EXPECT_TRUE(runUntil([&] { return all.size() == 4; }));
        EXPECT_EQ(servers, std::vector<std::string>{"server"});

        // Renderers first, then servers, configuration and product devices.
        std::vector<std::string> names;
        // The devices were added in reverse, so this order shows that getAllUpnpDevices sorts by
        // type and not by the order of addition.
        for (const UpnpDeviceInfo &info : anyRoot.getAllUpnpDevices()) {
            names.push_back(info.name);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"renderer", "server", "config", "sonavera"}));
        ASSERT_EQ(serversOnly.getAllUpnpDevices().size(), 1u);
        EXPECT_EQ(serversOnly.getAllUpnpDevices()[0], device(MediaServer, "server"));

        // A subscriber made now learns of them from the brokers.
        Subscriber later(ConfigDevice);
        // This subscriber was created after the announcements, so it has to fill its list from the
        // brokers, which takes a run of the main loop.
        EXPECT_TRUE(runUntil([&] { return later.getAllUpnpDevices().size() == 1; }));
        EXPECT_EQ(later.getAllUpnpDevices()[0], device(ConfigDevice, "config"));
        // Cleared before the publisher's scope ends, so the count below holds only the four
        // disappearances.
        all.clear();
    }
    // The publisher is gone: everything it announced is withdrawn.
    EXPECT_TRUE(runUntil([&] { return all.size() == 4; }));
    // Sorted because the order in which the devices are withdrawn is not part of what is checked.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"gone config", "gone renderer", "gone server", "gone sonavera"}));
}

TEST_F(UpnpDiscoveryTest, BrokersRefuseIncompleteRecords)
{
    const std::string add = "com.sonavera.upnpDevices.MediaRenderer.add";
    const json full = device(MediaRenderer, "r1");
    const std::error_code refused(EINVAL, std::generic_category());
    for (const char *key : {"udn", "type", "location", "description", "name"}) {
        json incomplete = full;
        incomplete.erase(key);
        EXPECT_EQ(call(add, incomplete), refused) << key;
    }
    // 5 and -1 are outside the device types, "1" is a string, and 4294967297 is 2^32 + 1, which
    // would become 1 if cut down to 32 bits.
    for (const json &type : {json(5), json(-1), json("1"), json(4294967297ull)}) {
        json wrong = full;
        wrong["type"] = type;
        EXPECT_EQ(call(add, wrong), refused) << type;
    }
    // An array holding a valid record is refused: the argument has to be the record itself.
    EXPECT_EQ(call(add, json::array({full})), refused);
    json stored;
    // A false error_code means the call succeeded, and the empty list shows that none of the
    // refused records were stored.
    EXPECT_FALSE(call("com.sonavera.upnpDevices.MediaRenderer.get", nullptr, &stored));
    EXPECT_EQ(stored, json::array());

    EXPECT_FALSE(call(add, full));
    EXPECT_FALSE(call("com.sonavera.upnpDevices.MediaRenderer.get", nullptr, &stored));
    EXPECT_EQ(stored, json::array({full}));
    // Removes the record again, so later tests in this process see an empty MediaRenderer list.
    EXPECT_FALSE(call("com.sonavera.upnpDevices.MediaRenderer.remove", json{{"id", full["id"]}}));
}

TEST_F(UpnpDiscoveryTest, StartingTheRouterAgainCreatesNoSecondBroker)
{
    // Only the lines logged by the two starts below are counted.
    log.clear();
    Morvex::Messaging::startRouter();
    Morvex::Messaging::startRouter();
    // Each start logs one registration line per broker, so two starts give two lines for each of
    // the three brokers.
    EXPECT_EQ(log.linesStartingWith("notice registering UPnP-broker with WAMP-router").size(), 2u);
    EXPECT_EQ(log.linesStartingWith("notice registering time-server-broker with WAMP-router").size(), 2u);
    EXPECT_EQ(log.linesStartingWith("notice registering updates-server-broker with WAMP-router").size(), 2u);
    // The brokers came into being at the first start of this process, before this test's log.
    EXPECT_TRUE(log.linesStartingWith("info Router: registered internal function at").empty());
    // The flag set when the UPnP broker was first registered is still set.
    EXPECT_TRUE(s_upnpBrokerRegistered);
    json stored;
    // The broker made at the first start still answers calls.
    EXPECT_FALSE(call("com.sonavera.upnpDevices.SonaveraDevice.get", nullptr, &stored));
    EXPECT_TRUE(stored.is_array());
}

} // namespace
