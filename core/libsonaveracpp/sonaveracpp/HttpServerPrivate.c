/*
 * Exposes POLLRDHUP, visible only under _GNU_SOURCE, as a plain bit and a socket source that also
 * fires when the peer stops writing.
 */
#define _GNU_SOURCE
#include "HttpServerPrivate.h"

#include <poll.h>

const guint sonaveracpp_peer_closed_condition = POLLRDHUP;

GSource *sonaveracpp_peer_closed_source_new(GSocket *socket)
{
    return g_socket_create_source(socket, G_IO_ERR | G_IO_HUP | POLLRDHUP, NULL);
}
