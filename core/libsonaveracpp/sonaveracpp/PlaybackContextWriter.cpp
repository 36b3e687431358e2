/*
 * Keeps the renderer's playback context as a text value on its Renderer object in the preferences,
 * through syncModifyAndStore of its PreferencesListener base. Every write or clear takes a new
 * number from m_operationCounter, and a modify step whose number is no longer the latest changes
 * nothing. m_activeContext remembers the text this object last asked to write, so that
 * clearIfActive removes the stored value only while it still equals that text.
 */
#include <sonaveracpp/PlaybackContextWriter.h>

#include <sonaveracpp/Tracer.h>

#include <sonavera/tools/tools_preferences_snapshot.h>

namespace Morvex
{
namespace Tools
{

PlaybackContextWriter::PlaybackContextWriter(CPointer<ToolsConfigServiceDiscovery> discovery, const String &rendererId)
    : PreferencesListener(std::move(discovery), true), m_rendererId(rendererId)
{
}

PlaybackContextWriter::~PlaybackContextWriter() = default;

bool PlaybackContextWriter::isOutdated(uint32_t operation, const char *kind) const
{
    // Only the newest number counts: if a write takes 5 and a clear takes 6 before step 5 runs,
    // step 5 sees 5 ≠ 6 and skips.
    if (operation == m_operationCounter) {
        return false;
    }
    trace(Tracer::Info, "PlaybackContextWriter: skipping", kind, "operation", operation,
          "as a newer operation is pending");
    return true;
}

void PlaybackContextWriter::write(PlaybackContext context, const std::function<void()> &done)
{
    // Taken before the lambda captures it; the unsigned counter wraps rather than overflowing.
    const uint32_t operation = ++m_operationCounter;
    const char *text = getPlaybackContextAsString(context);
    // Recorded as soon as the write is requested, even if its modify step is later skipped as
    // outdated.
    m_activeContext = text;
    syncModifyAndStore(
        [this, operation, text](ToolsPreferencesSnapshot *snapshot) {
            if (isOutdated(operation, "write")) {
                return;
            }
            // A context without a text clears the record; a Renderer object is not made for that.
            if (!text && !tools_preferences_snapshot_has_object(snapshot, PREFS_PATH_ZONECONFIG_RENDERERS,
                                                                PREFS_OBJECT_RENDERER, m_rendererId.c_str())) {
                return;
            }
            // With a null text this is the same call that clearIfActive uses to clear the value.
            tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_ZONECONFIG_RENDERERS, PREFS_OBJECT_RENDERER,
                                                 m_rendererId.c_str(), c_playbackContextKey, text);
        },
        [text, done] {
            trace(Tracer::Notice, "PlaybackContextWriter: activated playback context", text);
            if (done) {
                done();
            }
        });
}

void PlaybackContextWriter::write(PlaybackContext context)
{
    write(context, {});
}

void PlaybackContextWriter::clearIfActive(const std::function<void()> &done)
{
    // Nothing is recorded as written, so done runs at once, and no number is taken, so a pending
    // write stays current.
    if (!m_activeContext) {
        if (done) {
            done();
        }
        return;
    }
    const String taken = m_activeContext;
    // Reset before storing, so a second call returns at once instead of queuing another clear.
    m_activeContext = nullptr;
    trace(Tracer::Info, "PlaybackContextWriter: clearing playback context if it is still", taken);
    const uint32_t operation = ++m_operationCounter;
    syncModifyAndStore(
        [this, operation, taken](ToolsPreferencesSnapshot *snapshot) {
            if (isOutdated(operation, "clear")) {
                return;
            }
            const String current = getValue(snapshot, PREFS_PATH_ZONECONFIG_RENDERERS, PREFS_OBJECT_RENDERER,
                                            m_rendererId, c_playbackContextKey);
            // If another context was stored in the meantime, it is left in place.
            if (current != taken) {
                trace(Tracer::Info, "PlaybackContextWriter: not clearing context, as it is", current, "now");
                return;
            }
            tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_ZONECONFIG_RENDERERS, PREFS_OBJECT_RENDERER,
                                                 m_rendererId.c_str(), c_playbackContextKey, nullptr);
            trace(Tracer::Notice, "PlaybackContextWriter: playback context", taken, "has been cleared");
        },
        [done] {
            if (done) {
                done();
            }
        });
}

void PlaybackContextWriter::clearIfActive()
{
    clearIfActive({});
}

} // namespace Tools
} // namespace Morvex
