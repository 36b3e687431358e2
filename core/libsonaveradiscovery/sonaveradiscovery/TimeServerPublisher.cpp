/*
 * Publishes one TimeServerInfo built from the constructor's arguments under BasePath::TimeServer,
 * with the kind "time-server" and c_defaultRenewalInterval as its renewal.
 */
#include <sonaveradiscovery/TimeServerPublisher.h>

#include <sonaveradiscovery/BasePath.h>
#include <sonaveradiscovery/TimeServerInfo.h>

namespace Morvex
{
namespace Discovery
{

TimeServerPublisher::TimeServerPublisher(const Tools::String &deviceId, const Tools::String &ip, std::uint16_t port)
    : Publisher(BasePath::TimeServer, getDiscoverableType<TimeServerInfo>(), c_defaultRenewalInterval)
{
    addDiscoverable<TimeServerInfo>(TimeServerInfo{deviceId, ip, port});
}

} // namespace Discovery
} // namespace Morvex
