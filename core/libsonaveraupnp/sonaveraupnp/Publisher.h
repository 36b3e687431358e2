#pragma once

// Announces UPnP root devices hosted by this process through the household's brokers: one
// discovery publisher per device type it serves (AnyRootDevice serves all four types, each of 1..4
// its own, anything else none), each renewing every 55 s and withdrawing what is still announced
// when the publisher is destroyed.
//
// Main-loop thread only, like Discovery::Publisher.

#include <sonaveraupnp/DeviceType.h>
#include <sonaveraupnp/UpnpDeviceInfo.h>

#include <sonaveradiscovery/Publisher.h>

#include <map>
#include <memory>

namespace Morvex
{
namespace Upnp
{

class Publisher
{
public:
    explicit Publisher(DeviceType type);
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;

    // Starts (or stops) announcing the device on its type's endpoints. False, with the error
    // "UpnpDiscovery: addDevice() called with unsupported type <urn>" (removeDevice() likewise),
    // when the publisher does not serve the record's type; AnyRootDevice is never served.
    bool addDevice(const UpnpDeviceInfo &info);
    bool removeDevice(const UpnpDeviceInfo &info);

private:
    std::map<DeviceType, std::unique_ptr<Discovery::Publisher>> m_publishers;
};

} // namespace Upnp
} // namespace Morvex
