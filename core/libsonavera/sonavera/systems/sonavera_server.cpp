// Reads the listening address and port of a libsoup server from the first URI it reports.
#define G_LOG_DOMAIN "Sonavera:Helpers"

#include "systems/sonavera_platform.h"

extern "C" {

GUri *server_get_uri(SoupServer *server)
{
    g_return_val_if_fail(SOUP_IS_SERVER(server), NULL);
    GSList *uris = soup_server_get_uris(server);
    // The first URI gets its own reference before the list and its URIs are freed.
    GUri *first = uris ? g_uri_ref(static_cast<GUri *>(uris->data)) : nullptr;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return first;
}

guint server_get_port(SoupServer *server)
{
    g_return_val_if_fail(SOUP_IS_SERVER(server), 0);
    GUri *uri = server_get_uri(server);
    if (!uri)
        return 0;
    gint port = g_uri_get_port(uri);
    g_uri_unref(uri);
    // g_uri_get_port gives -1 when the URI names no port, which becomes 0.
    return port > 0 ? static_cast<guint>(port) : 0;
}

} // extern "C"
