/*
 * Follows one playback context's media player over the bus and drives it. The constructor
 * subscribes handlers for position, repeat, shuffle, status and track-info, then starts watching.
 * Each handler turns the property text into an enum or a track and passes it to the pure virtual
 * hooks. The position is kept as the last reported value plus an anchor time taken while playing,
 * so reads run it on without asking the player. When the player leaves, beforeProxyIsDestroyed
 * resets that state and subscribes again. Transport calls go through invoke, which logs them and
 * reports whether a call was sent.
 */
#include <sonaveracpp/MediaPlayerProxy.h>

#include <sonaveracpp/Tracer.h>

#include <glib.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <utility>

namespace Morvex
{
namespace Tools
{
namespace MediaPlayer
{

// GLib's monotonic time is in microseconds; dividing by 1000 gives the milliseconds the position
// uses. A context without text yields the name "-MediaPlayer".
MediaPlayerProxy::MediaPlayerProxy(PlaybackContext context)
    : DbusServiceWatcher(getMediaPlayerDbusName(context), getMediaPlayerDbusPath(context)),
      m_name(
          buildString(getPlaybackContextAsString(context) ? getPlaybackContextAsString(context) : "", "-MediaPlayer")),
      m_clock([] { return g_get_monotonic_time() / 1000; })
{
    // Handlers are subscribed before watching starts, so values delivered at the first appearance
    // find them.
    subscribe(false);
    startWatching();
}

MediaPlayerProxy::~MediaPlayerProxy() = default;

void MediaPlayerProxy::subscribe(bool deliverAgain)
{
    // Dropping the old connections first keeps one handler per property when this runs again from
    // beforeProxyIsDestroyed.
    m_connections.clear();
    // In the order of the names, which is the order the watcher delivers them in at an appearance.
    m_connections.push_back(onPropertyChanged<unsigned>(
        "position", [this](const unsigned &position) { handlePosition(position); }, deliverAgain));
    m_connections.push_back(onPropertyChanged<String>(
        "repeat", [this](const String &text) { handleRepeat(text); }, deliverAgain));
    m_connections.push_back(onPropertyChanged<String>(
        "shuffle", [this](const String &text) { handleShuffle(text); }, deliverAgain));
    m_connections.push_back(onPropertyChanged<String>(
        "status", [this](const String &text) { handleStatus(text); }, deliverAgain));
    m_connections.push_back(onPropertyChanged<String>(
        "track-info", [this](const String &text) { handleTrackInfo(text); }, deliverAgain));
}

void MediaPlayerProxy::afterProxyHasBeenCreated() {}

void MediaPlayerProxy::beforeProxyIsDestroyed()
{
    // Reset before the hook runs, so onMediaPlayerVanished and the getters see an empty track and
    // a stopped position of 0.
    m_trackInfo = TrackInfo();
    m_position = 0;
    m_anchor = 0;
    // The watcher remembers what it delivered and would stay silent about values the player
    // still has when it returns; after this reset they must all come again.
    subscribe(true);
    onMediaPlayerVanished();
}

// argument serves only the log line and errorPrefix only the error line; args go to the method.
// Success needs no action, so its callback is empty.
template <typename MethodT, typename... Args>
bool MediaPlayerProxy::invoke(const String &errorPrefix, const char *operation, const String &argument, Args &&...args)
{
    if (argument.empty()) {
        trace(Tracer::Info, "invoking", operation, "on", m_name);
    } else {
        trace(Tracer::Info, "invoking", operation, "on", m_name, "with", argument);
    }
    auto call = invokeMethod<MethodT>(
        std::forward<Args>(args)..., [] {},
        [this, errorPrefix](const GError &error) {
            trace(Tracer::Warning, errorPrefix, m_name, "failed -", error.message ? error.message : "");
        });
    return call != nullptr;
}

bool MediaPlayerProxy::play()
{
    return invoke<Play>("invoking play() on", "play", String());
}

bool MediaPlayerProxy::pause()
{
    return invoke<Pause>("invoking pause() on", "pause", String());
}

bool MediaPlayerProxy::previous()
{
    return invoke<Previous>("invoking previous() on", "previous", String());
}

bool MediaPlayerProxy::next()
{
    return invoke<Next>("invoking next() on", "next", String());
}

bool MediaPlayerProxy::seek(unsigned positionInMilliseconds)
{
    // The position goes in twice: as text for the log, and as the number the method takes.
    return invoke<Seek>(buildString("invoking seek(", positionInMilliseconds, ") on"), "seek",
                        String::fromUInt32(positionInMilliseconds), positionInMilliseconds);
}

bool MediaPlayerProxy::setRepeat(RepeatMode mode)
{
    const String text(getRepeatModeAsString(mode));
    return invoke<SetRepeat>(buildString("invoking setRepeat(", text, ") on"), "setRepeat", text, text);
}

bool MediaPlayerProxy::setShuffle(ShuffleMode mode)
{
    const String text(getShuffleModeAsString(mode));
    return invoke<SetShuffle>(buildString("invoking setShuffle(", text, ") on"), "setShuffle", text, text);
}

Status MediaPlayerProxy::getStatus() const
{
    // A missing or unknown status text reads as paused; repeat and shuffle below fall back to off
    // the same way.
    return getStatusForString(getProperty<String>("status"), Status::Paused);
}

RepeatMode MediaPlayerProxy::getRepeatMode() const
{
    return getRepeatModeForString(getProperty<String>("repeat"), RepeatMode::Off);
}

ShuffleMode MediaPlayerProxy::getShuffleMode() const
{
    return getShuffleModeForString(getProperty<String>("shuffle"), ShuffleMode::Off);
}

uint32_t MediaPlayerProxy::getPositionInMilliseconds() const
{
    // An anchor of 0 means the position is not running.
    if (m_anchor == 0) {
        return m_position;
    }
    // Modulo 2^32, like the position itself.
    return m_position + static_cast<uint32_t>(now() - m_anchor);
}

std::vector<PlayAction> MediaPlayerProxy::getAvailableActions() const
{
    const String text = getProperty<String>("available-actions");
    // No text means the player offers nothing. Unparsable JSON is logged and also gives an empty
    // list.
    if (text.empty()) {
        return {};
    }
    try {
        return nlohmann::json::parse(static_cast<const std::string &>(text)).get<std::vector<PlayAction>>();
    } catch (const std::exception &e) {
        trace(Tracer::Warning, "MediaPlayerProxy: unable to parse JSON", text, "- error:", e.what());
    }
    return {};
}

void MediaPlayerProxy::handleStatus(const String &text)
{
    trace(Tracer::Notice, "bluetooth playback status changed to", text);
    const Status status = getStatusForString(text, Status::Paused);
    // Leaving playing folds the elapsed time into the position. Example: 5000 anchored at 100000,
    // paused at 103000, gives 8000 and anchor 0.
    if (status == Status::Playing) {
        m_anchor = now();
    } else if (m_anchor != 0) {
        m_position += static_cast<uint32_t>(now() - m_anchor);
        m_anchor = 0;
    }
    onStatusChanged(status);
}

void MediaPlayerProxy::handlePosition(uint32_t position)
{
    // getStatus reads the player's current status property, so a position reported while paused
    // stays frozen.
    m_anchor = getStatus() == Status::Playing ? now() : 0;
    m_position = position;
}

void MediaPlayerProxy::handleTrackInfo(const String &text)
{
    TrackInfo track;
    // Empty or unparsable text leaves a default TrackInfo.
    if (!text.empty()) {
        try {
            track = nlohmann::json::parse(static_cast<const std::string &>(text)).get<TrackInfo>();
        } catch (const std::exception &e) {
            trace(Tracer::Warning, "unable to parse track-info JSON:", text, "\nerror:", e.what());
            track = TrackInfo();
        }
    }
    // A different track number restarts the position at 0, running if the player plays, before the
    // new track is stored and reported.
    if (track.trackNumber != m_trackInfo.trackNumber) {
        handlePosition(0);
    }
    m_trackInfo = track;
    onTrackInfoChanged(m_trackInfo);
}

void MediaPlayerProxy::handleRepeat(const String &text)
{
    onRepeatModeChanged(getRepeatModeForString(text, RepeatMode::Off));
}

void MediaPlayerProxy::handleShuffle(const String &text)
{
    onShuffleModeChanged(getShuffleModeForString(text, ShuffleMode::Off));
}

} // namespace MediaPlayer
} // namespace Tools
} // namespace Morvex
