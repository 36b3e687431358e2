// ctest: net
// The update browser where no discovery plug-in can be loaded (this test's library path leads to
// none): it says so once it is activated and still reports what SSDP announces.
#include "update/update_browser.h"

#include "UpnpTestHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace UpnpTesting;

namespace
{

// Both signals are connected to this one handler, so only the location is stored; the vector
// passed as user data shows which signal fired.
void onSignal(UpdateBrowser *, const gchar *location, gpointer data)
{
    static_cast<std::vector<std::string> *>(data)->push_back(location);
}

// Runs ssdp-announce from SONAVERA_TESTING_DIR for the browser's target and returns its exit
// status, where 0 means it ran. With a null location no --location is passed, as for a bye-bye.
int announce(const char *kind, const char *usn, const char *location)
{
    std::vector<std::string> argv = {std::string(g_getenv("SONAVERA_TESTING_DIR")) + "/ssdp-announce",
                                     kind,
                                     "--usn",
                                     usn,
                                     "--nt",
                                     UPDATE_BROWSER_TARGET};
    if (location) {
        argv.push_back("--location");
        argv.push_back(location);
    }
    return run(argv).status;
}

} // namespace

TEST(UpdateBrowserWithoutPlugin, OnlySsdpIsHeard)
{
    REQUIRE_PRIVATE_NETWORK();
    // The catcher is made before the browser so that it sees the message that activation logs.
    LogCatcher log("Sonavera:Update");
    GUPnPContext *context = loopbackContext();
    ASSERT_NE(context, nullptr);
    UpdateBrowser *browser = update_browser_new(GSSDP_CLIENT(context));
    std::vector<std::string> available, unavailable;
    g_signal_connect(browser, "location-available", G_CALLBACK(onSignal), &available);
    g_signal_connect(browser, "location-unavailable", G_CALLBACK(onSignal), &unavailable);
    update_browser_activate(browser);
    // Exactly one such message: activation reports the missing plug-in once and goes on browsing
    // over SSDP.
    EXPECT_EQ(log.count("*** update_browser_activate: discovery plugin not available, updates-server may still be "
                        "found via SSDP ..."),
              1);

    const std::string location = "http://10.0.0.7:55553";
    EXPECT_EQ(announce("alive", "uuid:alone", location.c_str()), 0);
    EXPECT_TRUE(waitFor([&] { return !available.empty(); }));
    EXPECT_EQ(available, std::vector<std::string>{location});
    // The bye-bye names only the USN, so the browser must map it back to the location the alive
    // message gave.
    EXPECT_EQ(announce("byebye", "uuid:alone", nullptr), 0);
    EXPECT_TRUE(waitFor([&] { return !unavailable.empty(); }));
    EXPECT_EQ(unavailable, std::vector<std::string>{location});

    g_object_unref(browser);
    g_object_unref(context);
}
