// ctest: net
// The discovery plug-in loader and the control point fed by it, with the stub plug-in of
// testing/stub-discovery-plugin (on this test's LD_LIBRARY_PATH) and the stand-in configuration
// service as the announced device.
#include "tools/tools_config_service_proxy.h"
#include "tools/tools_control_point.h"
#include "tools/tools_discovery_plugin.h"

#include "UpnpTestHelpers.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

using namespace UpnpTesting;

namespace
{

// The stub's test hooks, looked up in the loaded plug-in.
int stubHook(const char *name)
{
    // RTLD_NOLOAD only returns a handle when get_discovery_plugin has already loaded the plug-in,
    // so this never loads it a second time. The call raises the library's reference count, and the
    // dlclose below gives that back.
    void *handle = dlopen(DISCOVERY_PLUGIN_FILE_NAME, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr);
    // Each hook takes no arguments and returns an int. A missing handle or symbol gives -1 after a
    // failed expectation, so the caller's own check reports a mismatch and the test does not call
    // through a null pointer.
    auto hook = reinterpret_cast<int (*)()>(handle ? dlsym(handle, name) : nullptr);
    EXPECT_NE(hook, nullptr) << name;
    const int value = hook ? hook() : -1;
    if (handle)
        dlclose(handle);
    return value;
}

// Collects, in arrival order, what one control point's signals report: resource USNs as they come
// and go, device proxy UDNs as they appear, and a count of proxies that went away.
struct Seen {
    std::vector<std::string> available;
    std::vector<std::string> unavailable;
    std::vector<std::string> proxies;
    int proxiesGone = 0;
};

// The Seen object gets no disconnect, so it must outlive the control point; the test drops each
// control point before its Seen goes out of scope.
void watch(ToolsControlPoint *controlPoint, Seen *seen)
{
    // The unary plus turns each capture-less lambda into a plain function pointer for G_CALLBACK.
    // GLib does not check the parameter lists, so each must match its signal's signature.
    g_signal_connect(controlPoint, "resource-available",
                     G_CALLBACK(+[](GSSDPResourceBrowser *, const char *usn, GList *, gpointer data) {
                         static_cast<Seen *>(data)->available.push_back(usn);
                     }),
                     seen);
    g_signal_connect(controlPoint, "resource-unavailable",
                     G_CALLBACK(+[](GSSDPResourceBrowser *, const char *usn, gpointer data) {
                         static_cast<Seen *>(data)->unavailable.push_back(usn);
                     }),
                     seen);
    g_signal_connect(controlPoint, "device-proxy-available",
                     G_CALLBACK(+[](GUPnPControlPoint *, GUPnPDeviceProxy *proxy, gpointer data) {
                         // The UDN is copied into a std::string, so the record does not depend on
                         // the proxy staying alive.
                         static_cast<Seen *>(data)->proxies.push_back(
                             gupnp_device_info_get_udn(GUPNP_DEVICE_INFO(proxy)));
                     }),
                     seen);
    g_signal_connect(controlPoint, "device-proxy-unavailable",
                     G_CALLBACK(+[](GUPnPControlPoint *, GUPnPDeviceProxy *, gpointer data) {
                         ++static_cast<Seen *>(data)->proxiesGone;
                     }),
                     seen);
}

} // namespace

// The first fetch loads the plug-in and the second must return the same table pointer, while the
// stub's load count of 1 shows the library was opened once.
TEST(DiscoveryPluginLoader, LoadsOnceAndFindsTheTable)
{
    const DiscoveryPluginTable *table = get_discovery_plugin();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(get_discovery_plugin(), table);
    EXPECT_EQ(stubHook("stubDiscoveryPluginLoadCount"), 1);
    // Each slot is cast to const void* so that one loop can check all of them for null.
    const void *const slots[] = {
        reinterpret_cast<const void *>(table->connectUpnpResourceListener),
        reinterpret_cast<const void *>(table->disconnectUpnpResourceListener),
        reinterpret_cast<const void *>(table->publishTimeServer),
        reinterpret_cast<const void *>(table->unpublishTimeServer),
        reinterpret_cast<const void *>(table->startTimeServerFinder),
        reinterpret_cast<const void *>(table->stopTimeServerFinder),
        reinterpret_cast<const void *>(table->publishUpdatesServer),
        reinterpret_cast<const void *>(table->unpublishUpdatesServer),
        reinterpret_cast<const void *>(table->startUpdatesServerMonitor),
        reinterpret_cast<const void *>(table->stopUpdatesServerMonitor),
        reinterpret_cast<const void *>(table->connectSonaveraSession),
        reinterpret_cast<const void *>(table->startRouter),
    };
    for (const void *slot : slots)
        EXPECT_NE(slot, nullptr);
    // Twelve function pointers exactly: if a slot is added to the table and not to the list above,
    // this check fails.
    EXPECT_EQ(sizeof(DiscoveryPluginTable), 12 * sizeof(void (*)()));
}

TEST(ControlPoint, GetsKnownDevicesWithinActivationAndLetsGoOnDispose)
{
    REQUIRE_PRIVATE_NETWORK();
    GUPnPContext *context = loopbackContext();
    ASSERT_NE(context, nullptr);
    auto standIn = std::make_unique<ConfigServiceStandIn>();

    Seen first;
    // The first control point finds the device only after activation, through the main loop, so
    // the test waits for its proxy.
    ToolsControlPoint *early = tools_control_point_new(context, TOOLS_CONFIG_SERVICE_DEVICE_TYPE);
    watch(early, &first);
    tools_control_point_activate(early);
    ASSERT_TRUE(waitFor([&] { return !first.proxies.empty(); }));
    const std::string udn = "uuid:5eb0a9e4-c0f1-4c0f-9c0f-000000000001";
    EXPECT_EQ(first.proxies, std::vector<std::string>{udn});

    // Known to the plug-in already: reported from within the activation.
    Seen second;
    ToolsControlPoint *late = tools_control_point_new(context, TOOLS_CONFIG_SERVICE_DEVICE_TYPE);
    watch(late, &second);
    // The plug-in already knows the device, so resource-available fires inside activate itself;
    // the size is checked right after the call, without waiting.
    tools_control_point_activate(late);
    ASSERT_EQ(second.available.size(), 1u);
    // The USN is the UDN, "::", then the device type.
    EXPECT_EQ(second.available[0], udn + "::" + TOOLS_CONFIG_SERVICE_DEVICE_TYPE);
    ASSERT_TRUE(waitFor([&] { return !second.proxies.empty(); }));
    // Both control points are now registered as listeners with the stub.
    EXPECT_EQ(stubHook("stubDiscoveryPluginListenerCount"), 2);

    // Disposed: unregistered, so the device's departure reaches only the other one.
    g_object_unref(early);
    EXPECT_EQ(stubHook("stubDiscoveryPluginListenerCount"), 1);
    // Stopping the announced service makes the device leave, which only late is still listening
    // for.
    standIn->stop();
    // If the wait times out, the two unavailable counts are printed to show which control point
    // got the departure.
    ASSERT_TRUE(waitFor([&] { return second.proxiesGone == 1; }))
        << second.unavailable.size() << " " << first.unavailable.size();
    EXPECT_EQ(second.unavailable.size(), 1u);
    EXPECT_TRUE(first.unavailable.empty());
    g_object_unref(late);
    EXPECT_EQ(stubHook("stubDiscoveryPluginListenerCount"), 0);
    // The context is released only after both control points that used it are gone.
    g_object_unref(context);
}

TEST(ControlPoint, ArgumentChecks)
{
    // Catches messages in the Sonavera:Tools domain; a null context must fail the precondition,
    // log the failed expression and return null.
    LogCatcher log("Sonavera:Tools");
    EXPECT_EQ(tools_control_point_new(nullptr, "urn:x"), nullptr);
    EXPECT_TRUE(log.saw("GUPNP_IS_CONTEXT(context)"));
}
