/* Enumeration values exchanged with UPnP as their value names ("PLAYING", "REPEAT_ALL"): the GLib
 * value name with a common prefix cut off. */
#ifndef SONAVERA_DLNA_DLNA_ENUM_H
#define SONAVERA_DLNA_DLNA_ENUM_H

#include <glib-object.h>

G_BEGIN_DECLS

/* The value name without the prefix (when it begins with it); a pointer into the static name.
 * NULL, with a warning, for a value that is no member. */
const gchar *dlna_enum_value_get_name(GType enum_type, const gchar *prefix, gint value);
/* Case-sensitive; value names that lack the prefix are compared whole. FALSE when nothing matches. */
gboolean dlna_enum_get_value_by_name(GType enum_type, const gchar *prefix, const gchar *name, gint *value);

G_END_DECLS

#endif
