/* Finds the updates servers of the household and reports their locations as they come and go. Two
 * sources are listened to at once: SSDP announcements of the type "sonavera:updates", and the
 * updates-server monitor of the discovery plug-in. A location stays available while either source
 * still reports it. Main loop only.
 *
 * Any device on the network may announce, so SSDP adds at most UPDATE_BROWSER_MAX_SSDP_LOCATIONS
 * locations: an announcement of a further location is ignored (one warning, again only after
 * every location SSDP reported has gone). Known locations are renewed and withdrawn as before;
 * the monitor's locations are bounded by the discovery broker's own limit. */
#ifndef SONAVERA_UPDATE_UPDATE_BROWSER_H
#define SONAVERA_UPDATE_UPDATE_BROWSER_H

#include <libgssdp/gssdp.h>

G_BEGIN_DECLS

#define UPDATE_BROWSER_TARGET "sonavera:updates"
#define UPDATE_BROWSER_MAX_SSDP_LOCATIONS 64

#define UPDATE_TYPE_BROWSER (update_browser_get_type())
G_DECLARE_DERIVABLE_TYPE(UpdateBrowser, update_browser, UPDATE, BROWSER, GSSDPResourceBrowser)

/* Signals (run first), each with the location URL: "location-available" (also again for a known
 * location that another SSDP announcement or the monitor names) and "location-unavailable" (once
 * no source reports the location any more). */
struct _UpdateBrowserClass {
    GSSDPResourceBrowserClass parent_class;
    void (*location_available)(UpdateBrowser *browser, const gchar *location);
    void (*location_unavailable)(UpdateBrowser *browser, const gchar *location);
};

/* A browser of client for the target UPDATE_BROWSER_TARGET; NULL for a client that is none. */
UpdateBrowser *update_browser_new(GSSDPClient *client);
/* Starts both sources; without the discovery plug-in only SSDP is heard. */
void update_browser_activate(UpdateBrowser *browser);

G_END_DECLS

#endif
