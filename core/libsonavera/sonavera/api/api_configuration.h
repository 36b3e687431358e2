/* One services file: API path prefixes mapped to the base URIs that serve them. */
#ifndef SONAVERA_API_API_CONFIGURATION_H
#define SONAVERA_API_API_CONFIGURATION_H

#include <glib-object.h>

G_BEGIN_DECLS

#define TYPE_API_CONFIGURATION (api_configuration_get_type())
#define API_CONFIGURATION(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), TYPE_API_CONFIGURATION, ApiConfiguration))
#define IS_API_CONFIGURATION(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), TYPE_API_CONFIGURATION))

typedef struct _ApiConfiguration ApiConfiguration;
typedef struct _ApiConfigurationClass ApiConfigurationClass;

struct _ApiConfigurationClass {
    GObjectClass parent_class;
};

GType api_configuration_get_type(void);

/* Reads the file at once ("filename" property). A missing file gives no entries; a line that does
 * not parse, or a URI that is no absolute URI, discards the whole file with a warning. Lines:
 *   name = "uri"     (or 'uri'; "#" starts a comment) */
ApiConfiguration *api_configuration_new(const gchar *filename);
/* The URI of path through the longest name that is a prefix of it (free with g_uri_unref), or
 * NULL when no entry maps it. */
GUri *api_configuration_get_uri(ApiConfiguration *configuration, const gchar *path);

G_END_DECLS

#endif
