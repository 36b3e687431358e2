// Arbitrary bytes as an update description from an update location: the key-file load, the
// update of its first group, the id check and the version test, with and without version checks.
#include "sonavera/update/update_check_private.h"

#include <cstdint>
#include <cstdlib>
#include <glib-object.h>

namespace
{

// Messages about bad descriptions are expected; a critical warning or an error is a fault.
void onLog(const gchar *, GLogLevelFlags level, const gchar *, gpointer)
{
    if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_log_set_default_handler(onLog, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    GKeyFile *keyfile = g_key_file_new();
    if (g_key_file_load_from_data(keyfile, reinterpret_cast<const gchar *>(data), size, G_KEY_FILE_NONE, nullptr)) {
        const gboolean checks[] = {TRUE, FALSE};
        for (const gboolean versionCheck : checks) {
            UpdateInfo *info = _update_check_accept("http://127.0.0.1/updates", keyfile, versionCheck, "4.1.0");
            if (!info)
                continue;
            // Whatever got through names a checked id, and with version checks a version.
            if (!update_info_is_valid_id(update_info_get_id(info)) || (versionCheck && !update_info_get_version(info)))
                abort();
            update_info_get_description(info);
            update_info_get_error_after_num_files(info);
            g_object_unref(info);
        }
    }
    g_key_file_free(keyfile);
    return 0;
}
