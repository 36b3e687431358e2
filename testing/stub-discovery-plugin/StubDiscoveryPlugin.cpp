// Stand-in of the discovery plug-in for tests: the platform library loads it by its file name
// (libsonavera-discovery-plugin.so, found through LD_LIBRARY_PATH) and takes its table.
//
// Slot 0 (connectUpnpResourceListener) finds devices by plain SSDP: one GSSDPResourceBrowser per
// client and device type, started by the first listener and kept for the process, remembers every
// device it has seen, so a later listener gets the known ones from within its connect call, as the
// real plug-in does. Slot 1 drops the user's listener. The other ten slots do nothing.
//
// Test hooks (look them up with dlsym on the loaded plug-in):
//   int stubDiscoveryPluginListenerCount(void)  listeners registered now
//   int stubDiscoveryPluginLoadCount(void)      how often the plug-in's constructor ran
#include "sonavera/tools/tools_discovery_plugin.h"

#include <libgssdp/gssdp.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#define STUB_EXPORT __attribute__((visibility("default")))

namespace
{

struct Browser {
    GSSDPResourceBrowser *browser = nullptr;
    std::vector<std::pair<std::string, std::string>> devices; // usn, location, in order seen
};

struct Listener {
    Browser *browser;
    DiscoveryUpnpResourceCallback appeared;
    DiscoveryUpnpResourceCallback disappeared;
};

// Kept for the whole process and never destroyed: the browsers live as long as the plug-in.
auto &s_browsers = *new std::map<std::pair<GSSDPClient *, std::string>, std::unique_ptr<Browser>>;
auto &s_listeners = *new std::map<void *, Listener>;
int s_loads = 0;

// Copies first: a callback may connect or disconnect listeners.
std::vector<std::pair<void *, Listener>> listenersOf(Browser *browser)
{
    std::vector<std::pair<void *, Listener>> found;
    for (const auto &entry : s_listeners) {
        if (entry.second.browser == browser)
            found.push_back(entry);
    }
    return found;
}

bool stillListening(void *user, Browser *browser)
{
    auto it = s_listeners.find(user);
    return it != s_listeners.end() && it->second.browser == browser;
}

void onAvailable(GSSDPResourceBrowser *, const char *usn, GList *locations, gpointer data)
{
    auto *browser = static_cast<Browser *>(data);
    const std::string location = locations && locations->data ? static_cast<const char *>(locations->data) : "";
    for (const auto &device : browser->devices) {
        if (device.first == usn)
            return;
    }
    browser->devices.emplace_back(usn, location);
    for (const auto &entry : listenersOf(browser)) {
        if (stillListening(entry.first, browser) && entry.second.appeared)
            entry.second.appeared(entry.first, usn, location.c_str());
    }
}

void onUnavailable(GSSDPResourceBrowser *, const char *usn, gpointer data)
{
    auto *browser = static_cast<Browser *>(data);
    std::string location;
    bool known = false;
    for (auto it = browser->devices.begin(); it != browser->devices.end(); ++it) {
        if (it->first == usn) {
            location = it->second;
            browser->devices.erase(it);
            known = true;
            break;
        }
    }
    if (!known)
        return;
    for (const auto &entry : listenersOf(browser)) {
        if (stillListening(entry.first, browser) && entry.second.disappeared)
            entry.second.disappeared(entry.first, usn, location.c_str());
    }
}

Browser *browserFor(GSSDPClient *client, const char *deviceType)
{
    auto &slot = s_browsers[{client, deviceType}];
    if (!slot) {
        slot = std::make_unique<Browser>();
        slot->browser = gssdp_resource_browser_new(client, deviceType);
        gssdp_resource_browser_set_mx(slot->browser, 1);
        g_signal_connect(slot->browser, "resource-available", G_CALLBACK(onAvailable), slot.get());
        g_signal_connect(slot->browser, "resource-unavailable", G_CALLBACK(onUnavailable), slot.get());
        gssdp_resource_browser_set_active(slot->browser, TRUE);
    }
    return slot.get();
}

void connectUpnpResourceListener(void *user, GSSDPClient *client, const char *deviceType,
                                 DiscoveryUpnpResourceCallback appeared, DiscoveryUpnpResourceCallback disappeared)
{
    if (!client || !deviceType) {
        g_warning("stub discovery plug-in: no client or device type, nothing registered");
        return;
    }
    s_listeners.erase(user);
    Browser *browser = browserFor(client, deviceType);
    s_listeners[user] = Listener{browser, appeared, disappeared};
    const auto known = browser->devices;
    for (const auto &device : known) {
        if (stillListening(user, browser) && appeared)
            appeared(user, device.first.c_str(), device.second.c_str());
    }
}

void disconnectUpnpResourceListener(void *user)
{
    s_listeners.erase(user);
}

void publishTimeServer(const char *, const char *, guint16) {}
void unpublishTimeServer(const char *, const char *, guint16) {}
void startTimeServerFinder(void *, DiscoveryTimeServerFoundCallback) {}
void stopTimeServerFinder(void *) {}
void publishUpdatesServer(const char *) {}
void unpublishUpdatesServer(const char *) {}
void startUpdatesServerMonitor(void *, DiscoveryUpdatesServerCallback, DiscoveryUpdatesServerCallback) {}
void stopUpdatesServerMonitor(void *) {}
void connectSonaveraSession(DiscoveryConnectedCallback) {}
void startRouter() {}

} // namespace

extern "C" {

STUB_EXPORT extern const DiscoveryPluginTable sonaveraDiscoveryPlugin;
const DiscoveryPluginTable sonaveraDiscoveryPlugin = {
    connectUpnpResourceListener, disconnectUpnpResourceListener, publishTimeServer,      unpublishTimeServer,
    startTimeServerFinder,       stopTimeServerFinder,           publishUpdatesServer,   unpublishUpdatesServer,
    startUpdatesServerMonitor,   stopUpdatesServerMonitor,       connectSonaveraSession, startRouter,
};

STUB_EXPORT __attribute__((constructor)) void initDiscoveryPlugin(void)
{
    ++s_loads;
}

STUB_EXPORT int stubDiscoveryPluginListenerCount(void)
{
    return static_cast<int>(s_listeners.size());
}

STUB_EXPORT int stubDiscoveryPluginLoadCount(void)
{
    return s_loads;
}

} // extern "C"
