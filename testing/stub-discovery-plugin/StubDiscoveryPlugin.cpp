// Stand-in of the discovery plug-in for tests: the platform library loads it by its file name
// (libsonavera-discovery-plugin.so, found through LD_LIBRARY_PATH) and takes its table.
//
// Slot 0 (connectUpnpResourceListener) finds devices by plain SSDP: one GSSDPResourceBrowser per
// client and device type, started by the first listener and kept for the process, remembers every
// device it has seen, so a later listener gets the known ones from within its connect call, as the
// real plug-in does. Slot 1 drops the user's listener.
//
// Slot 4 (startTimeServerFinder) reports the time servers a test names in the file that the
// environment variable STUB_DISCOVERY_TIME_SERVERS points at: one announcement per line,
// "DEVICE-ID ADDRESS PORT", separated by blanks, where "-" stands for no device id and "" for an
// empty text. While a finder runs the file is read every 20 ms, and each line is reported once to
// each finder, in order, from the main loop; a test may append lines later. Slot 5 stops the
// user's finder.
//
// Slot 8 (startUpdatesServerMonitor) reports the updates servers named in the file that
// STUB_DISCOVERY_UPDATES_SERVERS points at: one line each, "+ URL" (appeared) or "- URL"
// (disappeared), where the URL "" stands for an empty text and "-" for none. The file is read
// every 20 ms while a monitor runs, and each line is reported once to each monitor, in order, from
// the main loop, through the callback the line asks for (a NULL callback is not called); a test
// may append lines later. A new monitor of the same user replaces the old one and starts from the
// first line. Slot 9 stops the user's monitor. The other six slots do nothing: slot 10 never
// reports a session, so an updates server on the stub never publishes.
//
// Test hooks (look them up with dlsym on the loaded plug-in):
//   int stubDiscoveryPluginListenerCount(void)    listeners registered now
//   int stubDiscoveryPluginLoadCount(void)        how often the plug-in's constructor ran
//   int stubDiscoveryPluginTimeFinderCount(void)  time-server finders running now
//   int stubDiscoveryPluginUpdatesMonitorCount(void)  updates-server monitors running now
#include "sonavera/tools/tools_discovery_plugin.h"

#include <libgssdp/gssdp.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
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

struct TimeFinder {
    DiscoveryTimeServerFoundCallback found = nullptr;
    size_t reported = 0;
    guint timer = 0;
};

auto &s_timeFinders = *new std::map<void *, TimeFinder>;
const guint c_pollInterval = 20;

// "-" is no text at all, "" the empty one.
bool announcementField(std::istringstream &line, std::string &text, bool &present)
{
    if (!(line >> text))
        return false;
    present = text != "-";
    if (text == "\"\"")
        text.clear();
    return true;
}

std::vector<std::string> announcementLines(const char *variable)
{
    std::vector<std::string> lines;
    const char *path = g_getenv(variable);
    gchar *contents = nullptr;
    if (!path || !g_file_get_contents(path, &contents, nullptr, nullptr))
        return lines;
    std::istringstream text(contents);
    g_free(contents);
    for (std::string line; std::getline(text, line);) {
        if (line.find_first_not_of(" \t") != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

gboolean pollTimeServers(gpointer user)
{
    const std::vector<std::string> lines = announcementLines("STUB_DISCOVERY_TIME_SERVERS");
    for (;;) {
        // The callback may stop or restart this finder.
        auto it = s_timeFinders.find(user);
        if (it == s_timeFinders.end() || it->second.reported >= lines.size())
            break;
        TimeFinder &finder = it->second;
        const guint timer = finder.timer;
        std::istringstream line(lines[finder.reported++]);
        std::string deviceId, ip, port;
        bool hasDeviceId = false, hasIp = false, hasPort = false;
        if (!announcementField(line, deviceId, hasDeviceId) || !announcementField(line, ip, hasIp) ||
            !announcementField(line, port, hasPort)) {
            g_warning("stub discovery plug-in: bad time-server line '%s'", lines[finder.reported - 1].c_str());
            continue;
        }
        const unsigned long number = std::strtoul(port.c_str(), nullptr, 10);
        finder.found(user, hasDeviceId ? deviceId.c_str() : nullptr, hasIp ? ip.c_str() : nullptr,
                     guint16(number <= 65535 ? number : 0));
        auto again = s_timeFinders.find(user);
        if (again == s_timeFinders.end() || again->second.timer != timer)
            return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void stopTimeServerFinder(void *user)
{
    auto it = s_timeFinders.find(user);
    if (it == s_timeFinders.end())
        return;
    g_source_remove(it->second.timer);
    s_timeFinders.erase(it);
}

void startTimeServerFinder(void *user, DiscoveryTimeServerFoundCallback found)
{
    stopTimeServerFinder(user);
    TimeFinder &finder = s_timeFinders[user];
    finder.found = found;
    finder.timer = g_timeout_add(c_pollInterval, pollTimeServers, user);
}

struct UpdatesMonitor {
    DiscoveryUpdatesServerCallback appeared = nullptr;
    DiscoveryUpdatesServerCallback disappeared = nullptr;
    size_t reported = 0;
    guint timer = 0;
};

auto &s_updatesMonitors = *new std::map<void *, UpdatesMonitor>;

gboolean pollUpdatesServers(gpointer user)
{
    const std::vector<std::string> lines = announcementLines("STUB_DISCOVERY_UPDATES_SERVERS");
    for (;;) {
        // The callback may stop or restart this monitor.
        auto it = s_updatesMonitors.find(user);
        if (it == s_updatesMonitors.end() || it->second.reported >= lines.size())
            break;
        UpdatesMonitor &monitor = it->second;
        const guint timer = monitor.timer;
        const std::string &text = lines[monitor.reported++];
        std::istringstream line(text);
        std::string sign, url;
        bool hasUrl = false;
        if (!(line >> sign) || (sign != "+" && sign != "-") || !announcementField(line, url, hasUrl)) {
            g_warning("stub discovery plug-in: bad updates-server line '%s'", text.c_str());
            continue;
        }
        const DiscoveryUpdatesServerCallback callback = sign == "+" ? monitor.appeared : monitor.disappeared;
        if (!callback)
            continue;
        callback(user, hasUrl ? url.c_str() : nullptr);
        auto again = s_updatesMonitors.find(user);
        if (again == s_updatesMonitors.end() || again->second.timer != timer)
            return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void stopUpdatesServerMonitor(void *user)
{
    auto it = s_updatesMonitors.find(user);
    if (it == s_updatesMonitors.end())
        return;
    g_source_remove(it->second.timer);
    s_updatesMonitors.erase(it);
}

void startUpdatesServerMonitor(void *user, DiscoveryUpdatesServerCallback appeared,
                               DiscoveryUpdatesServerCallback disappeared)
{
    stopUpdatesServerMonitor(user);
    UpdatesMonitor &monitor = s_updatesMonitors[user];
    monitor.appeared = appeared;
    monitor.disappeared = disappeared;
    monitor.timer = g_timeout_add(c_pollInterval, pollUpdatesServers, user);
}

void publishTimeServer(const char *, const char *, guint16) {}
void unpublishTimeServer(const char *, const char *, guint16) {}
void publishUpdatesServer(const char *) {}
void unpublishUpdatesServer(const char *) {}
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

STUB_EXPORT int stubDiscoveryPluginTimeFinderCount(void)
{
    return static_cast<int>(s_timeFinders.size());
}

STUB_EXPORT int stubDiscoveryPluginUpdatesMonitorCount(void)
{
    return static_cast<int>(s_updatesMonitors.size());
}

} // extern "C"
