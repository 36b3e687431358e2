/* The control-point view of a remote UPnP device: identity, model, and the two vendor fields the
 * system's own devices announce (hardware type, protocol version). */
#ifndef SONAVERA_DLNA_DLNA_DEVICE_PROXY_H
#define SONAVERA_DLNA_DLNA_DEVICE_PROXY_H

#include <glib-object.h>
#include <libgupnp/gupnp.h>

G_BEGIN_DECLS

#define DLNA_TYPE_DEVICE_PROXY (dlna_device_proxy_get_type())
G_DECLARE_DERIVABLE_TYPE(DlnaDeviceProxy, dlna_device_proxy, DLNA, DEVICE_PROXY, GObject)

struct _DlnaDeviceProxyClass {
    GObjectClass parent_class;
};

DlnaDeviceProxy *dlna_device_proxy_new(GUPnPDeviceProxy *device);
/* Borrowed. */
GUPnPDeviceProxy *dlna_device_proxy_get_device(DlnaDeviceProxy *device);
const gchar *dlna_device_proxy_get_udn(DlnaDeviceProxy *device);
/* The friendly name, or the UDN when the device has none. */
const gchar *dlna_device_proxy_get_name(DlnaDeviceProxy *device);
const gchar *dlna_device_proxy_get_model(DlnaDeviceProxy *device);
const gchar *dlna_device_proxy_get_model_number(DlnaDeviceProxy *device);
const gchar *dlna_device_proxy_get_manufacturer(DlnaDeviceProxy *device);
/* The announced hardware type (0 to PLATFORM_LAST), else the one its model names, else 0. */
gint dlna_device_proxy_get_hardware_type(DlnaDeviceProxy *device);
/* The announced feature bit mask, 0 when the device announces none. */
gint64 dlna_device_proxy_get_protocol_version(DlnaDeviceProxy *device);
/* TRUE when every bit of feature is in the protocol version. */
gboolean dlna_device_proxy_supports_feature(DlnaDeviceProxy *device, guint32 feature);
const gchar *dlna_device_proxy_get_sortkey(DlnaDeviceProxy *device);

G_END_DECLS

#endif
