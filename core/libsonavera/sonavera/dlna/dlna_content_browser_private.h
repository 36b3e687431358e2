/* What the browsers share inside their family. */
#ifndef SONAVERA_DLNA_DLNA_CONTENT_BROWSER_PRIVATE_H
#define SONAVERA_DLNA_DLNA_CONTENT_BROWSER_PRIVATE_H

#include "dlna/dlna_content_browser.h"

/* Sends one request through the class's browse; warns and does nothing while one is under way. */
void _dlna_content_browser_browse(DlnaContentBrowser *browser, guint32 start_index, guint32 requested_count);
/* Cancels a request under way and emits "finished". */
void _dlna_content_browser_finish(DlnaContentBrowser *browser, const GError *error);
/* The answer handler every browse action is begun with (user data: the browser). */
void _dlna_content_browser_on_answer(GUPnPServiceProxy *proxy, GUPnPServiceProxyAction *action, gpointer browser);

#endif
