/*
 * Builds the process's four discovery brokers for hosted UPnP devices, one per device type that
 * has a base path, once the router starts: the registration below runs during static
 * initialisation and hands registerUpnpBroker to the router as an extension.
 */
#include <sonaveraupnp/Broker.h>

#include <sonaveraupnp/DeviceType.h>
#include <sonaveraupnp/UpnpDeviceInfo.h>

#include <sonaveracpp/Reify.h>
#include <sonaveracpp/Tracer.h>

namespace Morvex
{
namespace Upnp
{

namespace
{

void registerUpnpBroker(Messaging::Router &router)
{
    Tools::trace(Tools::Tracer::Notice, "registering UPnP-broker with WAMP-router");
    // A function-local static, so only the first call constructs the broker and later calls only
    // log.
    static Broker s_broker(router);
}

} // namespace

Broker::Broker(Messaging::Router &router)
    : m_mediaRenderer(Tools::Reify<UpnpDeviceInfo>(), router, getDiscoveryBasePathForDeviceType(MediaRenderer)),
      m_mediaServer(Tools::Reify<UpnpDeviceInfo>(), router, getDiscoveryBasePathForDeviceType(MediaServer)),
      m_configDevice(Tools::Reify<UpnpDeviceInfo>(), router, getDiscoveryBasePathForDeviceType(ConfigDevice)),
      m_sonaveraDevice(Tools::Reify<UpnpDeviceInfo>(), router, getDiscoveryBasePathForDeviceType(SonaveraDevice))
{
}

const bool s_upnpBrokerRegistered = Messaging::Router::registerExtension(&registerUpnpBroker);

} // namespace Upnp
} // namespace Morvex
