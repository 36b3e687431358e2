/* Keeps a libsoup server serving while some of its clients misbehave or descriptors run short. Every
 * HTTP server of the product runs under one: the updates server, the household router, the tools
 * library's HttpServer and the server of a GUPnP context that hosts devices.
 *
 * libsoup itself waits for ever for a request whose head or body never ends, reads a request's
 * whole body into memory before anyone looks at it, accepts as long as the kernel hands it
 * descriptors, gives a listening socket up for good after one failed accept, and (in Debian 12's
 * 3.2.3) never lets go of a kept-alive connection that its client closes, of any socket it
 * accepted, nor of a connection whose TLS handshake failed. With a guard:
 *   - a connection serves one request: every answer but a WebSocket upgrade says
 *     "Connection: close", and the connection closes once it is out. So no connection stays idle
 *     between requests, and nothing a client sends behind its request is ever read as another;
 *   - the head of the request must be complete within a time limit from the accept, and its body
 *     within another from the end of the head; else the connection is closed (a late body is
 *     answered 408 first);
 *   - a request whose head frames its body in more than one way, as two readers of it could take
 *     differently (differing Content-Lengths, a length that is not plain digits, a Transfer-Encoding
 *     beside a length, any coding but a lone "chunked", or one in HTTP/1.0), is answered 400;
 *   - a request body must stay within the server's limit (none at all for a WebSocket upgrade): one
 *     whose Content-Length passes it is refused as soon as its head is in, a chunked one as soon as
 *     the bytes read pass it. libsoup keeps every piece of a body it reads apart, at about 128 bytes
 *     besides the piece's own, however small the piece: a body that comes in so many pieces that
 *     their cost passes the limit (or 16 KiB for small limits) is refused as well, so that one
 *     request never costs much more than twice the limit. Refused requests are answered 413;
 *   - a refusal takes the connection from libsoup, so nothing more of it is read, and a request is
 *     refused once whatever it did wrong. The connection closes once the client has closed its end
 *     or after a short wait;
 *   - connections stay below a budget under the descriptor limit, shared by every guarded server
 *     of the process, so that a reserve of descriptors is left to the rest of the process. A
 *     connection past the budget closes the oldest connection whose request (or WebSocket upgrade)
 *     is unfinished, head or body, or is itself closed when every other one has got further;
 *   - one client address holds at most a quarter of the budget, WebSocket sessions included: a
 *     further connection from it is closed at once (with one warning per address), so that one
 *     device cannot lock the others out;
 *   - a connection that is refused or closed runs no handler, whatever its client sent before (a
 *     request in its first write is in the socket before the accept): it is taken from libsoup
 *     once its head is in, and the client gets nothing but the end of the connection;
 *   - the addresses of a connection are looked up as it is accepted, so that libsoup can tell them
 *     to the handlers even once the client has reset it; a client that is gone by then is
 *     dropped without a word;
 *   - a listening socket that libsoup gave up is listened on again once a descriptor is free;
 *   - with libsoup 3.2, a connection whose TLS handshake fails is freed with its TLS session.
 *
 * Threads: create, use and free a guard on the thread whose thread-default main context the server
 * listens on (where soup_server_listen* ran), and free it before the server stops listening
 * (soup_server_disconnect). A guard attached to an object goes with that object instead. */
#ifndef SONAVERA_SYSTEMS_SONAVERA_SERVER_GUARD_H
#define SONAVERA_SYSTEMS_SONAVERA_SERVER_GUARD_H

#include <glib-object.h>
#include <libsoup/soup.h>

G_BEGIN_DECLS

/* How long the head of a request may take unless the guard is told otherwise. */
#define SONAVERA_SERVER_GUARD_HEADER_TIMEOUT_MS 5000
/* How long the body may take after the head unless the guard is told otherwise: the largest body a
 * device's server takes (64 KiB) arrives within it at SONAVERA_SERVER_GUARD_SLOWEST_BODY_RATE (in
 * 26 s), far below what the slowest wireless link of a household carries, while a client that
 * trickles its body holds its connection no longer than that. */
#define SONAVERA_SERVER_GUARD_BODY_TIMEOUT_MS 30000
/* Bytes a second (2.5 KiB/s) at which a body of 64 KiB still arrives within the default body limit,
 * with time to spare for a busy server. */
#define SONAVERA_SERVER_GUARD_SLOWEST_BODY_RATE 2560

typedef struct _SonaveraServerGuard SonaveraServerGuard;

/* Writes one warning of the guard: name is the guard's, text what happened. */
typedef void (*SonaveraServerGuardWarnFunc)(const gchar *name, const gchar *text);

/* Guards server, whose sockets listen with listen_options (only SOUP_SERVER_LISTEN_HTTPS matters: a
 * socket is listened on again the same way), and watches the sockets it listens on now. name
 * starts the guard's warnings ("HTTP server" when NULL). The server takes no request body until
 * sonavera_server_guard_set_max_body_size() says otherwise. The guard holds a reference to the
 * server. */
SonaveraServerGuard *sonavera_server_guard_new(SoupServer *server, const gchar *name,
                                               SoupServerListenOptions listen_options);
void sonavera_server_guard_free(SonaveraServerGuard *guard);

/* Guards server for as long as owner lives (owner must not be the server itself); once per owner,
 * later calls for the same owner do nothing. For a server that someone else made and listens with,
 * such as a GUPnP context's. */
void sonavera_server_guard_attach(GObject *owner, SoupServer *server, const gchar *name, gsize max_body_size);

/* The most bytes a request body may have; 0 lets no request have a body. */
void sonavera_server_guard_set_max_body_size(SonaveraServerGuard *guard, gsize bytes);
void sonavera_server_guard_set_header_timeout(SonaveraServerGuard *guard, guint milliseconds);
void sonavera_server_guard_set_body_timeout(SonaveraServerGuard *guard, guint milliseconds);
/* Where the warnings go; NULL (the default) for g_warning(). */
void sonavera_server_guard_set_warn_func(SonaveraServerGuard *guard, SonaveraServerGuardWarnFunc func);

/* Watches the sockets the server listens on that are not watched yet; call after each listen. */
void sonavera_server_guard_watch_listeners(SonaveraServerGuard *guard);

/* Connections of this server that are open and not being closed. */
gsize sonavera_server_guard_get_connection_count(SonaveraServerGuard *guard);

/* Connections all guarded servers of the process may hold together: the descriptor limit less the
 * reserve. */
gsize sonavera_server_guard_get_connection_budget(void);

/* Connections one client address may hold on all guarded servers of the process together. */
gsize sonavera_server_guard_get_connections_per_address(void);

G_END_DECLS

#endif
