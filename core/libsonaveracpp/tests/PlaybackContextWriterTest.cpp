// ctest: net
// The playback-context record against the stand-in configuration service (testing/config-service),
// found through the stub discovery plug-in on the sandbox's private loopback: writing and clearing,
// a writer's own newer operations, other writers, and a service that refuses stores.
#include <sonaveracpp/PlaybackContextWriter.h>

#include "LogLinesCapture.h"
#include "UpnpTestHelpers.h"

#include <sonavera/tools/tools_rsa.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Morvex::Tools;
using namespace UpnpTesting;

namespace
{

// The player's Renderer object already holds the context of another program.
const char c_document[] = "<?xml version=\"1.0\"?>\n<Preferences revision=\"4\"><ZoneConfig><Renderers>"
                          "<Renderer id=\"renderer-1\"><Name>Desk</Name><PlaybackContext>Sonavera</PlaybackContext>"
                          "</Renderer></Renderers></ZoneConfig></Preferences>\n";

class PlaybackContextWriterTest : public ConfigServiceClientTest
{
protected:
    void SetUp() override
    {
        ConfigServiceClientTest::SetUp();
        if (setUpStopped())
            return;
        m_discovery = tools_config_service_discovery_new(m_context);
        tools_control_point_activate(TOOLS_CONTROL_POINT(m_discovery));
    }

    void TearDown() override
    {
        m_writers.clear();
        if (m_discovery)
            g_object_unref(m_discovery);
        m_standIn.reset();
        ConfigServiceClientTest::TearDown();
    }

    void startService(const std::vector<std::string> &extra = {})
    {
        TraceTesting::writeFile("/tmp/document.xml", c_document);
        std::vector<std::string> arguments = {"--revision=4", "--document=/tmp/document.xml"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        m_standIn = std::make_unique<ConfigServiceStandIn>(arguments);
        ASSERT_TRUE(waitFor([&] { return tools_config_service_discovery_get_proxy(m_discovery) != nullptr; }))
            << "the configuration service was not found";
    }

    PlaybackContextWriter &newWriter(const char *rendererId = "renderer-1")
    {
        m_writers.push_back(std::make_unique<PlaybackContextWriter>(
            CPointer<ToolsConfigServiceDiscovery>::fromBorrowed(m_discovery), rendererId));
        return *m_writers.back();
    }

    // The record as the service holds it now, read through a listener of its own.
    std::string recorded(const char *rendererId = "renderer-1")
    {
        PreferencesListener reader(CPointer<ToolsConfigServiceDiscovery>::fromBorrowed(m_discovery), true);
        bool read = false;
        std::string value;
        reader.syncPreferencesAndCall([&](ToolsPreferencesSnapshot *snapshot) {
            read = true;
            if (snapshot)
                value = PreferencesListener::getValue(snapshot, PREFS_PATH_ZONECONFIG_RENDERERS, PREFS_OBJECT_RENDERER,
                                                      rendererId, "PlaybackContext");
        });
        EXPECT_TRUE(waitFor([&] { return read; }));
        return value;
    }

    size_t logged(const std::string &prefix) const { return m_log.linesStartingWith(prefix).size(); }

    std::unique_ptr<ConfigServiceStandIn> m_standIn;
    ToolsConfigServiceDiscovery *m_discovery = nullptr;
    std::vector<std::unique_ptr<PlaybackContextWriter>> m_writers;
    LogLinesTesting::LogLinesCapture m_log;
};

} // namespace

TEST_F(PlaybackContextWriterTest, WriteThenClear)
{
    startService();
    PlaybackContextWriter &writer = newWriter();

    // Idle: done at once, nothing sent.
    bool idleDone = false;
    writer.clearIfActive([&] { idleDone = true; });
    EXPECT_TRUE(idleDone);

    int done = 0;
    writer.write(PlaybackContext::Bluetooth, [&] { ++done; });
    ASSERT_TRUE(waitFor([&] { return done == 1; }));
    EXPECT_EQ(m_standIn->count("stored 5 "), 1);
    EXPECT_EQ(recorded(), "Bluetooth");
    EXPECT_EQ(logged("notice PlaybackContextWriter: activated playback context Bluetooth"), 1u);

    // The record already holds it: nothing is stored, done still runs.
    writer.write(PlaybackContext::Bluetooth, [&] { ++done; });
    ASSERT_TRUE(waitFor([&] { return done == 2; }));
    EXPECT_EQ(m_standIn->count("set "), 1);

    writer.clearIfActive([&] { ++done; });
    ASSERT_TRUE(waitFor([&] { return done == 3; }));
    EXPECT_EQ(m_standIn->count("stored 6 "), 1);
    EXPECT_EQ(recorded(), "");
    EXPECT_EQ(logged("info PlaybackContextWriter: clearing playback context if it is still Bluetooth"), 1u);
    EXPECT_EQ(logged("notice PlaybackContextWriter: playback context Bluetooth has been cleared"), 1u);

    // Idle again.
    writer.clearIfActive([&] { ++done; });
    EXPECT_EQ(done, 4);

    // A writer for a renderer the preferences do not know yet makes its object.
    PlaybackContextWriter &other = newWriter("renderer-2");
    other.write(PlaybackContext::SpotifySingleRoom, [&] { ++done; });
    ASSERT_TRUE(waitFor([&] { return done == 5; }));
    EXPECT_EQ(recorded("renderer-2"), "SpotifySingleRoom");

    // A context without a text clears the record and leaves the writer idle.
    other.write(static_cast<PlaybackContext>(7), [&] { ++done; });
    ASSERT_TRUE(waitFor([&] { return done == 6; }));
    EXPECT_EQ(recorded("renderer-2"), "");
    EXPECT_EQ(logged("error getPlaybackContextAsString(): unsupported context 7 encountered"), 1u);
    const int sets = m_standIn->count("set ");
    other.clearIfActive([&] { ++done; });
    EXPECT_EQ(done, 7);
    spin(100);
    EXPECT_EQ(m_standIn->count("set "), sets);
}

TEST_F(PlaybackContextWriterTest, OnlyTheNewestOperationOfAWriterCounts)
{
    startService();
    PlaybackContextWriter &writer = newWriter();
    std::vector<std::string> order;

    // Two writes at once: the first gives way, both complete, each with its own context.
    writer.write(PlaybackContext::Bluetooth, [&] { order.push_back("Bluetooth"); });
    writer.write(PlaybackContext::GoogleCast, [&] { order.push_back("GoogleCast"); });
    ASSERT_TRUE(waitFor([&] { return order.size() == 2; }));
    EXPECT_EQ(recorded(), "GoogleCast");
    EXPECT_EQ(logged("info PlaybackContextWriter: skipping write operation 1 as a newer operation is pending"), 1u);
    EXPECT_EQ(logged("notice PlaybackContextWriter: activated playback context Bluetooth"), 1u);
    EXPECT_EQ(logged("notice PlaybackContextWriter: activated playback context GoogleCast"), 1u);
    EXPECT_EQ(m_standIn->count("set "), 1);

    // A write and a clear before the write reached the service: the write gives way, and the clear
    // finds GoogleCast, which is not the context it clears.
    int done = 0;
    writer.write(PlaybackContext::Bluetooth, [&] { ++done; });
    writer.clearIfActive([&] { ++done; });
    ASSERT_TRUE(waitFor([&] { return done == 2; }));
    EXPECT_EQ(recorded(), "GoogleCast");
    EXPECT_EQ(logged("info PlaybackContextWriter: skipping write operation 3 as a newer operation is pending"), 1u);
    EXPECT_EQ(logged("info PlaybackContextWriter: not clearing context, as it is GoogleCast now"), 1u);
    EXPECT_EQ(m_standIn->count("set "), 1);
}

TEST_F(PlaybackContextWriterTest, AClearNeverRemovesAnotherWritersContext)
{
    startService();
    PlaybackContextWriter &bluetooth = newWriter();
    PlaybackContextWriter &cast = newWriter();
    int done = 0;

    bluetooth.write(PlaybackContext::Bluetooth, [&] { ++done; });
    ASSERT_TRUE(waitFor([&] { return done == 1; }));
    cast.write(PlaybackContext::GoogleCast, [&] { ++done; });
    ASSERT_TRUE(waitFor([&] { return done == 2; }));

    // The late clear of the first program leaves the newer record.
    bluetooth.clearIfActive([&] { ++done; });
    ASSERT_TRUE(waitFor([&] { return done == 3; }));
    EXPECT_EQ(recorded(), "GoogleCast");
    EXPECT_EQ(logged("info PlaybackContextWriter: not clearing context, as it is GoogleCast now"), 1u);

    // Two writers at once: one store is refused for the other's revision and repeated on a fresh
    // snapshot, so the record ends with the context that was stored last.
    std::vector<std::string> completed;
    bluetooth.write(PlaybackContext::Bluetooth, [&] { completed.push_back("Bluetooth"); });
    cast.write(PlaybackContext::Sonavera, [&] { completed.push_back("Sonavera"); });
    ASSERT_TRUE(waitFor([&] { return completed.size() == 2; }));
    EXPECT_EQ(recorded(), completed.back());
    const int stored = m_standIn->count("stored ");
    EXPECT_EQ(m_standIn->count("set "), stored + m_standIn->count("refused "));
    EXPECT_EQ(stored, 4);
}

TEST_F(PlaybackContextWriterTest, RefusedStoresAreRepeatedMoreSlowlyAndReportedOnce)
{
    startService({"--conflict=4"});
    PlaybackContextWriter &writer = newWriter();
    // Delays of 10 ms doubled per refusal: after the seventh at least 320 ms pass before the next
    // attempt, so no store is in flight when the service changes its mind below.
    writer.setStoreRetryPolicy({std::chrono::milliseconds(10), std::chrono::milliseconds(1000), 5});
    int first = 0, second = 0;

    writer.write(PlaybackContext::Bluetooth, [&] { ++first; });
    ASSERT_TRUE(waitFor([&] { return logged("info PreferencesListener: store refused") >= 7; }));
    EXPECT_EQ(logged("warning PreferencesListener: the configuration service refused the store 5 times"), 1u);
    EXPECT_EQ(first, 0);

    // The service takes stores again, and the repeated older write gives way to a newer one.
    m_standIn->send("accept");
    writer.write(PlaybackContext::GoogleCast, [&] { ++second; });
    ASSERT_TRUE(waitFor([&] { return first == 1 && second == 1; }));
    EXPECT_EQ(recorded(), "GoogleCast");
    EXPECT_EQ(logged("info PlaybackContextWriter: skipping write operation 1 as a newer operation is pending"), 1u);
    EXPECT_EQ(logged("warning PreferencesListener: the configuration service refused the store"), 1u);
    EXPECT_EQ(m_standIn->count("stored "), 1);
}

TEST_F(PlaybackContextWriterTest, OperationsWaitForTheServiceAndGoWithTheWriter)
{
    // No service yet: the operations wait.
    PlaybackContextWriter &kept = newWriter();
    int keptDone = 0;
    kept.write(PlaybackContext::Sonavera);
    kept.write(PlaybackContext::Bluetooth, [&] { ++keptDone; });

    auto dropped = std::make_unique<PlaybackContextWriter>(
        CPointer<ToolsConfigServiceDiscovery>::fromBorrowed(m_discovery), "renderer-2");
    int droppedDone = 0;
    dropped->write(PlaybackContext::GoogleCast, [&] { ++droppedDone; });
    spin(100);
    EXPECT_EQ(keptDone, 0);
    dropped.reset();

    startService();
    ASSERT_TRUE(waitFor([&] { return keptDone == 1; }));
    EXPECT_EQ(recorded(), "Bluetooth");
    spin(200);
    EXPECT_EQ(droppedDone, 0);
    EXPECT_EQ(recorded("renderer-2"), "");
    EXPECT_EQ(m_standIn->count("set "), 1);
}
