#pragma once

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/DbusService.h>
#include <sonaveracpp/MediaPlayerTypes.h>
#include <sonaveracpp/String.h>
#include <sonaveracpp/dbus/media-player/SonaveraMediaPlayerDbus.h>

#include <gio/gio.h>

#include <cstdint>
#include <vector>

namespace Morvex
{
namespace Tools
{
namespace MediaPlayer
{

// The media-player object of one playback context on the system bus, as a playback program
// exports it: it owns the context's bus name, hands the transport calls to the program's seven
// operations and publishes what the program reports through the update calls as the object's
// read-only properties. The program derives from it and destroys it through its own type. Main
// loop only.
class MediaPlayerService
{
public:
    explicit MediaPlayerService(PlaybackContext context);
    MediaPlayerService(const MediaPlayerService &) = delete;
    MediaPlayerService &operator=(const MediaPlayerService &) = delete;
    virtual ~MediaPlayerService();

    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void previous() = 0;
    virtual void next() = 0;
    virtual void seek(uint32_t positionInMilliseconds) = 0;
    virtual void setRepeatMode(RepeatMode mode) = 0;
    virtual void setShuffleMode(ShuffleMode mode) = 0;

    // The context's text.
    String getName() const;
    GDBusInterfaceSkeleton *getInterface() const { return m_service.getInterface(); }
    SonaveraMediaPlayerDbus *getDbusObject() const;
    // The last status given to updateStatus; paused before the first.
    Status getStatus() const { return m_status; }

    // Each sets one property; an unchanged value sends nothing.
    void updateStatus(Status status);
    void updatePosition(uint32_t positionInMilliseconds);
    void updateRepeatMode(RepeatMode mode);
    void updateShuffleMode(ShuffleMode mode);
    void updateTrackInfo(const TrackInfo &track);
    void updateAvailableActions(const std::vector<PlayAction> &actions);

    static gboolean handlePlay(SonaveraMediaPlayerDbus *object, GDBusMethodInvocation *invocation,
                               MediaPlayerService *service);
    static gboolean handlePause(SonaveraMediaPlayerDbus *object, GDBusMethodInvocation *invocation,
                                MediaPlayerService *service);
    static gboolean handlePrevious(SonaveraMediaPlayerDbus *object, GDBusMethodInvocation *invocation,
                                   MediaPlayerService *service);
    static gboolean handleNext(SonaveraMediaPlayerDbus *object, GDBusMethodInvocation *invocation,
                               MediaPlayerService *service);
    static gboolean handleSeek(SonaveraMediaPlayerDbus *object, GDBusMethodInvocation *invocation, guint position,
                               MediaPlayerService *service);
    static gboolean handleSetRepeat(SonaveraMediaPlayerDbus *object, GDBusMethodInvocation *invocation,
                                    const gchar *repeatMode, MediaPlayerService *service);
    static gboolean handleSetShuffle(SonaveraMediaPlayerDbus *object, GDBusMethodInvocation *invocation,
                                     const gchar *shuffleMode, MediaPlayerService *service);

private:
    void connectHandlers();
    // Runs the program's operation, then answers the call: the empty reply, or an error when the
    // operation threw (the exception goes to the callback exception handler).
    template <typename Action, typename Complete>
    void act(GDBusMethodInvocation *invocation, Action action, Complete complete);

    DbusService m_service;
    PlaybackContext m_context;

protected:
    // Free for the deriving program; released with the object.
    std::vector<Connection> m_connections;

private:
    Status m_status = Status::Paused;
};

} // namespace MediaPlayer
} // namespace Tools
} // namespace Morvex
