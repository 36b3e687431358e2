#define G_LOG_DOMAIN "Sonavera:Setup"

#include "setup/setup_udn.h"

#include <cerrno>
#include <cstring>

namespace
{

const gsize c_udnLength = 41; // "uuid:" and 36 characters

// The device name becomes a file name inside the folder: it must not reach outside it.
bool isPlainFileName(const gchar *name)
{
    return *name != '\0' && strcmp(name, ".") != 0 && !strchr(name, '/') && !strstr(name, "..");
}

} // namespace

extern "C" {

gchar *setup_udn_create(void)
{
    gchar *uuid = g_uuid_string_random();
    gchar *udn = g_strconcat("uuid:", uuid, nullptr);
    g_free(uuid);
    return udn;
}

gchar *setup_udn_get(const gchar *name)
{
    g_return_val_if_fail(name != NULL, NULL);
    if (!isPlainFileName(name)) {
        g_warning("Refusing the device name '%s' for a UDN file", name);
        return nullptr;
    }
    gchar *file = g_build_filename(SETUP_UDN_DIRECTORY, name, nullptr);
    gchar *contents = nullptr;
    gsize length = 0;
    if (g_file_get_contents(file, &contents, &length, nullptr) && length >= c_udnLength &&
        g_str_has_prefix(contents, "uuid:")) {
        gchar *udn = g_strndup(contents, c_udnLength);
        g_free(contents);
        g_free(file);
        return udn;
    }
    g_free(contents);

    gchar *udn = setup_udn_create();
    if (g_mkdir_with_parents(SETUP_UDN_DIRECTORY, 0755) != 0) {
        const int code = errno;
        gchar *reason = g_strdup_printf("Could not create directory '%s': %s", SETUP_UDN_DIRECTORY, g_strerror(code));
        g_warning("Error storing the UDN: %s", reason);
        g_free(reason);
    } else {
        GError *error = nullptr;
        // Written whole into a new file that replaces the old one, so a reader never sees half a UDN.
        if (!g_file_set_contents_full(
                file, udn, -1,
                static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE), 0644,
                &error)) {
            g_warning("Error storing the UDN: %s", error->message);
            g_clear_error(&error);
        }
    }
    g_free(file);
    return udn;
}

} // extern "C"
