// ctest: net
// The owner of the audio hardware written into the zone preferences of the stand-in configuration
// service (testing/config-service), found through the stub discovery plug-in on the sandbox's
// private loopback: the renderer's entry names the consumer, an owner that plays on its own takes
// the room out of its zone, and a service that keeps refusing the store lets the caller go on while
// the write goes on in the background.
#include "ConsumerChangeHandler.h"

#include "LogLinesCapture.h"
#include "UpnpTestHelpers.h"

#include <sonaveracpp/DeviceUdn.h>

#include <sonavera/tools/tools_rsa.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Morvex;
using namespace Morvex::HW;
using namespace UpnpTesting;
using Tools::CPointer;
using Tools::PreferencesListener;

namespace
{

class ConsumerChangeHandlerTest : public ConfigServiceClientTest
{
protected:
    void SetUp() override
    {
        ConfigServiceClientTest::SetUp();
        if (setUpStopped())
            return;
        m_renderer = Tools::getRendererUdn();
        ASSERT_FALSE(m_renderer.empty());
        m_discovery = tools_config_service_discovery_new(m_context);
        tools_control_point_activate(TOOLS_CONTROL_POINT(m_discovery));
    }

    void TearDown() override
    {
        m_handler.reset();
        if (m_discovery)
            g_object_unref(m_discovery);
        m_standIn.reset();
        ConfigServiceClientTest::TearDown();
    }

    // The player sits in a room that belongs to a zone, and its entry carries the keys of a cast.
    void startService(const std::string &roomZone, const std::vector<std::string> &extra = {})
    {
        const std::string document =
            "<?xml version=\"1.0\"?>\n<Preferences revision=\"4\"><ZoneConfig><Zones><Zone id=\"uuid:zone-1\">"
            "<Name>Down</Name></Zone></Zones><Rooms><Room id=\"room-1\"><Name>Study</Name>" +
            roomZone + "</Room></Rooms><Renderers><Renderer id=\"" + m_renderer +
            "\"><Name>Desk</Name><RoomRef>room-1</RoomRef><IsGoogleCastActive>true</IsGoogleCastActive>"
            "<SpotifyConnectUser>someone</SpotifyConnectUser></Renderer></Renderers></ZoneConfig></Preferences>\n";
        TraceTesting::writeFile("/tmp/document.xml", document);
        std::vector<std::string> arguments = {"--revision=4", "--document=/tmp/document.xml"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        m_standIn = std::make_unique<ConfigServiceStandIn>(arguments);
        ASSERT_TRUE(waitFor([&] { return tools_config_service_discovery_get_proxy(m_discovery) != nullptr; }))
            << "the configuration service was not found";
    }

    void change(Resource::Consumer consumer, std::function<void()> failed = {})
    {
        m_handler = std::make_unique<ConsumerChangeHandler>(
            CPointer<ToolsConfigServiceDiscovery>::fromBorrowed(m_discovery), consumer, [this] { ++m_done; },
            std::move(failed));
        // Refusals are tried again at once, so the test does not wait for the real rule's delays.
        m_handler->setStoreRetryPolicy({std::chrono::milliseconds(1), std::chrono::milliseconds(1), 3});
    }

    // The value as the service holds it now, read through a listener of its own.
    std::string stored(const char *path, const char *object, const std::string &id, const char *key)
    {
        PreferencesListener reader(CPointer<ToolsConfigServiceDiscovery>::fromBorrowed(m_discovery), true);
        bool read = false;
        std::string value = "(unread)";
        reader.syncPreferencesAndCall([&](ToolsPreferencesSnapshot *snapshot) {
            read = true;
            if (snapshot)
                value = PreferencesListener::getValue(snapshot, path, object, id, key);
        });
        EXPECT_TRUE(waitFor([&] { return read; }));
        return value;
    }
    std::string rendererKey(const char *key)
    {
        return stored(PREFS_PATH_ZONECONFIG_RENDERERS, PREFS_OBJECT_RENDERER, m_renderer, key);
    }
    std::string roomZone() { return stored(PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM, "room-1", "ZoneRef"); }

    std::string m_renderer;
    ToolsConfigServiceDiscovery *m_discovery = nullptr;
    std::unique_ptr<ConfigServiceStandIn> m_standIn;
    std::unique_ptr<ConsumerChangeHandler> m_handler;
    int m_done = 0;
};

TEST_F(ConsumerChangeHandlerTest, OwnersInTheZoneOnlyUpdateTheRenderersEntry)
{
    startService("<ZoneRef>uuid:zone-1</ZoneRef>");
    for (Resource::Consumer consumer : {Resource::Consumer::Renderer, Resource::Consumer::None}) {
        const int before = m_done;
        change(consumer);
        ASSERT_TRUE(waitFor([&] { return m_done == before + 1; }));
        EXPECT_EQ(getStringFromValue(consumer), rendererKey("Consuming"));
        EXPECT_EQ("", rendererKey("IsGoogleCastActive"));
        EXPECT_EQ("", rendererKey("SpotifyConnectUser"));
        EXPECT_EQ("uuid:zone-1", roomZone());
    }
}

TEST_F(ConsumerChangeHandlerTest, OwnersThatPlayAloneTakeTheRoomOutOfItsZone)
{
    for (Resource::Consumer consumer :
         {Resource::Consumer::GoogleCast, Resource::Consumer::Bluetooth, Resource::Consumer::SpotifySingleRoom}) {
        SCOPED_TRACE(getStringFromValue(consumer));
        startService("<ZoneRef>uuid:zone-1</ZoneRef>");
        LogLinesTesting::LogLinesCapture log;
        m_done = 0;
        change(consumer);
        ASSERT_TRUE(waitFor([&] { return m_done == 1; }));
        EXPECT_EQ(getStringFromValue(consumer), rendererKey("Consuming"));
        EXPECT_EQ("", roomZone());
        EXPECT_TRUE(log.containsText("ConsumerChangeHandler: removing renderer from zone"));
        m_handler.reset();
        m_standIn.reset();
        ASSERT_TRUE(waitFor([&] { return tools_config_service_discovery_get_proxy(m_discovery) == nullptr; }));
    }
}

TEST_F(ConsumerChangeHandlerTest, RoomWithoutZoneStaysAsItIs)
{
    startService("");
    LogLinesTesting::LogLinesCapture log;
    change(Resource::Consumer::GoogleCast);
    ASSERT_TRUE(waitFor([&] { return m_done == 1; }));
    EXPECT_EQ("GoogleCast", rendererKey("Consuming"));
    EXPECT_TRUE(log.containsText("ConsumerChangeHandler: renderer is not in any zone"));
}

TEST_F(ConsumerChangeHandlerTest, RefusedStoresReportTheFailureAndGoOnUntilStored)
{
    startService("<ZoneRef>uuid:zone-1</ZoneRef>", {"--conflict=4"});
    int failures = 0;
    change(Resource::Consumer::GoogleCast, [&] { ++failures; });
    ASSERT_TRUE(waitFor([&] { return failures == 1; }));
    EXPECT_EQ(0, m_done);
    EXPECT_EQ("uuid:zone-1", roomZone());

    // The service takes stores again: the write that kept trying lands, and done runs once.
    ASSERT_TRUE(m_standIn->command("accept"));
    ASSERT_TRUE(waitFor([&] { return m_done == 1; }));
    EXPECT_EQ(1, failures);
    EXPECT_EQ("GoogleCast", rendererKey("Consuming"));
    EXPECT_EQ("", roomZone());
}

TEST_F(ConsumerChangeHandlerTest, OnlyConsumersBeyondTheRendererLeaveTheZone)
{
    startService("");
    change(Resource::Consumer::None);
    const std::vector<std::pair<Resource::Consumer, bool>> cases = {
        {Resource::Consumer::Undefined, true}, {Resource::Consumer::None, false},
        {Resource::Consumer::Renderer, false}, {Resource::Consumer::GoogleCast, true},
        {Resource::Consumer::Bluetooth, true}, {Resource::Consumer::SpotifySingleRoom, true}};
    for (const auto &entry : cases)
        EXPECT_EQ(entry.second, m_handler->consumerShouldNotBeInZone(entry.first)) << int(entry.first);
}

} // namespace
