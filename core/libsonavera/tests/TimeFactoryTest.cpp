// ctest: net
// The time browser and the client factory, with the stub discovery plug-in of
// testing/stub-discovery-plugin announcing the time servers this test writes into the file
// STUB_DISCOVERY_TIME_SERVERS names, and stand-in time servers on loopback addresses.
#include "time/time_browser.h"
#include "time/time_client_private.h"
#include "tools/tools_discovery_plugin.h"

#include "TimeTestHelpers.h"
#include "UpnpTestHelpers.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <glib/gstdio.h>

#include <fstream>
#include <string>
#include <tuple>
#include <vector>

using namespace UpnpTesting;
using namespace TimeTesting;

namespace
{

// Finds the stub plug-in only if it is already loaded; RTLD_NOLOAD never loads it. The function
// then asks the plug-in how many time finders are live. It returns -1, and fails the expectation,
// when the hook is absent. dlclose drops only the reference that this dlopen took.
int timeFinders()
{
    void *handle = dlopen(DISCOVERY_PLUGIN_FILE_NAME, RTLD_NOW | RTLD_NOLOAD);
    auto hook = reinterpret_cast<int (*)()>(handle ? dlsym(handle, "stubDiscoveryPluginTimeFinderCount") : nullptr);
    EXPECT_NE(hook, nullptr);
    const int count = hook ? hook() : -1;
    if (handle)
        dlclose(handle);
    return count;
}

// Filled in by onCreated. The destructor drops the client and the error, so a test need not
// release them itself.
struct Outcome {
    bool done = false;
    GObject *source = nullptr;
    TimeClient *client = nullptr;
    GError *error = nullptr;
    ~Outcome()
    {
        g_clear_object(&client);
        g_clear_error(&error);
    }
};

// done is set last, since waitFor polls it and the test reads the other fields as soon as it turns
// true.
void onCreated(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *outcome = static_cast<Outcome *>(data);
    outcome->source = source;
    outcome->client = time_client_create_finish(result, &outcome->error);
    outcome->done = true;
}

class TimeFactory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // When the STUB_DISCOVERY_TIME_SERVERS variable is missing, the assertion returns before
        // the path is stored, and TearDown then skips the unlink.
        REQUIRE_PRIVATE_NETWORK();
        const char *path = g_getenv("STUB_DISCOVERY_TIME_SERVERS");
        ASSERT_NE(path, nullptr);
        m_announcements = path;
        // Stale announcements from an earlier test are removed before the stub reads the file.
        g_unlink(path);
        m_context = loopbackContext();
        ASSERT_NE(m_context, nullptr);
    }
    void TearDown() override
    {
        if (m_context)
            g_object_unref(m_context);
        if (!m_announcements.empty())
            g_unlink(m_announcements.c_str());
    }

    // Appends one "id ip port" line for the stub plug-in. The id "-" stands for no device id, and
    // "\"\"" for an empty one.
    void announce(const std::string &line) { std::ofstream(m_announcements, std::ios::app) << line << "\n"; }
    GSSDPClient *client() { return GSSDP_CLIENT(m_context); }

    std::string m_announcements;
    GUPnPContext *m_context = nullptr;
    LogCatcher m_log{"Sonavera:Time"};
};

} // namespace

TEST_F(TimeFactory, TheBrowserReportsAnnouncementsWithAnAddressAndAPort)
{
    // Of the five announcements, only three are reported: no id (shown as "(none)"), an empty id,
    // and dev-b. The announcements with port 0 and with an empty address are dropped.
    announce("- 127.0.0.5 4950");
    announce("dev 127.0.0.6 0");
    announce("dev \"\" 4950");
    announce("\"\" 127.0.0.7 4951");
    announce("dev-b 127.0.0.8 4952");
    using Found = std::tuple<std::string, std::string, guint>;
    std::vector<Found> found;
    TimeBrowser *browser = time_browser_new();
    g_signal_connect(browser, "time-server-found",
                     G_CALLBACK(+[](TimeBrowser *, const gchar *id, const gchar *ip, guint port, gpointer data) {
                         static_cast<std::vector<Found> *>(data)->emplace_back(id ? id : "(none)", ip, port);
                     }),
                     &found);
    time_browser_activate(browser);
    EXPECT_EQ(timeFinders(), 1);
    ASSERT_TRUE(waitFor([&] { return found.size() >= 3; }));
    // After the first three arrive, a short spin lets any wrongly accepted announcement show up
    // before the comparison.
    spin(100);
    EXPECT_EQ(found, (std::vector<Found>{
                         {"(none)", "127.0.0.5", 4950}, {"", "127.0.0.7", 4951}, {"dev-b", "127.0.0.8", 4952}}));
    // After a reset later announcements are not reported.
    time_browser_reset(browser);
    // Resetting removes the plug-in's finder, so dev-c is never reported.
    EXPECT_EQ(timeFinders(), 0);
    announce("dev-c 127.0.0.9 4953");
    spin(100);
    EXPECT_EQ(found.size(), 3u);
    time_browser_activate(browser);
    g_object_unref(browser);
    // Activating again and then releasing the browser still leaves no finder behind.
    EXPECT_EQ(timeFinders(), 0);

    // The default server port is 4950, and the setter changes the value the getter returns.
    EXPECT_EQ(time_client_get_server_port(), 4950);
    time_client_set_server_port(5000);
    EXPECT_EQ(time_client_get_server_port(), 5000);
}

TEST_F(TimeFactory, TheServerWhoseProbeReturnsFastestIsSelected)
{
    // The slow server answers 250 ms late: far more than a busy machine adds to the fast one's
    // answer, and still inside the first selection tick.
    TimeServerStandIn servers({"--server", "127.0.0.2:250", "--server", "127.0.0.3:1", "--interval", "0"});
    const std::vector<guint16> ports = servers.ports();
    ASSERT_EQ(ports.size(), 2u);
    announce("slow 127.0.0.2 " + std::to_string(ports[0]));
    announce("fast 127.0.0.3 " + std::to_string(ports[1]));
    Outcome outcome;
    time_client_create_async(client(), nullptr, onCreated, &outcome);
    ASSERT_TRUE(waitFor([&] { return outcome.done; }));
    ASSERT_NE(outcome.client, nullptr) << (outcome.error ? outcome.error->message : "");
    // The callback's source object is the context the request was made on.
    EXPECT_EQ(outcome.source, G_OBJECT(m_context));
    EXPECT_STREQ(time_client_get_server_ip(outcome.client), "127.0.0.3");
    EXPECT_STREQ(time_client_get_server_device_id(outcome.client), "fast");
    EXPECT_TRUE(m_log.saw("  probing time-server at 127.0.0.2:" + std::to_string(ports[0]) + " ..."));
    EXPECT_TRUE(m_log.saw("  probing time-server at 127.0.0.3:" + std::to_string(ports[1]) + " ..."));
    double ping = 0;
    // Takes the ping value from the selection log line that starts with that prefix.
    for (const auto &message : m_log.messages()) {
        if (message.rfind("  selected time-server at 127.0.0.3 (ping ", 0) == 0)
            ping = g_ascii_strtod(message.c_str() + message.find("(ping ") + 6, nullptr);
    }
    // The stand-in waits 1 ms before it answers (how much longer the answer took depends on the
    // machine's load).
    EXPECT_GE(ping, 1.0);
    // The request let go of its browser; the selected client was only probed.
    EXPECT_EQ(timeFinders(), 0);
    EXPECT_EQ(servers.count("ping "), 0);
}

TEST_F(TimeFactory, AnnouncementsWithoutDeviceIdAreIgnoredAndAnEmptyOneReadsAsZeroes)
{
    TimeServerStandIn server({"--server", "127.0.0.1", "--interval", "0"});
    const std::string port = std::to_string(server.ports().at(0));
    // The "-" line is skipped with a warning. The empty id is still probed and gives the all-zero
    // device id, so exactly one probe happens.
    announce("- 127.0.0.1 " + port);
    announce("\"\" 127.0.0.1 " + port);
    Outcome outcome;
    time_client_create_async(client(), nullptr, onCreated, &outcome);
    ASSERT_TRUE(waitFor([&] { return outcome.done; }));
    ASSERT_NE(outcome.client, nullptr);
    EXPECT_STREQ(time_client_get_server_device_id(outcome.client), "00:00:00:00:00:00");
    EXPECT_EQ(m_log.count("server-device-id missing from time-server announcement"), 1);
    EXPECT_EQ(m_log.count("  probing time-server at "), 1);
}

TEST_F(TimeFactory, CancellingCompletesWithTheCancellationError)
{
    // Cancelled while waiting for announcements, and cancelled before the request started.
    for (bool early : {false, true}) {
        GCancellable *cancellable = g_cancellable_new();
        // Cancelled early, the request completes during the first spin. Cancelled late, it is
        // still pending until the second cancel, which has no effect when the cancellable is
        // already cancelled.
        if (early)
            g_cancellable_cancel(cancellable);
        Outcome outcome;
        time_client_create_async(client(), cancellable, onCreated, &outcome);
        spin(100);
        EXPECT_EQ(outcome.done, early);
        g_cancellable_cancel(cancellable);
        ASSERT_TRUE(waitFor([&] { return outcome.done; }));
        EXPECT_EQ(outcome.client, nullptr);
        EXPECT_TRUE(g_error_matches(outcome.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
        spin(50);
        EXPECT_EQ(timeFinders(), 0);
        g_object_unref(cancellable);
    }
    // No server was announced, so no probe ran in either case.
    EXPECT_FALSE(m_log.saw("probing time-server"));
}

TEST_F(TimeFactory, TheBlockingCreateSelectsAServerOrGivesUp)
{
    // With a limit of 300 and nothing announced, the blocking create fails with
    // G_IO_ERROR_TIMED_OUT and leaves no finder behind.
    _time_client_set_create_time_limit(300);
    GError *error = nullptr;
    EXPECT_EQ(time_client_create(client(), &error), nullptr);
    EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) << (error ? error->message : "no error");
    g_clear_error(&error);
    EXPECT_TRUE(m_log.saw("Searching for a time-server ..."));
    EXPECT_EQ(timeFinders(), 0);

    _time_client_set_create_time_limit(10000);
    TimeServerStandIn server({"--server", "127.0.0.1", "--interval", "0"});
    // The server is announced before the blocking call, which then selects it within the raised
    // limit of 10000.
    announce("dev 127.0.0.1 " + std::to_string(server.ports().at(0)));
    TimeClient *selected = time_client_create(client(), &error);
    ASSERT_NE(selected, nullptr) << (error ? error->message : "");
    EXPECT_STREQ(time_client_get_server_device_id(selected), "dev");
    g_object_unref(selected);
}
