#include <sonaveradiscovery/UpdatesServerPublisher.h>

#include <sonaveradiscovery/BasePath.h>
#include <sonaveradiscovery/UpdatesServerInfo.h>

namespace Morvex
{
namespace Discovery
{

// Publishes one UpdatesServerInfo holding the given url under BasePath::UpdatesServer, with the
// kind "updates-server" and c_defaultRenewalInterval as its renewal.
UpdatesServerPublisher::UpdatesServerPublisher(const Tools::String &url)
    : Publisher(BasePath::UpdatesServer, getDiscoverableType<UpdatesServerInfo>(), c_defaultRenewalInterval)
{
    addDiscoverable<UpdatesServerInfo>(UpdatesServerInfo{url});
}

} // namespace Discovery
} // namespace Morvex
