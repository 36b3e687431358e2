/* The household's zones, rooms and renderers as one preferences snapshot holds them: lookups with
 * caches, activity against the devices a control point sees, renderer naming and kinds, and the
 * edits the device makes (creating a zone, dropping a room, collecting what nothing refers to). */
#ifndef SONAVERA_SETUP_ZONE_CONFIG_H
#define SONAVERA_SETUP_ZONE_CONFIG_H

#include <glib-object.h>
#include <libgupnp/gupnp.h>

#include <sonavera/tools/tools_config_service_proxy.h>
#include <sonavera/tools/tools_preferences_snapshot.h>

G_BEGIN_DECLS

#define TYPE_ZONE_CONFIG (zone_config_get_type())
#define ZONE_CONFIG(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), TYPE_ZONE_CONFIG, ZoneConfig))
#define IS_ZONE_CONFIG(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), TYPE_ZONE_CONFIG))

typedef struct _ZoneConfig ZoneConfig;
typedef struct _ZoneConfigClass ZoneConfigClass;

struct _ZoneConfigClass {
    GObjectClass parent_class;
};

GType zone_config_get_type(void);

/* Keys of the zone configuration's objects. */
#define ZONE_CONFIG_KEY_NAME "Name"
#define ZONE_CONFIG_KEY_ZONE_REF "ZoneRef"
#define ZONE_CONFIG_KEY_ROOM_REF "RoomRef"
#define ZONE_CONFIG_KEY_HARDWARE_TYPE "HardwareType"
#define ZONE_CONFIG_KEY_MODEL "Model"
#define ZONE_CONFIG_KEY_PLAYBACK_CONTEXT "PlaybackContext"

/* A view of snapshot (properties "control-point", optional, and "snapshot"). Values are cached on
 * first use and never refreshed: build a new view on a new snapshot to see later changes. */
ZoneConfig *zone_config_new(GUPnPControlPoint *control_point, ToolsPreferencesSnapshot *snapshot);

/* Ids in document order, NULL-terminated, borrowed. */
const gchar *const *zone_config_get_zones(ZoneConfig *config);
const gchar *const *zone_config_get_rooms(ZoneConfig *config);
const gchar *const *zone_config_get_renderers(ZoneConfig *config);
gboolean zone_config_has_zone(ZoneConfig *config, const gchar *zone);
gboolean zone_config_has_room(ZoneConfig *config, const gchar *room);
gboolean zone_config_has_renderer(ZoneConfig *config, const gchar *renderer);
gboolean zone_config_has_rooms(ZoneConfig *config);
guint zone_config_number_of_rooms(ZoneConfig *config);

/* New texts (free with g_free()), NULL when missing or when the key occurs more than once. */
gchar *zone_config_room_get_value(ZoneConfig *config, const gchar *room, const gchar *key);
gchar *zone_config_renderer_get_value(ZoneConfig *config, const gchar *renderer, const gchar *key);
gchar *zone_config_room_get_name(ZoneConfig *config, const gchar *room);
gchar *zone_config_renderer_get_name(ZoneConfig *config, const gchar *renderer);
gchar *zone_config_renderer_get_room_name(ZoneConfig *config, const gchar *renderer);
/* Borrowed, cached; NULL when the reference is missing or empty. */
const gchar *zone_config_room_get_zone(ZoneConfig *config, const gchar *room);
const gchar *zone_config_renderer_get_room(ZoneConfig *config, const gchar *renderer);

/* A NULL zone or room asks whether there is none. */
gboolean zone_config_room_is_in_zone(ZoneConfig *config, const gchar *room, const gchar *zone);
gboolean zone_config_renderer_is_in_room(ZoneConfig *config, const gchar *renderer, const gchar *room);
gboolean zone_config_renderer_is_in_zone(ZoneConfig *config, const gchar *renderer, const gchar *zone);
guint zone_config_zone_get_room_count(ZoneConfig *config, const gchar *zone);
guint zone_config_room_get_renderer_count(ZoneConfig *config, const gchar *room);

/* Activity: a device of that UDN is among the control point's devices; nothing is active without a
 * control point. A zone is active when its own device (UDN = zone id) is. */
gboolean zone_config_renderer_is_active(ZoneConfig *config, const gchar *renderer);
gboolean zone_config_zone_is_active(ZoneConfig *config, const gchar *zone);
const gchar *zone_config_get_active_zone(ZoneConfig *config);
gboolean zone_config_room_is_active(ZoneConfig *config, const gchar *room);
gboolean zone_config_has_active_rooms(ZoneConfig *config);
guint zone_config_number_of_active_rooms(ZoneConfig *config);
gboolean zone_config_zone_has_active_rooms(ZoneConfig *config, const gchar *zone);
/* The names of the zone's active rooms joined by ", " (empty when none); free with g_free(). */
gchar *zone_config_zone_get_name(ZoneConfig *config, const gchar *zone);

/* Renderer kinds from the hardware type (0: not determined, every predicate false). */
gint zone_config_renderer_get_hardware_type(ZoneConfig *config, const gchar *renderer);
const gchar *zone_config_renderer_get_model_name(ZoneConfig *config, const gchar *renderer);
gboolean zone_config_renderer_is_sonavera_player(ZoneConfig *config, const gchar *renderer);
gboolean zone_config_renderer_is_sonavera_streambox(ZoneConfig *config, const gchar *renderer);
gboolean zone_config_renderer_is_sonavera_speaker(ZoneConfig *config, const gchar *renderer);
gboolean zone_config_renderer_is_sonavera_speaker_pair(ZoneConfig *config, const gchar *renderer);
gboolean zone_config_renderer_is_sonavera_mono_speaker(ZoneConfig *config, const gchar *renderer);
gboolean zone_config_renderer_has_auto_standby_feature(ZoneConfig *config, const gchar *renderer);
/* A renderer name from name (or "Unnamed") and the model, made unique with " #2", " #3", ...;
 * free with g_free(). */
gchar *zone_config_renderer_create_name(ZoneConfig *config, const gchar *name, const gchar *model);

/* Edits go to snapshot (membership is read from config's caches); a proxy, when given, stores the
 * result. rooms: NULL for every active room not yet in the zone, or a comma-separated id list. */
void zone_config_create_zone(ZoneConfig *config, ToolsConfigServiceProxy *proxy, ToolsPreferencesSnapshot *snapshot,
                             const gchar *zoneUDN, const gchar *rooms);
void zone_config_drop_room(ToolsConfigServiceProxy *proxy, ToolsPreferencesSnapshot *snapshot, const gchar *room);
void zone_config_garbage_collect_zones(ToolsPreferencesSnapshot *snapshot);
void zone_config_garbage_collect_rooms(ToolsPreferencesSnapshot *snapshot);

G_END_DECLS

#endif
