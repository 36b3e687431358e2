/* Small helpers around a preferences snapshot: GObject properties to and from keys, resets of whole
 * areas, and a masked printer of the preferences file for diagnostics. None of them stores. */
#ifndef SONAVERA_TOOLS_TOOLS_PREFS_UTILS_H
#define SONAVERA_TOOLS_TOOLS_PREFS_UTILS_H

#include <glib-object.h>

#include <sonavera/tools/tools_preferences_snapshot.h>

G_BEGIN_DECLS

/* The preferences file prefs_log() prints. */
#define PREFS_LOG_FILE "/var/sonavera-1.0/sonavera-preferences.xml"

/* Text, enumeration (its nick) and boolean ("yes"/"no") properties. */
void tools_prefs_utils_save_property(GObject *object, const gchar *propertyName, ToolsPreferencesSnapshot *snapshot,
                                     const gchar *path, const gchar *name, const gchar *id, const gchar *key);
/* TRUE when the key was found; the property is set only when its value changes. */
gboolean tools_prefs_utils_load_property(GObject *object, const gchar *propertyName, ToolsPreferencesSnapshot *snapshot,
                                         const gchar *path, const gchar *name, const gchar *id, const gchar *key);

gint tools_prefs_utils_reset_zone_config(ToolsPreferencesSnapshot *snapshot);
gint tools_prefs_utils_reset_music_resources(ToolsPreferencesSnapshot *snapshot);
void tools_prefs_utils_reset_music_services(ToolsPreferencesSnapshot *snapshot);

/* Appends the preferences file, re-indented, with user names, passwords and passphrases masked. */
void prefs_log(GString *output);

G_END_DECLS

#endif
