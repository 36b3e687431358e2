/* Persistent UDNs of the player's named UPnP devices, and fresh random ones. */
#ifndef SONAVERA_SETUP_SETUP_UDN_H
#define SONAVERA_SETUP_SETUP_UDN_H

#include <glib.h>

G_BEGIN_DECLS

/* One file per device name in this folder, holding "uuid:" and the 36-character UUID. */
#define SETUP_UDN_DIRECTORY "/var/sonavera-1.0/udn"

/* "uuid:" and a new random (version 4) UUID; free with g_free(). */
gchar *setup_udn_create(void);
/* The UDN kept for the device name, created and stored on first use (free with g_free()). When it
 * cannot be stored it is still returned, so it changes with every call until the file can be
 * written. NULL for a name that cannot name a file of the folder (empty, ".", "/" or ".."). */
gchar *setup_udn_get(const gchar *name);

G_END_DECLS

#endif
