/*
 * Helpers the station-button assigner and resolver share: the ContentDirectory proxy of a media
 * server, and a shared action on it.
 */
#pragma once

// What the station-button assigner and resolver share.

#include <sonaveraupnp/ServiceProxyAction.h>

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/SharedObject.h>

#include <sonavera/dlna/dlna_device_proxy.h>
#include <sonavera/dlna/dlna_service_proxy.h>

namespace Morvex
{
namespace Upnp
{
namespace Detail
{

constexpr const char *c_contentDirectory = "urn:schemas-upnp-org:service:ContentDirectory:1";

inline Tools::CPointer<DlnaServiceProxy> contentDirectoryOf(const Tools::CPointer<DlnaDeviceProxy> &mediaServer)
{
    // Every vendor action of both classes goes to this ContentDirectory:1 service. A new proxy is
    // made per call, so each assigner and resolver holds its own.
    return Tools::CPointer<DlnaServiceProxy>(dlna_service_proxy_new(mediaServer.get(), c_contentDirectory));
}

inline Tools::SharedPointer<ServiceProxyAction> newAction(const Tools::CPointer<DlnaServiceProxy> &service,
                                                          const char *name)
{
    return Tools::SharedPointer<ServiceProxyAction>::fromBorrowed(new ServiceProxyAction(service, name));
}

} // namespace Detail
} // namespace Upnp
} // namespace Morvex
