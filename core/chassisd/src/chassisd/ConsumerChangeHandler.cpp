/*
 * Records a new hardware consumer in the zone preferences through one modify-and-store cycle that
 * begins as soon as the handler is constructed. The modifier writes the consumer's name into this
 * renderer's entry and clears two other keys of that entry. For a consumer whose numeric value is
 * above 1, it also looks up the renderer's room and clears that room's zone reference.
 */
#include "ConsumerChangeHandler.h"

#include <sonaveracpp/EnumStrings.h>

#include <sonaveracpp/ConfigServiceDiscoveryProvider.h>
#include <sonaveracpp/DeviceUdn.h>
#include <sonaveracpp/EnumStrings.h>
#include <sonaveracpp/Tracer.h>

#include <sonavera/setup/zone_config.h>

#include <utility>

namespace Morvex
{
namespace HW
{

using Tools::trace;
using Tools::Tracer;

ConsumerChangeHandler::ConsumerChangeHandler(Resource::Consumer consumer, std::function<void()> done,
                                             std::function<void()> failed)
    : ConsumerChangeHandler(Tools::ConfigServiceDiscoveryProvider::get().getDiscovery(), consumer, std::move(done),
                            std::move(failed))
{
}

// The one-argument constructor delegates here with the discovery from the shared provider, so both
// paths start the store at once.
ConsumerChangeHandler::ConsumerChangeHandler(Tools::CPointer<ToolsConfigServiceDiscovery> discovery,
                                             Resource::Consumer consumer, std::function<void()> done,
                                             std::function<void()> failed)
    : PreferencesListener(std::move(discovery), true)
{
    start(consumer, std::move(done), std::move(failed));
}

void ConsumerChangeHandler::start(Resource::Consumer consumer, std::function<void()> done, std::function<void()> failed)
{
    // The modifier captures only the consumer and this, and works on the snapshot that the store
    // cycle passes in.
    syncModifyAndStore(
        [this, consumer](ToolsPreferencesSnapshot *snapshot) { handleConsumerChange(snapshot, consumer); },
        std::move(done), std::move(failed));
}

void ConsumerChangeHandler::handleConsumerChange(ToolsPreferencesSnapshot *snapshot, Resource::Consumer consumer)
{
    // Written before the zone check so that every consumer, including those that stay in the zone,
    // is recorded.
    changeConsumerFlagInPrefs(snapshot, consumer);
    if (!consumerShouldNotBeInZone(consumer)) {
        return;
    }
    const Tools::String &renderer = Tools::getRendererUdn();
    ZoneConfig *zones = zone_config_new(nullptr, snapshot);
    const gchar *found = zone_config_renderer_get_room(zones, renderer.c_str());
    // A null lookup becomes an empty string, so a renderer without a room takes the first branch
    // below.
    const Tools::String room = found ? found : "";
    if (room.empty()) {
        trace(Tracer::Info, "ConsumerChangeHandler: renderer is not in any room");
    } else if (zone_config_room_get_zone(zones, room.c_str())) {
        trace(Tracer::Info, "ConsumerChangeHandler: removing renderer from zone");
        // Setting the zone reference to nullptr takes the room out of its zone; it happens only
        // when the room has one.
        tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM, room.c_str(),
                                             ZONE_CONFIG_KEY_ZONE_REF, nullptr);
    } else {
        trace(Tracer::Info, "ConsumerChangeHandler: renderer is not in any zone");
    }
    // Every branch after the early return reaches this unref, and the early return comes before
    // zone_config_new, so the config object is never left behind.
    g_object_unref(zones);
}

void ConsumerChangeHandler::changeConsumerFlagInPrefs(ToolsPreferencesSnapshot *snapshot, Resource::Consumer consumer)
{
    const Tools::String name = describeValue(consumer);
    trace(Tracer::Info, "ConsumerChangeHandler: setting new consumer in prefs: ", name);
    const Tools::String &renderer = Tools::getRendererUdn();
    tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_ZONECONFIG_RENDERERS, PREFS_OBJECT_RENDERER,
                                         renderer.c_str(), "Consuming", name.c_str());
    tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_ZONECONFIG_RENDERERS, PREFS_OBJECT_RENDERER,
                                         renderer.c_str(), "IsGoogleCastActive", nullptr);
    tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_ZONECONFIG_RENDERERS, PREFS_OBJECT_RENDERER,
                                         renderer.c_str(), "SpotifyConnectUser", nullptr);
}

bool ConsumerChangeHandler::consumerShouldNotBeInZone(Resource::Consumer consumer) const
{
    // For example, a consumer with value 2 gives true; values 0 and 1 give false and leave the
    // zones untouched.
    return static_cast<unsigned>(consumer) > 1;
}

} // namespace HW
} // namespace Morvex
