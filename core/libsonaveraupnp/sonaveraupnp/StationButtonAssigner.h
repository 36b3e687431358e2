#pragma once

// The players' station buttons 1 to 4 are assigned per renderer at the household's media server,
// which keeps the assignments behind two actions of its own on its ContentDirectory service.
// StationButtonAssigner stores one assignment (renderer, button, object of the media server);
// StationButtonResolver turns a pressed button back into something to play: it asks the media
// server for the assigned object id, browses that object's DIDL-Lite metadata and builds the play
// URI the renderer side understands:
//   an item       its own "spotify-preset://" URI, else
//                 dlna-playsingle://UDN?sid=SID&iid=OID
//   a container   its own http or https resource URI, else
//                 dlna-playcontainer://UDN?sid=SID&cid=OID&fii=0&md=0
// with the media server's UDN, its ContentDirectory service id and the object id each escaped as a
// URI component. A container's resource of any other scheme (file:, a local path ...) is never
// handed on: the renderer would fetch it from its own file system.
//
// Both are shared objects holding only their current action: when the last reference goes before
// the callback ran, the action goes with it and the callback is not run. Main-loop thread only.

#include <sonaveraupnp/ServiceProxyAction.h>

#include <sonaveracpp/ButtonEvent.h>
#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/SharedObject.h>
#include <sonaveracpp/String.h>

#include <sonavera/dlna/dlna_device_proxy.h>
#include <sonavera/dlna/dlna_service_proxy.h>

#include <functional>

namespace Morvex
{
namespace Upnp
{

class StationButtonAssigner : public Tools::Shared<StationButtonAssigner>
{
public:
    static constexpr const char *c_failureMessage = "Could not store assignment to station button at the meta server";

    // metadata: optional DIDL-Lite of the object, passed on as the media server's OptionalMetadata.
    StationButtonAssigner(Tools::CPointer<DlnaDeviceProxy> mediaServer, const Tools::String &renderer,
                          const Tools::ButtonEvent &button, const Tools::String &objectId,
                          const Tools::String &metadata);

    // Sends AssignStationButton; exactly one of the two runs when it completes.
    void go(std::function<void()> onSuccess, std::function<void(const Tools::String &message)> onFailure);

private:
    Tools::CPointer<DlnaServiceProxy> m_contentDirectory;
    Tools::String m_renderer;
    Tools::ButtonEvent m_button;
    Tools::SharedPointer<ServiceProxyAction> m_action;
    Tools::String m_objectId;
    Tools::String m_metadata;
};

} // namespace Upnp
} // namespace Morvex
