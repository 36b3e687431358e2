// Converts GLib enumeration values to their value names with an optional prefix removed, and
// converts such names back to values, so members can be exchanged as text. Both directions get the
// enumeration class through _dlna_enum_class, which keeps the class alive for the process after
// its first use.
#define G_LOG_DOMAIN "Sonavera:DLNA"

#include "dlna/dlna_enum.h"
#include "dlna/dlna_enum_private.h"

#include <cstring>

namespace
{

// The prefix is cut only when the name starts with it, so "DLNA_PLAY_MODE_" turns
// "DLNA_PLAY_MODE_NORMAL" into "NORMAL". A NULL prefix or a name that does not match is returned
// whole. The result points into name.
const gchar *withoutPrefix(const gchar *name, const gchar *prefix)
{
    return prefix && g_str_has_prefix(name, prefix) ? name + strlen(prefix) : name;
}

} // namespace

GEnumClass *_dlna_enum_class(GType enum_type)
{
    // Classes of static types are never released: dropping the last reference is an error. The
    // first user therefore keeps one for the process.
    gpointer klass = g_type_class_peek(enum_type);
    return static_cast<GEnumClass *>(klass ? klass : g_type_class_ref(enum_type));
}

extern "C" {

const gchar *dlna_enum_value_get_name(GType enum_type, const gchar *prefix, gint value)
{
    g_return_val_if_fail(G_TYPE_IS_ENUM(enum_type), NULL);
    GEnumValue *member = g_enum_get_value(_dlna_enum_class(enum_type), value);
    if (!member) {
        g_warning("%d is not a member of the enumeration %s", value, g_type_name(enum_type));
        return nullptr;
    }
    return withoutPrefix(member->value_name, prefix);
}

// A linear search in which the first match wins, and value may be NULL to test a name only. With
// prefix "DLNA_TRANSPORT_STATE_", "PLAYING" matches and stores 3.
gboolean dlna_enum_get_value_by_name(GType enum_type, const gchar *prefix, const gchar *name, gint *value)
{
    g_return_val_if_fail(G_TYPE_IS_ENUM(enum_type), FALSE);
    g_return_val_if_fail(name != NULL, FALSE);
    GEnumClass *klass = _dlna_enum_class(enum_type);
    for (guint i = 0; i < klass->n_values; ++i) {
        if (strcmp(withoutPrefix(klass->values[i].value_name, prefix), name) == 0) {
            if (value)
                *value = klass->values[i].value;
            return TRUE;
        }
    }
    return FALSE;
}

} // extern "C"
