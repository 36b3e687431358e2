// Decides whether a UPnP device seen on the network is a media renderer that setup may still
// offer. It must carry the MediaRenderer device type and must not already sit in a room of the
// ZoneConfig. It also must not be a zone's UDN or describe itself as the virtual player, and it
// must list all three required services. setup_renderer_error_get_type registers the error enum as
// a GType on first call.
#define G_LOG_DOMAIN "Sonavera:Setup"

#include "setup/setup_utils.h"

namespace
{

// Matched as a prefix, so a versioned type such as one ending in ":1" passes.
const gchar c_rendererType[] = "urn:schemas-upnp-org:device:MediaRenderer";
const gchar c_virtualPlayer[] = "Virtual Media Player";
// Each one must match the start of some service type the device lists.
const gchar *const c_requiredServices[] = {
    "urn:schemas-upnp-org:service:AVTransport",
    "urn:schemas-upnp-org:service:ConnectionManager",
    "urn:schemas-upnp-org:service:RenderingControl",
};

bool hasServiceStartingWith(GList *types, const gchar *prefix)
{
    for (GList *link = types; link; link = link->next) {
        if (g_str_has_prefix(static_cast<const gchar *>(link->data), prefix))
            return true;
    }
    return false;
}

// The first renderer entry of the configuration with this UDN decides.
bool isPlacedRenderer(ZoneConfig *config, const gchar *udn)
{
    // The first entry with an equal UDN decides: the device counts as placed only when that entry
    // has a room reference.
    for (const gchar *const *renderer = zone_config_get_renderers(config); *renderer; ++renderer) {
        if (g_strcmp0(*renderer, udn) == 0)
            return zone_config_renderer_get_room(config, *renderer) != nullptr;
    }
    return false;
}

} // namespace

// A prefix match, so any version of the MediaRenderer type is accepted.
static gboolean setup_utils_check_renderer_device_type(GUPnPDeviceInfo *info)
{
    return g_str_has_prefix(gupnp_device_info_get_device_type(info), c_rendererType);
}

extern "C" {

GType setup_renderer_error_get_type(void)
{
    static gsize type = 0;
    // g_once_init_enter lets the enum be registered once even when several threads call first at
    // the same time.
    if (g_once_init_enter(&type)) {
        static const GEnumValue values[] = {
            {SETUP_RENDERER_ERROR_NONE, "SETUP_RENDERER_ERROR_NONE", "none"},
            {SETUP_RENDERER_ERROR_NO_NETWORK, "SETUP_RENDERER_ERROR_NO_NETWORK", "no-network"},
            {SETUP_RENDERER_ERROR_NO_CONNECTION, "SETUP_RENDERER_ERROR_NO_CONNECTION", "no-connection"},
            {SETUP_RENDERER_ERROR_NO_IP, "SETUP_RENDERER_ERROR_NO_IP", "no-ip"},
            {SETUP_RENDERER_ERROR_NO_DEVICE, "SETUP_RENDERER_ERROR_NO_DEVICE", "no-device"},
            {0, nullptr, nullptr},
        };
        g_once_init_leave(&type, g_enum_register_static(g_intern_static_string("SetupRendererError"), values));
    }
    return type;
}

gboolean setup_utils_check_renderer(ZoneConfig *config, GUPnPDeviceInfo *info)
{
    g_return_val_if_fail(IS_ZONE_CONFIG(config), FALSE);
    g_return_val_if_fail(GUPNP_IS_DEVICE_INFO(info), FALSE);
    // A device of another type fails this precondition, which logs a critical warning and returns
    // FALSE.
    g_return_val_if_fail(setup_utils_check_renderer_device_type(info), FALSE);
    const gchar *udn = gupnp_device_info_get_udn(info);
    // A renderer already in a room, or a device whose UDN is a zone id, is not offered again.
    if (isPlacedRenderer(config, udn) || zone_config_has_zone(config, udn))
        return FALSE;
    gchar *description = gupnp_device_info_get_model_description(info);
    const bool virtualPlayer = g_strcmp0(description, c_virtualPlayer) == 0;
    g_free(description);
    if (virtualPlayer)
        return FALSE;
    GList *types = gupnp_device_info_list_service_types(info);
    gboolean complete = TRUE;
    // complete stays TRUE only when every prefix is found, and after the first miss the && skips
    // the remaining lookups.
    for (const gchar *prefix : c_requiredServices)
        complete = complete && hasServiceStartingWith(types, prefix);
    g_list_free_full(types, g_free);
    return complete;
}

} // extern "C"
