// Mirrors a renderer's AVTransport service as read-only properties and sends it transport actions.
// After construction the object subscribes and asks GUPnP for LastChange and BufferFilled events.
// Each event is re-emitted on the object as last-change-notify or buffer-filled-notify, whose
// handlers, connected in init, parse it. A LastChange document fills a LastChangeValues.
// applyLastChange then copies each value the event carried and notifies only the properties that
// changed, all under a notify freeze. GetPositionInfo answers update the elapsed time and the
// duration, and one query at most is outstanding. Actions are all sent for the proxy's instance
// id, while events are always read for instance 0.
#define G_LOG_DOMAIN "Sonavera:DLNA"

#include "dlna/dlna_av_transport.h"
#include "dlna/dlna_av_texts_private.h"
#include "dlna/dlna_enum.h"

#include <libgupnp-av/gupnp-av.h>

#include <map>
#include <string>

namespace
{

const char c_statePrefix[] = "DLNA_TRANSPORT_STATE_";
const char c_playModePrefix[] = "DLNA_PLAY_MODE_";
const char c_lastChange[] = "LastChange";
const char c_bufferFilled[] = "BufferFilled";
// The LastChange parser leaves numbers and flags that an event does not carry at this marker.
const guint c_absent = G_MAXUINT;

// A std::map keeps its rooms sorted by name, which fixes the order of the room-states text.
typedef std::map<std::string, DlnaTransportState> RoomStates;

} // namespace

struct _DlnaAvTransport {
    DlnaServiceProxy parent_instance;
    DlnaTransportState state;
    // Only set while state is CUSTOM, to the renderer's own name for it; NULL for the standard
    // states, whose name comes from the enum.
    gchar *state_name;
    gchar *status;
    DlnaPlayMode play_mode;
    guint32 number_of_tracks;
    guint32 current_track;
    gchar *current_track_uri;
    gchar *current_track_metadata;
    // Seconds, as read from a duration text; 0 when the renderer's text could not be read.
    guint32 current_track_duration;
    gchar *transport_uri;
    gchar *transport_uri_metadata;
    gchar *current_transport_actions;
    guint32 elapsed_time;
    // Allocated in init and deleted in finalize, so it is never null while the object is in use.
    RoomStates *room_states;
    gchar *content_type;
    gchar *power_state;
    guint32 bitrate;
    gboolean owns_audio_resource;
    // TRUE from a GetPositionInfo that started until its answer arrives; it keeps update_position
    // from starting a second query.
    gboolean position_query_pending;
    // TRUE only once the notify callbacks were added, so dispose removes them only then and only
    // once, even if dispose runs again.
    gboolean watching;
};

G_DEFINE_TYPE(DlnaAvTransport, dlna_av_transport, DLNA_TYPE_SERVICE_PROXY)

namespace
{

enum {
    PROP_0,
    PROP_TRANSPORT_STATE,
    PROP_TRANSPORT_STATE_NAME,
    PROP_TRANSPORT_STATUS,
    PROP_CURRENT_PLAY_MODE,
    PROP_NUMBER_OF_TRACKS,
    PROP_CURRENT_TRACK,
    PROP_CURRENT_TRACK_URI,
    PROP_CURRENT_TRACK_METADATA,
    PROP_CURRENT_TRACK_DURATION,
    PROP_TRANSPORT_URI,
    PROP_TRANSPORT_URI_METADATA,
    PROP_CURRENT_TRANSPORT_ACTIONS,
    PROP_ELAPSED_TIME,
    PROP_ROOM_STATES,
    PROP_CONTENT_TYPE,
    PROP_BITRATE,
    PROP_POWER_STATE,
    PROP_OWNS_AUDIO_RESOURCE,
    N_PROPERTIES
};
// Indexed by the PROP_ values, which is how notify reaches the right pspec.
GParamSpec *s_properties[N_PROPERTIES];

// buffer-filled carries the plain number for listeners; the two notify signals carry the raw GUPnP
// variable name and a GValue pointer into the parsing handlers.
enum { SIGNAL_BUFFER_FILLED, SIGNAL_LAST_CHANGE_NOTIFY, SIGNAL_BUFFER_FILLED_NOTIFY, N_SIGNALS };
guint s_signals[N_SIGNALS];

DlnaServiceProxy *asService(DlnaAvTransport *transport)
{
    return DLNA_SERVICE_PROXY(transport);
}

void notify(DlnaAvTransport *transport, guint property)
{
    g_object_notify_by_pspec(G_OBJECT(transport), s_properties[property]);
}

// Standard state names only; "CUSTOM" and unknown texts are no state of a room.
bool standardState(const gchar *text, DlnaTransportState &state)
{
    gint value = 0;
    if (!dlna_enum_get_value_by_name(DLNA_TYPE_TRANSPORT_STATE, c_statePrefix, text, &value) ||
        value == DLNA_TRANSPORT_STATE_CUSTOM)
        return false;
    state = static_cast<DlnaTransportState>(value);
    return true;
}

// URIs, metadata and the action list: an empty text means none.
bool applyOptionalText(gchar *&stored, const gchar *text)
{
    // The text must not be null. For example stored "x" with text "" frees it, stores NULL and
    // reports a change, while stored NULL with text "" reports none.
    if (!stored && !*text)
        return false;
    if (g_strcmp0(stored, text) == 0)
        return false;
    g_free(stored);
    stored = *text ? g_strdup(text) : nullptr;
    return true;
}

// Status, content type and power state keep an empty text as it is.
bool applyText(gchar *&stored, const gchar *text)
{
    // A stored NULL is always replaced, so the first "" received is stored as an empty string and
    // reported as a change.
    if (stored && g_strcmp0(stored, text) == 0)
        return false;
    g_free(stored);
    stored = g_strdup(text);
    return true;
}

void resetElapsedTime(DlnaAvTransport *transport)
{
    if (transport->elapsed_time == 0)
        return;
    transport->elapsed_time = 0;
    notify(transport, PROP_ELAPSED_TIME);
}

void updateState(DlnaAvTransport *transport, DlnaTransportState state, const gchar *text)
{
    // With the same CUSTOM state but a different name, only transport-state-name is announced.
    if (state == transport->state) {
        if (state == DLNA_TRANSPORT_STATE_CUSTOM && g_strcmp0(transport->state_name, text) != 0) {
            g_free(transport->state_name);
            transport->state_name = g_strdup(text);
            notify(transport, PROP_TRANSPORT_STATE_NAME);
        }
        return;
    }
    transport->state = state;
    g_free(transport->state_name);
    // Both properties are announced on any state change, because the name the getter derives
    // changes along with the state.
    transport->state_name = state == DLNA_TRANSPORT_STATE_CUSTOM ? g_strdup(text) : nullptr;
    notify(transport, PROP_TRANSPORT_STATE);
    notify(transport, PROP_TRANSPORT_STATE_NAME);
    // Stopping or losing the media ends the track's play time, so elapsed-time drops to 0.
    if (state == DLNA_TRANSPORT_STATE_STOPPED || state == DLNA_TRANSPORT_STATE_NO_MEDIA_PRESENT)
        resetElapsedTime(transport);
}

void applyRoomStates(DlnaAvTransport *transport, const gchar *text)
{
    // The map is emptied first, so a room missing from the new list no longer has a state. An
    // entry in UNKNOWN counts as recognised but is not stored, and the lookup gives UNKNOWN for it
    // anyway.
    transport->room_states->clear();
    bool recognised = false;
    for (const auto &entry : _dlna_room_entries(text)) {
        DlnaTransportState state = DLNA_TRANSPORT_STATE_UNKNOWN;
        if (!standardState(entry.second.c_str(), state))
            continue;
        recognised = true;
        if (state != DLNA_TRANSPORT_STATE_UNKNOWN)
            (*transport->room_states)[entry.first] = state;
    }
    if (recognised)
        notify(transport, PROP_ROOM_STATES);
}

void applyUnsigned(DlnaAvTransport *transport, guint32 &stored, guint value, guint property)
{
    // The absent marker keeps the fields an event did not carry unchanged.
    if (value == c_absent || value == stored)
        return;
    stored = value;
    notify(transport, property);
}

void applyDuration(DlnaAvTransport *transport, guint32 &stored, const gchar *text, guint property)
{
    if (!text)
        return;
    // Unreadable text gives 0, which is stored. For example "0:03:20" gives 200 seconds, but
    // "--:--:--" gives 0.
    const guint32 seconds = _dlna_time_text_to_seconds(text);
    if (seconds == stored)
        return;
    stored = seconds;
    notify(transport, property);
}

// The parser writes only the variables present in the event; the other members keep these
// defaults, and applyLastChange reads those defaults as absent.
struct LastChangeValues {
    gchar *playMode = nullptr;
    guint currentTrack = c_absent;
    guint numberOfTracks = c_absent;
    gchar *currentTrackUri = nullptr;
    gchar *currentTrackMetadata = nullptr;
    gchar *currentTrackDuration = nullptr;
    gchar *transportUri = nullptr;
    gchar *transportUriMetadata = nullptr;
    gchar *transportActions = nullptr;
    gchar *transportState = nullptr;
    gchar *transportStatus = nullptr;
    gchar *roomStates = nullptr;
    gchar *contentType = nullptr;
    guint bitrate = c_absent;
    gchar *powerState = nullptr;
    // The cast of the unsigned marker gives a value that is neither FALSE nor TRUE, so a boolean
    // the event did carry is told apart from none.
    gboolean ownsAudioResource = static_cast<gboolean>(c_absent);

    // Frees every string the parser filled in, including on a failed parse, since the parser may
    // have written some of them before failing.
    ~LastChangeValues()
    {
        for (gchar *text :
             {playMode, currentTrackUri, currentTrackMetadata, currentTrackDuration, transportUri, transportUriMetadata,
              transportActions, transportState, transportStatus, roomStates, contentType, powerState})
            g_free(text);
    }
};

// Expects the caller to hold a notify freeze, so the order of the steps below does not change what
// listeners see: one notification per changed property, sent after all values are stored.
void applyLastChange(DlnaAvTransport *transport, LastChangeValues &v)
{
    applyUnsigned(transport, transport->current_track, v.currentTrack, PROP_CURRENT_TRACK);
    applyUnsigned(transport, transport->number_of_tracks, v.numberOfTracks, PROP_NUMBER_OF_TRACKS);
    if (v.playMode) {
        gint mode = 0;
        // An unknown play mode is logged and the previous mode is kept.
        if (!dlna_enum_get_value_by_name(DLNA_TYPE_PLAY_MODE, c_playModePrefix, v.playMode, &mode))
            g_message("unhandled play-mode '%s'", v.playMode);
        else if (mode != transport->play_mode) {
            transport->play_mode = static_cast<DlnaPlayMode>(mode);
            notify(transport, PROP_CURRENT_PLAY_MODE);
        }
    }
    if (v.transportUri && applyOptionalText(transport->transport_uri, v.transportUri)) {
        notify(transport, PROP_TRANSPORT_URI);
        // A new transport URI or track URI means a new item, so the elapsed time restarts at 0.
        resetElapsedTime(transport);
    }
    if (v.transportUriMetadata && applyOptionalText(transport->transport_uri_metadata, v.transportUriMetadata))
        notify(transport, PROP_TRANSPORT_URI_METADATA);
    if (v.currentTrackUri && applyOptionalText(transport->current_track_uri, v.currentTrackUri)) {
        notify(transport, PROP_CURRENT_TRACK_URI);
        resetElapsedTime(transport);
    }
    if (v.currentTrackMetadata && applyOptionalText(transport->current_track_metadata, v.currentTrackMetadata))
        notify(transport, PROP_CURRENT_TRACK_METADATA);
    applyDuration(transport, transport->current_track_duration, v.currentTrackDuration, PROP_CURRENT_TRACK_DURATION);
    if (v.transportActions && applyOptionalText(transport->current_transport_actions, v.transportActions))
        notify(transport, PROP_CURRENT_TRANSPORT_ACTIONS);
    if (v.roomStates)
        applyRoomStates(transport, v.roomStates);
    if (v.transportState) {
        gint state = 0;
        // A name the enum lookup does not know, or one that maps to CUSTOM, becomes the CUSTOM
        // state with the renderer's text kept as its name.
        if (dlna_enum_get_value_by_name(DLNA_TYPE_TRANSPORT_STATE, c_statePrefix, v.transportState, &state) &&
            state != DLNA_TRANSPORT_STATE_CUSTOM)
            updateState(transport, static_cast<DlnaTransportState>(state), nullptr);
        else
            updateState(transport, DLNA_TRANSPORT_STATE_CUSTOM, v.transportState);
    }
    if (v.transportStatus && applyText(transport->status, v.transportStatus))
        notify(transport, PROP_TRANSPORT_STATUS);
    if (v.contentType && applyText(transport->content_type, v.contentType))
        notify(transport, PROP_CONTENT_TYPE);
    if (v.powerState && applyText(transport->power_state, v.powerState))
        notify(transport, PROP_POWER_STATE);
    applyUnsigned(transport, transport->bitrate, v.bitrate, PROP_BITRATE);
    if (v.ownsAudioResource != static_cast<gboolean>(c_absent)) {
        // Any non-zero value counts as TRUE, so the comparison and the stored value are always
        // exactly FALSE or TRUE.
        const gboolean owns = v.ownsAudioResource != FALSE;
        if (owns != transport->owns_audio_resource) {
            transport->owns_audio_resource = owns;
            notify(transport, PROP_OWNS_AUDIO_RESOURCE);
        }
    }
}

void onLastChangeSignal(DlnaAvTransport *transport, const gchar *, GValue *value, gpointer)
{
    // A value that is missing, not a string or a null string carries no document, so nothing is
    // touched.
    if (!value || !G_VALUE_HOLDS_STRING(value) || !g_value_get_string(value))
        return;
    LastChangeValues v;
    GError *error = nullptr;
    // A new parser is made for each event and released at once, so no parser state is kept between
    // events.
    GUPnPLastChangeParser *parser = gupnp_last_change_parser_new();
    // The product's renderers report everything under instance 0, whatever instance is controlled.
    const gboolean parsed = gupnp_last_change_parser_parse_last_change(
        parser, 0, g_value_get_string(value), &error, "CurrentPlayMode", G_TYPE_STRING, &v.playMode, "CurrentTrack",
        G_TYPE_UINT, &v.currentTrack, "NumberOfTracks", G_TYPE_UINT, &v.numberOfTracks, "CurrentTrackURI",
        G_TYPE_STRING, &v.currentTrackUri, "CurrentTrackMetaData", G_TYPE_STRING, &v.currentTrackMetadata,
        "CurrentTrackDuration", G_TYPE_STRING, &v.currentTrackDuration, "AVTransportURI", G_TYPE_STRING,
        &v.transportUri, "AVTransportURIMetaData", G_TYPE_STRING, &v.transportUriMetadata, "CurrentTransportActions",
        G_TYPE_STRING, &v.transportActions, "TransportState", G_TYPE_STRING, &v.transportState, "TransportStatus",
        G_TYPE_STRING, &v.transportStatus, "RoomStates", G_TYPE_STRING, &v.roomStates, "ContentType", G_TYPE_STRING,
        &v.contentType, "Bitrate", G_TYPE_UINT, &v.bitrate, "PowerState", G_TYPE_STRING, &v.powerState,
        "OwnsAudioResource", G_TYPE_BOOLEAN, &v.ownsAudioResource, nullptr);
    g_object_unref(parser);
    if (!parsed) {
        // The parser fails without a message on a document with no Event or no instance 0.
        g_warning("DlnaAVTransport: %s", error ? error->message : "no values for instance 0");
        g_clear_error(&error);
        return;
    }
    // The freeze delays notifications until applyLastChange has stored every value, so handlers
    // never see a half-applied event.
    g_object_freeze_notify(G_OBJECT(transport));
    applyLastChange(transport, v);
    g_object_thaw_notify(G_OBJECT(transport));
}

void onBufferFilledSignal(DlnaAvTransport *transport, const gchar *, GValue *value, gpointer)
{
    if (!value || !G_VALUE_HOLDS_UINT(value))
        return;
    // Re-emits the buffer level as the public buffer-filled signal; a value that does not hold a
    // guint is dropped.
    g_signal_emit(transport, s_signals[SIGNAL_BUFFER_FILLED], 0, g_value_get_uint(value));
}

// Events from GUPnP take the same road as a value emitted on the object.
void onLastChangeEvent(GUPnPServiceProxy *, const char *variable, GValue *value, gpointer data)
{
    g_signal_emit(data, s_signals[SIGNAL_LAST_CHANGE_NOTIFY], 0, variable, value);
}

// GUPnP's BufferFilled event is re-emitted as buffer-filled-notify, the same road that LastChange
// events take.
void onBufferFilledEvent(GUPnPServiceProxy *, const char *variable, GValue *value, gpointer data)
{
    g_signal_emit(data, s_signals[SIGNAL_BUFFER_FILLED_NOTIFY], 0, variable, value);
}

void onPositionInfo(GUPnPServiceProxy *, GUPnPServiceProxyAction *action, gpointer data)
{
    auto *transport = DLNA_AV_TRANSPORT(data);
    // Cleared before the result is checked, so after a failed answer update_position can start a
    // new query.
    transport->position_query_pending = FALSE;
    gchar *relTime = nullptr;
    gchar *trackDuration = nullptr;
    GError *error = nullptr;
    if (!dlna_service_proxy_end_action(asService(transport), action, &error, "RelTime", G_TYPE_STRING, &relTime,
                                       "TrackDuration", G_TYPE_STRING, &trackDuration, nullptr)) {
        dlna_service_proxy_action_error(asService(transport), "GetPositionInfo", error);
        g_error_free(error);
        return;
    }
    g_object_freeze_notify(G_OBJECT(transport));
    // A missing RelTime or TrackDuration leaves that field alone; an unreadable one sets it to 0.
    applyDuration(transport, transport->elapsed_time, relTime, PROP_ELAPSED_TIME);
    applyDuration(transport, transport->current_track_duration, trackDuration, PROP_CURRENT_TRACK_DURATION);
    g_object_thaw_notify(G_OBJECT(transport));
    g_free(relTime);
    g_free(trackDuration);
}

// Builds the text anew from the map, for example "Bath=STOPPED, Kitchen=PLAYING" in room order,
// with each state named by dlna_enum_value_get_name.
gchar *roomStatesText(const RoomStates &rooms)
{
    GString *text = g_string_new(nullptr);
    for (const auto &room : rooms) {
        if (text->len)
            g_string_append(text, ", ");
        g_string_append_printf(text, "%s=%s", room.first.c_str(),
                               dlna_enum_value_get_name(DLNA_TYPE_TRANSPORT_STATE, c_statePrefix, room.second));
    }
    return g_string_free(text, FALSE);
}

void sendUriAction(DlnaAvTransport *transport, const gchar *action, const gchar *uriName, const gchar *uri,
                   const gchar *metadataName, const gchar *metadata)
{
    // Every action names the instance id of the service proxy, even though events are read for
    // instance 0.
    dlna_service_proxy_action(asService(transport), action, "InstanceID", G_TYPE_UINT,
                              dlna_service_proxy_get_instance_id(asService(transport)), uriName, G_TYPE_STRING, uri,
                              metadataName, G_TYPE_STRING, metadata, nullptr);
}

void sendPlainAction(DlnaAvTransport *transport, const gchar *action)
{
    dlna_service_proxy_action(asService(transport), action, "InstanceID", G_TYPE_UINT,
                              dlna_service_proxy_get_instance_id(asService(transport)), nullptr);
}

void sendSeek(DlnaAvTransport *transport, const gchar *unit, const gchar *target)
{
    dlna_service_proxy_action(asService(transport), "Seek", "InstanceID", G_TYPE_UINT,
                              dlna_service_proxy_get_instance_id(asService(transport)), "Unit", G_TYPE_STRING, unit,
                              "Target", G_TYPE_STRING, target, nullptr);
}

} // namespace

static void dlna_av_transport_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    DlnaAvTransport *self = DLNA_AV_TRANSPORT(object);
    switch (id) {
    case PROP_TRANSPORT_STATE:
        g_value_set_enum(value, self->state);
        break;
    case PROP_TRANSPORT_STATE_NAME:
        // For the standard states the name comes from the enum, so state_name needs no copy of it.
        g_value_set_string(value,
                           self->state == DLNA_TRANSPORT_STATE_CUSTOM
                               ? self->state_name
                               : dlna_enum_value_get_name(DLNA_TYPE_TRANSPORT_STATE, c_statePrefix, self->state));
        break;
    case PROP_TRANSPORT_STATUS:
        g_value_set_string(value, self->status);
        break;
    case PROP_CURRENT_PLAY_MODE:
        g_value_set_enum(value, self->play_mode);
        break;
    case PROP_NUMBER_OF_TRACKS:
        g_value_set_uint(value, self->number_of_tracks);
        break;
    case PROP_CURRENT_TRACK:
        g_value_set_uint(value, self->current_track);
        break;
    case PROP_CURRENT_TRACK_URI:
        g_value_set_string(value, self->current_track_uri);
        break;
    case PROP_CURRENT_TRACK_METADATA:
        g_value_set_string(value, self->current_track_metadata);
        break;
    case PROP_CURRENT_TRACK_DURATION:
        g_value_set_uint(value, self->current_track_duration);
        break;
    case PROP_TRANSPORT_URI:
        g_value_set_string(value, self->transport_uri);
        break;
    case PROP_TRANSPORT_URI_METADATA:
        g_value_set_string(value, self->transport_uri_metadata);
        break;
    case PROP_CURRENT_TRANSPORT_ACTIONS:
        g_value_set_string(value, self->current_transport_actions);
        break;
    case PROP_ELAPSED_TIME:
        g_value_set_uint(value, self->elapsed_time);
        break;
    case PROP_ROOM_STATES:
        // Takes ownership of a fresh string, so each read builds the room list again from the map.
        g_value_take_string(value, roomStatesText(*self->room_states));
        break;
    case PROP_CONTENT_TYPE:
        g_value_set_string(value, self->content_type);
        break;
    case PROP_BITRATE:
        g_value_set_uint(value, self->bitrate);
        break;
    case PROP_POWER_STATE:
        g_value_set_string(value, self->power_state);
        break;
    case PROP_OWNS_AUDIO_RESOURCE:
        g_value_set_boolean(value, self->owns_audio_resource);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void dlna_av_transport_set_property(GObject *object, guint id, const GValue *, GParamSpec *pspec)
{
    // Every property is read-only, so any attempt to set one only warns.
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

static void dlna_av_transport_constructed(GObject *object)
{
    G_OBJECT_CLASS(dlna_av_transport_parent_class)->constructed(object);
    DlnaAvTransport *self = DLNA_AV_TRANSPORT(object);
    dlna_service_proxy_subscribe(asService(self));
    GUPnPServiceProxy *proxy = dlna_service_proxy_get_service(asService(self));
    // Without a service proxy no callbacks are added and watching stays FALSE, so dispose does not
    // try to remove any.
    if (!proxy)
        return;
    gupnp_service_proxy_add_notify(proxy, c_lastChange, G_TYPE_STRING, onLastChangeEvent, self);
    gupnp_service_proxy_add_notify(proxy, c_bufferFilled, G_TYPE_UINT, onBufferFilledEvent, self);
    // Set only after both callbacks are added, so dispose removes exactly the pair that was added.
    self->watching = TRUE;
}

static void dlna_av_transport_dispose(GObject *object)
{
    DlnaAvTransport *self = DLNA_AV_TRANSPORT(object);
    if (self->watching) {
        GUPnPServiceProxy *proxy = dlna_service_proxy_get_service(asService(self));
        gupnp_service_proxy_remove_notify(proxy, c_lastChange, onLastChangeEvent, self);
        gupnp_service_proxy_remove_notify(proxy, c_bufferFilled, onBufferFilledEvent, self);
        self->watching = FALSE;
    }
    // The service proxy cancels a position query still under way: its answer never comes here.
    G_OBJECT_CLASS(dlna_av_transport_parent_class)->dispose(object);
}

static void dlna_av_transport_finalize(GObject *object)
{
    DlnaAvTransport *self = DLNA_AV_TRANSPORT(object);
    for (gchar *text :
         {self->state_name, self->status, self->current_track_uri, self->current_track_metadata, self->transport_uri,
          self->transport_uri_metadata, self->current_transport_actions, self->content_type, self->power_state})
        g_free(text);
    // The map was created with new in init, so it is released with delete.
    delete self->room_states;
    G_OBJECT_CLASS(dlna_av_transport_parent_class)->finalize(object);
}

static void dlna_av_transport_class_init(DlnaAvTransportClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->get_property = dlna_av_transport_get_property;
    objectClass->set_property = dlna_av_transport_set_property;
    objectClass->constructed = dlna_av_transport_constructed;
    objectClass->dispose = dlna_av_transport_dispose;
    objectClass->finalize = dlna_av_transport_finalize;
    const auto readable = static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
    auto text = [&](const char *name, const char *blurb) {
        return g_param_spec_string(name, name, blurb, nullptr, readable);
    };
    auto number = [&](const char *name, const char *blurb) {
        // Numbers span the whole guint32 range, so any stored value is valid for its property.
        return g_param_spec_uint(name, name, blurb, 0, G_MAXUINT32, 0, readable);
    };
    s_properties[PROP_TRANSPORT_STATE] =
        g_param_spec_enum("transport-state", "transport-state", "The transport state", DLNA_TYPE_TRANSPORT_STATE,
                          DLNA_TRANSPORT_STATE_UNKNOWN, readable);
    s_properties[PROP_TRANSPORT_STATE_NAME] =
        text("transport-state-name", "The transport state as the renderer names it");
    s_properties[PROP_TRANSPORT_STATUS] = text("transport-status", "The transport status");
    s_properties[PROP_CURRENT_PLAY_MODE] = g_param_spec_enum("current-play-mode", "current-play-mode", "The play mode",
                                                             DLNA_TYPE_PLAY_MODE, DLNA_PLAY_MODE_UNKNOWN, readable);
    s_properties[PROP_NUMBER_OF_TRACKS] = number("number-of-tracks", "Tracks in the transport");
    s_properties[PROP_CURRENT_TRACK] = number("current-track", "The current track");
    s_properties[PROP_CURRENT_TRACK_URI] = text("current-track-uri", "The current track's URI");
    s_properties[PROP_CURRENT_TRACK_METADATA] = text("current-track-metadata", "The current track's DIDL-Lite");
    s_properties[PROP_CURRENT_TRACK_DURATION] = number("current-track-duration", "The track's duration in seconds");
    s_properties[PROP_TRANSPORT_URI] = text("transport-uri", "The transport URI");
    s_properties[PROP_TRANSPORT_URI_METADATA] = text("transport-uri-metadata", "The transport URI's DIDL-Lite");
    s_properties[PROP_CURRENT_TRANSPORT_ACTIONS] = text("current-transport-actions", "The actions possible now");
    s_properties[PROP_ELAPSED_TIME] = number("elapsed-time", "Seconds played of the track");
    s_properties[PROP_ROOM_STATES] = text("room-states", "The transport state of each room");
    s_properties[PROP_CONTENT_TYPE] = text("content-type", "The content type");
    s_properties[PROP_BITRATE] = number("bitrate", "The bitrate");
    s_properties[PROP_POWER_STATE] = text("power-state", "The power state");
    s_properties[PROP_OWNS_AUDIO_RESOURCE] = g_param_spec_boolean(
        "owns-audio-resource", "owns-audio-resource", "Whether the renderer owns its audio output", FALSE, readable);
    g_object_class_install_properties(objectClass, N_PROPERTIES, s_properties);

    s_signals[SIGNAL_BUFFER_FILLED] = g_signal_new("buffer-filled", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST, 0,
                                                   nullptr, nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_UINT);
    s_signals[SIGNAL_LAST_CHANGE_NOTIFY] =
        g_signal_new("last-change-notify", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST, 0, nullptr, nullptr, nullptr,
                     G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_POINTER);
    s_signals[SIGNAL_BUFFER_FILLED_NOTIFY] =
        g_signal_new("buffer-filled-notify", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST, 0, nullptr, nullptr, nullptr,
                     G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_POINTER);
}

static void dlna_av_transport_init(DlnaAvTransport *self)
{
    // The map must exist before any event can reach applyRoomStates or the getters.
    self->room_states = new RoomStates;
    // The handlers are connected to the object itself with no user data, so anything that emits
    // last-change-notify with a string GValue goes through the same parsing as a real event.
    g_signal_connect(self, "last-change-notify", G_CALLBACK(onLastChangeSignal), nullptr);
    g_signal_connect(self, "buffer-filled-notify", G_CALLBACK(onBufferFilledSignal), nullptr);
}

// Works only inside functions whose parameter is named transport.
#define CHECK_TRANSPORT(result) g_return_val_if_fail(DLNA_IS_AV_TRANSPORT(transport), result)

extern "C" {

DlnaAvTransport *dlna_av_transport_new(DlnaDeviceProxy *device)
{
    g_return_val_if_fail(DLNA_IS_DEVICE_PROXY(device), NULL);
    // The AVTransport service type picks which of the device's services this proxy controls.
    return DLNA_AV_TRANSPORT(g_object_new(DLNA_TYPE_AV_TRANSPORT, "device", device, "service-type",
                                          DLNA_AV_TRANSPORT_SERVICE_TYPE, nullptr));
}

void dlna_av_transport_stop(DlnaAvTransport *transport)
{
    g_return_if_fail(DLNA_IS_AV_TRANSPORT(transport));
    sendPlainAction(transport, "Stop");
}

void dlna_av_transport_play(DlnaAvTransport *transport)
{
    g_return_if_fail(DLNA_IS_AV_TRANSPORT(transport));
    // Speed "1" asks for normal playback.
    dlna_service_proxy_action(asService(transport), "Play", "InstanceID", G_TYPE_UINT,
                              dlna_service_proxy_get_instance_id(asService(transport)), "Speed", G_TYPE_STRING, "1",
                              nullptr);
}

void dlna_av_transport_pause(DlnaAvTransport *transport)
{
    g_return_if_fail(DLNA_IS_AV_TRANSPORT(transport));
    sendPlainAction(transport, "Pause");
}

void dlna_av_transport_next(DlnaAvTransport *transport)
{
    g_return_if_fail(DLNA_IS_AV_TRANSPORT(transport));
    sendPlainAction(transport, "Next");
}

void dlna_av_transport_previous(DlnaAvTransport *transport)
{
    g_return_if_fail(DLNA_IS_AV_TRANSPORT(transport));
    sendPlainAction(transport, "Previous");
}

void dlna_av_transport_set_play_mode(DlnaAvTransport *transport, DlnaPlayMode mode)
{
    g_return_if_fail(DLNA_IS_AV_TRANSPORT(transport));
    // DIRECT_1 is refused with a warning before any action is sent.
    if (mode == DLNA_PLAY_MODE_DIRECT_1) {
        g_warning("PLAY_MODE_DIRECT_1 cannot be set");
        return;
    }
    const gchar *mode_name = dlna_enum_value_get_name(DLNA_TYPE_PLAY_MODE, c_playModePrefix, mode);
    // A mode that the enum has no name for is rejected here instead of being sent.
    g_return_if_fail(mode_name != NULL);
    dlna_service_proxy_action(asService(transport), "SetPlayMode", "InstanceID", G_TYPE_UINT,
                              dlna_service_proxy_get_instance_id(asService(transport)), "NewPlayMode", G_TYPE_STRING,
                              mode_name, nullptr);
}

void dlna_av_transport_set_uri(DlnaAvTransport *transport, const gchar *uri, const gchar *metadata)
{
    g_return_if_fail(DLNA_IS_AV_TRANSPORT(transport));
    sendUriAction(transport, "SetAVTransportURI", "CurrentURI", uri, "CurrentURIMetaData", metadata);
}

void dlna_av_transport_bend_uri(DlnaAvTransport *transport, const gchar *uri, const gchar *metadata)
{
    g_return_if_fail(DLNA_IS_AV_TRANSPORT(transport));
    sendUriAction(transport, "BendAVTransportURI", "CurrentURI", uri, "CurrentURIMetaData", metadata);
    // The new URI and metadata are stored at once, without waiting for an event. An empty or NULL
    // text is stored as NULL, as events do, and both properties are announced.
    g_free(transport->transport_uri);
    transport->transport_uri = uri && *uri ? g_strdup(uri) : nullptr;
    g_free(transport->transport_uri_metadata);
    transport->transport_uri_metadata = metadata && *metadata ? g_strdup(metadata) : nullptr;
    g_object_freeze_notify(G_OBJECT(transport));
    notify(transport, PROP_TRANSPORT_URI);
    notify(transport, PROP_TRANSPORT_URI_METADATA);
    g_object_thaw_notify(G_OBJECT(transport));
}

void dlna_av_transport_set_next_uri(DlnaAvTransport *transport, const gchar *uri, const gchar *metadata)
{
    g_return_if_fail(DLNA_IS_AV_TRANSPORT(transport));
    sendUriAction(transport, "SetNextAVTransportURI", "NextURI", uri, "NextURIMetaData", metadata);
}

void dlna_av_transport_seek(DlnaAvTransport *transport, guint position)
{
    g_return_if_fail(DLNA_IS_AV_TRANSPORT(transport));
    // Below 360000 seconds, which is 100 hours, the hours fit the two-digit field; for example
    // 3725 becomes 01:02:05.
    g_return_if_fail(position < 360000);
    gchar *target = g_strdup_printf("%02u:%02u:%02u", position / 3600, position / 60 % 60, position % 60);
    sendSeek(transport, "ABS_TIME", target);
    g_free(target);
}

void dlna_av_transport_seek_to_track(DlnaAvTransport *transport, gint track)
{
    g_return_if_fail(DLNA_IS_AV_TRANSPORT(transport));
    // The track number is sent as plain decimal text, for example 3 as "3", with unit TRACK_NR.
    gchar *target = g_strdup_printf("%i", track);
    sendSeek(transport, "TRACK_NR", target);
    g_free(target);
}

void dlna_av_transport_update_position(DlnaAvTransport *transport)
{
    g_return_if_fail(DLNA_IS_AV_TRANSPORT(transport));
    if (transport->position_query_pending)
        return;
    // Stays FALSE when the action could not be started, so the next call tries again.
    transport->position_query_pending =
        dlna_service_proxy_begin_action(asService(transport), "GetPositionInfo", onPositionInfo, transport,
                                        "InstanceID", G_TYPE_UINT,
                                        dlna_service_proxy_get_instance_id(asService(transport)), nullptr) != nullptr;
}

DlnaTransportState dlna_av_transport_get_state(DlnaAvTransport *transport)
{
    CHECK_TRANSPORT(DLNA_TRANSPORT_STATE_UNKNOWN);
    return transport->state;
}

const gchar *dlna_av_transport_get_status(DlnaAvTransport *transport)
{
    CHECK_TRANSPORT(NULL);
    // The returned text belongs to the transport and is replaced on the next change, so callers
    // must copy it to keep it.
    return transport->status;
}

DlnaPlayMode dlna_av_transport_get_play_mode(DlnaAvTransport *transport)
{
    CHECK_TRANSPORT(DLNA_PLAY_MODE_UNKNOWN);
    return transport->play_mode;
}

const gchar *dlna_av_transport_get_transport_uri(DlnaAvTransport *transport)
{
    CHECK_TRANSPORT(NULL);
    return transport->transport_uri;
}

const gchar *dlna_av_transport_get_transport_uri_metadata(DlnaAvTransport *transport)
{
    CHECK_TRANSPORT(NULL);
    return transport->transport_uri_metadata;
}

const gchar *dlna_av_transport_get_current_transport_actions(DlnaAvTransport *transport)
{
    CHECK_TRANSPORT(NULL);
    return transport->current_transport_actions;
}

guint32 dlna_av_transport_get_number_of_tracks(DlnaAvTransport *transport)
{
    CHECK_TRANSPORT(0);
    return transport->number_of_tracks;
}

guint32 dlna_av_transport_get_current_track(DlnaAvTransport *transport)
{
    CHECK_TRANSPORT(0);
    return transport->current_track;
}

const gchar *dlna_av_transport_get_current_track_uri(DlnaAvTransport *transport)
{
    CHECK_TRANSPORT(NULL);
    return transport->current_track_uri;
}

const gchar *dlna_av_transport_get_current_track_metadata(DlnaAvTransport *transport)
{
    CHECK_TRANSPORT(NULL);
    return transport->current_track_metadata;
}

guint32 dlna_av_transport_get_current_track_duration(DlnaAvTransport *transport)
{
    CHECK_TRANSPORT(0);
    return transport->current_track_duration;
}

guint32 dlna_av_transport_get_elapsed_time(DlnaAvTransport *transport)
{
    CHECK_TRANSPORT(0);
    return transport->elapsed_time;
}

const gchar *dlna_av_transport_get_content_type(DlnaAvTransport *transport)
{
    CHECK_TRANSPORT(NULL);
    return transport->content_type;
}

guint32 dlna_av_transport_get_bitrate(DlnaAvTransport *transport)
{
    CHECK_TRANSPORT(0);
    return transport->bitrate;
}

const gchar *dlna_av_transport_get_power_state(DlnaAvTransport *transport)
{
    CHECK_TRANSPORT(NULL);
    return transport->power_state;
}

DlnaTransportState dlna_av_transport_get_room_state(DlnaAvTransport *transport, const gchar *room)
{
    CHECK_TRANSPORT(DLNA_TRANSPORT_STATE_UNKNOWN);
    g_return_val_if_fail(room != NULL, DLNA_TRANSPORT_STATE_UNKNOWN);
    const auto found = transport->room_states->find(room);
    // A room not named in the latest room list reads as UNKNOWN.
    return found == transport->room_states->end() ? DLNA_TRANSPORT_STATE_UNKNOWN : found->second;
}

} // extern "C"
