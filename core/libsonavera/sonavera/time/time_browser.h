/* Reports the time servers that are announced in the household, through the discovery plug-in. */
#ifndef SONAVERA_TIME_TIME_BROWSER_H
#define SONAVERA_TIME_TIME_BROWSER_H

#include <glib-object.h>

G_BEGIN_DECLS

#define TIME_TYPE_BROWSER (time_browser_get_type())
G_DECLARE_DERIVABLE_TYPE(TimeBrowser, time_browser, TIME, BROWSER, GObject)

/* Signal "time-server-found" (run first): device id (may be NULL), IP address, port. */
struct _TimeBrowserClass {
    GObjectClass parent_class;
    void (*time_server_found)(TimeBrowser *browser, const gchar *device_id, const gchar *ip, guint port);
};

TimeBrowser *time_browser_new(void);
/* Starts reporting; without the discovery plug-in nothing is ever found. */
void time_browser_activate(TimeBrowser *browser);
/* Stops reporting. Disposing the browser does the same. */
void time_browser_reset(TimeBrowser *browser);

G_END_DECLS

#endif
