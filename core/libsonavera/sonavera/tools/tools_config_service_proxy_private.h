/* Pieces of the configuration-service client that tests and fuzzing reach directly. */
#ifndef SONAVERA_TOOLS_TOOLS_CONFIG_SERVICE_PROXY_PRIVATE_H
#define SONAVERA_TOOLS_TOOLS_CONFIG_SERVICE_PROXY_PRIVATE_H

#include <glib.h>

G_BEGIN_DECLS

typedef void (*ToolsLastChangeRevisionFunc)(guint32 revision, const gchar *changedNode, gpointer data);

/* Calls found for every element named "Rev" and a decimal revision in a "LastChange" value, in
 * document order, with its "val" attribute (or NULL). Stops quietly at a parse error. */
void _tools_config_service_parse_last_change(const gchar *text, gsize length, ToolsLastChangeRevisionFunc found,
                                             gpointer data);

/* The cache folder of a configuration device, or NULL when its UDN cannot name a folder safely
 * (only [A-Za-z0-9:._-], never ".."). Free with g_free(). */
gchar *_tools_config_service_cache_dir(const gchar *udn);

G_END_DECLS

#endif
