#pragma once

// Records in the household preferences which playback context is active on this player: the
// "PlaybackContext" value of the player's Renderer object. A playback program writes its context
// when it starts playing and clears it when it stops; the clear only removes the record while it
// still names that program's context, so a program that stops late never erases what another one
// has set in the meantime.

#include <sonaveracpp/MediaPlayerTypes.h>
#include <sonaveracpp/Preferences.h>
#include <sonaveracpp/String.h>

#include <cstdint>
#include <functional>

namespace Morvex
{
namespace Tools
{

class PlaybackContextWriter : public PreferencesListener
{
public:
    // The key of the record in the Renderer object.
    static constexpr const char *c_playbackContextKey = "PlaybackContext";

    PlaybackContextWriter(CPointer<ToolsConfigServiceDiscovery> discovery, const String &rendererId);
    ~PlaybackContextWriter() override;

    // Both return at once; the preferences change once the configuration service is known and a
    // snapshot is synchronised. done (may be empty) runs after the record is stored, or when there
    // was nothing to store; it never runs for operations still waiting when the writer goes.
    void write(PlaybackContext context, const std::function<void()> &done);
    void write(PlaybackContext context);
    void clearIfActive(const std::function<void()> &done);
    void clearIfActive();

private:
    // True, after an entry, when a newer operation of this writer has started since operation.
    bool isOutdated(uint32_t operation, const char *kind) const;

    String m_rendererId;
    // The text of the context last written, or null.
    const char *m_activeContext = nullptr;
    // Only the newest operation of this writer changes the preferences.
    uint32_t m_operationCounter = 0;
};

} // namespace Tools
} // namespace Morvex
