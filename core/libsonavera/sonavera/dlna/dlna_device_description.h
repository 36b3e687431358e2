/* The description document of a device this process hosts: loaded from a template and filled with
 * the device's identity and the vendor elements; its friendly name may change while it is hosted. */
#ifndef SONAVERA_DLNA_DLNA_DEVICE_DESCRIPTION_H
#define SONAVERA_DLNA_DLNA_DEVICE_DESCRIPTION_H

#include <glib-object.h>
#include <libgupnp/gupnp.h>
#include <libxml/tree.h>

G_BEGIN_DECLS

/* The vendor elements' namespace and the features this software supports. */
#define DLNA_VENDOR_NAMESPACE "urn:schemas-sonavera-com:device"
#define DLNA_VENDOR_PREFIX "sonavera"
#define DLNA_PROTOCOL_VERSION 16351u

#define DLNA_TYPE_DEVICE_DESCRIPTION (dlna_device_description_get_type())
G_DECLARE_DERIVABLE_TYPE(DlnaDeviceDescription, dlna_device_description, DLNA, DEVICE_DESCRIPTION, GObject)

struct _DlnaDeviceDescriptionClass {
    GObjectClass parent_class;
};

/* NULL with a GUPNP_XML_ERROR when the template cannot be parsed. The serial number becomes the
 * system id when serial_from_system_id is set, else the device id. */
DlnaDeviceDescription *dlna_device_description_new(const gchar *path, const gchar *udn, gboolean serial_from_system_id,
                                                   GError **error);
const gchar *dlna_device_description_get_path(DlnaDeviceDescription *desc);
const gchar *dlna_device_description_get_udn(DlnaDeviceDescription *desc);
void dlna_device_description_set_friendly_name(DlnaDeviceDescription *desc, const gchar *name);
/* The whole document; free *mem with xmlFree(). */
void dlna_device_description_dump(DlnaDeviceDescription *desc, xmlChar **mem, int *size);
/* The GUPnP document the root device is made from (borrowed) and its libxml2 document. */
GUPnPXMLDoc *dlna_device_description_get_xml_doc(DlnaDeviceDescription *desc);
xmlDocPtr dlna_device_description_get_doc(DlnaDeviceDescription *desc);

G_END_DECLS

#endif
