/* A UPnP context at a port that GUPnP picks, made again when that port was taken. */
#ifndef SONAVERA_TOOLS_TOOLS_UPNP_CONTEXT_H
#define SONAVERA_TOOLS_TOOLS_UPNP_CONTEXT_H

#include <libgupnp/gupnp.h>

G_BEGIN_DECLS

/* A new context on interface (NULL: GUPnP's choice), or NULL with error set. GUPnP takes the
 * number of its SSDP socket's UDP port and only then listens there on TCP, where any TCP socket
 * of the host (a connection's local port) may hold it already: GUPnP then logs a warning
 * ("Unable to listen on ... Address already in use") and fails. Such a failure is tried again a
 * few times, each with a new port. */
GUPnPContext *tools_upnp_context_new(const char *interface, GError **error);

G_END_DECLS

#endif
