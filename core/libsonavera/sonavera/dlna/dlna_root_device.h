/* A hosted UPnP root device that serves its description as it stands at each request (so a changed
 * friendly name is seen at once) and the two device icons. The HTTP server of its context is put
 * under a server guard (sonavera_server_guard.h) that refuses request bodies past 64 KiB. */
#ifndef SONAVERA_DLNA_DLNA_ROOT_DEVICE_H
#define SONAVERA_DLNA_DLNA_ROOT_DEVICE_H

#include <glib-object.h>
#include <libgupnp/gupnp.h>

#include <sonavera/dlna/dlna_device_description.h>

G_BEGIN_DECLS

#define DLNA_ROOT_DEVICE_ICON_DIR "/usr/share/sonavera-1.0/icons"

#define DLNA_TYPE_ROOT_DEVICE (dlna_root_device_get_type())
#define DLNA_ROOT_DEVICE(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), DLNA_TYPE_ROOT_DEVICE, DlnaRootDevice))
#define DLNA_IS_ROOT_DEVICE(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), DLNA_TYPE_ROOT_DEVICE))

typedef struct _DlnaRootDevice DlnaRootDevice;
typedef struct _DlnaRootDeviceClass DlnaRootDeviceClass;

struct _DlnaRootDevice {
    GUPnPRootDevice parent_instance;
    /* The description it was made from (the device holds a reference). */
    DlnaDeviceDescription *description;
};

struct _DlnaRootDeviceClass {
    GUPnPRootDeviceClass parent_class;
};

GType dlna_root_device_get_type(void);
/* dir holds the service description files. NULL when GUPnP cannot create the device. */
DlnaRootDevice *dlna_root_device_new(GUPnPContext *context, DlnaDeviceDescription *desc, const gchar *dir);
DlnaDeviceDescription *dlna_root_device_get_description(DlnaRootDevice *device);

G_DEFINE_AUTOPTR_CLEANUP_FUNC(DlnaRootDevice, g_object_unref)

G_END_DECLS

#endif
