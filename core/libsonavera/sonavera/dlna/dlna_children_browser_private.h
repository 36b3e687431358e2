/* Test access to the children browser. */
#ifndef SONAVERA_DLNA_DLNA_CHILDREN_BROWSER_PRIVATE_H
#define SONAVERA_DLNA_DLNA_CHILDREN_BROWSER_PRIVATE_H

#include "dlna/dlna_children_browser.h"

/* Replaces DLNA_CHILDREN_BROWSER_OBJECT_BOUND for this browser. */
void _dlna_children_browser_set_object_bound(DlnaChildrenBrowser *browser, gint bound);

#endif
