// Loads the discovery plug-in library once per process and hands out the function table it
// exports. get_discovery_plugin runs load() under a one-time guard, so concurrent first callers
// wait for that single attempt. A failed attempt is kept as NULL and never repeated, and its
// reason is logged once.
#define G_LOG_DOMAIN "Sonavera:Discovery"

#include "tools/tools_discovery_plugin.h"

#include <dlfcn.h>

namespace
{

const DiscoveryPluginTable *load()
{
    // Lazy binding: the plug-in's own dependencies resolve as they are used. Never closed.
    void *handle = dlopen(DISCOVERY_PLUGIN_FILE_NAME, RTLD_LAZY);
    if (!handle) {
        g_message("*** %s: unable to open discovery plugin - %s", "get_discovery_plugin", dlerror());
        return nullptr;
    }
    // Clears any earlier error, so the error read after dlsym belongs to this lookup alone.
    dlerror();
    void *table = dlsym(handle, DISCOVERY_PLUGIN_TABLE_SYMBOL);
    if (!table) {
        const char *reason = dlerror();
        g_message("*** %s: unable to find sonaveraDiscoveryPlugin pointer - %s", "get_discovery_plugin",
                  reason ? reason : "no such symbol");
        return nullptr;
    }
    return static_cast<const DiscoveryPluginTable *>(table);
}

} // namespace

extern "C" const DiscoveryPluginTable *get_discovery_plugin(void)
{
    static gsize s_attempted = 0;
    static const DiscoveryPluginTable *s_table = nullptr;
    if (g_once_init_enter(&s_attempted)) {
        s_table = load();
        g_once_init_leave(&s_attempted, 1);
    }
    return s_table;
}
