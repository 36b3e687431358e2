/* A UPnP control point that takes the devices it controls from the discovery plug-in's resource
 * listener instead of from SSDP searches of its own. */
#ifndef SONAVERA_TOOLS_TOOLS_CONTROL_POINT_H
#define SONAVERA_TOOLS_TOOLS_CONTROL_POINT_H

#include <glib-object.h>
#include <libgupnp/gupnp.h>

G_BEGIN_DECLS

#define TOOLS_TYPE_CONTROL_POINT (tools_control_point_get_type())
G_DECLARE_DERIVABLE_TYPE(ToolsControlPoint, tools_control_point, TOOLS, CONTROL_POINT, GUPnPControlPoint)

struct _ToolsControlPointClass {
    GUPnPControlPointClass parent_class;
};

/* A control point for devices of type target on context. */
ToolsControlPoint *tools_control_point_new(GUPnPContext *context, const gchar *target);
/* Registers with the plug-in: devices it already knows arrive as "resource-available" before this
 * returns, later ones as they come. Without the plug-in the control point finds nothing. */
void tools_control_point_activate(ToolsControlPoint *control_point);

G_END_DECLS

#endif
