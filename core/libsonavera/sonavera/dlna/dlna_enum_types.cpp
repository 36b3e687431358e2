// Registers three static GLib enumeration types, each from a constant table of value, value name
// and nick, the first time its get_type function is called. Each get_type has its own static slot,
// and registerOnce ensures registration happens once even when several threads ask at the same
// moment; later calls return the stored GType. The value names hold the full C constant names,
// which is what the prefix cutting in dlna_enum works on.
#define G_LOG_DOMAIN "Sonavera:DLNA"

#include "dlna/dlna_enum_types.h"

namespace
{

// g_once_init_enter returns TRUE to one caller while the slot is zero, and the others wait until
// g_once_init_leave stores the registered type. g_enum_register_static keeps the table pointer, so
// the tables must live for the process, as these file-scope constants do.
GType registerOnce(gsize *type, const char *name, const GEnumValue *values)
{
    if (g_once_init_enter(type))
        g_once_init_leave(type, g_enum_register_static(g_intern_static_string(name), values));
    return *type;
}

// Each table ends with an entry whose names are null, which marks the end of the list for
// g_enum_register_static. The nicks are lower-case hyphenated forms of the names.
const GEnumValue c_playModes[] = {{DLNA_PLAY_MODE_UNKNOWN, "DLNA_PLAY_MODE_UNKNOWN", "unknown"},
                                  {DLNA_PLAY_MODE_NORMAL, "DLNA_PLAY_MODE_NORMAL", "normal"},
                                  {DLNA_PLAY_MODE_REPEAT_ONE, "DLNA_PLAY_MODE_REPEAT_ONE", "repeat-one"},
                                  {DLNA_PLAY_MODE_REPEAT_ALL, "DLNA_PLAY_MODE_REPEAT_ALL", "repeat-all"},
                                  {DLNA_PLAY_MODE_RANDOM, "DLNA_PLAY_MODE_RANDOM", "random"},
                                  {DLNA_PLAY_MODE_SHUFFLE, "DLNA_PLAY_MODE_SHUFFLE", "shuffle"},
                                  {DLNA_PLAY_MODE_DIRECT_1, "DLNA_PLAY_MODE_DIRECT_1", "direct-1"},
                                  {0, nullptr, nullptr}};

const GEnumValue c_transportStates[] = {
    {DLNA_TRANSPORT_STATE_UNKNOWN, "DLNA_TRANSPORT_STATE_UNKNOWN", "unknown"},
    {DLNA_TRANSPORT_STATE_STOPPED, "DLNA_TRANSPORT_STATE_STOPPED", "stopped"},
    {DLNA_TRANSPORT_STATE_PAUSED_PLAYBACK, "DLNA_TRANSPORT_STATE_PAUSED_PLAYBACK", "paused-playback"},
    {DLNA_TRANSPORT_STATE_PLAYING, "DLNA_TRANSPORT_STATE_PLAYING", "playing"},
    {DLNA_TRANSPORT_STATE_TRANSITIONING, "DLNA_TRANSPORT_STATE_TRANSITIONING", "transitioning"},
    {DLNA_TRANSPORT_STATE_NO_MEDIA_PRESENT, "DLNA_TRANSPORT_STATE_NO_MEDIA_PRESENT", "no-media-present"},
    {DLNA_TRANSPORT_STATE_CUSTOM, "DLNA_TRANSPORT_STATE_CUSTOM", "custom"},
    {0, nullptr, nullptr}};

const GEnumValue c_contentSources[] = {{DLNA_CONTENT_SOURCE_NONE, "DLNA_CONTENT_SOURCE_NONE", "none"},
                                       {DLNA_CONTENT_SOURCE_INTERNAL, "DLNA_CONTENT_SOURCE_INTERNAL", "internal"},
                                       {DLNA_CONTENT_SOURCE_USB, "DLNA_CONTENT_SOURCE_USB", "usb"},
                                       {DLNA_CONTENT_SOURCE_DLNA, "DLNA_CONTENT_SOURCE_DLNA", "dlna"},
                                       {DLNA_CONTENT_SOURCE_SMB, "DLNA_CONTENT_SOURCE_SMB", "smb"},
                                       {DLNA_CONTENT_SOURCE_MUSIC_BEAM, "DLNA_CONTENT_SOURCE_MUSIC_BEAM", "music-beam"},
                                       {0, nullptr, nullptr}};

} // namespace

extern "C" {

GType dlna_play_mode_get_type(void)
{
    static gsize s_type = 0;
    return registerOnce(&s_type, "DlnaPlayMode", c_playModes);
}

GType dlna_transport_state_get_type(void)
{
    static gsize s_type = 0;
    return registerOnce(&s_type, "DlnaTransportState", c_transportStates);
}

GType dlna_content_source_type_get_type(void)
{
    static gsize s_type = 0;
    return registerOnce(&s_type, "DlnaContentSourceType", c_contentSources);
}

} // extern "C"
