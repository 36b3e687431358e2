/*
 * Reports time servers through the callback: the subscriber's typed appeared signal forwards each
 * one's deviceId, ip and port, and the constructor then also reports every discoverable the
 * subscriber already holds.
 */
#include <sonaveradiscovery/TimeServerFinder.h>

#include <sonaveradiscovery/BasePath.h>
#include <sonaveradiscovery/TimeServerInfo.h>

#include <utility>

namespace Morvex
{
namespace Discovery
{

TimeServerFinder::TimeServerFinder(Callback callback)
    : m_callback(std::move(callback)),
      m_subscriber(BasePath::TimeServer, getDiscoverableType<TimeServerInfo>(), &isValidDiscoverable<TimeServerInfo>)
{
    m_connection = m_subscriber.connectDiscoverableAppeared<TimeServerInfo>(
        [this](const TimeServerInfo &info) { m_callback(info.deviceId, info.ip, info.port); });
    for (const TimeServerInfo &info : m_subscriber.getAllDiscoverables<TimeServerInfo>()) {
        m_callback(info.deviceId, info.ip, info.port);
    }
}

} // namespace Discovery
} // namespace Morvex
