/* The product's own metadata elements on DIDL-Lite objects, two UPnP metadata elements and the
 * reference id of a container. The product elements live in their own namespace, which a document
 * declares on its root element (DlnaDIDLLiteWriter does). */
#ifndef SONAVERA_DLNA_DLNA_DIDL_LITE_OBJECT_H
#define SONAVERA_DLNA_DLNA_DIDL_LITE_OBJECT_H

#include <glib-object.h>
#include <libgupnp-av/gupnp-av.h>
#include <libxml/tree.h>

G_BEGIN_DECLS

#define DLNA_DIDL_LITE_SONAVERA_NAMESPACE "urn:schemas-sonavera-com:meta-data/sonavera"
#define DLNA_DIDL_LITE_SONAVERA_PREFIX "sonavera"

/* Each setter replaces the text of the first child element of that name (in the namespace, or in
 * none) or appends a new one. The text is stored exactly as given. */
void dlna_didl_lite_object_set_sonavera_section(GUPnPDIDLLiteObject *object, const gchar *section);
void dlna_didl_lite_object_set_sonavera_ebrowse_url(GUPnPDIDLLiteObject *object, const gchar *url);
void dlna_didl_lite_object_set_sonavera_duration(GUPnPDIDLLiteObject *object, gint duration);
void dlna_didl_lite_object_set_sonavera_button(GUPnPDIDLLiteObject *object, gint button);
void dlna_didl_lite_object_set_sonavera_name(GUPnPDIDLLiteObject *object, const gchar *name);
void dlna_didl_lite_object_set_sonavera_source_id(GUPnPDIDLLiteObject *object, const gchar *containerID);
/* At least one second. */
void dlna_didl_lite_object_set_sonavera_durability(GUPnPDIDLLiteObject *object, gint seconds);
/* Written as hours:minutes:seconds ("1:02:05"); 0 is refused. */
void dlna_didl_lite_object_set_sonavera_total_playtime(GUPnPDIDLLiteObject *object, gulong total_playtime_in_seconds);
void dlna_didl_lite_object_set_sonavera_waveform_uri(GUPnPDIDLLiteObject *object, const gchar *uri);
void dlna_didl_lite_object_set_upnp_playback_count(GUPnPDIDLLiteObject *object, gint count);
void dlna_didl_lite_object_set_upnp_region(GUPnPDIDLLiteObject *object, const gchar *region);

void dlna_didl_lite_container_set_ref_id(GUPnPDIDLLiteContainer *c, const gchar *referencedContainerID);

/* The first sourceID element (any case, any namespace) with content; borrowed from the document. */
const gchar *dlna_didl_lite_object_get_sonavera_source_id(GUPnPDIDLLiteObject *object);
/* 0 when there is none. */
gint dlna_didl_lite_object_get_upnp_playback_count(GUPnPDIDLLiteObject *object);
/* The product namespace as the object's document declares it; NULL (with a critical message) when
 * it does not. Borrowed. */
xmlNsPtr dlna_didl_lite_object_get_sonavera_namespace(GUPnPDIDLLiteObject *object);

G_END_DECLS

#endif
