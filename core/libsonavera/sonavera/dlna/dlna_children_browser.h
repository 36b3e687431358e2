/* Browses a container's children page by page: a first page of "first-chunk-size" objects, then
 * pages of "chunk-size", each object handed out as "object-found" with its index. A server that
 * gives no total is asked on until a page comes back empty, up to a bound on objects. */
#ifndef SONAVERA_DLNA_DLNA_CHILDREN_BROWSER_H
#define SONAVERA_DLNA_DLNA_CHILDREN_BROWSER_H

#include <libgupnp-av/gupnp-av.h>
#include <sonavera/dlna/dlna_content_browser.h>

G_BEGIN_DECLS

#define DLNA_TYPE_CHILDREN_BROWSER (dlna_children_browser_get_type())
G_DECLARE_DERIVABLE_TYPE(DlnaChildrenBrowser, dlna_children_browser, DLNA, CHILDREN_BROWSER, DlnaContentBrowser)

struct _DlnaChildrenBrowserClass {
    DlnaContentBrowserClass parent_class;
    /* Signal "object-found": one DIDL-Lite object of a page, and its index counted from 0. */
    void (*object_found)(DlnaChildrenBrowser *browser, GUPnPDIDLLiteObject *object, guint32 index);
    /* Signal "cancelled": the browser stopped after the page under way when cancelled. */
    void (*cancelled)(DlnaChildrenBrowser *browser);
};

/* Objects a browse of a server without totals hands out at most before it ends with
 * DLNA_CONTENT_BROWSER_ERROR_ENDLESS. */
#define DLNA_CHILDREN_BROWSER_OBJECT_BOUND 10000

/* filter and sort_criteria may be NULL. */
DlnaContentBrowser *dlna_children_browser_new(DlnaContentDirectory *service, const gchar *container_id,
                                              const gchar *filter, const gchar *sort_criteria, gint start_index);
const gchar *dlna_children_browser_get_sort_criteria(DlnaChildrenBrowser *browser);
/* Stops after the page under way ("cancelled"), unless that page was the last. */
void dlna_children_browser_cancel(DlnaChildrenBrowser *browser);

G_END_DECLS

#endif
