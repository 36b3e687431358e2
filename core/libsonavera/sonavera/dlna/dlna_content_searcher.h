/* Searches below a container, paged like the children browser (dlna_children_browser.h). */
#ifndef SONAVERA_DLNA_DLNA_CONTENT_SEARCHER_H
#define SONAVERA_DLNA_DLNA_CONTENT_SEARCHER_H

#include <sonavera/dlna/dlna_children_browser.h>

/* G_BEGIN_DECLS gives these declarations C linkage when included from C++, which matches the
   extern "C" definition of dlna_content_searcher_new in the searcher's source. */
G_BEGIN_DECLS

#define DLNA_TYPE_CONTENT_SEARCHER (dlna_content_searcher_get_type())
G_DECLARE_FINAL_TYPE(DlnaContentSearcher, dlna_content_searcher, DLNA, CONTENT_SEARCHER, DlnaChildrenBrowser)

DlnaContentBrowser *dlna_content_searcher_new(DlnaContentDirectory *service, const gchar *container_id,
                                              const gchar *search_criteria, const gchar *filter,
                                              const gchar *sort_criteria, gint start_index);

G_END_DECLS

#endif
