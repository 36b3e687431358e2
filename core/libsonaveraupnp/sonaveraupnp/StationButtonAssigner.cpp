/*
 * Stores one station-button assignment at the media server. The constructor creates the server's
 * ContentDirectory proxy once. go then builds an AssignStationButton action from the stored
 * renderer, button number, object id and metadata, sends it, and routes its completion to
 * onSuccess or to onFailure with the fixed failure message.
 */
#include <sonaveraupnp/StationButtonAssigner.h>

#include "StationButtonsPrivate.h"

namespace Morvex
{
namespace Upnp
{

using Detail::contentDirectoryOf;
using Detail::newAction;
using Tools::String;

StationButtonAssigner::StationButtonAssigner(Tools::CPointer<DlnaDeviceProxy> mediaServer, const String &renderer,
                                             const Tools::ButtonEvent &button, const String &objectId,
                                             const String &metadata)
    : m_contentDirectory(contentDirectoryOf(mediaServer)), m_renderer(renderer), m_button(button), m_objectId(objectId),
      m_metadata(metadata)
{
}

void StationButtonAssigner::go(std::function<void()> onSuccess, std::function<void(const String &message)> onFailure)
{
    // The request is held in m_action. If this reference goes before completion, by destroying the
    // assigner or calling go again, neither callback runs.
    m_action = newAction(m_contentDirectory, "AssignStationButton");
    m_action->addParameter("Renderer", m_renderer);
    m_action->addParameter("Button", static_cast<int>(m_button.getButton()));
    m_action->addParameter("ObjectID", m_objectId);
    m_action->addParameter("OptionalMetadata", m_metadata);
    m_action->send([onSuccess, onFailure](ServiceProxyAction *action) {
        if (action->wasSuccessful("assigning station button")) {
            if (onSuccess) {
                onSuccess();
            }
        } else if (onFailure) {
            onFailure(c_failureMessage);
        }
    });
}

} // namespace Upnp
} // namespace Morvex
