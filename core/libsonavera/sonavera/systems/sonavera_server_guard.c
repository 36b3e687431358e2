/* POLLRDHUP, F_DUPFD_CLOEXEC */
#define _GNU_SOURCE
#define G_LOG_DOMAIN "Sonavera:Server"

#include "systems/sonavera_server_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

/* Descriptors left to the rest of the process: a quarter of the limit, within these bounds. */
#define MIN_RESERVE 16
#define MAX_RESERVE 256
/* How often a listening socket that libsoup gave up is tried again while no descriptor is free. */
#define RELISTEN_RETRY_MS 200
/* Warnings: one at first, then at most one per interval, with a count of those left out. */
#define WARNING_INTERVAL_US (60 * G_USEC_PER_SEC)
/* How long a refused connection waits for its client to close its end. Closing at once, with the
 * client's bytes unread, resets the connection, and a client still sending may lose the answer
 * with it; the wait reads nothing. */
#define REFUSAL_LINGER_MS 2000

/* Connections of every guarded server of the process that are open and not being closed. */
static gint s_live_connections;

/* What a guard and the records of its connections share; a record may outlive its guard. */
typedef struct {
    GMutex lock;
    GQueue connections; /* Connection *, in the order they were accepted */
    gsize live;
    /* The rest on the server's thread only. */
    gint64 header_timeout_us;
    gsize max_body_size;
    SonaveraServerGuard *guard; /* NULL once the guard is gone */
} Core;

/* Attached to the client socket; goes when the socket does, or when the guard lets go of it. */
typedef struct {
    Core *core; /* a reference */
    GSocket *socket;
    GList *link; /* in core->connections */
    gint64 deadline;
    gboolean pending; /* its current request's header block is not complete yet */
    gboolean reused;  /* a kept-alive connection waiting for its next request, or a refused one */
    gboolean dropped;
} Connection;

typedef struct {
    SonaveraServerGuard *guard;
    GSocket *socket; /* a reference */
    GSource *watch;
    GSource *retry;
} Listener;

struct _SonaveraServerGuard {
    SoupServer *server; /* a reference */
    gchar *name;
    SoupServerListenOptions listen_options;
    Core *core;
    GMainContext *context;
    gulong request_started_handler;
    GSource *tick;
    GHashTable *listeners; /* GSocket * -> Listener * */
    SonaveraServerGuardWarnFunc warn;
    gint64 last_warning; /* 0: none yet */
    guint quiet_warnings;
};

/* Bytes of a chunked request body read so far, against the limit; the message's data. */
typedef struct {
    guint64 read;
    gsize limit;
} BodyCount;

/* A connection taken from libsoup to be answered 413 and closed. */
typedef struct {
    GIOStream *stream;
    GSocket *socket;
    GMainContext *context;
    GSource *timer;
    GSource *watch;
    gchar *answer;
} Refusal;

static GQuark connection_quark(void)
{
    static GQuark quark;
    if (!quark)
        quark = g_quark_from_static_string("sonavera-guarded-connection");
    return quark;
}

static GQuark attached_guard_quark(void)
{
    static GQuark quark;
    if (!quark)
        quark = g_quark_from_static_string("sonavera-server-guard");
    return quark;
}

static void core_clear(gpointer data)
{
    Core *core = data;
    g_queue_clear(&core->connections);
    g_mutex_clear(&core->lock);
}

static void core_release(Core *core)
{
    g_atomic_rc_box_release_full(core, core_clear);
}

static Connection *connection_of(GSocket *socket)
{
    return socket ? g_object_get_qdata(G_OBJECT(socket), connection_quark()) : NULL;
}

static void warn(SonaveraServerGuard *guard, const gchar *format, ...) G_GNUC_PRINTF(2, 3);

static void warn(SonaveraServerGuard *guard, const gchar *format, ...)
{
    const gint64 now = g_get_monotonic_time();
    if (guard->last_warning != 0 && now - guard->last_warning < WARNING_INTERVAL_US) {
        guard->quiet_warnings++;
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    gchar *what = g_strdup_vprintf(format, arguments);
    va_end(arguments);
    gchar *text = guard->quiet_warnings > 0
                      ? g_strdup_printf("%s (%u more since the last warning)", what, guard->quiet_warnings)
                      : g_strdup(what);
    if (guard->warn)
        guard->warn(guard->name, text);
    else
        g_warning("%s: %s", guard->name, text);
    g_free(text);
    g_free(what);
    guard->last_warning = now;
    guard->quiet_warnings = 0;
}

/* Connections ------------------------------------------------------------------------------- */

static void connection_forget(gpointer data)
{
    Connection *connection = data;
    Core *core = connection->core;
    g_mutex_lock(&core->lock);
    g_queue_delete_link(&core->connections, connection->link);
    if (!connection->dropped)
        core->live--;
    g_mutex_unlock(&core->lock);
    if (!connection->dropped)
        g_atomic_int_add(&s_live_connections, -1);
    core_release(core);
    g_free(connection);
}

/* Lets go of the records of closed connections (of every record when all is set). libsoup closes
 * the socket of a connection that ends but keeps the socket object (libsoup 3.2 never finalises
 * it), so a record cannot wait for the socket to go: it goes with the close. */
static void forget_closed_connections(SonaveraServerGuard *guard, gboolean all)
{
    GPtrArray *closed = g_ptr_array_new();
    g_mutex_lock(&guard->core->lock);
    for (GList *item = guard->core->connections.head; item; item = item->next) {
        Connection *connection = item->data;
        /* A socket being finalised elsewhere has given its record up already. */
        if ((all || g_socket_is_closed(connection->socket)) &&
            g_object_steal_qdata(G_OBJECT(connection->socket), connection_quark()) == connection)
            g_ptr_array_add(closed, connection);
    }
    g_mutex_unlock(&guard->core->lock);
    for (guint i = 0; i < closed->len; i++)
        connection_forget(closed->pdata[i]);
    g_ptr_array_free(closed, TRUE);
}

static void drop(Connection *connection)
{
    if (connection->dropped)
        return;
    connection->dropped = TRUE;
    connection->pending = FALSE;
    g_mutex_lock(&connection->core->lock);
    connection->core->live--;
    g_mutex_unlock(&connection->core->lock);
    g_atomic_int_add(&s_live_connections, -1);
    /* libsoup reads the end of the stream and lets the connection go; closing the descriptor under
     * it instead could hand its number to the next connection while libsoup still polls it. */
    g_socket_shutdown(connection->socket, TRUE, TRUE, NULL);
}

static void admit(SonaveraServerGuard *guard, Connection *connection, int descriptor)
{
    forget_closed_connections(guard, FALSE);
    const gsize budget = sonavera_server_guard_get_connection_budget();
    /* A descriptor number at or past the budget means at least that many are open in the process. */
    if ((gsize)g_atomic_int_get(&s_live_connections) <= budget && descriptor >= 0 && (gsize)descriptor < budget)
        return;
    Connection *victim = connection;
    g_mutex_lock(&guard->core->lock);
    for (GList *item = guard->core->connections.head; item; item = item->next) {
        Connection *other = item->data;
        if (other != connection && other->pending && !other->dropped) {
            victim = other;
            break;
        }
    }
    g_mutex_unlock(&guard->core->lock);
    drop(victim);
    warn(guard, victim == connection ? "refused a connection: the server holds as many as it may"
                                     : "closed the oldest connection with an unfinished request to make room");
}

static gboolean expire_and_check(SonaveraServerGuard *guard)
{
    const gint64 now = g_get_monotonic_time();
    GPtrArray *late = g_ptr_array_new();
    gboolean still_pending = FALSE;
    g_mutex_lock(&guard->core->lock);
    for (GList *item = guard->core->connections.head; item; item = item->next) {
        Connection *connection = item->data;
        if (connection->pending && !connection->dropped && connection->deadline <= now)
            g_ptr_array_add(late, connection);
        else if (connection->pending && !connection->dropped)
            still_pending = TRUE;
    }
    g_mutex_unlock(&guard->core->lock);
    for (guint i = 0; i < late->len; i++) {
        Connection *connection = late->pdata[i];
        drop(connection);
        /* A kept-alive connection that stays idle is closed as any server does, without a word. */
        if (!connection->reused)
            warn(guard, "closed a connection whose request header did not arrive in time");
    }
    g_ptr_array_free(late, TRUE);
    return still_pending;
}

static gboolean on_tick(gpointer data)
{
    SonaveraServerGuard *guard = data;
    if (expire_and_check(guard))
        return G_SOURCE_CONTINUE;
    g_source_unref(guard->tick);
    guard->tick = NULL;
    return G_SOURCE_REMOVE;
}

static void start_ticking(SonaveraServerGuard *guard)
{
    if (guard->tick)
        return;
    const gint64 interval_ms = CLAMP(guard->core->header_timeout_us / 1000 / 4, 50, 1000);
    guard->tick = g_timeout_source_new((guint)interval_ms);
    g_source_set_callback(guard->tick, on_tick, guard, NULL);
    g_source_attach(guard->tick, guard->context);
}

/* Refusing a body ------------------------------------------------------------------------------ */

static gboolean refusal_end(GSocket *socket, GIOCondition condition, gpointer data)
{
    (void)socket;
    (void)condition;
    Refusal *refusal = data;
    if (refusal->timer) {
        g_source_destroy(refusal->timer);
        g_source_unref(refusal->timer);
    }
    g_source_unref(refusal->watch);
    g_io_stream_close_async(refusal->stream, G_PRIORITY_DEFAULT, NULL, NULL, NULL);
    g_object_unref(refusal->stream);
    g_object_unref(refusal->socket);
    g_main_context_unref(refusal->context);
    g_free(refusal->answer);
    g_free(refusal);
    return G_SOURCE_REMOVE;
}

/* The client's time is up: the socket is shut, which ends a write still waiting and wakes the
 * watch. */
static gboolean refusal_time_up(gpointer data)
{
    Refusal *refusal = data;
    g_source_unref(refusal->timer);
    refusal->timer = NULL;
    g_socket_shutdown(refusal->socket, TRUE, TRUE, NULL);
    return G_SOURCE_REMOVE;
}

/* The answer went out (or could not): the end of the stream follows it, and the connection is
 * closed once the client has closed its end, or when its time is up. */
static void refusal_written(GObject *output, GAsyncResult *result, gpointer data)
{
    Refusal *refusal = data;
    g_output_stream_write_all_finish(G_OUTPUT_STREAM(output), result, NULL, NULL);
    g_socket_shutdown(refusal->socket, FALSE, TRUE, NULL);
    refusal->watch = g_socket_create_source(refusal->socket, G_IO_HUP | G_IO_ERR | POLLRDHUP, NULL);
    g_source_set_callback(refusal->watch, G_SOURCE_FUNC(refusal_end), refusal, NULL);
    g_source_attach(refusal->watch, refusal->context);
}

static void refuse(Connection *connection, SoupServerMessage *message, gsize limit)
{
    SonaveraServerGuard *guard = connection->core->guard;
    GSocket *socket = G_SOCKET(g_object_ref(connection->socket));
    const SoupHTTPVersion version = soup_server_message_get_http_version(message);
    /* libsoup reads no more of the request once the connection is taken from it. */
    GIOStream *stream = soup_server_message_steal_connection(message);
    if (!stream) {
        g_object_unref(socket);
        return;
    }
    warn(guard, "refused a request whose body would pass the limit of %" G_GSIZE_FORMAT " bytes", limit);
    /* Until it is closed the connection is the first to make room for others. */
    connection->pending = TRUE;
    connection->reused = TRUE;
    connection->deadline = g_get_monotonic_time() + REFUSAL_LINGER_MS * 1000;
    start_ticking(guard);

    Refusal *refusal = g_new0(Refusal, 1);
    refusal->stream = stream;
    refusal->socket = socket;
    refusal->context = g_main_context_ref(guard->context);
    refusal->answer =
        g_strdup_printf("HTTP/1.%d 413 %s\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
                        version == SOUP_HTTP_1_0 ? 0 : 1, soup_status_get_phrase(SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE));
    refusal->timer = g_timeout_source_new(REFUSAL_LINGER_MS);
    g_source_set_callback(refusal->timer, refusal_time_up, refusal, NULL);
    g_source_attach(refusal->timer, refusal->context);
    g_output_stream_write_all_async(g_io_stream_get_output_stream(stream), refusal->answer, strlen(refusal->answer),
                                    G_PRIORITY_DEFAULT, NULL, refusal_written, refusal);
}

static void on_got_chunk(SoupServerMessage *message, GBytes *chunk, gpointer data)
{
    BodyCount *count = data;
    count->read += g_bytes_get_size(chunk);
    if (count->read <= count->limit)
        return;
    g_signal_handlers_disconnect_by_func(message, on_got_chunk, count);
    Connection *connection = connection_of(soup_server_message_get_socket(message));
    if (connection && !connection->dropped && connection->core->guard)
        refuse(connection, message, count->limit);
}

/* A body is judged before any of it is read: from its Content-Length at once, and a chunked one
 * by the bytes read (libsoup hands them on a few KiB at a time, whatever the size of the chunks). */
static void check_body(Connection *connection, SoupServerMessage *message)
{
    SoupMessageHeaders *headers = soup_server_message_get_request_headers(message);
    /* A WebSocket handshake has no body. */
    const gsize limit =
        soup_message_headers_header_contains(headers, "Upgrade", "websocket") ? 0 : connection->core->max_body_size;
    switch (soup_message_headers_get_encoding(headers)) {
    case SOUP_ENCODING_CONTENT_LENGTH:
        if ((guint64)soup_message_headers_get_content_length(headers) > limit)
            refuse(connection, message, limit);
        break;
    case SOUP_ENCODING_CHUNKED:
        if (limit == 0) {
            refuse(connection, message, limit);
        } else {
            BodyCount *count = g_new0(BodyCount, 1);
            count->limit = limit;
            g_object_set_data_full(G_OBJECT(message), "sonavera-server-guard-body", count, g_free);
            g_signal_connect(message, "got-chunk", G_CALLBACK(on_got_chunk), count);
        }
        break;
    default:
        break;
    }
}

/* Requests ---------------------------------------------------------------------------------- */

static void on_got_headers(SoupServerMessage *message, gpointer data)
{
    (void)data;
    Connection *connection = connection_of(soup_server_message_get_socket(message));
    if (!connection)
        return;
    connection->pending = FALSE;
    if (!connection->dropped && connection->core->guard)
        check_body(connection, message);
}

static void on_request_started(SoupServer *server, SoupServerMessage *message, gpointer data)
{
    (void)server;
    SonaveraServerGuard *guard = data;
    GSocket *socket = soup_server_message_get_socket(message);
    if (!socket)
        return;
    const gint64 deadline = g_get_monotonic_time() + guard->core->header_timeout_us;
    Connection *connection = connection_of(socket);
    if (!connection) {
        connection = g_new0(Connection, 1);
        connection->core = g_atomic_rc_box_acquire(guard->core);
        connection->socket = socket;
        connection->deadline = deadline;
        connection->pending = TRUE;
        g_mutex_lock(&guard->core->lock);
        g_queue_push_tail(&guard->core->connections, connection);
        connection->link = guard->core->connections.tail;
        guard->core->live++;
        g_mutex_unlock(&guard->core->lock);
        g_atomic_int_inc(&s_live_connections);
        g_object_set_qdata_full(G_OBJECT(socket), connection_quark(), connection, connection_forget);
        admit(guard, connection, g_socket_get_fd(socket));
    } else if (!connection->dropped) {
        /* The next request on a kept-alive connection. */
        connection->pending = TRUE;
        connection->reused = TRUE;
        connection->deadline = deadline;
    }
    if (!connection->dropped) {
        g_signal_connect(message, "got-headers", G_CALLBACK(on_got_headers), NULL);
        start_ticking(guard);
    }
}

/* Listening again --------------------------------------------------------------------------- */

static void listener_free(gpointer data)
{
    Listener *listener = data;
    GSource *sources[] = {listener->watch, listener->retry};
    for (guint i = 0; i < G_N_ELEMENTS(sources); i++) {
        if (sources[i]) {
            g_source_destroy(sources[i]);
            g_source_unref(sources[i]);
        }
    }
    g_object_unref(listener->socket);
    g_free(listener);
}

static gboolean on_listener_stopped(GSocket *socket, GIOCondition condition, gpointer data);

static void listener_watch(Listener *listener)
{
    /* libsoup accepts at the default priority; when this lower one is dispatched for a pending
     * connection, libsoup's own watch on the socket is gone. */
    listener->watch = g_socket_create_source(listener->socket, G_IO_IN, NULL);
    g_source_set_priority(listener->watch, G_PRIORITY_LOW);
    g_source_set_callback(listener->watch, G_SOURCE_FUNC(on_listener_stopped), listener, NULL);
    g_source_attach(listener->watch, listener->guard->context);
}

static gboolean relisten(Listener *listener)
{
    SonaveraServerGuard *guard = listener->guard;
    if (g_socket_is_closed(listener->socket))
        return TRUE;
    /* libsoup gives a socket up again when its accept fails: wait until one descriptor is free. */
    const int spare = fcntl(g_socket_get_fd(listener->socket), F_DUPFD_CLOEXEC, 0);
    if (spare < 0)
        return FALSE;
    close(spare);
    GError *error = NULL;
    if (!soup_server_listen_socket(guard->server, listener->socket, guard->listen_options, &error)) {
        warn(guard, "cannot listen again: %s", error ? error->message : "unknown error");
        g_clear_error(&error);
        return FALSE;
    }
    listener_watch(listener);
    return TRUE;
}

static gboolean on_relisten(gpointer data)
{
    Listener *listener = data;
    if (!relisten(listener))
        return G_SOURCE_CONTINUE;
    g_source_unref(listener->retry);
    listener->retry = NULL;
    return G_SOURCE_REMOVE;
}

static gboolean on_listener_stopped(GSocket *socket, GIOCondition condition, gpointer data)
{
    (void)condition;
    Listener *listener = data;
    g_source_unref(listener->watch);
    listener->watch = NULL;
    if (g_socket_is_closed(socket))
        return G_SOURCE_REMOVE;
    warn(listener->guard, "stopped accepting after a failed accept; listening again once a descriptor is free");
    listener->retry = g_timeout_source_new(RELISTEN_RETRY_MS);
    g_source_set_callback(listener->retry, on_relisten, listener, NULL);
    g_source_attach(listener->retry, listener->guard->context);
    return G_SOURCE_REMOVE;
}

/* The guard ------------------------------------------------------------------------------------ */

SonaveraServerGuard *sonavera_server_guard_new(SoupServer *server, const gchar *name,
                                               SoupServerListenOptions listen_options)
{
    g_return_val_if_fail(SOUP_IS_SERVER(server), NULL);
    SonaveraServerGuard *guard = g_new0(SonaveraServerGuard, 1);
    guard->server = g_object_ref(server);
    guard->name = g_strdup(name ? name : "HTTP server");
    guard->listen_options = listen_options & SOUP_SERVER_LISTEN_HTTPS;
    guard->core = g_atomic_rc_box_new0(Core);
    g_mutex_init(&guard->core->lock);
    g_queue_init(&guard->core->connections);
    guard->core->header_timeout_us = SONAVERA_SERVER_GUARD_HEADER_TIMEOUT_MS * (gint64)1000;
    guard->core->guard = guard;
    guard->context = g_main_context_ref_thread_default();
    guard->listeners = g_hash_table_new_full(NULL, NULL, NULL, listener_free);
    guard->request_started_handler = g_signal_connect(server, "request-started", G_CALLBACK(on_request_started), guard);
    sonavera_server_guard_watch_listeners(guard);
    return guard;
}

void sonavera_server_guard_free(SonaveraServerGuard *guard)
{
    if (!guard)
        return;
    g_signal_handler_disconnect(guard->server, guard->request_started_handler);
    if (guard->tick) {
        g_source_destroy(guard->tick);
        g_source_unref(guard->tick);
    }
    g_hash_table_destroy(guard->listeners);
    /* Nothing looks after the records once the guard is gone: the connections leave the budget now
     * (their server is being disconnected). */
    forget_closed_connections(guard, TRUE);
    guard->core->guard = NULL;
    core_release(guard->core);
    g_main_context_unref(guard->context);
    g_object_unref(guard->server);
    g_free(guard->name);
    g_free(guard);
}

void sonavera_server_guard_attach(GObject *owner, SoupServer *server, const gchar *name, gsize max_body_size)
{
    g_return_if_fail(G_IS_OBJECT(owner));
    g_return_if_fail(SOUP_IS_SERVER(server));
    g_return_if_fail(owner != G_OBJECT(server));
    if (g_object_get_qdata(owner, attached_guard_quark()))
        return;
    SonaveraServerGuard *guard = sonavera_server_guard_new(
        server, name, soup_server_is_https(server) ? SOUP_SERVER_LISTEN_HTTPS : (SoupServerListenOptions)0);
    sonavera_server_guard_set_max_body_size(guard, max_body_size);
    g_object_set_qdata_full(owner, attached_guard_quark(), guard, (GDestroyNotify)sonavera_server_guard_free);
}

void sonavera_server_guard_set_max_body_size(SonaveraServerGuard *guard, gsize bytes)
{
    g_return_if_fail(guard != NULL);
    guard->core->max_body_size = bytes;
}

void sonavera_server_guard_set_header_timeout(SonaveraServerGuard *guard, guint milliseconds)
{
    g_return_if_fail(guard != NULL);
    guard->core->header_timeout_us = milliseconds * (gint64)1000;
}

void sonavera_server_guard_set_warn_func(SonaveraServerGuard *guard, SonaveraServerGuardWarnFunc func)
{
    g_return_if_fail(guard != NULL);
    guard->warn = func;
}

void sonavera_server_guard_watch_listeners(SonaveraServerGuard *guard)
{
    g_return_if_fail(guard != NULL);
    GSList *sockets = soup_server_get_listeners(guard->server);
    for (GSList *item = sockets; item; item = item->next) {
        GSocket *socket = item->data;
        if (g_hash_table_contains(guard->listeners, socket))
            continue;
        Listener *listener = g_new0(Listener, 1);
        listener->guard = guard;
        listener->socket = g_object_ref(socket);
        listener_watch(listener);
        g_hash_table_insert(guard->listeners, socket, listener);
    }
    g_slist_free(sockets);
}

gsize sonavera_server_guard_get_connection_count(SonaveraServerGuard *guard)
{
    g_return_val_if_fail(guard != NULL, 0);
    g_mutex_lock(&guard->core->lock);
    const gsize live = guard->core->live;
    g_mutex_unlock(&guard->core->lock);
    return live;
}

gsize sonavera_server_guard_get_connection_budget(void)
{
    struct rlimit limits;
    rlim_t limit = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limits) == 0)
        limit = limits.rlim_cur == RLIM_INFINITY ? (rlim_t)1 << 20 : limits.rlim_cur;
    const rlim_t reserve = CLAMP(limit / 4, MIN_RESERVE, MAX_RESERVE);
    return limit > reserve ? (gsize)(limit - reserve) : 0;
}
