/* Whether a UPnP device found on the network is a renderer that can still be placed. */
#ifndef SONAVERA_SETUP_SETUP_UTILS_H
#define SONAVERA_SETUP_SETUP_UTILS_H

#include <glib-object.h>
#include <libgupnp/gupnp.h>

#include <sonavera/setup/zone_config.h>

G_BEGIN_DECLS

typedef enum {
    SETUP_RENDERER_ERROR_NONE = 0,
    SETUP_RENDERER_ERROR_NO_NETWORK = 1,
    SETUP_RENDERER_ERROR_NO_CONNECTION = 2,
    SETUP_RENDERER_ERROR_NO_IP = 3,
    SETUP_RENDERER_ERROR_NO_DEVICE = 4
} SetupRendererError;

GType setup_renderer_error_get_type(void);
#define SETUP_TYPE_RENDERER_ERROR (setup_renderer_error_get_type())

/* TRUE for a media renderer with transport, connection and rendering services that is neither
 * placed in a room of config, nor a zone's own renderer, nor a virtual player. */
gboolean setup_utils_check_renderer(ZoneConfig *config, GUPnPDeviceInfo *info);

G_END_DECLS

#endif
