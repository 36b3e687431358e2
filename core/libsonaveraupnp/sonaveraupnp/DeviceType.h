#pragma once

// The kinds of UPnP root device the system knows, their device-type URNs and the discovery
// endpoint bases below which the household's brokers keep hosted devices of each type:
//
//   0 AnyRootDevice   upnp:rootdevice                                     (all four below)
//   1 MediaRenderer   urn:schemas-upnp-org:device:MediaRenderer:1         com.sonavera.upnpDevices.MediaRenderer
//   2 MediaServer     urn:schemas-upnp-org:device:MediaServer:1           com.sonavera.upnpDevices.MediaServer
//   3 ConfigDevice    urn:schemas-sonavera-com:device:ConfigDevice:1      com.sonavera.upnpDevices.ConfigDevice
//   4 SonaveraDevice  urn:schemas-sonavera-com:device:SonaveraDevice:1    com.sonavera.upnpDevices.SonaveraDevice
//
// The tables are constant; the functions may be called from any thread.

#include <sonaveracpp/String.h>

#include <cstdint>

namespace Morvex
{
namespace Upnp
{

enum DeviceType : std::int32_t {
    AnyRootDevice = 0,
    MediaRenderer = 1,
    MediaServer = 2,
    ConfigDevice = 3,
    SonaveraDevice = 4,
};

// The URN of the type; std::out_of_range ("map::at") for a value outside 0..4.
const Tools::String &getStringForDeviceType(DeviceType type);

// The type whose URN equals urn exactly (case-sensitive, no trimming). For any other text:
// AnyRootDevice when noThrow is set; otherwise the error "getDeviceTypeForString(): unsupported
// device-type <urn> given!" is logged and thrown as std::invalid_argument.
DeviceType getDeviceTypeForString(const Tools::String &urn, bool noThrow);

// The discovery endpoint base of a type of 1..4; std::out_of_range ("map::at") for any other.
const Tools::String &getDiscoveryBasePathForDeviceType(DeviceType type);

} // namespace Upnp
} // namespace Morvex
