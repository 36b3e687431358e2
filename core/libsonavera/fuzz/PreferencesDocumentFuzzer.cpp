// Preferences documents as they come from the configuration service or a cache file: any bytes
// that parse are merged into a snapshot, queried, serialised and printed masked.
#include "sonavera/tools/tools_preferences_snapshot.h"
#include "sonavera/tools/tools_prefs_utils_private.h"

#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>

namespace
{

void quiet(void *, const char *, ...) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    xmlSetGenericErrorFunc(nullptr, quiet);
    GString *printed = g_string_new(nullptr);
    // The raw bytes go through the markup printer before any parsing, so input that never parses
    // is still printed; the printed text is dropped.
    _prefs_log_markup(reinterpret_cast<const gchar *>(data), static_cast<gssize>(size), printed);
    g_string_free(printed, TRUE);

    // XML_PARSE_NOBLANKS drops white-space-only text nodes, and the error and warning flags keep a
    // failed parse quiet.
    xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char *>(data), static_cast<int>(size), "fuzz.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return 0;
    // The incoming snapshot takes revision 1 from the parsed tree, which is freed straight after,
    // before any snapshot call.
    ToolsPreferencesSnapshot *incoming = tools_preferences_snapshot_new(doc, 1);
    xmlFreeDoc(doc);
    // An empty target at revision 0 receives the merge.
    ToolsPreferencesSnapshot *target = tools_preferences_snapshot_new(nullptr, 0);
    tools_preferences_snapshot_merge_snapshot(target, incoming);
    const gchar *const paths[] = {PREFS_PATH_ZONECONFIG_ROOMS, PREFS_PATH_ACCOUNTS, PREFS_PATH_SYSTEM};
    for (const gchar *path : paths) {
        g_strfreev(tools_preferences_snapshot_query_ids(incoming, path, "Room"));
        g_strfreev(tools_preferences_snapshot_query_values(target, path, "Account", "Name"));
    }
    // Each snapshot is serialised once, one with each flag value.
    g_free(tools_preferences_snapshot_get_xml(target, TRUE));
    g_free(tools_preferences_snapshot_get_xml(incoming, FALSE));
    g_object_unref(target);
    g_object_unref(incoming);
    return 0;
}
