/*
 * Builds one discovery subscriber per followed device type and funnels their appeared and
 * disappeared reports into two signals of its own. getAllUpnpDevices concatenates their current
 * records in map order.
 */
#include <sonaveraupnp/Subscriber.h>

#include <utility>

namespace Morvex
{
namespace Upnp
{

namespace
{

// These are the types the constructor matches. AnyRootDevice selects all four; any other unlisted
// value selects none, leaving the Subscriber without sources.
constexpr DeviceType c_followedTypes[] = {MediaRenderer, MediaServer, ConfigDevice, SonaveraDevice};

} // namespace

Subscriber::Subscriber(DeviceType type)
{
    for (DeviceType served : c_followedTypes) {
        if (type == AnyRootDevice || type == served) {
            m_subscribers.emplace(
                served, std::make_unique<Discovery::Subscriber>(getDiscoveryBasePathForDeviceType(served),
                                                                Discovery::getDiscoverableType<UpnpDeviceInfo>(),
                                                                &Discovery::isValidDiscoverable<UpnpDeviceInfo>));
        }
    }
    // Slots are connected only after every subscriber exists. Their lambdas capture this, and
    // m_connections keeps them connected while the Subscriber lives.
    for (auto &entry : m_subscribers) {
        m_connections.push_back(entry.second->connectDiscoverableAppeared<UpnpDeviceInfo>(
            [this](const UpnpDeviceInfo &info) { m_deviceAppeared.send(info); }));
        m_connections.push_back(entry.second->connectDiscoverableDisappeared<UpnpDeviceInfo>(
            [this](const UpnpDeviceInfo &info) { m_deviceDisappeared.send(info); }));
    }
}

Tools::Connection Subscriber::connectDeviceAppeared(Callback callback)
{
    return m_deviceAppeared.connect(std::move(callback));
}

Tools::Connection Subscriber::connectDeviceDisappeared(Callback callback)
{
    return m_deviceDisappeared.connect(std::move(callback));
}

std::vector<UpnpDeviceInfo> Subscriber::getAllUpnpDevices() const
{
    std::vector<UpnpDeviceInfo> all;
    for (const auto &entry : m_subscribers) {
        std::vector<UpnpDeviceInfo> devices = entry.second->getAllDiscoverables<UpnpDeviceInfo>();
        // Records are appended per type in ascending key order of m_subscribers, each type's list
        // as its subscriber returns it.
        all.insert(all.end(), devices.begin(), devices.end());
    }
    return all;
}

} // namespace Upnp
} // namespace Morvex
