/* Small tests on URI texts. */
#ifndef SONAVERA_TOOLS_TOOLS_URI_H
#define SONAVERA_TOOLS_TOOLS_URI_H

#include <glib.h>

G_BEGIN_DECLS

gchar *tools_uri_get_host(const gchar *uri);
gchar *tools_uri_get_basename(const gchar *uri);
/* TRUE when uri, with its "." and ".." segments resolved, begins with root at a segment boundary. */
gboolean tools_uri_is_in_root(const gchar *uri, const gchar *root);

G_END_DECLS

#endif
