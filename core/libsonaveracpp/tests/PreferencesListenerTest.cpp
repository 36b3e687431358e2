// ctest: net
// The preferences listener against the stand-in configuration service (testing/config-service),
// found through the stub discovery plug-in on the sandbox's private loopback: change notices,
// synchronisations, read-modify-store cycles and the rule for stores the service keeps refusing.
#include <sonaveracpp/Preferences.h>

#include "LogLinesCapture.h"
#include "UpnpTestHelpers.h"

#include <sonavera/tools/tools_rsa.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Morvex::Tools;
using namespace TraceTesting;
using namespace UpnpTesting;

namespace
{

const char c_document[] = "<?xml version=\"1.0\"?>\n<Preferences revision=\"4\"><ZoneConfig><Rooms>"
                          "<Room id=\"room-1\"><Name>Kitchen</Name></Room></Rooms></ZoneConfig></Preferences>\n";

class RecordingListener : public PreferencesListener
{
public:
    using PreferencesListener::PreferencesListener;

    void onConfigServiceFound(ToolsConfigServiceProxy *proxy) override
    {
        ++found;
        PreferencesListener::onConfigServiceFound(proxy);
    }
    bool onPreferencesChanged(const String &key) override
    {
        keys.push_back(key);
        return answer;
    }
    void onPreferencesSynced(ToolsPreferencesSnapshot *snapshot) override
    {
        synced.push_back(tools_preferences_snapshot_get_revision(snapshot));
    }

    int found = 0;
    bool answer = false;
    std::vector<std::string> keys;
    std::vector<guint32> synced;
};

// Sets the kitchen's name: a change unless the name is already the one given.
PreferencesListener::Modification nameKitchen(const char *name)
{
    return [name](ToolsPreferencesSnapshot *snapshot) {
        tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM, "room-1", "Name",
                                             name);
    };
}

// The delay of each "store refused" log line, in order.
std::vector<int> refusalDelays(const LogLinesTesting::LogLinesCapture &log)
{
    std::vector<int> delays;
    for (const std::string &line : log.linesStartingWith("info PreferencesListener: store refused")) {
        const size_t at = line.find("trying again in ");
        delays.push_back(at == std::string::npos ? -1 : std::stoi(line.substr(at + 16)));
    }
    return delays;
}

class PreferencesListenerTest : public ConfigServiceClientTest
{
protected:
    void TearDown() override
    {
        m_listener.reset();
        if (m_discovery)
            g_object_unref(m_discovery);
        m_standIn.reset();
        ConfigServiceClientTest::TearDown();
    }

    // Starts the stand-in on c_document at revision 4, finds it, then makes the listener.
    void start(const std::vector<std::string> &extra = {})
    {
        writeFile("/tmp/document.xml", c_document);
        std::vector<std::string> arguments = {"--revision=4", "--document=/tmp/document.xml"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        m_standIn = std::make_unique<ConfigServiceStandIn>(arguments);
        m_discovery = tools_config_service_discovery_new(m_context);
        tools_control_point_activate(TOOLS_CONTROL_POINT(m_discovery));
        ASSERT_TRUE(waitFor([&] { return tools_config_service_discovery_get_proxy(m_discovery) != nullptr; }))
            << "the configuration service was not found";
        m_listener =
            std::make_unique<RecordingListener>(CPointer<ToolsConfigServiceDiscovery>::fromBorrowed(m_discovery), true);
        // The service already found is looked for once, from the main loop, and synchronised.
        EXPECT_EQ(m_listener->found, 0);
        ASSERT_TRUE(waitFor([&] { return !m_listener->synced.empty(); }));
        EXPECT_EQ(m_listener->found, 1);
        EXPECT_EQ(m_listener->synced, std::vector<guint32>{4});
    }

    std::unique_ptr<ConfigServiceStandIn> m_standIn;
    ToolsConfigServiceDiscovery *m_discovery = nullptr;
    std::unique_ptr<RecordingListener> m_listener;
    LogLinesTesting::LogLinesCapture m_log;
};

} // namespace

TEST_F(PreferencesListenerTest, ChangesWithAKeyAskTheListenerFirst)
{
    start();
    const int fetches = m_standIn->count("action GetPreferences");

    // Not wanted: asked once, nothing fetched, nothing reported.
    ASSERT_TRUE(m_standIn->command("change 5 /Preferences/ZoneConfig"));
    ASSERT_TRUE(waitFor([&] { return m_listener->keys.size() == 1; }));
    spin(300);
    EXPECT_EQ(m_listener->keys, std::vector<std::string>{"/Preferences/ZoneConfig"});
    EXPECT_EQ(m_standIn->count("action GetPreferences"), fetches);
    EXPECT_EQ(m_listener->synced, std::vector<guint32>{4});

    // Wanted: synchronised and reported.
    m_listener->answer = true;
    ASSERT_TRUE(m_standIn->command("change 6 /Preferences/Accounts"));
    ASSERT_TRUE(waitFor([&] { return m_listener->synced.size() == 2; }));
    EXPECT_EQ(m_listener->keys, (std::vector<std::string>{"/Preferences/ZoneConfig", "/Preferences/Accounts"}));
    EXPECT_EQ(m_listener->synced, (std::vector<guint32>{4, 6}));

    // Without a key (the service's answer to a store that changed nothing): synchronised without
    // asking.
    ToolsConfigServiceProxy *proxy = tools_config_service_discovery_get_proxy(m_discovery);
    ToolsPreferencesSnapshot *unchanged = tools_config_service_proxy_get_snapshot(proxy);
    tools_config_service_proxy_store_preferences(proxy, unchanged, FALSE);
    g_object_unref(unchanged);
    ASSERT_TRUE(waitFor([&] { return m_listener->synced.size() == 3; }));
    EXPECT_EQ(m_listener->keys.size(), 2u);
    EXPECT_EQ(m_listener->synced.back(), 7u);

    // An explicit synchronisation reports the snapshot again, also at the same revision.
    m_listener->syncPreferences();
    ASSERT_TRUE(waitFor([&] { return m_listener->synced.size() == 4; }));
    EXPECT_EQ(m_listener->synced.back(), 7u);
    EXPECT_EQ(m_listener->getConfigServiceProxy().get(), tools_config_service_discovery_get_proxy(m_discovery));
    EXPECT_EQ(m_listener->getConfigServiceDiscovery().get(), m_discovery);
}

TEST_F(PreferencesListenerTest, ModifyAndStoreCycles)
{
    start();
    std::vector<std::string> events;

    // Nothing to store: done comes from a later main-loop pass, after the other callbacks of the
    // same synchronisation.
    m_listener->syncModifyAndStore(
        [&](ToolsPreferencesSnapshot *snapshot) {
            events.push_back("modify");
            nameKitchen("Kitchen")(snapshot);
        },
        [&] { events.push_back("done"); });
    m_listener->syncPreferencesAndCall([&](ToolsPreferencesSnapshot *snapshot) {
        events.push_back("same pass");
        // Queued from inside a synchronisation: waits for the next one.
        m_listener->syncPreferencesAndCall([&](ToolsPreferencesSnapshot *) { events.push_back("next pass"); });
        EXPECT_NE(snapshot, nullptr);
    });
    ASSERT_TRUE(waitFor([&] { return events.size() == 4; }));
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], "modify");
    EXPECT_EQ(events[1], "same pass");
    EXPECT_TRUE((events[2] == "done" && events[3] == "next pass") || (events[2] == "next pass" && events[3] == "done"))
        << events[2] << ", " << events[3];
    EXPECT_EQ(m_standIn->count("set "), 0);

    // A change is stored once, then done runs; the change reaches the listener with its path.
    m_listener->answer = true;
    int done = 0;
    m_listener->syncModifyAndStore(nameKitchen("Kitchen & Bar"), [&] { ++done; });
    ASSERT_TRUE(waitFor([&] { return done == 1; }));
    EXPECT_EQ(m_standIn->count("stored 5 "), 1);
    EXPECT_EQ(m_standIn->count("set "), 1);
    ASSERT_TRUE(waitFor([&] { return m_listener->synced.back() == 5; }));
    EXPECT_EQ(m_listener->keys, std::vector<std::string>{"/Preferences/ZoneConfig/Rooms"});

    // Started after a short delay.
    m_listener->scheduleSyncModifyAndStore(nameKitchen("Kitchen"), [&] { ++done; });
    ASSERT_TRUE(waitFor([&] { return done == 2; }));
    EXPECT_EQ(m_standIn->count("stored 6 "), 1);

    // Values read through the static helpers.
    std::vector<bool> answers;
    m_listener->syncPreferencesAndCall([&](ToolsPreferencesSnapshot *snapshot) {
        EXPECT_EQ(
            PreferencesListener::getValue(snapshot, PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM, "room-1", "Name"),
            "Kitchen");
        tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_SYSTEM, "Flags", "0", "On", "yes");
        tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_SYSTEM, "Flags", "0", "Off", "0");
        tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_SYSTEM, "Flags", "0", "Odd", "maybe");
        for (const char *key : {"On", "Off", "Odd", "Missing"}) {
            answers.push_back(PreferencesListener::isTrue(snapshot, PREFS_PATH_SYSTEM, "Flags", "0", key));
            answers.push_back(PreferencesListener::isFalse(snapshot, PREFS_PATH_SYSTEM, "Flags", "0", key));
        }
    });
    ASSERT_TRUE(waitFor([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, (std::vector<bool>{true, false, false, true, false, false, false, false}));
}

TEST_F(PreferencesListenerTest, AForcedResultCountsAsStored)
{
    start({"--forced"});
    int done = 0, failed = 0;
    m_listener->syncModifyAndStore(
        nameKitchen("Den"), [&] { ++done; }, [&] { ++failed; });
    ASSERT_TRUE(waitFor([&] { return done == 1; }));
    EXPECT_EQ(m_standIn->count("refused 100"), 1);
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(refusalDelays(m_log).empty());
}

TEST_F(PreferencesListenerTest, RefusedStoresWaitLongerAndReportTheFailureOnce)
{
    start({"--conflict=4"});
    m_listener->setStoreRetryPolicy({std::chrono::milliseconds(20), std::chrono::milliseconds(80), 5});
    int done = 0, failed = 0;
    size_t refusalsAtFailure = 0;
    m_listener->syncModifyAndStore(
        nameKitchen("Den"), [&] { ++done; },
        [&] {
            ++failed;
            refusalsAtFailure = refusalDelays(m_log).size();
        });
    ASSERT_TRUE(waitFor([&] { return refusalDelays(m_log).size() >= 8; }));
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(refusalsAtFailure, 5u);
    EXPECT_EQ(m_log.linesStartingWith("warning PreferencesListener: the configuration service refused").size(), 1u);
    EXPECT_EQ(done, 0);

    // Each delay lies in [d/2, d], d = 20 ms doubled per refusal, at most 80 ms.
    const std::vector<int> delays = refusalDelays(m_log);
    for (size_t n = 1; n <= delays.size(); ++n) {
        const int limit = int(PreferencesListener::storeRetryDelayLimit(
                                  {std::chrono::milliseconds(20), std::chrono::milliseconds(80), 5}, unsigned(n))
                                  .count());
        EXPECT_EQ(limit, std::min(20 << (n - 1), 80)) << n;
        EXPECT_GE(delays[n - 1], limit / 2) << n;
        EXPECT_LE(delays[n - 1], limit) << n;
    }

    // The cycle goes on until the service takes the store; then done runs once and nothing more is
    // sent.
    ASSERT_TRUE(m_standIn->command("accept"));
    ASSERT_TRUE(waitFor([&] { return done == 1; }));
    ASSERT_TRUE(m_standIn->waitForLine("stored 5 "));
    const int sets = m_standIn->count("set ");
    EXPECT_EQ(m_standIn->count("refused 200") + 1, sets);
    spin(300);
    EXPECT_EQ(m_standIn->count("set "), sets);
    EXPECT_EQ(failed, 1);
}

TEST(PreferencesListenerRule, TheDefaultRuleCapsAtThirtySeconds)
{
    const auto policy = PreferencesListener::c_defaultStoreRetryPolicy;
    EXPECT_EQ(policy.refusalsBeforeFailure, 5u);
    const long expected[] = {200, 400, 800, 1600, 3200, 6400, 12800, 25600, 30000, 30000};
    for (unsigned n = 1; n <= 10; ++n)
        EXPECT_EQ(PreferencesListener::storeRetryDelayLimit(policy, n).count(), expected[n - 1]) << n;
    EXPECT_EQ(PreferencesListener::storeRetryDelayLimit(policy, 100000).count(), 30000);
}

TEST_F(PreferencesListenerTest, ADestroyedListenerTriesNoMore)
{
    start({"--conflict=4"});
    m_listener->setStoreRetryPolicy({std::chrono::milliseconds(5), std::chrono::milliseconds(10), 2});
    int done = 0, failed = 0;
    // The failure callback may destroy the listener: the attempt it had scheduled goes with it.
    m_listener->syncModifyAndStore(
        nameKitchen("Den"), [&] { ++done; },
        [&] {
            ++failed;
            m_listener.reset();
        });
    ASSERT_TRUE(waitFor([&] { return failed == 1; }));
    const int sets = m_standIn->count("set ");
    ASSERT_TRUE(m_standIn->command("accept"));
    spin(300);
    EXPECT_EQ(m_standIn->count("set "), sets);
    EXPECT_EQ(done, 0);
}
