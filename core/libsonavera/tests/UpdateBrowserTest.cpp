// ctest: net
// The update browser between its two sources: SSDP announcements sent by testing/ssdp-announce on
// lo, and the stub discovery plug-in's updates-server monitor, which reports the lines this test
// writes into the file STUB_DISCOVERY_UPDATES_SERVERS names. Each scenario is a list of steps,
// each with the signals it must give and nothing else.
#include "tools/tools_discovery_plugin.h"
#include "update/update_browser.h"

#include "UpnpTestHelpers.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace UpnpTesting;

namespace
{

int updatesMonitors()
{
    void *handle = dlopen(DISCOVERY_PLUGIN_FILE_NAME, RTLD_NOW | RTLD_NOLOAD);
    auto hook = reinterpret_cast<int (*)()>(handle ? dlsym(handle, "stubDiscoveryPluginUpdatesMonitorCount") : nullptr);
    EXPECT_NE(hook, nullptr);
    const int count = hook ? hook() : -1;
    if (handle)
        dlclose(handle);
    return count;
}

void onAvailable(UpdateBrowser *, const gchar *location, gpointer data)
{
    static_cast<std::vector<std::string> *>(data)->push_back(std::string("available ") + location);
}

void onUnavailable(UpdateBrowser *, const gchar *location, gpointer data)
{
    static_cast<std::vector<std::string> *>(data)->push_back(std::string("unavailable ") + location);
}

enum class Source { SsdpAlive, SsdpByebye, Monitor };

struct Step {
    Source source;
    std::string usn;      // SSDP; the announcement names usn + the scenario's suffix
    std::string location; // SSDP: "" for none; Monitor: the whole line ("+ URL" or "- URL")
    std::vector<std::string> signals;
};

struct Scenario {
    const char *name;
    std::vector<Step> steps;
};

const std::string A = "http://10.0.0.1:55553";
const std::string B = "http://10.0.0.2:55553";

const Scenario c_scenarios[] = {
    {"SsdpAloneComesAndGoes",
     {{Source::SsdpAlive, "uuid:one", A, {"available " + A}},
      {Source::SsdpByebye, "uuid:one", "", {"unavailable " + A}}}},
    {"BothSourcesThenSsdpDropsFirst",
     {{Source::SsdpAlive, "uuid:one", A, {"available " + A}},
      {Source::Monitor, "", "+ " + A, {"available " + A}},
      {Source::SsdpByebye, "uuid:one", "", {}},
      {Source::Monitor, "", "- " + A, {"unavailable " + A}},
      {Source::Monitor, "", "- " + A, {}}}},
    {"ASecondAnnouncementOfAKnownLocationIsReportedAgain",
     {{Source::SsdpAlive, "uuid:first", B, {"available " + B}},
      {Source::SsdpAlive, "uuid:second", B, {"available " + B}},
      // The location keeps the USN that named it first.
      {Source::SsdpByebye, "uuid:second", "", {}},
      {Source::SsdpByebye, "uuid:first", "", {"unavailable " + B}}}},
    {"AByebyeOfAUsnThatNamedNoLocationIsQuiet",
     {{Source::SsdpByebye, "uuid:never", "", {}},
      {Source::SsdpAlive, "uuid:nowhere", "", {}},
      {Source::SsdpByebye, "uuid:nowhere", "", {}},
      {Source::Monitor, "", "+ " + A, {"available " + A}},
      {Source::SsdpByebye, "uuid:never", "", {}}}},
    {"AMonitorLocationTakesTheUsnOfALaterAnnouncement",
     {{Source::Monitor, "", "+ " + A, {"available " + A}},
      {Source::SsdpAlive, "uuid:later", A, {"available " + A}},
      {Source::Monitor, "", "- " + A, {}},
      {Source::SsdpByebye, "uuid:later", "", {"unavailable " + A}}}},
    {"MonitorReportsWithoutAUsableUrlAreIgnored",
     {{Source::Monitor, "", "+ \"\"", {}},
      {Source::Monitor, "", "+ -", {}},
      {Source::Monitor, "", "- " + B, {}},
      {Source::Monitor, "", "- \"\"", {}},
      {Source::Monitor, "", "+ " + B, {"available " + B}},
      {Source::Monitor, "", "+ " + B, {"available " + B}},
      {Source::Monitor, "", "- " + B, {"unavailable " + B}}}},
};

class UpdateBrowserSources : public ::testing::TestWithParam<Scenario>
{
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        const char *path = g_getenv("STUB_DISCOVERY_UPDATES_SERVERS");
        ASSERT_NE(path, nullptr);
        m_monitorFile = path;
        g_unlink(path);
        m_context = loopbackContext();
        ASSERT_NE(m_context, nullptr);
        m_browser = update_browser_new(GSSDP_CLIENT(m_context));
        ASSERT_NE(m_browser, nullptr);
        g_signal_connect(m_browser, "location-available", G_CALLBACK(onAvailable), &m_signals);
        g_signal_connect(m_browser, "location-unavailable", G_CALLBACK(onUnavailable), &m_signals);
        update_browser_activate(m_browser);
    }
    void TearDown() override
    {
        if (m_browser)
            g_object_unref(m_browser);
        if (m_context)
            g_object_unref(m_context);
        if (!m_monitorFile.empty())
            g_unlink(m_monitorFile.c_str());
    }

    // USNs are the scenario's own, so that no announcement of another case is taken for its own.
    std::string usn(const std::string &base) const
    {
        return base + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    void take(const Step &step)
    {
        if (step.source == Source::Monitor) {
            std::ofstream(m_monitorFile, std::ios::app) << step.location << "\n";
            return;
        }
        std::vector<std::string> argv = {std::string(g_getenv("SONAVERA_TESTING_DIR")) + "/ssdp-announce",
                                         step.source == Source::SsdpAlive ? "alive" : "byebye",
                                         "--usn",
                                         usn(step.usn),
                                         "--nt",
                                         UPDATE_BROWSER_TARGET};
        if (!step.location.empty()) {
            argv.push_back("--location");
            argv.push_back(step.location);
        }
        EXPECT_EQ(run(argv).status, 0);
    }

    std::string m_monitorFile;
    GUPnPContext *m_context = nullptr;
    UpdateBrowser *m_browser = nullptr;
    std::vector<std::string> m_signals;
};

} // namespace

TEST_P(UpdateBrowserSources, StepsGiveTheirSignals)
{
    const Scenario &scenario = GetParam();
    int index = 0;
    for (const Step &step : scenario.steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        m_signals.clear();
        take(step);
        if (step.signals.empty()) {
            // Nothing may come: what comes late shows in the next step's signals.
            spin(400);
        } else {
            waitFor([&] { return m_signals.size() >= step.signals.size(); });
            spin(100);
        }
        EXPECT_EQ(m_signals, step.signals);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, UpdateBrowserSources, ::testing::ValuesIn(c_scenarios),
                         [](const ::testing::TestParamInfo<Scenario> &info) { return std::string(info.param.name); });

namespace
{

// Counts the announcements the context has had, by NTS ("ssdp:alive", "ssdp:byebye").
void countAnnouncement(GSSDPClient *, const char *, guint, gint, SoupMessageHeaders *headers, gpointer data)
{
    if (const char *nts = soup_message_headers_get_one(headers, "NTS"))
        (*static_cast<std::map<std::string, int> *>(data))[nts]++;
}

} // namespace

// A device on the network announces more locations than are kept: the bound holds with one
// warning, the monitor's locations still come, and the locations kept are renewed and withdrawn
// as before.
TEST(UpdateBrowser, SsdpAddsAtMostTheBoundOfLocationsAndKeepsRenewingThoseItHas)
{
    static_assert(UPDATE_BROWSER_MAX_SSDP_LOCATIONS == 64, "the bound this case fills");
    REQUIRE_PRIVATE_NETWORK();
    const char *monitorFile = g_getenv("STUB_DISCOVERY_UPDATES_SERVERS");
    ASSERT_NE(monitorFile, nullptr);
    g_unlink(monitorFile);
    GUPnPContext *context = loopbackContext();
    ASSERT_NE(context, nullptr);
    UpdateBrowser *browser = update_browser_new(GSSDP_CLIENT(context));
    std::vector<std::string> signals;
    g_signal_connect(browser, "location-available", G_CALLBACK(onAvailable), &signals);
    g_signal_connect(browser, "location-unavailable", G_CALLBACK(onUnavailable), &signals);
    std::map<std::string, int> seen;
    g_signal_connect(context, "message-received", G_CALLBACK(countAnnouncement), &seen);
    LogCatcher log("Sonavera:Update");
    update_browser_activate(browser);

    // Sends count announcements numbered from first and waits until the browser has had them: in
    // small batches, each once the one before has arrived, so that a busy test never finds its
    // socket's buffer full.
    auto announce = [&](const char *kind, int first, int count, int maxAge = 1800) {
        const std::string key = std::string("ssdp:") + kind;
        for (int batch = first; batch < first + count; batch += 32) {
            const int size = std::min(32, first + count - batch);
            const int before = seen[key];
            EXPECT_EQ(run({std::string(g_getenv("SONAVERA_TESTING_DIR")) + "/ssdp-announce", kind, "--usn",
                           "uuid:updates-{n}", "--nt", UPDATE_BROWSER_TARGET, "--location", "http://10.3.0.{n}:55553",
                           "--max-age", std::to_string(maxAge), "--first", std::to_string(batch), "--count",
                           std::to_string(size)})
                          .status,
                      0);
            EXPECT_TRUE(waitFor([&] { return seen[key] >= before + size; }, 30000))
                << seen[key] - before << " of " << size << " from " << batch;
        }
    };
    auto location = [](int n) { return "http://10.3.0." + std::to_string(n) + ":55553"; };
    auto reported = [&](const std::string &what) { return std::count(signals.begin(), signals.end(), what) > 0; };

    // Enough to fill the table, then 36 more.
    announce("alive", 1, 64);
    EXPECT_EQ(signals.size(), 64u);
    EXPECT_EQ(log.count("ignoring updates server"), 0);
    announce("alive", 65, 36);
    EXPECT_EQ(signals.size(), 64u);
    EXPECT_EQ(log.count("ignoring updates server"), 1) << log.text();
    EXPECT_TRUE(log.saw("ignoring updates server " + location(65) +
                        " and further ones announced over SSDP: 64 are known already"))
        << log.text();
    signals.clear();

    // The monitor's locations are not crowded out.
    const std::string household = "http://10.0.0.20:55553";
    std::ofstream(monitorFile, std::ios::app) << "+ " << household << "\n";
    EXPECT_TRUE(waitFor([&] { return reported("available " + household); }));
    signals.clear();

    // Known locations announced again while the table is full are renewed without a warning.
    announce("alive", 1, 16);
    EXPECT_EQ(log.count("ignoring updates server"), 1) << log.text();

    // Two known ones renewed with a short life, then the first once more for long: it outlives
    // the second (the life given is generous, so that a slow machine still renews in time).
    announce("alive", 1, 2, 5);
    announce("alive", 1, 1);
    EXPECT_TRUE(waitFor([&] { return reported("unavailable " + location(2)); }, 30000));
    EXPECT_FALSE(reported("unavailable " + location(1)));
    signals.clear();

    // A bye-bye of a known one is reported; the room it and the expired one leave takes two new
    // locations, and the bound holds again without another warning.
    announce("byebye", 3, 1);
    EXPECT_TRUE(waitFor([&] { return !signals.empty(); }));
    EXPECT_EQ(signals, std::vector<std::string>{"unavailable " + location(3)});
    signals.clear();
    announce("alive", 101, 3);
    EXPECT_TRUE(waitFor([&] { return signals.size() >= 2; }));
    EXPECT_EQ(signals, (std::vector<std::string>{"available " + location(101), "available " + location(102)}));
    EXPECT_EQ(log.count("ignoring updates server"), 1) << log.text();

    g_object_unref(browser);
    g_object_unref(context);
    g_unlink(monitorFile);
}

TEST(UpdateBrowser, ItsTargetIsTheUpdatesTypeAndDisposingStopsItsMonitor)
{
    REQUIRE_PRIVATE_NETWORK();
    GUPnPContext *context = loopbackContext();
    ASSERT_NE(context, nullptr);
    UpdateBrowser *idle = update_browser_new(GSSDP_CLIENT(context));
    UpdateBrowser *browser = update_browser_new(GSSDP_CLIENT(context));
    EXPECT_STREQ(gssdp_resource_browser_get_target(GSSDP_RESOURCE_BROWSER(browser)), "sonavera:updates");
    EXPECT_EQ(gssdp_resource_browser_get_client(GSSDP_RESOURCE_BROWSER(browser)), GSSDP_CLIENT(context));
    update_browser_activate(browser);
    EXPECT_EQ(updatesMonitors(), 1);
    EXPECT_TRUE(gssdp_resource_browser_get_active(GSSDP_RESOURCE_BROWSER(browser)));
    g_object_unref(idle);
    EXPECT_EQ(updatesMonitors(), 1);
    g_object_unref(browser);
    EXPECT_EQ(updatesMonitors(), 0);
    g_object_unref(context);
}

TEST(UpdateBrowser, ANonClientGetsNoBrowser)
{
    LogCatcher log("Sonavera:Update");
    EXPECT_EQ(update_browser_new(nullptr), nullptr);
    EXPECT_TRUE(log.saw("GSSDP_IS_CLIENT(client)"));
}
