#pragma once

// UPnP contexts for the tests and the stand-in devices (GUPnP alone).

#include <libgupnp/gupnp.h>

#ifdef SONAVERA_LIBRARY_LOG_GUARD
#include "LibraryLogGuard.h"
#endif

#include <cstdio>
#include <string>

namespace UpnpContextSupport
{

// GUPnP's warning when the port it settled on was taken ("Unable to listen on 127.0.0.1:51474
// Error binding to address 127.0.0.1:51474: Address already in use"), logged before the context
// fails.
inline constexpr char c_takenPortDomain[] = "gupnp-context";
inline constexpr char c_takenPortText[] = "Address already in use";

// A context on the interface at a port of its own choosing. GUPnP takes the number of its SSDP
// socket's UDP port and only then listens there on TCP, so a TCP socket of the network namespace
// (any connection's local port) may hold it already: a few attempts. In test programs the library
// log guard is told of GUPnP's warning while they run; stand-ins do not link the guard.
inline GUPnPContext *newContext(const char *interface, GError **error)
{
#ifdef SONAVERA_LIBRARY_LOG_GUARD
    LibraryLogGuard::ExpectedLibraryLog takenPort(c_takenPortDomain, c_takenPortText);
#endif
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

// Whether an SSDP message is the ssdp:alive of the device whose description is at location: a
// device that hears its own first one knows that GSSDP sent the bye-byes queued before it.
inline bool isOwnAlive(SoupMessageHeaders *headers, const std::string &location)
{
    const char *nts = soup_message_headers_get_one(headers, "NTS");
    const char *said = soup_message_headers_get_one(headers, "LOCATION");
    return nts && g_str_equal(nts, "ssdp:alive") && said && location == said;
}

} // namespace UpnpContextSupport
