/* Absolute URIs of the cloud API's relative paths. */
#ifndef SONAVERA_API_SONAVERA_API_H
#define SONAVERA_API_SONAVERA_API_H

#include <glib.h>

G_BEGIN_DECLS

/* A device pointed at other servers carries the custom file; the default one is shipped. */
#define SONAVERA_API_CUSTOM_SERVICES_FILE "/etc/sonavera/services"
#define SONAVERA_API_DEFAULT_SERVICES_FILE "/usr/share/sonavera-1.0/services"
/* Paths that no services file maps resolve against this endpoint. */
#define SONAVERA_API_DEFAULT_ENDPOINT "https://api.morvex.com/"

/* The URI of an API path through the custom file, the default file and the built-in endpoint, in
 * that order (free with g_uri_unref). A services file is looked for at every lookup until it is
 * found; once read it is kept for the process. */
GUri *sonavera_api_get_uri(const gchar *path);

/* Drop the cached configuration of that kind; with a filename, read that file as its replacement at
 * once; without, the next lookup goes back to the standard file. */
void _sonavera_api_set_custom_configuration_filename_for_testing(const gchar *filename);
void _sonavera_api_set_default_configuration_filename_for_testing(const gchar *filename);

G_END_DECLS

#endif
