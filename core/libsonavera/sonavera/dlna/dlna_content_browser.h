/* The browsers of a content directory: each runs one Browse or Search request, or a chain of paged
 * ones, and hands out the answers ("result") until it is "finished". DlnaContentBrowser is their
 * abstract base; DlnaMetadataBrowser reads one object's metadata. */
#ifndef SONAVERA_DLNA_DLNA_CONTENT_BROWSER_H
#define SONAVERA_DLNA_DLNA_CONTENT_BROWSER_H

#include <sonavera/dlna/dlna_content_directory.h>

G_BEGIN_DECLS

#define DLNA_TYPE_CONTENT_BROWSER (dlna_content_browser_get_type())
G_DECLARE_DERIVABLE_TYPE(DlnaContentBrowser, dlna_content_browser, DLNA, CONTENT_BROWSER, GObject)

struct _DlnaContentBrowserClass {
    GObjectClass parent_class;
    /* Begins the work. */
    void (*start)(DlnaContentBrowser *browser);
    /* Sends one request and answers the action under way (NULL when nothing was sent). */
    GUPnPServiceProxyAction *(*browse)(DlnaContentBrowser *browser, guint32 start_index, guint32 requested_count);
    /* A request failed. */
    void (*error)(DlnaContentBrowser *browser, const GError *error);
    /* Class handler of "result": one answer (DIDL-Lite text, number returned, total matches, update id). */
    void (*result)(DlnaContentBrowser *browser, const gchar *result, guint32 number_returned, guint32 total_matches,
                   guint32 update_id);
    /* Signal "finished": the work is over; the error is NULL on success. */
    void (*finished)(DlnaContentBrowser *browser, const GError *error);
};

#define DLNA_CONTENT_BROWSER_ERROR (dlna_content_browser_error_quark())
typedef enum {
    /* The server gives no total and kept answering past the bound on objects. */
    DLNA_CONTENT_BROWSER_ERROR_ENDLESS = 1
} DlnaContentBrowserError;
GQuark dlna_content_browser_error_quark(void);

/* Warns "ContentBrowser is already active" while a request is under way. */
void dlna_content_browser_start(DlnaContentBrowser *browser);
/* Borrowed. */
DlnaContentDirectory *dlna_content_browser_get_directory(DlnaContentBrowser *browser);
const gchar *dlna_content_browser_get_object_id(DlnaContentBrowser *browser);
/* "*" when none was set. */
const gchar *dlna_content_browser_get_filter(DlnaContentBrowser *browser);

#define DLNA_TYPE_METADATA_BROWSER (dlna_metadata_browser_get_type())
G_DECLARE_FINAL_TYPE(DlnaMetadataBrowser, dlna_metadata_browser, DLNA, METADATA_BROWSER, DlnaContentBrowser)

/* filter may be NULL ("*"). */
DlnaContentBrowser *dlna_metadata_browser_new(DlnaContentDirectory *service, const gchar *object_id,
                                              const gchar *filter);

G_END_DECLS

#endif
