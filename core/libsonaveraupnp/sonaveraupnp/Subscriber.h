#pragma once

// Follows the UPnP root devices the household's brokers keep, for the device types it serves
// (AnyRootDevice serves all four types, each of 1..4 its own, anything else none), through one
// discovery subscriber per type. Records are checked like the brokers check them (a received
// record that from_json refuses is ignored with a warning). What it reports on connect and loss of
// the WAMP session is that of Discovery::Subscriber: every known record appeared on connect,
// every one disappeared on loss.
//
// Main-loop thread only; slots run there, synchronously inside the report. Destroying it reports
// nothing: it disconnects every slot of its signals, then drops its subscribers.

#include <sonaveraupnp/DeviceType.h>
#include <sonaveraupnp/UpnpDeviceInfo.h>

#include <sonaveradiscovery/Subscriber.h>

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/Signal.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace Morvex
{
namespace Upnp
{

class Subscriber
{
public:
    using Callback = std::function<void(const UpnpDeviceInfo &)>;

    explicit Subscriber(DeviceType type);
    Subscriber(const Subscriber &) = delete;
    Subscriber &operator=(const Subscriber &) = delete;

    // The slot stays connected while the returned Connection lives.
    Tools::Connection connectDeviceAppeared(Callback callback);
    Tools::Connection connectDeviceDisappeared(Callback callback);

    // Every record the subscribers know, by type in ascending order (media renderers first), each
    // type's in ascending id order.
    std::vector<UpnpDeviceInfo> getAllUpnpDevices() const;

private:
    std::map<DeviceType, std::unique_ptr<Discovery::Subscriber>> m_subscribers;
    std::vector<Tools::Connection> m_connections;
    Tools::Signal<void(const UpnpDeviceInfo &)> m_deviceAppeared;
    Tools::Signal<void(const UpnpDeviceInfo &)> m_deviceDisappeared;
};

} // namespace Upnp
} // namespace Morvex
