#pragma once

// Records a new owner of the audio hardware in the household's zone preferences: the renderer's
// entry names the consumer, and an owner other than None and the renderer takes the player's room
// out of its zone. Lives while the write is in flight; the write is repeated until it is stored.

#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/Preferences.h>

#include <sonavera/tools/tools_preferences_snapshot.h>

#include <functional>

namespace Morvex
{
namespace HW
{

class ConsumerChangeHandler : public Tools::PreferencesListener
{
public:
    // done runs once the preferences are stored. failed runs when the configuration service has
    // refused the store too often in a row; the write still goes on in the background.
    ConsumerChangeHandler(Resource::Consumer consumer, std::function<void()> done, std::function<void()> failed = {});
    // On a discovery of the caller's choosing (tests).
    ConsumerChangeHandler(Tools::CPointer<ToolsConfigServiceDiscovery> discovery, Resource::Consumer consumer,
                          std::function<void()> done, std::function<void()> failed = {});

    // The modifier of the store cycle.
    void handleConsumerChange(ToolsPreferencesSnapshot *snapshot, Resource::Consumer consumer);
    void changeConsumerFlagInPrefs(ToolsPreferencesSnapshot *snapshot, Resource::Consumer consumer);
    // Every owner but None and the renderer plays on its own, outside the zone.
    bool consumerShouldNotBeInZone(Resource::Consumer consumer) const;

private:
    void start(Resource::Consumer consumer, std::function<void()> done, std::function<void()> failed);
};

} // namespace HW
} // namespace Morvex
