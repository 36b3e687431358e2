// Tracks a renderer's RenderingControl state from LastChange events and sends the actions that
// change it. Once constructed, it subscribes through the base service proxy and, when a GUPnP
// proxy exists, watches LastChange. Each event is parsed for instance 0. Master volume and mute
// are stored and notified only when they differ, while per-room values are merged into two
// name-to-number maps. The setters only send actions; stored values change when a later event
// reports them.
#define G_LOG_DOMAIN "Sonavera:DLNA"

#include "dlna/dlna_rendering_control.h"
#include "dlna/dlna_av_texts_private.h"

#include <libgupnp-av/gupnp-av.h>

#include <map>
#include <string>

namespace
{

// Room name to number, ordered by key, so the property text lists rooms in sorted order.
typedef std::map<std::string, gint> RoomValues;

// The same name is used to add and to remove the notify, so the two calls match.
const char c_lastChange[] = "LastChange";
// The LastChange parser leaves numbers and flags that an event does not carry at this marker.
const guint c_absent = G_MAXUINT;

} // namespace

struct _DlnaRenderingControl {
    DlnaServiceProxy parent_instance;
    guint volume;
    gboolean mute;
    // Heap-held because the GObject instance struct gets no C++ construction; allocated in init
    // and deleted in finalize.
    RoomValues *room_volumes;
    RoomValues *room_mutes;
    // Set only when a notify was added, so dispose removes exactly what constructed added.
    gboolean watching;
};

G_DEFINE_TYPE(DlnaRenderingControl, dlna_rendering_control, DLNA_TYPE_SERVICE_PROXY)

namespace
{

enum { PROP_0, PROP_VOLUME, PROP_MUTE, PROP_ROOM_VOLUMES, PROP_ROOM_MUTES, N_PROPERTIES };
GParamSpec *s_properties[N_PROPERTIES];

DlnaServiceProxy *asService(DlnaRenderingControl *control)
{
    return DLNA_SERVICE_PROXY(control);
}

// Joins entries as "name=value" with ", ". An empty map gives an empty string, not NULL. For
// example, {Kitchen:30, Den:5} gives "Den=5, Kitchen=30".
gchar *roomValuesText(const RoomValues &rooms)
{
    GString *text = g_string_new(nullptr);
    for (const auto &room : rooms) {
        if (text->len)
            g_string_append(text, ", ");
        g_string_append_printf(text, "%s=%d", room.first.c_str(), room.second);
    }
    return g_string_free(text, FALSE);
}

// Rooms not named keep their values; any stored entry is notified, changed or not.
void applyRooms(DlnaRenderingControl *control, RoomValues &rooms, const gchar *text, guint property)
{
    bool stored = false;
    for (const auto &entry : _dlna_room_entries(text)) {
        rooms[entry.first] = _dlna_room_number(entry.second);
        stored = true;
    }
    // One notify per map, and only when the text yielded at least one entry; a text with no
    // entries leaves the property silent.
    if (stored)
        g_object_notify_by_pspec(G_OBJECT(control), s_properties[property]);
}

void onLastChange(GUPnPServiceProxy *, const char *, GValue *value, gpointer data)
{
    auto *control = DLNA_RENDERING_CONTROL(data);
    // A missing value, a non-string value or a NULL string is ignored.
    if (!value || !G_VALUE_HOLDS_STRING(value) || !g_value_get_string(value))
        return;
    // Preloaded with the marker so a variable the event omits can be told apart. Mute uses the
    // same bits cast to gboolean, which a parsed TRUE or FALSE never equals.
    guint volume = c_absent;
    gboolean mute = static_cast<gboolean>(c_absent);
    gchar *roomVolumes = nullptr;
    gchar *roomMutes = nullptr;
    GError *error = nullptr;
    GUPnPLastChangeParser *parser = gupnp_last_change_parser_new();
    // Values are read for instance 0 only. The strings the parser fills in are newly allocated and
    // freed on both paths below.
    const gboolean parsed = gupnp_last_change_parser_parse_last_change(
        parser, 0, g_value_get_string(value), &error, "Volume", G_TYPE_UINT, &volume, "Mute", G_TYPE_BOOLEAN, &mute,
        "RoomVolumes", G_TYPE_STRING, &roomVolumes, "RoomMutes", G_TYPE_STRING, &roomMutes, nullptr);
    g_object_unref(parser);
    if (!parsed) {
        // The parser fails without a message on a document with no Event or no instance 0.
        g_warning("DlnaRenderingControl: %s", error ? error->message : "no values for instance 0");
        g_clear_error(&error);
        g_free(roomVolumes);
        g_free(roomMutes);
        return;
    }
    // Freezing groups the notifies of one event, so each changed property is notified once at
    // thaw.
    g_object_freeze_notify(G_OBJECT(control));
    if (volume != c_absent && volume != control->volume) {
        control->volume = volume;
        g_object_notify_by_pspec(G_OBJECT(control), s_properties[PROP_VOLUME]);
    }
    // Any non-zero mute counts as TRUE, and the stored mute is only ever TRUE or FALSE.
    if (mute != static_cast<gboolean>(c_absent) && (mute != FALSE) != control->mute) {
        control->mute = mute != FALSE;
        g_object_notify_by_pspec(G_OBJECT(control), s_properties[PROP_MUTE]);
    }
    if (roomVolumes)
        applyRooms(control, *control->room_volumes, roomVolumes, PROP_ROOM_VOLUMES);
    if (roomMutes)
        applyRooms(control, *control->room_mutes, roomMutes, PROP_ROOM_MUTES);
    g_object_thaw_notify(G_OBJECT(control));
    g_free(roomVolumes);
    g_free(roomMutes);
}

// An unknown room reads as 0, the same as a reported 0.
gint roomValue(const RoomValues &rooms, const gchar *room)
{
    const auto found = rooms.find(room);
    return found == rooms.end() ? 0 : found->second;
}

} // namespace

static void dlna_rendering_control_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    DlnaRenderingControl *self = DLNA_RENDERING_CONTROL(object);
    switch (id) {
    case PROP_VOLUME:
        g_value_set_uint(value, self->volume);
        break;
    case PROP_MUTE:
        g_value_set_boolean(value, self->mute);
        break;
    case PROP_ROOM_VOLUMES:
        g_value_take_string(value, roomValuesText(*self->room_volumes));
        break;
    case PROP_ROOM_MUTES:
        g_value_take_string(value, roomValuesText(*self->room_mutes));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void dlna_rendering_control_set_property(GObject *object, guint id, const GValue *, GParamSpec *pspec)
{
    // Every property is read-only, so any set is reported as an invalid id.
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

static void dlna_rendering_control_constructed(GObject *object)
{
    // Chained up first, before the base proxy is used to subscribe and to look up the GUPnP proxy.
    G_OBJECT_CLASS(dlna_rendering_control_parent_class)->constructed(object);
    DlnaRenderingControl *self = DLNA_RENDERING_CONTROL(object);
    dlna_service_proxy_subscribe(asService(self));
    GUPnPServiceProxy *proxy = dlna_service_proxy_get_service(asService(self));
    // Without a GUPnP proxy, no notify is added and watching stays FALSE; the values then stay at
    // 0 and FALSE.
    if (!proxy)
        return;
    // self is passed without a reference; dispose removes the notify before the object goes.
    gupnp_service_proxy_add_notify(proxy, c_lastChange, G_TYPE_STRING, onLastChange, self);
    self->watching = TRUE;
}

static void dlna_rendering_control_dispose(GObject *object)
{
    DlnaRenderingControl *self = DLNA_RENDERING_CONTROL(object);
    // Dispose may run more than once; clearing the flag keeps the removal to one.
    if (self->watching) {
        gupnp_service_proxy_remove_notify(dlna_service_proxy_get_service(asService(self)), c_lastChange, onLastChange,
                                          self);
        self->watching = FALSE;
    }
    G_OBJECT_CLASS(dlna_rendering_control_parent_class)->dispose(object);
}

static void dlna_rendering_control_finalize(GObject *object)
{
    DlnaRenderingControl *self = DLNA_RENDERING_CONTROL(object);
    // The maps are freed in finalize, after dispose has stopped the events that write to them.
    delete self->room_volumes;
    delete self->room_mutes;
    G_OBJECT_CLASS(dlna_rendering_control_parent_class)->finalize(object);
}

static void dlna_rendering_control_class_init(DlnaRenderingControlClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->get_property = dlna_rendering_control_get_property;
    objectClass->set_property = dlna_rendering_control_set_property;
    objectClass->constructed = dlna_rendering_control_constructed;
    objectClass->dispose = dlna_rendering_control_dispose;
    objectClass->finalize = dlna_rendering_control_finalize;
    const auto readable = static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
    // The range 0 to 100 matches the check in set_volume.
    s_properties[PROP_VOLUME] = g_param_spec_uint("volume", "volume", "The master volume", 0, 100, 0, readable);
    s_properties[PROP_MUTE] = g_param_spec_boolean("mute", "mute", "The master mute", FALSE, readable);
    s_properties[PROP_ROOM_VOLUMES] =
        g_param_spec_string("room-volumes", "room-volumes", "The volume of each room", nullptr, readable);
    s_properties[PROP_ROOM_MUTES] =
        g_param_spec_string("room-mutes", "room-mutes", "The mute of each room", nullptr, readable);
    g_object_class_install_properties(objectClass, N_PROPERTIES, s_properties);
}

static void dlna_rendering_control_init(DlnaRenderingControl *self)
{
    self->room_volumes = new RoomValues;
    self->room_mutes = new RoomValues;
}

extern "C" {

DlnaRenderingControl *dlna_rendering_control_new(DlnaDeviceProxy *device)
{
    g_return_val_if_fail(DLNA_IS_DEVICE_PROXY(device), NULL);
    // The base proxy gets the device and the RenderingControl:1 service type as construction
    // properties.
    return DLNA_RENDERING_CONTROL(g_object_new(DLNA_TYPE_RENDERING_CONTROL, "device", device, "service-type",
                                               DLNA_RENDERING_CONTROL_SERVICE_TYPE, nullptr));
}

void dlna_rendering_control_set_volume(DlnaRenderingControl *control, gint volume)
{
    g_return_if_fail(DLNA_IS_RENDERING_CONTROL(control));
    // An out-of-range volume logs a critical and sends nothing.
    g_return_if_fail(volume >= 0 && volume <= 100);
    // Channel is always Master; InstanceID comes from the base proxy.
    dlna_service_proxy_action(asService(control), "SetVolume", "InstanceID", G_TYPE_UINT,
                              dlna_service_proxy_get_instance_id(asService(control)), "Channel", G_TYPE_STRING,
                              "Master", "DesiredVolume", G_TYPE_UINT, static_cast<guint>(volume), nullptr);
}

void dlna_rendering_control_set_mute(DlnaRenderingControl *control, gboolean mute)
{
    g_return_if_fail(DLNA_IS_RENDERING_CONTROL(control));
    dlna_service_proxy_action(asService(control), "SetMute", "InstanceID", G_TYPE_UINT,
                              dlna_service_proxy_get_instance_id(asService(control)), "Channel", G_TYPE_STRING,
                              "Master", "DesiredMute", G_TYPE_BOOLEAN, mute, nullptr);
}

void dlna_rendering_control_set_room_volume(DlnaRenderingControl *control, const gchar *room, guint volume)
{
    g_return_if_fail(DLNA_IS_RENDERING_CONTROL(control));
    g_return_if_fail(room != NULL);
    // Room actions carry no Channel, and the volume is not range-checked.
    dlna_service_proxy_action(asService(control), "SetRoomVolume", "InstanceID", G_TYPE_UINT,
                              dlna_service_proxy_get_instance_id(asService(control)), "Room", G_TYPE_STRING, room,
                              "DesiredVolume", G_TYPE_UINT, volume, nullptr);
}

void dlna_rendering_control_set_room_mute(DlnaRenderingControl *control, const gchar *room, gboolean mute)
{
    g_return_if_fail(DLNA_IS_RENDERING_CONTROL(control));
    g_return_if_fail(room != NULL);
    dlna_service_proxy_action(asService(control), "SetRoomMute", "InstanceID", G_TYPE_UINT,
                              dlna_service_proxy_get_instance_id(asService(control)), "Room", G_TYPE_STRING, room,
                              "DesiredMute", G_TYPE_BOOLEAN, mute, nullptr);
}

guint dlna_rendering_control_get_volume(DlnaRenderingControl *control)
{
    g_return_val_if_fail(DLNA_IS_RENDERING_CONTROL(control), 0);
    return control->volume;
}

gboolean dlna_rendering_control_get_mute(DlnaRenderingControl *control)
{
    g_return_val_if_fail(DLNA_IS_RENDERING_CONTROL(control), FALSE);
    return control->mute;
}

gint dlna_rendering_control_get_room_volume(DlnaRenderingControl *control, const gchar *room)
{
    g_return_val_if_fail(DLNA_IS_RENDERING_CONTROL(control), 0);
    g_return_val_if_fail(room != NULL, 0);
    return roomValue(*control->room_volumes, room);
}

gint dlna_rendering_control_get_room_mute(DlnaRenderingControl *control, const gchar *room)
{
    g_return_val_if_fail(DLNA_IS_RENDERING_CONTROL(control), 0);
    g_return_val_if_fail(room != NULL, 0);
    // The room mute is kept as a number parsed from the event text; an unknown room gives 0.
    return roomValue(*control->room_mutes, room);
}

} // extern "C"
