/*
 * Maps device types to their URNs and to their discovery base paths through two constant tables;
 * the lookups by type use map::at, and the reverse lookup scans the URN table.
 */
#include <sonaveraupnp/DeviceType.h>

#include <sonaveracpp/Tracer.h>

#include <map>
#include <stdexcept>

namespace Morvex
{
namespace Upnp
{

namespace
{

// Built on first use, with thread-safe initialisation, so that other libraries' static
// initialisers may already look types up.
const std::map<DeviceType, Tools::String> &urns()
{
    static const std::map<DeviceType, Tools::String> s_urns{
        {AnyRootDevice, "upnp:rootdevice"},
        {MediaRenderer, "urn:schemas-upnp-org:device:MediaRenderer:1"},
        {MediaServer, "urn:schemas-upnp-org:device:MediaServer:1"},
        {ConfigDevice, "urn:schemas-sonavera-com:device:ConfigDevice:1"},
        {SonaveraDevice, "urn:schemas-sonavera-com:device:SonaveraDevice:1"},
    };
    return s_urns;
}

const std::map<DeviceType, Tools::String> &basePaths()
{
    // AnyRootDevice has no entry here, so asking for its base path throws std::out_of_range.
    static const std::map<DeviceType, Tools::String> s_basePaths{
        {MediaRenderer, "com.sonavera.upnpDevices.MediaRenderer"},
        {MediaServer, "com.sonavera.upnpDevices.MediaServer"},
        {ConfigDevice, "com.sonavera.upnpDevices.ConfigDevice"},
        {SonaveraDevice, "com.sonavera.upnpDevices.SonaveraDevice"},
    };
    return s_basePaths;
}

} // namespace

const Tools::String &getStringForDeviceType(DeviceType type)
{
    return urns().at(type);
}

// The first equal URN wins; AnyRootDevice is returned both for "upnp:rootdevice" and, with
// noThrow, for unknown text, so callers cannot tell these apart.
DeviceType getDeviceTypeForString(const Tools::String &urn, bool noThrow)
{
    for (const auto &entry : urns()) {
        if (entry.second == urn) {
            return entry.first;
        }
    }
    if (noThrow) {
        return AnyRootDevice;
    }
    const Tools::String text = "getDeviceTypeForString(): unsupported device-type " + urn + " given!";
    Tools::trace(Tools::Tracer::Error, text);
    throw std::invalid_argument(text);
}

const Tools::String &getDiscoveryBasePathForDeviceType(DeviceType type)
{
    return basePaths().at(type);
}

} // namespace Upnp
} // namespace Morvex
