/* A private copy of the household preferences document at one revision, read and changed through
 * container paths, object kinds, ids and keys, and handed to the configuration-service client to
 * store. */
#ifndef SONAVERA_TOOLS_TOOLS_PREFERENCES_SNAPSHOT_H
#define SONAVERA_TOOLS_TOOLS_PREFERENCES_SNAPSHOT_H

#include <glib-object.h>
#include <libxml/tree.h>

#include <sonavera/tools/tools_enum_types.h>

G_BEGIN_DECLS

/* Containers. */
extern const gchar *const PREFS_PATH_ZONECONFIG;
extern const gchar *const PREFS_PATH_ZONECONFIG_ZONES;
extern const gchar *const PREFS_PATH_ZONECONFIG_ROOMS;
extern const gchar *const PREFS_PATH_ZONECONFIG_RENDERERS;
extern const gchar *const PREFS_PATH_ACCOUNTS;
extern const gchar *const PREFS_PATH_MEDIASERVERS;
extern const gchar *const PREFS_PATH_MUSICBEAMDEVICES;
extern const gchar *const PREFS_PATH_NETWORK;
extern const gchar *const PREFS_PATH_STORAGES;
extern const gchar *const PREFS_PATH_SYSTEM;
extern const gchar *const PREFS_PATH_FEATURES;
extern const gchar *const PREFS_PATH_BUTTONS;
extern const gchar *const PREFS_PATH_TIME_ZONE;
/* Object kinds. */
extern const gchar *const PREFS_OBJECT_ACCESSPOINT;
extern const gchar *const PREFS_OBJECT_ACCOUNT;
extern const gchar *const PREFS_OBJECT_DLNASERVER;
extern const gchar *const PREFS_OBJECT_RENDERER;
extern const gchar *const PREFS_OBJECT_REPORTING;
extern const gchar *const PREFS_OBJECT_ROOM;
extern const gchar *const PREFS_OBJECT_STORAGE;
extern const gchar *const PREFS_OBJECT_ZONE;
extern const gchar *const PREFS_OBJECT_MUSICBEAMDEVICE;
extern const gchar *const PREFS_OBJECT_FEATURE;
extern const gchar *const PREFS_OBJECT_STATION_BUTTON_BEHAVIOUR;
extern const gchar *const PREFS_OBJECT_EXPLICIT_TIME_ZONE;
/* Object ids. */
extern const gchar *const PREFS_ID_ACCOUNT_GC4A;
extern const gchar *const PREFS_ID_ACCOUNT_LASTFM;
extern const gchar *const PREFS_ID_ACCOUNT_SOUNDCLOUD;
extern const gchar *const PREFS_ID_ACCOUNT_SPOTIFY;
extern const gchar *const PREFS_ID_ACCOUNT_TIDAL;
extern const gchar *const PREFS_ID_ACCOUNT_TUNEIN;
extern const gchar *const PREFS_ID_ACCOUNT_WIMP;
extern const gchar *const PREFS_ID_FEATURE_SPOTIFY_MULTIROOM;
extern const gchar *const PREFS_ID_FEATURE_SPOTIFY_CONNECT;
extern const gchar *const PREFS_ID_SINGLETON;
extern const gchar *const PREFS_ID_COUNTRY_CODE;
extern const gchar *const PREFS_ID_FEATURE_TIMER;

#define TOOLS_TYPE_PREFERENCES_SNAPSHOT (tools_preferences_snapshot_get_type())
G_DECLARE_DERIVABLE_TYPE(ToolsPreferencesSnapshot, tools_preferences_snapshot, TOOLS, PREFERENCES_SNAPSHOT, GObject)

struct _ToolsPreferencesSnapshotClass {
    GObjectClass parent_class;
};

/* A snapshot owning a copy of doc; NULL doc gives the empty document (then revision must be 0).
 * Signal "store-result" (ToolsPreferencesSnapshotStoreResult) ends every store of the snapshot. */
ToolsPreferencesSnapshot *tools_preferences_snapshot_new(xmlDocPtr doc, guint32 revision);

/* path is a container path ("/"-joined element names from the root), name an object kind, id an
 * object id, key a key name. Paths, kinds and keys that are not element names find nothing.
 * Results: -1 bad argument; add_child, set_value, get_value: 0 done, 1 not found, 2 several
 * matched (or, for add_child, the object exists); remove_child, remove_nodes, has_object: 1 done or
 * found, 0 otherwise. */
gint tools_preferences_snapshot_add_child(ToolsPreferencesSnapshot *snapshot, const gchar *path, const gchar *name,
                                          const gchar *id);
gint tools_preferences_snapshot_remove_child(ToolsPreferencesSnapshot *snapshot, const gchar *path, const gchar *name,
                                             const gchar *id);
gint tools_preferences_snapshot_remove_nodes(ToolsPreferencesSnapshot *snapshot, const gchar *path);
/* A NULL value removes the key. */
gint tools_preferences_snapshot_set_value(ToolsPreferencesSnapshot *snapshot, const gchar *path, const gchar *name,
                                          const gchar *id, const gchar *key, const gchar *value);
gint tools_preferences_snapshot_set_boolean(ToolsPreferencesSnapshot *snapshot, const gchar *path, const gchar *name,
                                            const gchar *id, const gchar *key, gboolean flag);
/* The number is written as unsigned decimal. */
gint tools_preferences_snapshot_set_int(ToolsPreferencesSnapshot *snapshot, const gchar *path, const gchar *name,
                                        const gchar *id, const gchar *key, gint number);
/* On 0, *out (when given) receives a copy of the value; free it with g_free(). */
gint tools_preferences_snapshot_get_value(ToolsPreferencesSnapshot *snapshot, const gchar *path, const gchar *name,
                                          const gchar *id, const gchar *key, gchar **out);
gboolean tools_preferences_snapshot_value_is_true(ToolsPreferencesSnapshot *snapshot, const gchar *path,
                                                  const gchar *name, const gchar *id, const gchar *key);
gboolean tools_preferences_snapshot_value_is_false(ToolsPreferencesSnapshot *snapshot, const gchar *path,
                                                   const gchar *name, const gchar *id, const gchar *key);
gint tools_preferences_snapshot_has_object(ToolsPreferencesSnapshot *snapshot, const gchar *path, const gchar *name,
                                           const gchar *id);
/* NULL-terminated lists in document order (free with g_strfreev), NULL when the query fails. */
gchar **tools_preferences_snapshot_query_values(ToolsPreferencesSnapshot *snapshot, const gchar *path,
                                                const gchar *name, const gchar *key);
gchar **tools_preferences_snapshot_query_ids(ToolsPreferencesSnapshot *snapshot, const gchar *path, const gchar *name);
/* Read-only XPath query for diagnostics: "<Nodes>\n", the selected nodes, "\n</Nodes>". */
gchar *tools_preferences_snapshot_query_nodes(ToolsPreferencesSnapshot *snapshot, const gchar *xPathQuery);
/* The whole document with its XML declaration, indented when format is TRUE. */
gchar *tools_preferences_snapshot_get_xml(ToolsPreferencesSnapshot *snapshot, gboolean format);
guint32 tools_preferences_snapshot_get_revision(ToolsPreferencesSnapshot *snapshot);
/* The one path that covers every change so far (borrowed), or NULL before the first change. */
const gchar *tools_preferences_snapshot_get_least_common_changed_node(ToolsPreferencesSnapshot *snapshot);
/* TRUE when either path is NULL or one begins with the other. */
gboolean tools_preferences_snapshot_test_node_change(const gchar *changed, const gchar *watched);
/* Copies every identified object of other, with its keys, into snapshot; on failure the snapshot
 * stays as it was. */
gboolean tools_preferences_snapshot_merge_snapshot(ToolsPreferencesSnapshot *snapshot, ToolsPreferencesSnapshot *other);

/* Word test of preference booleans: "yes"/"1" and "no"/"0"; anything else warns and is FALSE. */
gboolean tools_prefs_value_is_true(const gchar *value);
gboolean tools_prefs_value_is_false(const gchar *value);

/* An XPath string literal whose value is text (NULL for NULL or empty text); free with g_free(). */
gchar *xpath_build_acceptable_literal(const gchar *str);

G_END_DECLS

#endif
