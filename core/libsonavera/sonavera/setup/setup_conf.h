/* A household's setup as a plain tree: zones holding rooms holding renderers, written to and read
 * from setup XML and built from the zone configuration of a preferences snapshot. */
#ifndef SONAVERA_SETUP_SETUP_CONF_H
#define SONAVERA_SETUP_SETUP_CONF_H

#include <glib-object.h>

#include <sonavera/tools/tools_gobjectlist.h>
#include <sonavera/tools/tools_preferences_snapshot.h>

G_BEGIN_DECLS

#define SETUP_TYPE_CONF (setup_conf_get_type())
G_DECLARE_FINAL_TYPE(SetupConf, setup_conf, SETUP, CONF, GObject)
#define SETUP_TYPE_ZONE (setup_zone_get_type())
G_DECLARE_FINAL_TYPE(SetupZone, setup_zone, SETUP, ZONE, GObject)
#define SETUP_TYPE_ROOM (setup_room_get_type())
G_DECLARE_FINAL_TYPE(SetupRoom, setup_room, SETUP, ROOM, GObject)
#define SETUP_TYPE_RENDERER (setup_renderer_get_type())
G_DECLARE_FINAL_TYPE(SetupRenderer, setup_renderer, SETUP, RENDERER, GObject)

/* The fields are public; every object owns its texts and lists. */
struct _SetupConf {
    GObject parent_instance;
    ToolsGObjectList *zones; /* SetupZone */
};

struct _SetupZone {
    GObject parent_instance;
    gchar *udn;
    gchar *name;
    ToolsGObjectList *rooms; /* SetupRoom */
};

struct _SetupRoom {
    GObject parent_instance;
    gchar *name;
    gchar *id;
    ToolsGObjectList *renderers; /* SetupRenderer */
};

struct _SetupRenderer {
    GObject parent_instance;
    gchar *udn;
    gchar *name;
    gint32 known_latency;
};

SetupConf *setup_conf_new(void);
/* Setup XML: <zones><zone uuid=".."><friendly-name/><room uuid=".."><friendly-name/>
 * <renderer uuid=".."><known-latency/></renderer></room></zone></zones>, without indentation.
 * Renderer names are not written. Free with g_free(). */
gchar *setup_conf_to_xml(SetupConf *conf);
/* length < 0: up to the terminating zero. Elements nest by their order in the text; a room before
 * any zone and a renderer before any room of the last zone are skipped. */
SetupConf *setup_conf_new_from_xml(const gchar *xml, gint length);
SetupConf *setup_conf_new_from_preferences(ToolsPreferencesSnapshot *snapshot);

/* Borrowed texts. */
const gchar *setup_zone_get_udn(SetupZone *zone);
const gchar *setup_zone_get_name(SetupZone *zone);
const gchar *setup_room_get_name(SetupRoom *room);
const gchar *setup_room_get_id(SetupRoom *room);
const gchar *setup_renderer_get_udn(SetupRenderer *renderer);

G_END_DECLS

#endif
