/*
 * Builds the discovery request and writes JSON values as datagram text.
 */
#include <sonaveramessaging/HostDiscoveryDetail.h>

namespace Morvex
{
namespace Messaging
{
namespace Detail
{

nlohmann::json createRequest()
{
    nlohmann::json request = nlohmann::json::object();
    request[HostConstants::c_keyDiscoveryRequestType] = HostConstants::c_discoveryTypeHost;
    request[HostConstants::c_keyDiscoveryVersion] = 1u;
    return request;
}

Tools::String serializeDatagram(const nlohmann::json &value)
{
    // The third argument, false, writes non-ASCII characters as raw UTF-8 rather than as escapes.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace Detail
} // namespace Messaging
} // namespace Morvex
