/*
 * Keeps one discovery publisher per served device type, all built in the constructor, and hands
 * each device record to the publisher of the record's own type. A record whose type has no
 * publisher is refused with an error trace and false, and nothing is announced or withdrawn for
 * it.
 */
#include <sonaveraupnp/Publisher.h>

#include <sonaveracpp/Tracer.h>

namespace Morvex
{
namespace Upnp
{

using Tools::trace;
using Tools::Tracer;

namespace
{

// The only types that ever get a publisher. AnyRootDevice is not among them, so in the constructor
// it selects all four, but a record typed AnyRootDevice finds no entry in the map.
constexpr DeviceType c_publishedTypes[] = {MediaRenderer, MediaServer, ConfigDevice, SonaveraDevice};

} // namespace

Publisher::Publisher(DeviceType type)
{
    for (DeviceType served : c_publishedTypes) {
        if (type == AnyRootDevice || type == served) {
            m_publishers.emplace(
                served, std::make_unique<Discovery::Publisher>(getDiscoveryBasePathForDeviceType(served),
                                                               Discovery::getDiscoverableType<UpnpDeviceInfo>(),
                                                               Discovery::Publisher::c_defaultRenewalInterval));
        }
    }
}

bool Publisher::addDevice(const UpnpDeviceInfo &info)
{
    // The map is keyed by the record's own type, so a MediaServer record is refused by a publisher
    // built for MediaRenderer.
    auto it = m_publishers.find(info.type);
    if (it == m_publishers.end()) {
        trace(Tracer::Error, "UpnpDiscovery: addDevice() called with unsupported type",
              getStringForDeviceType(info.type));
        return false;
    }
    it->second->addDiscoverable<UpnpDeviceInfo>(info);
    return true;
}

bool Publisher::removeDevice(const UpnpDeviceInfo &info)
{
    auto it = m_publishers.find(info.type);
    if (it == m_publishers.end()) {
        trace(Tracer::Error, "UpnpDiscovery: removeDevice() called with unsupported type",
              getStringForDeviceType(info.type));
        return false;
    }
    it->second->removeDiscoverable<UpnpDeviceInfo>(info);
    return true;
}

} // namespace Upnp
} // namespace Morvex
