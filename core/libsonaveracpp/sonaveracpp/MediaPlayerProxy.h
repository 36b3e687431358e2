#pragma once

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/DbusMethodInvoker.h>
#include <sonaveracpp/DbusProxyAsync.h>
#include <sonaveracpp/DbusServiceWatcher.h>
#include <sonaveracpp/MediaPlayerTypes.h>
#include <sonaveracpp/String.h>
#include <sonaveracpp/dbus/media-player/SonaveraMediaPlayerDbus.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace Morvex
{
namespace Tools
{

SONAVERACPP_DBUS_PROXY_CONFIG(SonaveraMediaPlayerConfig, sonavera_media_player_dbus);

namespace MediaPlayer
{

// Follows and remote-controls the media-player object of one playback context. It keeps the
// current track and a playback position that runs on by itself while the player plays, and hands
// status, track, repeat and shuffle changes to the deriving program. Whenever the player leaves
// the bus its calls in flight are dropped without a report, the track and position are reset,
// and the next appearance delivers every value afresh. Main loop only.
class MediaPlayerProxy : public DbusServiceWatcher<SonaveraMediaPlayerConfig, _SonaveraMediaPlayerDbus>
{
public:
    SONAVERACPP_DBUS_METHOD(Play, sonavera_media_player_dbus, play);
    SONAVERACPP_DBUS_METHOD(Pause, sonavera_media_player_dbus, pause);
    SONAVERACPP_DBUS_METHOD(Previous, sonavera_media_player_dbus, previous);
    SONAVERACPP_DBUS_METHOD(Next, sonavera_media_player_dbus, next);
    SONAVERACPP_DBUS_METHOD(Seek, sonavera_media_player_dbus, seek);
    SONAVERACPP_DBUS_METHOD(SetRepeat, sonavera_media_player_dbus, set_repeat);
    SONAVERACPP_DBUS_METHOD(SetShuffle, sonavera_media_player_dbus, set_shuffle);

    // A clock in milliseconds that only goes forward; never 0 in use.
    using MonotonicClock = std::function<int64_t()>;

    explicit MediaPlayerProxy(PlaybackContext context);
    ~MediaPlayerProxy() override;

    // Each returns true when the call was sent, false without a player.
    bool play();
    bool pause();
    bool previous();
    bool next();
    bool seek(unsigned positionInMilliseconds);
    bool setRepeat(RepeatMode mode);
    bool setShuffle(ShuffleMode mode);

    Status getStatus() const;
    RepeatMode getRepeatMode() const;
    ShuffleMode getShuffleMode() const;
    const TrackInfo &getTrackInfo() const { return m_trackInfo; }
    uint32_t getDurationInMilliseconds() const { return m_trackInfo.duration; }
    // The position, run on by the time passed since the player started playing.
    uint32_t getPositionInMilliseconds() const;
    // Empty when the player offers none or its list cannot be read.
    std::vector<PlayAction> getAvailableActions() const;

protected:
    void afterProxyHasBeenCreated() override;
    void beforeProxyIsDestroyed() override;

    virtual void onStatusChanged(Status status) = 0;
    virtual void onTrackInfoChanged(const TrackInfo &track) = 0;
    virtual void onRepeatModeChanged(RepeatMode mode) = 0;
    virtual void onShuffleModeChanged(ShuffleMode mode) = 0;
    virtual void onMediaPlayerVanished() = 0;

    // Replaces GLib's monotonic clock, for tests.
    void setMonotonicClock(const MonotonicClock &clock) { m_clock = clock; }

private:
    // Subscribes the five handlers; with deliverAgain they also receive the current values at the
    // player's next appearance, changed or not.
    void subscribe(bool deliverAgain);
    int64_t now() const { return m_clock(); }

    void handleStatus(const String &text);
    void handlePosition(uint32_t position);
    void handleTrackInfo(const String &text);
    void handleRepeat(const String &text);
    void handleShuffle(const String &text);

    // Sends MethodT with its argument; the error is logged with the pieces before the name.
    template <typename MethodT, typename... Args>
    bool invoke(const String &errorPrefix, const char *operation, const String &argument, Args &&...args);

    String m_name;
    std::vector<Connection> m_connections;
    TrackInfo m_trackInfo;
    int64_t m_anchor = 0;
    uint32_t m_position = 0;
    MonotonicClock m_clock;
};

} // namespace MediaPlayer
} // namespace Tools
} // namespace Morvex
