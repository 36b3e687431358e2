/*
 * Feeds resources reported by a ResourceManager into a GUPnP control point and keeps the device
 * proxies it produces, keyed by UDN. A reported resource goes to createDeviceProxyFor, which emits
 * GUPnP's own "resource-available" signal; GUPnP fetches the description and emits
 * "device-proxy-available", handled by deviceProxyAvailable, which wraps the proxy, stores it and
 * sends deviceAvailable. Disappearance takes the same road to deviceUnavailable.
 * CallbackInvokerForDeviceByName works on top of this, searching getDevices by name and otherwise
 * waiting on deviceAvailable.
 */
#include <sonaveraupnp/ControlPoint.h>

#include <sonaveracpp/Tracer.h>

#include <sonavera/tools/tools_upnp_context.h>

namespace Morvex
{
namespace Upnp
{

using Tools::String;
using Tools::trace;
using Tools::Tracer;

namespace
{

// Returns a given context as it is, or makes a new one; on failure the error is reported and the
// empty pointer is returned, which leaves the control point without a GUPnP control point.
Tools::CPointer<GUPnPContext> contextOrNew(const Tools::CPointer<GUPnPContext> &context)
{
    if (context) {
        return context;
    }
    GError *error = nullptr;
    Tools::CPointer<GUPnPContext> created(tools_upnp_context_new(nullptr, &error));
    if (!created) {
        Tracer::handleError("ControlPoint: no UPnP context -", error);
    }
    return created;
}

::GUPnPDeviceInfo *infoOf(const ControlPoint::DevicePointer &device)
{
    return GUPNP_DEVICE_INFO(dlna_device_proxy_get_device(device.get()));
}

const char *orUnknown(const char *text)
{
    return text ? text : "(unknown)";
}

} // namespace

// Member order matters: m_context is initialised first because m_controlPoint and
// m_resourceManager read it; without a context m_controlPoint stays empty and createDeviceProxyFor
// and removeDeviceProxyFor return at once.
ControlPoint::ControlPoint(DeviceType type, const Tools::CPointer<GUPnPContext> &context)
    : m_context(contextOrNew(context)), m_type(type),
      m_controlPoint(m_context ? gupnp_control_point_new(m_context.get(), getStringForDeviceType(type).c_str())
                               : nullptr),
      m_resourceManager(type, m_context ? GSSDP_CLIENT(m_context.get()) : nullptr)
{
    // Resources the manager reports are forwarded to GUPnP; the location of a disappearing
    // resource is not needed to drop it.
    m_connections.push_back(m_resourceManager.resourceAppeared.connect(
        [this](const String &usn, const String &location) { createDeviceProxyFor(usn, location); }));
    m_connections.push_back(m_resourceManager.resourceDisappeared.connect(
        [this](const String &usn, const String &) { removeDeviceProxyFor(usn); }));
    m_proxyAvailableConnection.connect(m_controlPoint, "device-proxy-available",
                                       [this](GUPnPDeviceProxy *proxy) { deviceProxyAvailable(proxy); });
    m_proxyUnavailableConnection.connect(m_controlPoint, "device-proxy-unavailable",
                                         [this](GUPnPDeviceProxy *proxy) { deviceProxyUnavailable(proxy); });
}

ControlPoint::DevicePointer ControlPoint::findDevice(const String &udn) const
{
    auto it = m_devices.find(udn);
    return it == m_devices.end() ? DevicePointer() : it->second;
}

ControlPoint::DevicePointer ControlPoint::findDeviceByName(const String &name) const
{
    for (const auto &entry : m_devices) {
        // m_devices iterates in UDN order, so when two devices share a name the one with the
        // smaller UDN wins.
        if (name == dlna_device_proxy_get_name(entry.second.get())) {
            return entry.second;
        }
    }
    return DevicePointer();
}

std::list<ControlPoint::DevicePointer> ControlPoint::getDevices() const
{
    std::list<DevicePointer> devices;
    for (const auto &entry : m_devices) {
        devices.push_back(entry.second);
    }
    return devices;
}

std::list<ControlPoint::DevicePointer> ControlPoint::getDevices(const String &deviceType) const
{
    std::list<DevicePointer> devices;
    for (const auto &entry : m_devices) {
        // The device type comes from the fetched description and is compared exactly, e.g.
        // urn:schemas-upnp-org:device:MediaServer:1.
        if (deviceType == gupnp_device_info_get_device_type(infoOf(entry.second))) {
            devices.push_back(entry.second);
        }
    }
    return devices;
}

void ControlPoint::createDeviceProxyFor(const String &usn, const String &location)
{
    if (!m_controlPoint) {
        return;
    }
    // A one-element GList on the stack borrowing the location string; it is only valid because
    // g_signal_emit_by_name runs its handlers before returning.
    GList locations = {const_cast<char *>(location.c_str()), nullptr, nullptr};
    // Emitting the control point's own signal hands it the resource without its search running, so
    // resources from the brokers reach GUPnP the same way as SSDP ones.
    g_signal_emit_by_name(m_controlPoint.get(), "resource-available", usn.c_str(), &locations);
}

void ControlPoint::removeDeviceProxyFor(const String &usn)
{
    if (!m_controlPoint) {
        return;
    }
    g_signal_emit_by_name(m_controlPoint.get(), "resource-unavailable", usn.c_str());
}

void ControlPoint::deviceProxyAvailable(GUPnPDeviceProxy *proxy)
{
    ::GUPnPDeviceInfo *info = GUPNP_DEVICE_INFO(proxy);
    const String udn(gupnp_device_info_get_udn(info));
    if (m_devices.count(udn) != 0) {
        // The same device again (a new description location): the old one is gone first.
        deviceProxyUnavailable(proxy);
    }
    // The friendly name is a newly allocated copy and is freed after tracing; the UDN and device
    // type strings are borrowed.
    char *friendlyName = gupnp_device_info_get_friendly_name(info);
    trace(Tracer::Notice, "ControlPoint: got new device", orUnknown(gupnp_device_info_get_udn(info)),
          orUnknown(gupnp_device_info_get_device_type(info)), orUnknown(friendlyName));
    g_free(friendlyName);
    // The wrapper is made only after any old entry was dropped; if it cannot be made the UDN stays
    // unknown and nothing is sent.
    DevicePointer device(dlna_device_proxy_new(proxy));
    if (!device) {
        return;
    }
    m_devices[udn] = device;
    deviceAvailable.send(device);
}

void ControlPoint::deviceProxyUnavailable(GUPnPDeviceProxy *proxy)
{
    const String udn(gupnp_device_info_get_udn(GUPNP_DEVICE_INFO(proxy)));
    auto it = m_devices.find(udn);
    if (it == m_devices.end()) {
        return;
    }
    trace(Tracer::Notice, "ControlPoint: device lost", udn);
    // The pointer is copied before erasing so the device is still alive while the slots of
    // deviceUnavailable run.
    const DevicePointer device = it->second;
    m_devices.erase(it);
    deviceUnavailable.send(device);
}

CallbackInvokerForDeviceByName::CallbackInvokerForDeviceByName(ControlPoint &controlPoint, const String &name)
    : m_controlPoint(controlPoint), m_name(name)
{
}

void CallbackInvokerForDeviceByName::invoke(const Callback &callback)
{
    // Known devices are checked first; finding one also ends a wait left by an earlier invoke.
    for (const ControlPoint::DevicePointer &device : m_controlPoint.getDevices()) {
        if (m_name == dlna_device_proxy_get_name(device.get())) {
            m_connection.disconnect();
            callback(device);
            return;
        }
    }
    trace(Tracer::Notice, "CallbackInvokerForDeviceByName: device", m_name, "not found - waiting for it to appear");
    // Assigning replaces the connection of an earlier wait; the slot captures this and its own
    // copy of the callback.
    m_connection = m_controlPoint.deviceAvailable.connect([this, callback](ControlPoint::DevicePointer device) {
        if (m_name != dlna_device_proxy_get_name(device.get())) {
            return;
        }
        trace(Tracer::Notice, "CallbackInvokerForDeviceByName: device", m_name, "appeared - finishing invoke call");
        // Off first: the callback may invoke again or destroy this invoker.
        const Callback run = callback;
        m_connection.disconnect();
        run(device);
    });
}

} // namespace Upnp
} // namespace Morvex
