/*
 * Exports the media-player object of one playback context on the system bus. When the bus is
 * acquired, the seven handle-* signals of the generated skeleton are connected to static handlers
 * that receive the service as their last argument. Each handler logs the request, then act runs
 * the matching pure virtual operation through invokeCatching and either completes the invocation
 * or returns a D-Bus Failed error. The update methods write what the program reports into the
 * skeleton's properties; track info and actions go in as JSON text. Play and pause consult the
 * status last given to updateStatus, and the destructor disconnects every handler connected with
 * this object as data.
 */
#include <sonaveracpp/MediaPlayerService.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Tracer.h>

#include <nlohmann/json.hpp>

namespace Morvex
{
namespace Tools
{
namespace MediaPlayer
{

MediaPlayerService::MediaPlayerService(PlaybackContext context)
    : m_service(G_BUS_TYPE_SYSTEM, getMediaPlayerDbusName(context), getMediaPlayerDbusPath(context),
                sonavera_media_player_dbus_skeleton_get_type()),
      m_context(context)
{
    trace(Tracer::Notice, "MediaPlayerService registered at", m_service.getObjectPath());
    // Before the export, so that every call finds its handler.
    m_service.setBusAcquiredCallback([this] { connectHandlers(); });
}

MediaPlayerService::~MediaPlayerService()
{
    // Disconnecting here, before the members are destroyed, keeps calls from reaching a
    // half-destroyed object. It is skipped when there is no interface.
    if (GDBusInterfaceSkeleton *skeleton = m_service.getInterface()) {
        g_signal_handlers_disconnect_by_data(skeleton, this);
    }
}

String MediaPlayerService::getName() const
{
    return String(getPlaybackContextAsString(m_context));
}

SonaveraMediaPlayerDbus *MediaPlayerService::getDbusObject() const
{
    GDBusInterfaceSkeleton *skeleton = m_service.getInterface();
    // Null without a skeleton; the update setters and connectHandlers pass this on unchecked.
    return skeleton ? SONAVERA_MEDIA_PLAYER_DBUS(skeleton) : nullptr;
}

// Each handler's parameters mirror its signal's arguments, with this object passed last as the
// user data.
void MediaPlayerService::connectHandlers()
{
    SonaveraMediaPlayerDbus *object = getDbusObject();
    g_signal_connect(object, "handle-play", G_CALLBACK(&MediaPlayerService::handlePlay), this);
    g_signal_connect(object, "handle-pause", G_CALLBACK(&MediaPlayerService::handlePause), this);
    g_signal_connect(object, "handle-previous", G_CALLBACK(&MediaPlayerService::handlePrevious), this);
    g_signal_connect(object, "handle-next", G_CALLBACK(&MediaPlayerService::handleNext), this);
    g_signal_connect(object, "handle-seek", G_CALLBACK(&MediaPlayerService::handleSeek), this);
    g_signal_connect(object, "handle-set-repeat", G_CALLBACK(&MediaPlayerService::handleSetRepeat), this);
    g_signal_connect(object, "handle-set-shuffle", G_CALLBACK(&MediaPlayerService::handleSetShuffle), this);
}

void MediaPlayerService::updateStatus(Status status)
{
    // Stored before publishing; handlePlay and handlePause decide on this value, not on the
    // property.
    m_status = status;
    sonavera_media_player_dbus_set_status(getDbusObject(), getStatusAsString(status));
}

void MediaPlayerService::updatePosition(uint32_t positionInMilliseconds)
{
    // The setter takes the position as it stands; nothing here runs it on.
    sonavera_media_player_dbus_set_position(getDbusObject(), positionInMilliseconds);
}

void MediaPlayerService::updateRepeatMode(RepeatMode mode)
{
    sonavera_media_player_dbus_set_repeat(getDbusObject(), getRepeatModeAsString(mode));
}

void MediaPlayerService::updateShuffleMode(ShuffleMode mode)
{
    sonavera_media_player_dbus_set_shuffle(getDbusObject(), getShuffleModeAsString(mode));
}

void MediaPlayerService::updateTrackInfo(const TrackInfo &track)
{
    // Track texts come from outside metadata and need not be UTF-8: the text form replaces what
    // is not, so a bad tag never throws out of here.
    sonavera_media_player_dbus_set_track_info(getDbusObject(), toDbusJsonText(nlohmann::json(track)).c_str());
}

void MediaPlayerService::updateAvailableActions(const std::vector<PlayAction> &actions)
{
    // The actions are published as a JSON array text built the same way as the track info.
    sonavera_media_player_dbus_set_available_actions(getDbusObject(), toDbusJsonText(nlohmann::json(actions)).c_str());
}

template <typename Action, typename Complete>
void MediaPlayerService::act(GDBusMethodInvocation *invocation, Action action, Complete complete)
{
    // invokeCatching tells whether the action returned without throwing. The invocation is
    // answered exactly once on either path, which is why every handler returns TRUE to GDBus.
    if (invokeCatching("MediaPlayerService", action)) {
        complete();
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "the media player failed to carry out the call");
    }
}

gboolean MediaPlayerService::handlePlay(SonaveraMediaPlayerDbus *object, GDBusMethodInvocation *invocation,
                                        MediaPlayerService *service)
{
    trace(Tracer::Info, NoSpace, "MediaPlayerService (", service->getName(), ") was asked to play");
    service->act(
        invocation,
        [service] {
            // Play is forwarded only from paused. A play while playing is answered successfully
            // without calling the program.
            if (service->m_status == Status::Paused) {
                service->play();
            }
        },
        [=] { sonavera_media_player_dbus_complete_play(object, invocation); });
    return TRUE;
}

gboolean MediaPlayerService::handlePause(SonaveraMediaPlayerDbus *object, GDBusMethodInvocation *invocation,
                                         MediaPlayerService *service)
{
    trace(Tracer::Info, NoSpace, "MediaPlayerService (", service->getName(), ") was asked to pause");
    service->act(
        invocation,
        [service] {
            // Pause mirrors play: it is forwarded only while the last reported status is playing.
            if (service->m_status == Status::Playing) {
                service->pause();
            }
        },
        [=] { sonavera_media_player_dbus_complete_pause(object, invocation); });
    return TRUE;
}

gboolean MediaPlayerService::handlePrevious(SonaveraMediaPlayerDbus *object, GDBusMethodInvocation *invocation,
                                            MediaPlayerService *service)
{
    trace(Tracer::Info, NoSpace, "MediaPlayerService (", service->getName(), ") was asked to go to previous track");
    service->act(
        invocation, [service] { service->previous(); },
        [=] { sonavera_media_player_dbus_complete_previous(object, invocation); });
    return TRUE;
}

gboolean MediaPlayerService::handleNext(SonaveraMediaPlayerDbus *object, GDBusMethodInvocation *invocation,
                                        MediaPlayerService *service)
{
    trace(Tracer::Info, NoSpace, "MediaPlayerService (", service->getName(), ") was asked to go to next track");
    service->act(
        invocation, [service] { service->next(); },
        [=] { sonavera_media_player_dbus_complete_next(object, invocation); });
    return TRUE;
}

gboolean MediaPlayerService::handleSeek(SonaveraMediaPlayerDbus *object, GDBusMethodInvocation *invocation,
                                        guint position, MediaPlayerService *service)
{
    trace(Tracer::Info, NoSpace, "MediaPlayerService (", service->getName(), ") was asked to seek to position ",
          position);
    service->act(
        invocation, [=] { service->seek(position); },
        [=] { sonavera_media_player_dbus_complete_seek(object, invocation); });
    return TRUE;
}

gboolean MediaPlayerService::handleSetRepeat(SonaveraMediaPlayerDbus *object, GDBusMethodInvocation *invocation,
                                             const gchar *repeatMode, MediaPlayerService *service)
{
    // The text is copied once for the log and the lookup. The action captures by reference, which
    // holds because act runs it before returning.
    const String text(repeatMode);
    trace(Tracer::Info, NoSpace, "MediaPlayerService (", service->getName(), ") was asked to set repeat mode to ",
          text);
    service->act(
        invocation,
        [&] {
            // A text that names no mode is answered like any other and changes nothing.
            if (const RepeatMode *mode = getRepeatModeForString(text)) {
                service->setRepeatMode(*mode);
            }
        },
        [=] { sonavera_media_player_dbus_complete_set_repeat(object, invocation); });
    return TRUE;
}

gboolean MediaPlayerService::handleSetShuffle(SonaveraMediaPlayerDbus *object, GDBusMethodInvocation *invocation,
                                              const gchar *shuffleMode, MediaPlayerService *service)
{
    const String text(shuffleMode);
    trace(Tracer::Info, NoSpace, "MediaPlayerService (", service->getName(), ") was asked to set shuffle mode to ",
          text);
    service->act(
        invocation,
        [&] {
            // An unknown shuffle text is answered successfully and ignored, as in the repeat
            // handler.
            if (const ShuffleMode *mode = getShuffleModeForString(text)) {
                service->setShuffleMode(*mode);
            }
        },
        [=] { sonavera_media_player_dbus_complete_set_shuffle(object, invocation); });
    return TRUE;
}

} // namespace MediaPlayer
} // namespace Tools
} // namespace Morvex
