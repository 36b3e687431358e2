// Registers the library's enumeration GTypes and translates between their values and the names or
// nicks recorded for them. Each get_type function made by SONAVERA_ENUM_TYPE registers its table
// on the first call and answers the same GType afterwards. The lookups fetch the type's class,
// creating it on first use, then either map a value to its member or scan the members for a
// case-insensitive match. Name lookups can strip a caller's prefix: with prefix "ACCOUNT_STATE_",
// the member ACCOUNT_STATE_TRIAL answers "TRIAL" and is found by "trial".
#define G_LOG_DOMAIN "Sonavera:Tools"

#include "tools/tools_enum.h"
#include "tools/tools_enum_types.h"

#include <cstring>

namespace
{

// The class of a static type lives for the process once created; it is referenced once and
// never released, as releasing the last reference of a static type is an error.
GEnumClass *enumClass(GType type)
{
    // peek takes no reference and answers NULL until the class exists; only then does ref create
    // it, and the reference it takes keeps the class alive.
    gpointer klass = g_type_class_peek(type);
    return static_cast<GEnumClass *>(klass ? klass : g_type_class_ref(type));
}

GEnumValue *memberOf(GEnumClass *klass, gint value)
{
    // A value with no member answers NULL, for example 7 for PreferencesBoolean. The warning names
    // the type so the stray value can be traced.
    GEnumValue *member = g_enum_get_value(klass, value);
    if (!member)
        g_warning("%d is not a member of the enumeration %s", value, g_type_name(G_TYPE_FROM_CLASS(klass)));
    return member;
}

const gchar *withoutPrefix(const gchar *name, const gchar *prefix)
{
    // Answers a pointer into name itself, not a copy. "SPOTIFY_MODE_MULTI_ROOM" with prefix
    // "SPOTIFY_MODE_" gives "MULTI_ROOM"; with a NULL prefix or "X_" it stays whole.
    return prefix && g_str_has_prefix(name, prefix) ? name + strlen(prefix) : name;
}

// Defines one get_type function. The value, name and nick triples come from the arguments, and a
// zeroed entry ends the array as g_enum_register_static requires. The array is static because the
// registered type refers to it for the rest of the process. g_once_init_enter makes threads that
// race on the first call register once and share the result.
#define SONAVERA_ENUM_TYPE(function, typeName, ...)                                                                    \
    GType function(void)                                                                                               \
    {                                                                                                                  \
        static gsize s_type = 0;                                                                                       \
        if (g_once_init_enter(&s_type)) {                                                                              \
            static const GEnumValue c_values[] = {__VA_ARGS__, {0, nullptr, nullptr}};                                 \
            g_once_init_leave(&s_type, g_enum_register_static(g_intern_static_string(typeName), c_values));            \
        }                                                                                                              \
        return s_type;                                                                                                 \
    }

} // namespace

extern "C" {

const gchar *tools_enum_value_get_name(GType enum_type, const gchar *prefix, gint value)
{
    // For a type that is not an enumeration, this logs a critical and answers NULL.
    g_return_val_if_fail(G_TYPE_IS_ENUM(enum_type), NULL);
    GEnumClass *klass = enumClass(enum_type);
    GEnumValue *member = memberOf(klass, value);
    // The answer points into the static registration table, so the caller must not free it.
    const gchar *name = member ? withoutPrefix(member->value_name, prefix) : nullptr;
    return name;
}

gboolean tools_enum_get_value_by_name(GType enum_type, const gchar *prefix, const gchar *name, gint *out_value)
{
    g_return_val_if_fail(G_TYPE_IS_ENUM(enum_type), FALSE);
    g_return_val_if_fail(name != NULL, FALSE);
    GEnumClass *klass = enumClass(enum_type);
    gboolean found = FALSE;
    // The loop stops at the first match, so with equal names the earlier member wins. out_value is
    // written only on a match and otherwise keeps what it held.
    for (guint i = 0; i < klass->n_values && !found; ++i) {
        // Compares after the prefix is cut and ignores ASCII case, so "multi_room" finds
        // SPOTIFY_MODE_MULTI_ROOM with prefix "SPOTIFY_MODE_".
        if (g_ascii_strcasecmp(withoutPrefix(klass->values[i].value_name, prefix), name) == 0) {
            if (out_value)
                *out_value = klass->values[i].value;
            found = TRUE;
        }
    }
    return found;
}

const gchar *tools_enum_value_get_nick(GType enum_type, gint value)
{
    g_return_val_if_fail(G_TYPE_IS_ENUM(enum_type), NULL);
    GEnumClass *klass = enumClass(enum_type);
    GEnumValue *member = memberOf(klass, value);
    // Nicks never have a prefix to strip; they are returned as registered.
    const gchar *nick = member ? member->value_nick : nullptr;
    return nick;
}

gboolean tools_enum_get_value_by_nick(GType enum_type, const gchar *nick, gint *out_value)
{
    g_return_val_if_fail(G_TYPE_IS_ENUM(enum_type), FALSE);
    g_return_val_if_fail(nick != NULL, FALSE);
    GEnumClass *klass = enumClass(enum_type);
    gboolean found = FALSE;
    for (guint i = 0; i < klass->n_values && !found; ++i) {
        // Also ignores ASCII case, so "Can-Stream" finds SESSION_STATE_CAN_STREAM.
        if (g_ascii_strcasecmp(klass->values[i].value_nick, nick) == 0) {
            if (out_value)
                *out_value = klass->values[i].value;
            found = TRUE;
        }
    }
    return found;
}

// The nicks are the words that reach text. The preferences snapshot writes and reads booleans as
// the PreferencesBoolean nicks, so renaming a nick changes what is stored and what old text still
// parses.
SONAVERA_ENUM_TYPE(tools_preferences_snapshot_store_result_get_type, "ToolsPreferencesSnapshotStoreResult",
                   {STORE_RESULT_OK, "STORE_RESULT_OK", "ok"}, {STORE_RESULT_FORCED, "STORE_RESULT_FORCED", "forced"},
                   {STORE_RESULT_FAILED, "STORE_RESULT_FAILED", "failed"})

SONAVERA_ENUM_TYPE(preferences_boolean_get_type, "PreferencesBoolean", {PREFERENCES_NO, "PREFERENCES_NO", "no"},
                   {PREFERENCES_YES, "PREFERENCES_YES", "yes"})

SONAVERA_ENUM_TYPE(preferences_account_state_get_type, "PreferencesAccountState",
                   {ACCOUNT_STATE_UNKNOWN, "ACCOUNT_STATE_UNKNOWN", "unknown"},
                   {ACCOUNT_STATE_TRIAL, "ACCOUNT_STATE_TRIAL", "trial"},
                   {ACCOUNT_STATE_REGISTERED_USER, "ACCOUNT_STATE_REGISTERED_USER", "registered-user"},
                   {ACCOUNT_STATE_DISABLED, "ACCOUNT_STATE_DISABLED", "disabled"})

SONAVERA_ENUM_TYPE(preferences_session_state_get_type, "PreferencesSessionState",
                   {SESSION_STATE_UNKNOWN, "SESSION_STATE_UNKNOWN", "unknown"},
                   {SESSION_STATE_UNREACHABLE, "SESSION_STATE_UNREACHABLE", "unreachable"},
                   {SESSION_STATE_INVALID, "SESSION_STATE_INVALID", "invalid"},
                   {SESSION_STATE_AUTHENTICATED, "SESSION_STATE_AUTHENTICATED", "authenticated"},
                   {SESSION_STATE_CAN_STREAM, "SESSION_STATE_CAN_STREAM", "can-stream"})

SONAVERA_ENUM_TYPE(preferences_spotify_mode_get_type, "PreferencesSpotifyMode",
                   {SPOTIFY_MODE_SINGLE_ROOM, "SPOTIFY_MODE_SINGLE_ROOM", "single-room"},
                   {SPOTIFY_MODE_MULTI_ROOM, "SPOTIFY_MODE_MULTI_ROOM", "multi-room"})

SONAVERA_ENUM_TYPE(transport_buttons_get_type, "TransportButtons",
                   {TRANSPORT_BUTTONS_NONE, "TRANSPORT_BUTTONS_NONE", "none"},
                   {TRANSPORT_BUTTONS_STATION_1, "TRANSPORT_BUTTONS_STATION_1", "station-1"},
                   {TRANSPORT_BUTTONS_STATION_2, "TRANSPORT_BUTTONS_STATION_2", "station-2"},
                   {TRANSPORT_BUTTONS_STATION_3, "TRANSPORT_BUTTONS_STATION_3", "station-3"},
                   {TRANSPORT_BUTTONS_STATION_4, "TRANSPORT_BUTTONS_STATION_4", "station-4"},
                   {TRANSPORT_BUTTONS_PLAY, "TRANSPORT_BUTTONS_PLAY", "play"},
                   {TRANSPORT_BUTTONS_PAUSE, "TRANSPORT_BUTTONS_PAUSE", "pause"},
                   {TRANSPORT_BUTTONS_PLAY_PAUSE, "TRANSPORT_BUTTONS_PLAY_PAUSE", "play-pause"},
                   {TRANSPORT_BUTTONS_PREVIOUS, "TRANSPORT_BUTTONS_PREVIOUS", "previous"},
                   {TRANSPORT_BUTTONS_NEXT, "TRANSPORT_BUTTONS_NEXT", "next"},
                   {TRANSPORT_BUTTONS_MULTIPURPOSE, "TRANSPORT_BUTTONS_MULTIPURPOSE", "multipurpose"},
                   {TRANSPORT_BUTTONS_SOURCE_SELECT, "TRANSPORT_BUTTONS_SOURCE_SELECT", "source-select"})

SONAVERA_ENUM_TYPE(transport_button_event_get_type, "TransportButtonEvent",
                   {TRANSPORT_BUTTON_EVENT_NONE, "TRANSPORT_BUTTON_EVENT_NONE", "none"},
                   {TRANSPORT_BUTTON_EVENT_SHORTPRESS, "TRANSPORT_BUTTON_EVENT_SHORTPRESS", "shortpress"},
                   {TRANSPORT_BUTTON_EVENT_LONGPRESS, "TRANSPORT_BUTTON_EVENT_LONGPRESS", "longpress"},
                   {TRANSPORT_BUTTON_EVENT_DOUBLEPRESS, "TRANSPORT_BUTTON_EVENT_DOUBLEPRESS", "doublepress"})

} // extern "C"
