#pragma once

// See StationButtonAssigner.h for the station buttons and the play URIs.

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

class StationButtonResolver : public Tools::Shared<StationButtonResolver>
{
public:
    using Callback = std::function<void(const Tools::String &uri, const Tools::String &metadata)>;

    StationButtonResolver(Tools::CPointer<DlnaDeviceProxy> mediaServer, const Tools::String &renderer,
                          const Tools::ButtonEvent &button);

    // Resolves the button: the callback runs once with the play URI and the object's DIDL-Lite, or
    // with two empty texts when the button cannot be resolved. Replaces an earlier callback.
    void go(Callback callback);

    // The play URI for the DIDL-Lite of the object (see above); empty when the document reports no
    // object. A document the parser rejects gives what was read up to the fault (logged).
    Tools::String getUri(const Tools::String &objectId, const Tools::String &didl) const;

private:
    void getAssignment();
    void onGotAssignment(ServiceProxyAction *action);
    void browseItem(const Tools::String &objectId);
    void onItemBrowsed(ServiceProxyAction *action, const Tools::String &objectId);
    void onFailure();

    Tools::String m_renderer;
    Tools::ButtonEvent m_button;
    Tools::CPointer<DlnaServiceProxy> m_contentDirectory;
    Tools::SharedPointer<ServiceProxyAction> m_action;
    Callback m_callback;
};

} // namespace Upnp
} // namespace Morvex
