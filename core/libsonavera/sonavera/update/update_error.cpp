// Registers UpdateError as a GEnum type, once per process, and names the GError domain whose codes
// are its values.
#define G_LOG_DOMAIN "Sonavera:Update"

#include "update/update_error.h"

extern "C" {

GType update_error_get_type(void)
{
    static gsize s_type = 0;
    // Only the first caller registers the enum; any other caller waits here and then reads the
    // stored type.
    if (g_once_init_enter(&s_type)) {
        // The all-null entry ends the table, as g_enum_register_static requires.
        static const GEnumValue c_values[] = {
            {UPDATE_ERROR_NOT_CHECKED, "UPDATE_ERROR_NOT_CHECKED", "not-checked"},
            {UPDATE_ERROR_NO_UPDATE_AVAILABLE, "UPDATE_ERROR_NO_UPDATE_AVAILABLE", "no-update-available"},
            {UPDATE_ERROR_SERVERS_UNREACHABLE, "UPDATE_ERROR_SERVERS_UNREACHABLE", "servers-unreachable"},
            {UPDATE_ERROR_DOWNLOAD_FAILED, "UPDATE_ERROR_DOWNLOAD_FAILED", "download-failed"},
            {0, nullptr, nullptr}};
        g_once_init_leave(&s_type, g_enum_register_static(g_intern_static_string("UpdateError"), c_values));
    }
    return s_type;
}

GQuark update_error_quark(void)
{
    return g_quark_from_static_string("sonavera-update-error-quark");
}

} // extern "C"
