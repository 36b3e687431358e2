/* Lookups between enumeration values and their names or nicks. */
#ifndef SONAVERA_TOOLS_TOOLS_ENUM_H
#define SONAVERA_TOOLS_TOOLS_ENUM_H

#include <glib-object.h>

G_BEGIN_DECLS

const gchar *tools_enum_value_get_name(GType enum_type, const gchar *prefix, gint value);
/* prefix, when non-NULL and present, is cut from each member name before a case-insensitive
   comparison. out_value may be NULL to test for a name. */
gboolean tools_enum_get_value_by_name(GType enum_type, const gchar *prefix, const gchar *name, gint *out_value);
/* The nick belongs to the registered type and is never freed. */
const gchar *tools_enum_value_get_nick(GType enum_type, gint value);
gboolean tools_enum_get_value_by_nick(GType enum_type, const gchar *nick, gint *out_value);

G_END_DECLS

#endif
