#define G_LOG_DOMAIN "Sonavera:Tools"

#include "tools/tools_upnp_context.h"

namespace
{

// Each attempt has a port of its own; two taken ones in a row are already rare.
constexpr int c_upnpContextAttempts = 5;

} // namespace

GUPnPContext *tools_upnp_context_new(const char *interface, GError **error)
{
    for (int attempt = 1;; ++attempt) {
        GError *failure = nullptr;
        GUPnPContext *context = gupnp_context_new_full(interface, nullptr, 0, GSSDP_UDA_VERSION_1_0, &failure);
        if (context || attempt == c_upnpContextAttempts) {
            if (failure)
                g_propagate_error(error, failure);
            return context;
        }
        g_debug("no UPnP context on %s (%s): trying again", interface ? interface : "any interface", failure->message);
        g_error_free(failure);
    }
}
