#define G_LOG_DOMAIN "Sonavera:Tools"

#include "tools/tools_control_point.h"
#include "tools/tools_discovery_plugin.h"

typedef struct {
    gboolean registered;
} ToolsControlPointPrivate;

G_DEFINE_TYPE_WITH_PRIVATE(ToolsControlPoint, tools_control_point, GUPNP_TYPE_CONTROL_POINT)

namespace
{

// The plug-in's reports become the browser signals GUPnP's control point acts on, exactly as if
// they had come from SSDP: it fetches the description and makes the device proxy.
void onResourceAppeared(void *user, const char *usn, const char *location)
{
    GList locations = {const_cast<char *>(location), nullptr, nullptr};
    g_signal_emit_by_name(user, "resource-available", usn, &locations);
}

void onResourceDisappeared(void *user, const char *usn, const char *)
{
    g_signal_emit_by_name(user, "resource-unavailable", usn);
}

} // namespace

static void tools_control_point_dispose(GObject *object)
{
    // No report may reach a control point that is going away. One that never registered leaves
    // the plug-in unloaded.
    auto *priv =
        static_cast<ToolsControlPointPrivate *>(tools_control_point_get_instance_private(TOOLS_CONTROL_POINT(object)));
    if (priv->registered) {
        priv->registered = FALSE;
        if (const DiscoveryPluginTable *table = get_discovery_plugin())
            table->disconnectUpnpResourceListener(object);
    }
    G_OBJECT_CLASS(tools_control_point_parent_class)->dispose(object);
}

static void tools_control_point_class_init(ToolsControlPointClass *klass)
{
    G_OBJECT_CLASS(klass)->dispose = tools_control_point_dispose;
}

static void tools_control_point_init(ToolsControlPoint *) {}

extern "C" {

ToolsControlPoint *tools_control_point_new(GUPnPContext *context, const gchar *target)
{
    g_return_val_if_fail(GUPNP_IS_CONTEXT(context), NULL);
    g_return_val_if_fail(target != NULL, NULL);
    return TOOLS_CONTROL_POINT(g_object_new(TOOLS_TYPE_CONTROL_POINT, "client", context, "target", target, nullptr));
}

void tools_control_point_activate(ToolsControlPoint *control_point)
{
    g_return_if_fail(TOOLS_IS_CONTROL_POINT(control_point));
    const DiscoveryPluginTable *table = get_discovery_plugin();
    if (!table) {
        g_message("%s: discovery-plugin not available, no UPnP devices will be found", "tools_control_point_activate");
        return;
    }
    GSSDPResourceBrowser *browser = GSSDP_RESOURCE_BROWSER(control_point);
    const gchar *target = gssdp_resource_browser_get_target(browser);
    if (!target)
        return;
    auto *priv = static_cast<ToolsControlPointPrivate *>(tools_control_point_get_instance_private(control_point));
    priv->registered = TRUE;
    table->connectUpnpResourceListener(control_point, gssdp_resource_browser_get_client(browser), target,
                                       onResourceAppeared, onResourceDisappeared);
}

} // extern "C"
