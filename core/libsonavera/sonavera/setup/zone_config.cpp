// Answers questions about the zones, rooms and renderers stored in a preferences snapshot, and
// changes that layout. A ZoneConfig holds the snapshot and an optional UPnP control point, both
// set at construction. Read functions fetch id lists and references on first use and keep them in
// the object's caches until finalize, so each answer shows the snapshot as it was when that item
// was first asked. A room is active when any of its renderers is among the control point's device
// proxies, and zone activity builds on that. Writing functions change the snapshot passed to them,
// remove rooms and zones nothing references, then store through the proxy if one is given.
#define G_LOG_DOMAIN "Sonavera:Setup"

#include "setup/zone_config.h"

#include "systems/sonavera_platform.h"

#include <map>
#include <optional>
#include <set>
#include <string>

namespace
{

// A per-renderer cache, filled on demand by rendererRoom, hardwareType and
// zone_config_renderer_get_model_name.
struct RendererInfo {
    // Tells "not asked yet" from "asked, no room", because an empty room is the same in both
    // cases.
    bool roomKnown = false;
    std::optional<std::string> room;
    std::optional<std::string> model;
    // A renderer whose type cannot be found keeps 0, so its lookups run again on every call.
    gint hardwareType = 0; // 0: not determined yet
};

// The prefix word of the one streambox type whose names carry a word of their own.
const gint c_ownPrefixType = 19;
// The word zone_config_renderer_create_name puts before the name for c_ownPrefixType.
const gchar c_ownPrefixWord[] = "Mini";

} // namespace

// The C++ maps are held by pointer because GObject sets up the instance as plain memory. Init
// constructs them with new, and finalize deletes them.
struct _ZoneConfig {
    GObject parent_instance;
    GUPnPControlPoint *control_point;
    ToolsPreferencesSnapshot *snapshot;
    // NULL-terminated id lists, each NULL until first asked and freed in finalize.
    gchar **zones;
    gchar **rooms;
    gchar **renderers;
    // Node-based maps: the texts handed out as borrowed stay where they are.
    std::map<std::string, std::optional<std::string>> *roomZones;
    std::map<std::string, RendererInfo> *rendererInfos;
};

G_DEFINE_TYPE(ZoneConfig, zone_config, G_TYPE_OBJECT)

namespace
{

enum { PROP_0, PROP_CONTROL_POINT, PROP_SNAPSHOT };

// The empty list handed out when the snapshot yields no ids, so callers can always loop until
// NULL.
const gchar *const c_noIds[] = {nullptr};

// A successful result is queried once and kept. A NULL result is not cached, so the next call asks
// the snapshot again.
const gchar *const *cachedIds(ZoneConfig *config, gchar **&cache, const gchar *path, const gchar *kind)
{
    if (!cache)
        cache = tools_preferences_snapshot_query_ids(config->snapshot, path, kind);
    return cache ? cache : c_noIds;
}

const gchar *const *zonesOf(ZoneConfig *config)
{
    return cachedIds(config, config->zones, PREFS_PATH_ZONECONFIG_ZONES, PREFS_OBJECT_ZONE);
}

const gchar *const *roomsOf(ZoneConfig *config)
{
    return cachedIds(config, config->rooms, PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM);
}

const gchar *const *renderersOf(ZoneConfig *config)
{
    return cachedIds(config, config->renderers, PREFS_PATH_ZONECONFIG_RENDERERS, PREFS_OBJECT_RENDERER);
}

// A NULL id is never contained; any other id is compared with each entry in turn.
bool contains(const gchar *const *ids, const gchar *id)
{
    if (!id)
        return false;
    for (; *ids; ++ids) {
        if (g_strcmp0(*ids, id) == 0)
            return true;
    }
    return false;
}

// Result 0 gives the value, which the caller frees. Result 2 also logs a message naming the
// caller, key and id. Any other non-zero result gives NULL quietly.
gchar *getValue(ToolsPreferencesSnapshot *snapshot, const gchar *function, const gchar *path, const gchar *kind,
                const gchar *id, const gchar *key)
{
    gchar *value = nullptr;
    const gint result = tools_preferences_snapshot_get_value(snapshot, path, kind, id, key, &value);
    if (result == 2)
        g_message("%s: get-value failed asking for '%s' of '%s'??", function, key, id);
    return result == 0 ? value : nullptr;
}

gchar *roomValue(ZoneConfig *config, const gchar *room, const gchar *key)
{
    return getValue(config->snapshot, "zone_config_room_get_value", PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM,
                    room, key);
}

gchar *rendererValue(ZoneConfig *config, const gchar *renderer, const gchar *key)
{
    return getValue(config->snapshot, "zone_config_renderer_get_value", PREFS_PATH_ZONECONFIG_RENDERERS,
                    PREFS_OBJECT_RENDERER, renderer, key);
}

// A reference text: empty or missing means none.
std::optional<std::string> reference(gchar *value)
{
    // Takes ownership of value and frees it. NULL and "" both become none, while "z1" becomes
    // "z1".
    std::optional<std::string> result;
    if (value && *value)
        result = value;
    g_free(value);
    return result;
}

// A room's ZoneRef is read once and cached, including "no zone". The returned text points into the
// map node and stays valid for the object's life.
const gchar *roomZone(ZoneConfig *config, const gchar *room)
{
    auto it = config->roomZones->find(room);
    if (it == config->roomZones->end())
        it = config->roomZones->emplace(room, reference(roomValue(config, room, ZONE_CONFIG_KEY_ZONE_REF))).first;
    return it->second ? it->second->c_str() : nullptr;
}

// operator[] inserts a default entry for an unknown renderer, so every renderer asked about gets a
// cache slot that lasts until finalize.
RendererInfo &rendererInfo(ZoneConfig *config, const gchar *renderer)
{
    return (*config->rendererInfos)[renderer];
}

const gchar *rendererRoom(ZoneConfig *config, const gchar *renderer)
{
    RendererInfo &info = rendererInfo(config, renderer);
    if (!info.roomKnown) {
        info.room = reference(rendererValue(config, renderer, ZONE_CONFIG_KEY_ROOM_REF));
        info.roomKnown = true;
    }
    return info.room ? info.room->c_str() : nullptr;
}

// A NULL zone asks whether the room has no zone; otherwise the cached ZoneRef must equal zone.
bool roomInZone(ZoneConfig *config, const gchar *room, const gchar *zone)
{
    const gchar *roomZoneId = roomZone(config, room);
    return zone ? g_strcmp0(roomZoneId, zone) == 0 : roomZoneId == nullptr;
}

bool rendererInRoom(ZoneConfig *config, const gchar *renderer, const gchar *room)
{
    const gchar *rendererRoomId = rendererRoom(config, renderer);
    return room ? g_strcmp0(rendererRoomId, room) == 0 : rendererRoomId == nullptr;
}

// A linear scan of the control point's current device proxies, matched by UDN. Without a control
// point, or for a NULL udn, nothing is visible.
bool deviceIsVisible(ZoneConfig *config, const gchar *udn)
{
    if (!config->control_point || !udn)
        return false;
    for (const GList *link = gupnp_control_point_list_device_proxies(config->control_point); link; link = link->next) {
        if (g_strcmp0(gupnp_device_info_get_udn(GUPNP_DEVICE_INFO(link->data)), udn) == 0)
            return true;
    }
    return false;
}

// Active when any listed renderer placed in this room is visible, so a room without renderers is
// never active.
bool roomActive(ZoneConfig *config, const gchar *room)
{
    for (const gchar *const *renderer = renderersOf(config); *renderer; ++renderer) {
        if (rendererInRoom(config, *renderer, room) && deviceIsVisible(config, *renderer))
            return true;
    }
    return false;
}

// Hardware types outside the known range say nothing about the renderer.
gint knownType(gint64 type)
{
    // Accepts 1 to PLATFORM_LAST. Zero, negatives and larger values give 0, which callers read as
    // unknown.
    return type > 0 && type <= PLATFORM_LAST ? static_cast<gint>(type) : 0;
}

// The HardwareType key is tried first, and when it is missing or out of range the Model text is
// turned into a type by name. For example, HardwareType "0" with a known Model gives the Model's
// type. Only a non-zero result stays cached.
gint hardwareType(ZoneConfig *config, const gchar *renderer)
{
    RendererInfo &info = rendererInfo(config, renderer);
    if (info.hardwareType != 0)
        return info.hardwareType;
    gchar *number = rendererValue(config, renderer, ZONE_CONFIG_KEY_HARDWARE_TYPE);
    gint type = number ? knownType(g_ascii_strtoll(number, nullptr, 10)) : 0;
    g_free(number);
    if (type == 0) {
        gchar *model = rendererValue(config, renderer, ZONE_CONFIG_KEY_MODEL);
        type = model ? knownType(sonavera_hardware_type_from_name(model, nullptr)) : 0;
        g_free(model);
    }
    info.hardwareType = type;
    return type;
}

void storeIfProxy(ToolsConfigServiceProxy *proxy, ToolsPreferencesSnapshot *snapshot)
{
    // Without a proxy, the change stays in the snapshot only.
    if (proxy)
        tools_config_service_proxy_store_preferences(proxy, snapshot, FALSE);
}

// Removes every object of kind under path whose id no object of the referrer kind names with key.
void collect(ToolsPreferencesSnapshot *snapshot, const gchar *function, const gchar *what, const gchar *path,
             const gchar *kind, const gchar *referrerPath, const gchar *referrerKind, const gchar *key)
{
    // The referenced set holds the key's value from every referrer, and referrers without the key
    // add nothing. Example: rooms "a" and "b" with renderer RoomRefs "a" and "a" remove only "b".
    gchar **ids = tools_preferences_snapshot_query_ids(snapshot, path, kind);
    gchar **references = tools_preferences_snapshot_query_values(snapshot, referrerPath, referrerKind, key);
    std::set<std::string> referenced;
    for (gchar **value = references; value && *value; ++value)
        referenced.insert(*value);
    for (gchar **id = ids; id && *id; ++id) {
        if (referenced.count(*id))
            continue;
        g_message("%s: removing unreferenced %s '%s'", function, what, *id);
        tools_preferences_snapshot_remove_child(snapshot, path, kind, *id);
    }
    g_strfreev(references);
    g_strfreev(ids);
}

} // namespace

// Both properties are construct-only. The guard refuses a second set, and g_value_dup_object takes
// a reference that dispose releases.
static void zone_config_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    ZoneConfig *config = ZONE_CONFIG(object);
    switch (id) {
    case PROP_CONTROL_POINT:
        g_return_if_fail(config->control_point == NULL);
        config->control_point = GUPNP_CONTROL_POINT(g_value_dup_object(value));
        break;
    case PROP_SNAPSHOT:
        g_return_if_fail(config->snapshot == NULL);
        config->snapshot = TOOLS_PREFERENCES_SNAPSHOT(g_value_dup_object(value));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void zone_config_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    ZoneConfig *config = ZONE_CONFIG(object);
    switch (id) {
    case PROP_CONTROL_POINT:
        g_value_set_object(value, config->control_point);
        break;
    case PROP_SNAPSHOT:
        g_value_set_object(value, config->snapshot);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

// References to other objects are dropped here, and g_clear_object leaves NULL behind, so a
// repeated dispose does nothing more.
static void zone_config_dispose(GObject *object)
{
    ZoneConfig *config = ZONE_CONFIG(object);
    g_clear_object(&config->control_point);
    g_clear_object(&config->snapshot);
    G_OBJECT_CLASS(zone_config_parent_class)->dispose(object);
}

// Owned memory is freed here once, and g_strfreev ignores lists that were never fetched.
static void zone_config_finalize(GObject *object)
{
    ZoneConfig *config = ZONE_CONFIG(object);
    g_strfreev(config->zones);
    g_strfreev(config->rooms);
    g_strfreev(config->renderers);
    delete config->roomZones;
    delete config->rendererInfos;
    G_OBJECT_CLASS(zone_config_parent_class)->finalize(object);
}

static void zone_config_class_init(ZoneConfigClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = zone_config_set_property;
    objectClass->get_property = zone_config_get_property;
    objectClass->dispose = zone_config_dispose;
    objectClass->finalize = zone_config_finalize;
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(objectClass, PROP_CONTROL_POINT,
                                    g_param_spec_object("control-point", "control-point",
                                                        "The control point that tells which devices are active",
                                                        GUPNP_TYPE_CONTROL_POINT, flags));
    g_object_class_install_property(objectClass, PROP_SNAPSHOT,
                                    g_param_spec_object("snapshot", "snapshot", "The preferences snapshot read",
                                                        TOOLS_TYPE_PREFERENCES_SNAPSHOT, flags));
}

static void zone_config_init(ZoneConfig *config)
{
    config->control_point = nullptr;
    config->snapshot = nullptr;
    config->zones = nullptr;
    config->rooms = nullptr;
    config->renderers = nullptr;
    config->roomZones = new std::map<std::string, std::optional<std::string>>;
    config->rendererInfos = new std::map<std::string, RendererInfo>;
}

extern "C" {

// control_point may be NULL, and then every activity query answers FALSE, zero or none. A snapshot
// is required.
ZoneConfig *zone_config_new(GUPnPControlPoint *control_point, ToolsPreferencesSnapshot *snapshot)
{
    g_return_val_if_fail(control_point == NULL || GUPNP_IS_CONTROL_POINT(control_point), NULL);
    g_return_val_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(snapshot), NULL);
    return ZONE_CONFIG(g_object_new(TYPE_ZONE_CONFIG, "control-point", control_point, "snapshot", snapshot, nullptr));
}

// The list is borrowed from the object's cache. For a valid config it is never NULL, only possibly
// empty.
const gchar *const *zone_config_get_zones(ZoneConfig *config)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), NULL);
    return zonesOf(config);
}

const gchar *const *zone_config_get_rooms(ZoneConfig *config)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), NULL);
    return roomsOf(config);
}

const gchar *const *zone_config_get_renderers(ZoneConfig *config)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), NULL);
    return renderersOf(config);
}

gboolean zone_config_has_zone(ZoneConfig *config, const gchar *zone)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), FALSE);
    return contains(zonesOf(config), zone);
}

gboolean zone_config_has_room(ZoneConfig *config, const gchar *room)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), FALSE);
    return contains(roomsOf(config), room);
}

gboolean zone_config_has_renderer(ZoneConfig *config, const gchar *renderer)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), FALSE);
    return contains(renderersOf(config), renderer);
}

// TRUE when at least one room id exists, whether or not any room is active.
gboolean zone_config_has_rooms(ZoneConfig *config)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), FALSE);
    return *roomsOf(config) != nullptr;
}

guint zone_config_number_of_rooms(ZoneConfig *config)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), 0);
    // const_cast is needed only for g_strv_length's signature; the cached list is not changed.
    return g_strv_length(const_cast<gchar **>(roomsOf(config)));
}

// Read from the snapshot on every call, not cached. The caller frees the result.
gchar *zone_config_room_get_value(ZoneConfig *config, const gchar *room, const gchar *key)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), NULL);
    g_return_val_if_fail(room != NULL, NULL);
    g_return_val_if_fail(key != NULL, NULL);
    return roomValue(config, room, key);
}

gchar *zone_config_renderer_get_value(ZoneConfig *config, const gchar *renderer, const gchar *key)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), NULL);
    g_return_val_if_fail(renderer != NULL, NULL);
    g_return_val_if_fail(key != NULL, NULL);
    return rendererValue(config, renderer, key);
}

gchar *zone_config_room_get_name(ZoneConfig *config, const gchar *room)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), NULL);
    g_return_val_if_fail(room != NULL, NULL);
    return roomValue(config, room, ZONE_CONFIG_KEY_NAME);
}

gchar *zone_config_renderer_get_name(ZoneConfig *config, const gchar *renderer)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), NULL);
    g_return_val_if_fail(renderer != NULL, NULL);
    return rendererValue(config, renderer, ZONE_CONFIG_KEY_NAME);
}

// Borrowed from the ZoneRef cache and valid until the object is finalized.
const gchar *zone_config_room_get_zone(ZoneConfig *config, const gchar *room)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), NULL);
    g_return_val_if_fail(room != NULL, NULL);
    return roomZone(config, room);
}

const gchar *zone_config_renderer_get_room(ZoneConfig *config, const gchar *renderer)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), NULL);
    g_return_val_if_fail(renderer != NULL, NULL);
    return rendererRoom(config, renderer);
}

// Uses the cached room, then reads that room's Name fresh. The result is NULL when there is no
// room or no name.
gchar *zone_config_renderer_get_room_name(ZoneConfig *config, const gchar *renderer)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), NULL);
    g_return_val_if_fail(renderer != NULL, NULL);
    const gchar *room = rendererRoom(config, renderer);
    return room ? roomValue(config, room, ZONE_CONFIG_KEY_NAME) : nullptr;
}

gboolean zone_config_room_is_in_zone(ZoneConfig *config, const gchar *room, const gchar *zone)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), FALSE);
    g_return_val_if_fail(room != NULL, FALSE);
    return roomInZone(config, room, zone);
}

gboolean zone_config_renderer_is_in_room(ZoneConfig *config, const gchar *renderer, const gchar *room)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), FALSE);
    g_return_val_if_fail(renderer != NULL, FALSE);
    return rendererInRoom(config, renderer, room);
}

// With a NULL zone, TRUE when the renderer has no room or its room has no ZoneRef. Otherwise the
// renderer needs a room, and that room's ZoneRef must equal zone.
gboolean zone_config_renderer_is_in_zone(ZoneConfig *config, const gchar *renderer, const gchar *zone)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), FALSE);
    g_return_val_if_fail(renderer != NULL, FALSE);
    const gchar *room = rendererRoom(config, renderer);
    if (zone)
        return room && roomInZone(config, room, zone);
    return !room || roomZone(config, room) == nullptr;
}

// Each match adds the bool as 0 or 1.
guint zone_config_zone_get_room_count(ZoneConfig *config, const gchar *zone)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), 0);
    g_return_val_if_fail(zone != NULL, 0);
    guint count = 0;
    for (const gchar *const *room = roomsOf(config); *room; ++room)
        count += roomInZone(config, *room, zone);
    return count;
}

guint zone_config_room_get_renderer_count(ZoneConfig *config, const gchar *room)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), 0);
    g_return_val_if_fail(room != NULL, 0);
    guint count = 0;
    for (const gchar *const *renderer = renderersOf(config); *renderer; ++renderer)
        count += rendererInRoom(config, *renderer, room);
    return count;
}

gboolean zone_config_renderer_is_active(ZoneConfig *config, const gchar *renderer)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), FALSE);
    g_return_val_if_fail(renderer != NULL, FALSE);
    return deviceIsVisible(config, renderer);
}

// A zone is active when a visible device's UDN equals the zone id.
gboolean zone_config_zone_is_active(ZoneConfig *config, const gchar *zone)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), FALSE);
    g_return_val_if_fail(zone != NULL, FALSE);
    return deviceIsVisible(config, zone);
}

// The first zone in list order whose UDN is visible. The text is borrowed from the cached list.
const gchar *zone_config_get_active_zone(ZoneConfig *config)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), NULL);
    for (const gchar *const *zone = zonesOf(config); *zone; ++zone) {
        if (deviceIsVisible(config, *zone))
            return *zone;
    }
    return nullptr;
}

gboolean zone_config_room_is_active(ZoneConfig *config, const gchar *room)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), FALSE);
    g_return_val_if_fail(room != NULL, FALSE);
    return roomActive(config, room);
}

gboolean zone_config_has_active_rooms(ZoneConfig *config)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), FALSE);
    for (const gchar *const *room = roomsOf(config); *room; ++room) {
        if (roomActive(config, *room))
            return TRUE;
    }
    return FALSE;
}

// Counts every room that roomActive accepts, whatever zone it is in.
guint zone_config_number_of_active_rooms(ZoneConfig *config)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), 0);
    guint count = 0;
    for (const gchar *const *room = roomsOf(config); *room; ++room)
        count += roomActive(config, *room);
    return count;
}

// Stops at the first room of the zone that roomActive accepts.
gboolean zone_config_zone_has_active_rooms(ZoneConfig *config, const gchar *zone)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), FALSE);
    g_return_val_if_fail(zone != NULL, FALSE);
    for (const gchar *const *room = roomsOf(config); *room; ++room) {
        if (roomInZone(config, *room, zone) && roomActive(config, *room))
            return TRUE;
    }
    return FALSE;
}

// Joins the Name of each active room of the zone with ", " in room-list order, such as "Kitchen,
// Hall". Rooms without a name add no separator. Returns "" rather than NULL when no room
// qualifies, and the caller frees the result.
gchar *zone_config_zone_get_name(ZoneConfig *config, const gchar *zone)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), NULL);
    g_return_val_if_fail(zone != NULL, NULL);
    GString *names = g_string_new(nullptr);
    for (const gchar *const *room = roomsOf(config); *room; ++room) {
        if (!roomInZone(config, *room, zone) || !roomActive(config, *room))
            continue;
        gchar *name = roomValue(config, *room, ZONE_CONFIG_KEY_NAME);
        if (name) {
            if (names->len > 0)
                g_string_append(names, ", ");
            g_string_append(names, name);
        }
        g_free(name);
    }
    return g_string_free(names, FALSE);
}

gint zone_config_renderer_get_hardware_type(ZoneConfig *config, const gchar *renderer)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), 0);
    g_return_val_if_fail(renderer != NULL, 0);
    return hardwareType(config, renderer);
}

// Cached once found. When the HardwareType key exists, the name comes from that type, with
// out-of-range values as 0, and Model is not consulted even if this gives no name. Otherwise the
// Model text is used. Without a result nothing is cached and the lookup repeats.
const gchar *zone_config_renderer_get_model_name(ZoneConfig *config, const gchar *renderer)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), NULL);
    g_return_val_if_fail(renderer != NULL, NULL);
    RendererInfo &info = rendererInfo(config, renderer);
    if (info.model)
        return info.model->c_str();
    gchar *number = rendererValue(config, renderer, ZONE_CONFIG_KEY_HARDWARE_TYPE);
    if (number) {
        const gchar *name = sonavera_hardware_name_from_type(knownType(g_ascii_strtoll(number, nullptr, 10)));
        if (name)
            info.model = name;
    } else {
        gchar *model = rendererValue(config, renderer, ZONE_CONFIG_KEY_MODEL);
        if (model)
            info.model = model;
        g_free(model);
    }
    g_free(number);
    return info.model ? info.model->c_str() : nullptr;
}

// Defines an exported predicate that feeds the renderer's cached hardware type into the platform
// test of the same kind.
#define ZONE_CONFIG_KIND_TEST(function, predicate)                                                                     \
    gboolean function(ZoneConfig *config, const gchar *renderer)                                                       \
    {                                                                                                                  \
        g_return_val_if_fail(IS_ZONE_CONFIG(config), FALSE);                                                           \
        g_return_val_if_fail(renderer != NULL, FALSE);                                                                 \
        return predicate(hardwareType(config, renderer));                                                              \
    }

ZONE_CONFIG_KIND_TEST(zone_config_renderer_is_sonavera_player, sonavera_hardware_type_is_renderer)
ZONE_CONFIG_KIND_TEST(zone_config_renderer_is_sonavera_streambox, sonavera_hardware_type_is_streambox)
ZONE_CONFIG_KIND_TEST(zone_config_renderer_is_sonavera_speaker, sonavera_hardware_type_is_speaker)
ZONE_CONFIG_KIND_TEST(zone_config_renderer_is_sonavera_speaker_pair, sonavera_hardware_type_is_speaker_pair)
ZONE_CONFIG_KIND_TEST(zone_config_renderer_is_sonavera_mono_speaker, sonavera_hardware_type_is_mono_speaker)
ZONE_CONFIG_KIND_TEST(zone_config_renderer_has_auto_standby_feature, sonavera_hardware_type_has_auto_standby_feature)
#undef ZONE_CONFIG_KIND_TEST

gchar *zone_config_renderer_create_name(ZoneConfig *config, const gchar *name, const gchar *model)
{
    // A NULL name starts from "Unnamed". With a non-empty model, c_ownPrefixType puts
    // c_ownPrefixWord before the name, speakers get "Speaker", streamboxes get "Streambox", and
    // any other model replaces the name with the model text. The caller frees the result.
    g_return_val_if_fail(IS_ZONE_CONFIG(config), NULL);
    gchar *start = g_strdup(name ? name : "Unnamed");
    if (model && *model) {
        const gint type = sonavera_hardware_type_from_name(model, nullptr);
        gchar *replaced = nullptr;
        if (type == c_ownPrefixType)
            replaced = g_strdup_printf("%s %s", c_ownPrefixWord, start);
        else if (sonavera_hardware_type_is_speaker(type))
            replaced = g_strdup_printf("Speaker %s", start);
        else if (sonavera_hardware_type_is_streambox(type))
            replaced = g_strdup_printf("Streambox %s", start);
        else
            replaced = g_strdup(model);
        g_free(start);
        start = replaced;
    }
    // Current names of all listed renderers, read fresh from the snapshot on each call.
    std::set<std::string> taken;
    for (const gchar *const *renderer = renderersOf(config); *renderer; ++renderer) {
        gchar *existing = rendererValue(config, *renderer, ZONE_CONFIG_KEY_NAME);
        if (existing)
            taken.insert(existing);
        g_free(existing);
    }
    if (!taken.count(start))
        return start;
    // Numbering starts at 2. If "Speaker Den" and "Speaker Den #2" are taken, "Speaker Den #3" is
    // returned. The loop ends because the taken set is finite.
    for (guint number = 2;; ++number) {
        gchar *candidate = g_strdup_printf("%s #%u", start, number);
        if (!taken.count(candidate)) {
            g_free(start);
            return candidate;
        }
        g_free(candidate);
    }
}

// Adds the zone, moves rooms into it, then cleans up and stores. Renderer placement comes from
// config's cache, while every change goes to the snapshot argument.
void zone_config_create_zone(ZoneConfig *config, ToolsConfigServiceProxy *proxy, ToolsPreferencesSnapshot *snapshot,
                             const gchar *zoneUDN, const gchar *rooms)
{
    g_return_if_fail(IS_ZONE_CONFIG(config));
    g_return_if_fail(proxy == NULL || TOOLS_IS_CONFIG_SERVICE_PROXY(proxy));
    g_return_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(snapshot));
    g_return_if_fail(zoneUDN != NULL);
    // Results 0 and 2 both let the move go on. Any other result logs a warning and stops before
    // any room moves.
    const gint added =
        tools_preferences_snapshot_add_child(snapshot, PREFS_PATH_ZONECONFIG_ZONES, PREFS_OBJECT_ZONE, zoneUDN);
    if (added != 0 && added != 2) {
        g_warning("%s: add-child failed for '%s' '%s' '%s' ??", __func__, PREFS_PATH_ZONECONFIG_ZONES,
                  PREFS_OBJECT_ZONE, zoneUDN);
        return;
    }
    guint moved = 0;
    // Sets the room's ZoneRef to the new zone and clears the PlaybackContext of each renderer the
    // config places in that room, counting each move.
    auto move = [&](const gchar *room) {
        tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM, room,
                                             ZONE_CONFIG_KEY_ZONE_REF, zoneUDN);
        for (const gchar *const *renderer = renderersOf(config); *renderer; ++renderer) {
            if (rendererInRoom(config, *renderer, room))
                tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_ZONECONFIG_RENDERERS, PREFS_OBJECT_RENDERER,
                                                     *renderer, ZONE_CONFIG_KEY_PLAYBACK_CONTEXT, nullptr);
        }
        ++moved;
    };
    // A comma-separated list. Items are trimmed, empty items are skipped, and rooms already in the
    // zone stay as they are, so " a, ,b" moves "a" and "b".
    if (rooms) {
        gchar **items = g_strsplit(rooms, ",", -1);
        for (gchar **item = items; *item; ++item) {
            g_strstrip(*item);
            if (**item && !roomInZone(config, *item, zoneUDN))
                move(*item);
        }
        g_strfreev(items);
    } else {
        // Without a list, every active room not yet in the zone is moved.
        for (const gchar *const *room = roomsOf(config); *room; ++room) {
            if (!roomInZone(config, *room, zoneUDN) && roomActive(config, *room))
                move(*room);
        }
    }
    // With nothing moved there is no cleanup and no store. The added zone stays in the snapshot
    // unsaved.
    if (moved == 0)
        return;
    // Rooms are collected first, because a removed room takes its ZoneRef with it. Zones that only
    // that room referenced are then removed by the zone pass.
    zone_config_garbage_collect_rooms(snapshot);
    zone_config_garbage_collect_zones(snapshot);
    storeIfProxy(proxy, snapshot);
}

// Clears the room's ZoneRef so it belongs to no zone. A zone left without rooms is then removed by
// the zone collection.
void zone_config_drop_room(ToolsConfigServiceProxy *proxy, ToolsPreferencesSnapshot *snapshot, const gchar *room)
{
    g_return_if_fail(proxy == NULL || TOOLS_IS_CONFIG_SERVICE_PROXY(proxy));
    g_return_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(snapshot));
    g_return_if_fail(room != NULL);
    tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM, room,
                                         ZONE_CONFIG_KEY_ZONE_REF, nullptr);
    zone_config_garbage_collect_rooms(snapshot);
    zone_config_garbage_collect_zones(snapshot);
    storeIfProxy(proxy, snapshot);
}

// A zone is removed when no room's ZoneRef names it.
void zone_config_garbage_collect_zones(ToolsPreferencesSnapshot *snapshot)
{
    g_return_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(snapshot));
    collect(snapshot, __func__, "zone", PREFS_PATH_ZONECONFIG_ZONES, PREFS_OBJECT_ZONE, PREFS_PATH_ZONECONFIG_ROOMS,
            PREFS_OBJECT_ROOM, ZONE_CONFIG_KEY_ZONE_REF);
}

// A room is removed when no renderer's RoomRef names it.
void zone_config_garbage_collect_rooms(ToolsPreferencesSnapshot *snapshot)
{
    g_return_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(snapshot));
    collect(snapshot, __func__, "room", PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM, PREFS_PATH_ZONECONFIG_RENDERERS,
            PREFS_OBJECT_RENDERER, ZONE_CONFIG_KEY_ROOM_REF);
}

} // extern "C"
