/* Finds the household's configuration service through the discovery plug-in and reports when it
 * appears, is lost, or a second one shows up. */
#ifndef SONAVERA_TOOLS_TOOLS_CONFIG_SERVICE_DISCOVERY_H
#define SONAVERA_TOOLS_TOOLS_CONFIG_SERVICE_DISCOVERY_H

#include <glib-object.h>

#include <sonavera/tools/tools_config_service_proxy.h>
#include <sonavera/tools/tools_control_point.h>

G_BEGIN_DECLS

#define TOOLS_TYPE_CONFIG_SERVICE_DISCOVERY (tools_config_service_discovery_get_type())
G_DECLARE_DERIVABLE_TYPE(ToolsConfigServiceDiscovery, tools_config_service_discovery, TOOLS, CONFIG_SERVICE_DISCOVERY,
                         ToolsControlPoint)

struct _ToolsConfigServiceDiscoveryClass {
    ToolsControlPointClass parent_class;
    /* Signals "config-service-discovered", "config-service-lost" and "config-service-collision"; the
     * collision's default handler asks the held service for its revision. */
    void (*config_service_discovered)(ToolsConfigServiceDiscovery *discovery, ToolsConfigServiceProxy *proxy);
    void (*config_service_lost)(ToolsConfigServiceDiscovery *discovery);
    void (*config_service_collision)(ToolsConfigServiceDiscovery *discovery);
};

/* Start the search with tools_control_point_activate(). */
ToolsConfigServiceDiscovery *tools_config_service_discovery_new(GUPnPContext *context);
/* The current proxy (borrowed, also the "proxy" property), or NULL. */
ToolsConfigServiceProxy *tools_config_service_discovery_get_proxy(ToolsConfigServiceDiscovery *discovery);

G_END_DECLS

#endif
