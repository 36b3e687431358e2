/* The control-point side of a renderer's RenderingControl service: the master volume and mute from
 * LastChange, with the product's per-room volumes and mutes, and the actions that set them. */
#ifndef SONAVERA_DLNA_DLNA_RENDERING_CONTROL_H
#define SONAVERA_DLNA_DLNA_RENDERING_CONTROL_H

#include <sonavera/dlna/dlna_service_proxy.h>

G_BEGIN_DECLS

#define DLNA_RENDERING_CONTROL_SERVICE_TYPE "urn:schemas-upnp-org:service:RenderingControl:1"

#define DLNA_TYPE_RENDERING_CONTROL (dlna_rendering_control_get_type())
G_DECLARE_FINAL_TYPE(DlnaRenderingControl, dlna_rendering_control, DLNA, RENDERING_CONTROL, DlnaServiceProxy)

DlnaRenderingControl *dlna_rendering_control_new(DlnaDeviceProxy *device);
/* 0 to 100. */
void dlna_rendering_control_set_volume(DlnaRenderingControl *control, gint volume);
void dlna_rendering_control_set_mute(DlnaRenderingControl *control, gboolean mute);
/* The volume is sent as given. */
void dlna_rendering_control_set_room_volume(DlnaRenderingControl *control, const gchar *room, guint volume);
void dlna_rendering_control_set_room_mute(DlnaRenderingControl *control, const gchar *room, gboolean mute);
guint dlna_rendering_control_get_volume(DlnaRenderingControl *control);
gboolean dlna_rendering_control_get_mute(DlnaRenderingControl *control);
/* 0 for a room that was not reported. */
gint dlna_rendering_control_get_room_volume(DlnaRenderingControl *control, const gchar *room);
gint dlna_rendering_control_get_room_mute(DlnaRenderingControl *control, const gchar *room);

G_END_DECLS

#endif
