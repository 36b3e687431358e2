#pragma once

// UPnP contexts for the tests and the stand-in devices (GUPnP alone).

#include <libgupnp/gupnp.h>

#include <cstdio>

namespace UpnpContextSupport
{

// A context on the interface at a port of its own choosing. GUPnP settles on the port before it
// listens there, so a connection that the network namespace opens meanwhile may take it first
// ("Address already in use"): a few attempts.
inline GUPnPContext *newContext(const char *interface, GError **error)
{
    for (int attempt = 1;; ++attempt) {
        GError *failure = nullptr;
        GUPnPContext *context = gupnp_context_new_full(interface, nullptr, 0, GSSDP_UDA_VERSION_1_0, &failure);
        if (context || attempt == 5) {
            if (failure) {
                g_propagate_error(error, failure);
            }
            return context;
        }
        g_error_free(failure);
    }
}

// A context on lo (private inside the sandbox's network namespace); null, with the reason on
// standard error, when none could be made.
inline GUPnPContext *loopbackContext()
{
    GError *error = nullptr;
    GUPnPContext *context = newContext("lo", &error);
    if (!context) {
        fprintf(stderr, "no UPnP context on lo: %s\n", error ? error->message : "");
    }
    g_clear_error(&error);
    return context;
}

} // namespace UpnpContextSupport
