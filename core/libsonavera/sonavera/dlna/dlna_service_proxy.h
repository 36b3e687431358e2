/* The control-point side of one service of a remote UPnP device: actions whose failures are logged
 * and reported as one signal, event subscription, and the service's introspection fetched once for
 * every caller. The base of every service-specific client. */
#ifndef SONAVERA_DLNA_DLNA_SERVICE_PROXY_H
#define SONAVERA_DLNA_DLNA_SERVICE_PROXY_H

#include <glib-object.h>
#include <libgupnp/gupnp.h>

#include <sonavera/dlna/dlna_device_proxy.h>
#include <sonavera/dlna/dlna_enum_types.h>
#include <sonavera/dlna/dlna_marshal.h>

G_BEGIN_DECLS

#define DLNA_TYPE_SERVICE_PROXY (dlna_service_proxy_get_type())
G_DECLARE_DERIVABLE_TYPE(DlnaServiceProxy, dlna_service_proxy, DLNA, SERVICE_PROXY, GObject)

struct _DlnaServiceProxyClass {
    GObjectClass parent_class;
    /* Signals "subscription-lost" and "connection-error" (an action failed with a GUPNP_SERVER_ERROR:
     * the service could not be reached or answered wrongly). */
    void (*subscription_lost)(DlnaServiceProxy *service, GError *error);
    void (*connection_error)(DlnaServiceProxy *service, GError *error);
};

/* The introspection and the error belong to the proxy: take a reference or copy to keep them. */
typedef void (*DlnaServiceProxyIntrospectionCallback)(DlnaServiceProxy *service,
                                                      GUPnPServiceIntrospection *introspection, const GError *error,
                                                      gpointer user_data);

DlnaServiceProxy *dlna_service_proxy_new(DlnaDeviceProxy *device, const gchar *service_type);
/* Borrowed. */
DlnaDeviceProxy *dlna_service_proxy_get_device(DlnaServiceProxy *service);
/* Borrowed; NULL when the device has no such service. */
GUPnPServiceProxy *dlna_service_proxy_get_service(DlnaServiceProxy *service);
const gchar *dlna_service_proxy_get_udn(DlnaServiceProxy *service);
const gchar *dlna_service_proxy_get_device_name(DlnaServiceProxy *service);
const gchar *dlna_service_proxy_get_service_type(DlnaServiceProxy *service);
const gchar *dlna_service_proxy_get_service_id(DlnaServiceProxy *service);
guint32 dlna_service_proxy_get_instance_id(DlnaServiceProxy *service);
void dlna_service_proxy_subscribe(DlnaServiceProxy *service);

/* Input arguments are name, GType, value triples ended by NULL. The result is not returned;
 * a failure goes through dlna_service_proxy_action_error(). */
void dlna_service_proxy_action(DlnaServiceProxy *service, const gchar *action_name, ...) G_GNUC_NULL_TERMINATED;
/* Starts the action; callback runs on the main loop when it is done and finishes it with
 * dlna_service_proxy_end_action(). The handle is valid until the callback returns. An action that is
 * cancelled, or whose proxy is disposed first, never calls back. NULL when nothing was sent. */
GUPnPServiceProxyAction *dlna_service_proxy_begin_action(DlnaServiceProxy *service, const gchar *action_name,
                                                         GUPnPServiceProxyActionCallback callback, gpointer user_data,
                                                         ...) G_GNUC_NULL_TERMINATED;
/* Output arguments are name, GType, location triples ended by NULL; strings are new copies. */
gboolean dlna_service_proxy_end_action(DlnaServiceProxy *service, GUPnPServiceProxyAction *action, GError **error,
                                       ...) G_GNUC_NULL_TERMINATED;
void dlna_service_proxy_cancel_action(DlnaServiceProxy *service, GUPnPServiceProxyAction *action);
/* Logs the failure; a GUPNP_SERVER_ERROR also raises "connection-error". */
void dlna_service_proxy_action_error(DlnaServiceProxy *service, const gchar *action_name, const GError *error);

/* Fetched (and then kept) on the first call; this waits for the answer on the thread-default main
 * context. Borrowed. */
GUPnPServiceIntrospection *dlna_service_proxy_get_introspection(DlnaServiceProxy *service, GError **error);
/* The callback always runs later from the main loop, never from within this call. */
void dlna_service_proxy_get_introspection_async(DlnaServiceProxy *service,
                                                DlnaServiceProxyIntrospectionCallback callback, gpointer user_data);
void dlna_service_proxy_cancel_introspection_async(DlnaServiceProxy *service,
                                                   DlnaServiceProxyIntrospectionCallback callback, gpointer user_data);

G_END_DECLS

#endif
