// Resolves API paths through two process-wide configurations, custom then default, both behind one
// lock, and falls back to the built-in endpoint when neither maps the path. Each slot reads its
// standard file lazily and keeps the result for the life of the process. The testing hooks replace
// a slot under the same lock.
#define G_LOG_DOMAIN "Sonavera:API"

#include "api/sonavera_api.h"
#include "api/api_configuration.h"

#include <libsoup/soup.h>

namespace
{

// A configuration of one kind: created from its file on the first lookup that finds the file,
// then kept for the process.
struct ConfigurationSlot {
    const gchar *standardFile;
    ApiConfiguration *configuration;
};

G_LOCK_DEFINE_STATIC(s_configurations);
ConfigurationSlot s_custom = {SONAVERA_API_CUSTOM_SERVICES_FILE, nullptr};
ConfigurationSlot s_default = {SONAVERA_API_DEFAULT_SERVICES_FILE, nullptr};

// Call with the lock held.
GUri *lookUp(ConfigurationSlot &slot, const gchar *path)
{
    // The file's existence is tested on each lookup while the slot is empty, so a file that
    // appears later is still picked up.
    if (!slot.configuration && g_file_test(slot.standardFile, G_FILE_TEST_EXISTS))
        slot.configuration = api_configuration_new(slot.standardFile);
    return slot.configuration ? api_configuration_get_uri(slot.configuration, path) : nullptr;
}

void replace(ConfigurationSlot &slot, const gchar *filename)
{
    G_LOCK(s_configurations);
    g_clear_object(&slot.configuration);
    // A replacement file that does not exist still gives a configuration object, only without
    // entries, so this slot never goes back to its standard file.
    if (filename)
        slot.configuration = api_configuration_new(filename);
    G_UNLOCK(s_configurations);
}

} // namespace

extern "C" {

GUri *sonavera_api_get_uri(const gchar *path)
{
    g_return_val_if_fail(path != NULL, NULL);
    G_LOCK(s_configurations);
    GUri *uri = lookUp(s_custom, path);
    if (!uri)
        uri = lookUp(s_default, path);
    G_UNLOCK(s_configurations);
    // The lock is already released here; the returned URI belongs to the caller and does not
    // depend on the cached configuration.
    if (uri)
        return uri;
    GUri *endpoint = g_uri_parse(SONAVERA_API_DEFAULT_ENDPOINT, static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    // The path is resolved as a relative reference, so v1/items ends up under the endpoint's path.
    uri = g_uri_parse_relative(endpoint, path, static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    g_uri_unref(endpoint);
    return uri;
}

void _sonavera_api_set_custom_configuration_filename_for_testing(const gchar *filename)
{
    replace(s_custom, filename);
}

void _sonavera_api_set_default_configuration_filename_for_testing(const gchar *filename)
{
    replace(s_default, filename);
}

} // extern "C"
