#pragma once

// Keeps the remote UPnP root devices of one DeviceType that are reachable now, as the platform
// library's device proxies, and tells its users when one appears or goes. It browses nothing by
// itself: a ResourceManager merges what SSDP and the household's brokers report, and every
// resource it reports is fed into a GUPnP control point (whose own search is never activated),
// which fetches the description and creates or drops the device proxy.
//
// CallbackInvokerForDeviceByName runs a callback once on the device of a given name (the friendly
// name, or the UDN for a device without one): at once when it is known, else when it appears.
//
// Main-loop thread only: the resource manager, GUPnP and the slots all run there. Signal slots are
// called newest first. Destroying the control point reports nothing for the devices still known.

#include <sonaveraupnp/DeviceType.h>
#include <sonaveraupnp/ResourceManager.h>

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/Connection.h>
#include <sonaveracpp/GObjectSignalConnection.h>
#include <sonaveracpp/Signal.h>
#include <sonaveracpp/String.h>

#include <sonavera/dlna/dlna_device_proxy.h>

#include <libgupnp/gupnp.h>

#include <functional>
#include <list>
#include <map>
#include <vector>

namespace Morvex
{
namespace Upnp
{

class ControlPoint : private Tools::Uncopyable
{
public:
    using DevicePointer = Tools::CPointer<DlnaDeviceProxy>;

    Tools::Signal<void(DevicePointer)> deviceAvailable;
    Tools::Signal<void(DevicePointer)> deviceUnavailable;

    // An empty context: the control point makes one on no particular interface.
    ControlPoint(DeviceType type, const Tools::CPointer<GUPnPContext> &context);

    // Empty when none.
    DevicePointer findDevice(const Tools::String &udn) const;
    // The first device in UDN order whose name is name.
    DevicePointer findDeviceByName(const Tools::String &name) const;
    // In UDN order; the second form only those whose device type (from the description) is
    // deviceType.
    std::list<DevicePointer> getDevices() const;
    std::list<DevicePointer> getDevices(const Tools::String &deviceType) const;
    Tools::CPointer<GUPnPControlPoint> getGUPnPControlPoint() const { return m_controlPoint; }
    DeviceType getType() const { return m_type; }

    // Hands a resource to GUPnP, which fetches its description (or drops its device).
    void createDeviceProxyFor(const Tools::String &usn, const Tools::String &location);
    void removeDeviceProxyFor(const Tools::String &usn);

    // The handlers of the GUPnP control point's "device-proxy-available" and "-unavailable".
    void deviceProxyAvailable(GUPnPDeviceProxy *proxy);
    void deviceProxyUnavailable(GUPnPDeviceProxy *proxy);

private:
    Tools::CPointer<GUPnPContext> m_context;
    DeviceType m_type;
    Tools::CPointer<GUPnPControlPoint> m_controlPoint;
    ResourceManager m_resourceManager;
    std::vector<Tools::Connection> m_connections;
    Tools::GObjectSignalConnection<void(GUPnPDeviceProxy *)> m_proxyAvailableConnection;
    Tools::GObjectSignalConnection<void(GUPnPDeviceProxy *)> m_proxyUnavailableConnection;
    std::map<Tools::String, DevicePointer> m_devices;
};

class CallbackInvokerForDeviceByName
{
public:
    using Callback = std::function<void(ControlPoint::DevicePointer)>;

    // The control point outlives the invoker.
    CallbackInvokerForDeviceByName(ControlPoint &controlPoint, const Tools::String &name);

    // Runs the callback once on the device of the name: before returning when it is known,
    // otherwise when it appears. A later invoke ends an earlier wait; so does destroying the
    // invoker.
    void invoke(const Callback &callback);

private:
    ControlPoint &m_controlPoint;
    Tools::String m_name;
    Tools::Connection m_connection;
};

} // namespace Upnp
} // namespace Morvex
