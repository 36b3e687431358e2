// The discovery plug-in: twelve plain functions in one exported table, through which code that
// knows only C types (the platform library and the programs built on it alone) reaches the
// class-based discovery. Each slot converts texts and callbacks into the discovery objects, keeps
// those in process-wide tables keyed by the caller's opaque user pointer (or by the announced
// record) and hands every report back through the caller's callback with that pointer.
//
// Main-loop thread only: every slot is called there and every callback arrives there, from the
// discovery objects and the session's state signal or synchronously inside slots 0 and 10.
//
// Nothing thrown leaves a slot: the callers are C. The tables are never destroyed: at process exit
// their destructors would reach the WAMP session, which the messaging library destroys first.

#include "sonavera/tools/tools_discovery_plugin.h"

#include <sonaveraupnp/DeviceType.h>
#include <sonaveraupnp/ResourceManager.h>
#include <sonaveraupnp/Subscriber.h>
#include <sonaveraupnp/UpnpDeviceInfo.h>

#include <sonaveradiscovery/TimeServerFinder.h>
#include <sonaveradiscovery/TimeServerInfo.h>
#include <sonaveradiscovery/TimeServerPublisher.h>
#include <sonaveradiscovery/UpdatesServerInfo.h>
#include <sonaveradiscovery/UpdatesServerMonitor.h>
#include <sonaveradiscovery/UpdatesServerPublisher.h>

#include <sonaveramessaging/Router.h>
#include <sonaveramessaging/Session.h>

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/String.h>
#include <sonaveracpp/Tracer.h>

#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#define DISCOVERY_PLUGIN_EXPORT __attribute__((visibility("default")))

namespace Morvex
{

using Tools::Connection;
using Tools::String;
using Tools::trace;
using Tools::Tracer;

namespace
{

// Runs a slot's work; what it throws is logged, never passed to the C caller.
template <typename F> void guarded(const char *slot, F &&work) noexcept
{
    try {
        work();
    } catch (const std::exception &error) {
        trace(Tracer::Error, "DiscoveryPlugin:", slot, "failed -", error.what());
    } catch (...) {
        trace(Tracer::Error, "DiscoveryPlugin:", slot, "failed - unknown exception");
    }
}

// Process-wide objects that are never destroyed (see above).
template <typename T> T &processWide()
{
    return *new T;
}

// A UPnP device listener: the resource manager and the connections of its two signals to the
// caller's callbacks.
struct ResourceListener {
    ResourceListener(Upnp::DeviceType type, GSSDPClient *client) : manager(type, client) {}

    Upnp::ResourceManager manager;
    std::vector<Connection> connections;
};

std::map<void *, std::unique_ptr<ResourceListener>> &s_resourceListeners =
    processWide<std::map<void *, std::unique_ptr<ResourceListener>>>();
std::map<Discovery::TimeServerInfo, std::unique_ptr<Discovery::TimeServerPublisher>> &s_timeServers =
    processWide<std::map<Discovery::TimeServerInfo, std::unique_ptr<Discovery::TimeServerPublisher>>>();
std::map<void *, std::unique_ptr<Discovery::TimeServerFinder>> &s_timeServerFinders =
    processWide<std::map<void *, std::unique_ptr<Discovery::TimeServerFinder>>>();
std::map<Discovery::UpdatesServerInfo, std::unique_ptr<Discovery::UpdatesServerPublisher>> &s_updatesServers =
    processWide<std::map<Discovery::UpdatesServerInfo, std::unique_ptr<Discovery::UpdatesServerPublisher>>>();
std::map<void *, std::unique_ptr<Discovery::UpdatesServerMonitor>> &s_updatesServerMonitors =
    processWide<std::map<void *, std::unique_ptr<Discovery::UpdatesServerMonitor>>>();

// What the household's brokers keep, per device type, from the first listener of that type on: a
// new resource manager learns the brokers' records only when its own fetch returns, so a later
// listener is told the known devices from here, within its connect call.
std::map<Upnp::DeviceType, std::unique_ptr<Upnp::Subscriber>> &s_knownDevices =
    processWide<std::map<Upnp::DeviceType, std::unique_ptr<Upnp::Subscriber>>>();

String &localIpAddress()
{
    static String &s_localIpAddress = processWide<String>();
    return s_localIpAddress;
}

Connection &pendingSessionConnection()
{
    static Connection &s_connection = processWide<Connection>();
    return s_connection;
}

Upnp::Subscriber &knownDevices(Upnp::DeviceType type)
{
    std::unique_ptr<Upnp::Subscriber> &known = s_knownDevices[type];
    if (!known) {
        known = std::make_unique<Upnp::Subscriber>(type);
    }
    return *known;
}

} // namespace

namespace Upnp
{

void connectUpnpResourceListener(void *user, GSSDPClient *client, const char *deviceType,
                                 DiscoveryUpnpResourceCallback appeared, DiscoveryUpnpResourceCallback disappeared)
{
    guarded("connectUpnpResourceListener()", [&] {
        const String urn(deviceType);
        DeviceType type = AnyRootDevice;
        try {
            type = getDeviceTypeForString(urn, false);
        } catch (const std::invalid_argument &) {
            trace(Tracer::Error, "Device type", urn,
                  "is not supported - no UPnP-devices of that type will ever be found!");
            return;
        }
        // The devices already known are told through appeared, within this call.
        if (!appeared) {
            trace(Tracer::Error, "DiscoveryPlugin: connectUpnpResourceListener() without appeared callback for", urn,
                  "- nothing registered");
            return;
        }
        s_resourceListeners.erase(user);
        auto listener = std::make_unique<ResourceListener>(type, client);
        listener->connections.push_back(
            listener->manager.resourceAppeared.connect([user, appeared](const String &usn, const String &location) {
                appeared(user, usn.c_str(), location.c_str());
            }));
        if (disappeared) {
            listener->connections.push_back(listener->manager.resourceDisappeared.connect(
                [user, disappeared](const String &usn, const String &location) {
                    disappeared(user, usn.c_str(), location.c_str());
                }));
        }
        ResourceManager &manager = listener->manager;
        Subscriber &known = knownDevices(type);
        // A device that leaves the brokers before the manager's own subscriber follows them is
        // withdrawn here; the manager ignores what it does not know.
        listener->connections.push_back(known.connectDeviceDisappeared(
            [&manager](const UpnpDeviceInfo &info) { manager.onResourceDisappearedViaSonaveraDiscovery(info); }));
        s_resourceListeners[user] = std::move(listener);
        // The manager merges these with its own roads: its later report of the same record is
        // silent.
        for (const UpnpDeviceInfo &info : known.getAllUpnpDevices()) {
            manager.onResourceAppearedViaSonaveraDiscovery(info);
        }
    });
}

void disconnectUpnpResourceListener(void *user)
{
    guarded("disconnectUpnpResourceListener()", [&] { s_resourceListeners.erase(user); });
}

} // namespace Upnp

namespace Discovery
{

void publishTimeServer(const char *deviceId, const char *ip, guint16 port)
{
    guarded("publishTimeServer()", [&] {
        const TimeServerInfo info{String(deviceId), String(ip), port};
        std::unique_ptr<TimeServerPublisher> &publisher = s_timeServers[info];
        if (!publisher) {
            publisher = std::make_unique<TimeServerPublisher>(info.deviceId, info.ip, info.port);
        }
    });
}

void unpublishTimeServer(const char *deviceId, const char *ip, guint16 port)
{
    guarded("unpublishTimeServer()", [&] { s_timeServers.erase(TimeServerInfo{String(deviceId), String(ip), port}); });
}

void startTimeServerFinder(void *user, DiscoveryTimeServerFoundCallback found)
{
    guarded("startTimeServerFinder()", [&] {
        // A null callback drops the reports.
        TimeServerFinder::Callback callback = [user, found](const String &deviceId, const String &ip,
                                                            std::uint16_t port) {
            if (found) {
                found(user, deviceId.c_str(), ip.c_str(), port);
            }
        };
        auto finder = std::make_unique<TimeServerFinder>(callback);
        // The earlier finder goes after the new one exists.
        std::swap(s_timeServerFinders[user], finder);
    });
}

void stopTimeServerFinder(void *user)
{
    guarded("stopTimeServerFinder()", [&] { s_timeServerFinders.erase(user); });
}

void publishUpdatesServer(const char *url)
{
    guarded("publishUpdatesServer()", [&] {
        const UpdatesServerInfo info{String(url)};
        std::unique_ptr<UpdatesServerPublisher> &publisher = s_updatesServers[info];
        if (!publisher) {
            publisher = std::make_unique<UpdatesServerPublisher>(info.url);
        }
    });
}

void unpublishUpdatesServer(const char *url)
{
    guarded("unpublishUpdatesServer()", [&] { s_updatesServers.erase(UpdatesServerInfo{String(url)}); });
}

void startUpdatesServerMonitor(void *user, DiscoveryUpdatesServerCallback appeared,
                               DiscoveryUpdatesServerCallback disappeared)
{
    guarded("startUpdatesServerMonitor()", [&] {
        // A null callback drops that kind of report.
        auto forward = [user](DiscoveryUpdatesServerCallback callback) {
            return [user, callback](const String &url) {
                if (callback) {
                    callback(user, url.c_str());
                }
            };
        };
        const UpdatesServerMonitor::Callback onAppeared = forward(appeared);
        const UpdatesServerMonitor::Callback onDisappeared = forward(disappeared);
        auto monitor = std::make_unique<UpdatesServerMonitor>(onAppeared, onDisappeared, std::chrono::seconds(5),
                                                              std::chrono::seconds(60));
        std::swap(s_updatesServerMonitors[user], monitor);
    });
}

void stopUpdatesServerMonitor(void *user)
{
    guarded("stopUpdatesServerMonitor()", [&] { s_updatesServerMonitors.erase(user); });
}

} // namespace Discovery

namespace Messaging
{

void connectSonaveraSession(DiscoveryConnectedCallback connected)
{
    guarded("connectSonaveraSession()", [&] {
        if (!connected) {
            trace(Tracer::Error, "DiscoveryPlugin: connectSonaveraSession() without callback - nothing registered");
            return;
        }
        Session &session = getSession();
        if (session.isConnected()) {
            localIpAddress() = session.getConnectionInfo().localAddress;
            connected(localIpAddress().c_str());
            pendingSessionConnection().disconnect();
            return;
        }
        // Replaces a registration still pending: only the latest caller is told.
        pendingSessionConnection() = session.stateChanged.connect([connected](Session::State state) {
            if (state != Session::Connected) {
                return;
            }
            // Off before the call, so that the callback may register again.
            pendingSessionConnection().disconnect();
            localIpAddress() = getSession().getConnectionInfo().localAddress;
            connected(localIpAddress().c_str());
        });
    });
}

// The router start of slot 11; a router that cannot listen is logged, not thrown at a C caller.
void startRouterFromPlugin()
{
    guarded("startRouter()", [] { startRouter(); });
}

} // namespace Messaging

} // namespace Morvex

extern "C" {

DISCOVERY_PLUGIN_EXPORT extern const DiscoveryPluginTable sonaveraDiscoveryPlugin;
const DiscoveryPluginTable sonaveraDiscoveryPlugin = {
    Morvex::Upnp::connectUpnpResourceListener,    Morvex::Upnp::disconnectUpnpResourceListener,
    Morvex::Discovery::publishTimeServer,         Morvex::Discovery::unpublishTimeServer,
    Morvex::Discovery::startTimeServerFinder,     Morvex::Discovery::stopTimeServerFinder,
    Morvex::Discovery::publishUpdatesServer,      Morvex::Discovery::unpublishUpdatesServer,
    Morvex::Discovery::startUpdatesServerMonitor, Morvex::Discovery::stopUpdatesServerMonitor,
    Morvex::Messaging::connectSonaveraSession,    Morvex::Messaging::startRouterFromPlugin,
};

// Loading the plug-in gives its host a working tracer.
DISCOVERY_PLUGIN_EXPORT __attribute__((constructor)) void initDiscoveryPlugin(void)
{
    Morvex::Tools::Tracer::init(SONAVERA_TRACE_LOG_HANDLER | SONAVERA_TRACE_CRASH_HANDLER | SONAVERA_TRACE_TIMESTAMPS);
}

} // extern "C"
