/* Picks, among the res elements of a DIDL-Lite item, the first one a renderer can play, judged by
 * the renderer's sink protocol list (its SinkProtocolInfo text). */
#ifndef SONAVERA_DLNA_DLNA_RESOURCE_FILTER_H
#define SONAVERA_DLNA_DLNA_RESOURCE_FILTER_H

#include <glib-object.h>
#include <libxml/tree.h>

G_BEGIN_DECLS

#define DLNA_TYPE_RESOURCE_FILTER (dlna_resource_filter_get_type())
G_DECLARE_FINAL_TYPE(DlnaResourceFilter, dlna_resource_filter, DLNA, RESOURCE_FILTER, GObject)

/* sink_protocols: comma-separated protocol infos; NULL makes a filter that accepts nothing. */
DlnaResourceFilter *dlna_resource_filter_new(const gchar *sink_protocols);
/* A new text; NULL for a filter made from NULL. */
gchar *dlna_resource_filter_get_sink_protocols(DlnaResourceFilter *filter);
/* Whether one resource protocol info is accepted by at least one sink entry. */
gboolean dlna_resource_filter_match(DlnaResourceFilter *filter, const gchar *protocol_infos);
/* The first accepted res child of a DIDL-Lite object element, in document order; an element of the
 * caller's document, or NULL. */
xmlNode *dlna_resource_filter_get_res(DlnaResourceFilter *filter, xmlNode *node);
/* The URI of that element as a new text, or NULL. */
gchar *dlna_resource_filter_get_uri(DlnaResourceFilter *filter, xmlNode *node);

G_END_DECLS

#endif
