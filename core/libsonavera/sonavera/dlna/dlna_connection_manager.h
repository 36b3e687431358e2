/* The control-point side of a renderer's ConnectionManager service: the evented source and sink
 * protocol lists. */
#ifndef SONAVERA_DLNA_DLNA_CONNECTION_MANAGER_H
#define SONAVERA_DLNA_DLNA_CONNECTION_MANAGER_H

#include <sonavera/dlna/dlna_service_proxy.h>

G_BEGIN_DECLS

#define DLNA_CONNECTION_MANAGER_SERVICE_TYPE "urn:schemas-upnp-org:service:ConnectionManager:1"

#define DLNA_TYPE_CONNECTION_MANAGER (dlna_connection_manager_get_type())
G_DECLARE_FINAL_TYPE(DlnaConnectionManager, dlna_connection_manager, DLNA, CONNECTION_MANAGER, DlnaServiceProxy)

DlnaConnectionManager *dlna_connection_manager_new(DlnaDeviceProxy *device);
/* Borrowed; NULL until reported. */
const gchar *dlna_connection_manager_get_source_protocols(DlnaConnectionManager *manager);
const gchar *dlna_connection_manager_get_sink_protocols(DlnaConnectionManager *manager);

G_END_DECLS

#endif
