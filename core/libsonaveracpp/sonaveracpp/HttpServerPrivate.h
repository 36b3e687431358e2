#pragma once

// What the HTTP server needs written in C.

#include <gio/gio.h>

G_BEGIN_DECLS

// poll()'s "the peer closed its writing side" (POLLRDHUP). GLib passes the bit through to and from
// poll(), but it is no GIOCondition value, which C++ code may not hold in that type.
extern const guint sonaveracpp_peer_closed_condition;

// A socket source that fires on error, hang-up, or the peer closing its writing side.
GSource *sonaveracpp_peer_closed_source_new(GSocket *socket);

G_END_DECLS
