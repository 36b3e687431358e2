/* Parts of the device-information upload shared between its sources. */
#ifndef SONAVERA_SYSTEMS_DEVICE_INFO_PRIVATE_H
#define SONAVERA_SYSTEMS_DEVICE_INFO_PRIVATE_H

#include <glib.h>

#include <sonavera/tools/tools_preferences_snapshot.h>

G_BEGIN_DECLS

/* The ids (lower case) of the enabled and of the disabled music services of the snapshot's
 * accounts, each a NULL-terminated vector (free with g_strfreev). */
void device_info_music_services_from_snapshot(ToolsPreferencesSnapshot *snapshot, gchar ***enabled, gchar ***disabled);

/* The text as the inside of a JSON string: quotes, backslashes and control characters escaped,
 * invalid UTF-8 replaced. */
void device_info_append_json_text(GString *out, const gchar *text);

G_END_DECLS

#endif
