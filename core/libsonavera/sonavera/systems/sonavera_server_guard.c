/* POLLRDHUP, F_DUPFD_CLOEXEC */
#define _GNU_SOURCE
#define G_LOG_DOMAIN "Sonavera:Server"

#include "systems/sonavera_server_guard.h"
#include "systems/sonavera_server_guard_private.h"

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
/* What libsoup keeps for every piece of a request body it reads, besides the piece's bytes: the
 * piece's GBytes, the block its bytes are copied into and the link in the body's list of pieces,
 * with the allocator's overhead (about 105 bytes measured, rounded up). */
#define PIECE_COST 128
/* What the pieces of a body may cost beside its bytes when the body limit is smaller. */
#define MIN_PIECES_ALLOWANCE (16 * 1024)

/* Connections of every guarded server of the process that are open and not being closed. */
static gint s_live_connections;

/* Connections per client address, of every guarded server of the process: text -> Address *. */
static GMutex s_addresses_lock;
static GHashTable *s_addresses;

typedef struct {
    gsize count;
    gboolean warned; /* a connection of it was refused since it last held none */
} Address;

/* What a guard and the records of its connections share; a record may outlive its guard. */
typedef struct {
    GMutex lock;
    GQueue connections; /* Connection *, in the order they were accepted */
    gsize live;
    /* The rest on the server's thread only. */
    gint64 header_timeout_us;
    gint64 body_timeout_us;
    gsize max_body_size;
    SonaveraServerGuard *guard; /* NULL once the guard is gone */
} Core;

typedef enum {
    STAGE_HEAD,    /* the head of its request is not in yet */
    STAGE_BODY,    /* the head is in, the body is not */
    STAGE_SERVED,  /* the request is in: it is answered, held, or the connection is a WebSocket */
    STAGE_REFUSED, /* the guard answered it and waits for it to close */
} Stage;

/* Attached to the client socket; goes when the socket does, or when the guard lets go of it. */
typedef struct {
    Core *core; /* a reference */
    GSocket *socket;
    GList *link;     /* in core->connections */
    gchar *address;  /* the client's, as counted in s_addresses; NULL when not counted */
    gint64 deadline; /* of the head, the body, or the wait of a refusal */
    Stage stage;
    gboolean dropped;           /* being closed: out of the budget and of its address's count */
    gboolean peer_known;        /* libsoup holds the connection's addresses */
    SoupServerMessage *message; /* its request while one is under way; a weak pointer */
    /* The body read so far, against the limit. */
    gsize body_limit;
    guint64 body_bytes;
    guint64 pieces_cost;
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
    gulong request_read_handler;
    GSource *tick;
    GHashTable *listeners; /* GSocket * -> Listener * */
    SonaveraServerGuardWarnFunc warn;
    gint64 last_warning; /* 0: none yet */
    guint quiet_warnings;
};

/* A connection taken from libsoup to be answered by the guard and closed. */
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

static void emit(SonaveraServerGuard *guard, const gchar *text)
{
    if (guard->warn)
        guard->warn(guard->name, text);
    else
        g_warning("%s: %s", guard->name, text);
}

/* A warning of what clients do: one at first, then at most one per interval, so that a flood of
 * misbehaving clients does not flood the log. */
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
    emit(guard, text);
    g_free(text);
    g_free(what);
    guard->last_warning = now;
    guard->quiet_warnings = 0;
}

/* Client addresses ------------------------------------------------------------------------- */

/* The client's address as text; an IPv4 address reached over an IPv6 socket as IPv4. NULL for an
 * address of another family. */
static gchar *address_text(GSocketAddress *remote)
{
    if (!G_IS_INET_SOCKET_ADDRESS(remote))
        return NULL;
    gchar *text = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(remote)));
    if (g_str_has_prefix(text, "::ffff:") && strchr(text, '.')) {
        gchar *plain = g_strdup(text + strlen("::ffff:"));
        g_free(text);
        text = plain;
    }
    return text;
}

/* libsoup asks the socket for the addresses of a connection only when somebody first wants them,
 * and once the client has reset the connection it warns and answers none, on which GUPnP stumbles
 * in turn. Asked while the connection is new, libsoup keeps the answers for the connection's life.
 * FALSE when the client is gone already; else the client's address as text goes to address. */
static gboolean remember_addresses(SoupServerMessage *message, GSocket *socket, gchar **address)
{
    GSocketAddress *remote = g_socket_get_remote_address(socket, NULL);
    GSocketAddress *local = remote ? g_socket_get_local_address(socket, NULL) : NULL;
    const gboolean known = local != NULL;
    if (known) {
        soup_server_message_get_remote_address(message);
        soup_server_message_get_local_address(message);
        *address = address_text(remote);
    }
    g_clear_object(&remote);
    g_clear_object(&local);
    return known;
}

typedef enum { ADDRESS_TAKEN, ADDRESS_FULL, ADDRESS_FULL_FIRST_TIME } AddressOutcome;

/* Counts one more connection of the address, unless it holds as many as it may already. */
static AddressOutcome address_take(const gchar *address)
{
    const gsize most = sonavera_server_guard_get_connections_per_address();
    AddressOutcome outcome = ADDRESS_TAKEN;
    g_mutex_lock(&s_addresses_lock);
    if (!s_addresses)
        s_addresses = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    Address *entry = g_hash_table_lookup(s_addresses, address);
    if (!entry) {
        entry = g_new0(Address, 1);
        g_hash_table_insert(s_addresses, g_strdup(address), entry);
    }
    if (entry->count >= most) {
        outcome = entry->warned ? ADDRESS_FULL : ADDRESS_FULL_FIRST_TIME;
        entry->warned = TRUE;
    } else {
        entry->count++;
    }
    g_mutex_unlock(&s_addresses_lock);
    return outcome;
}

static void address_release(const gchar *address)
{
    g_mutex_lock(&s_addresses_lock);
    Address *entry = s_addresses ? g_hash_table_lookup(s_addresses, address) : NULL;
    if (entry && entry->count > 1)
        entry->count--;
    else if (entry)
        g_hash_table_remove(s_addresses, address);
    g_mutex_unlock(&s_addresses_lock);
}

/* Connections ------------------------------------------------------------------------------- */

/* The connection no longer counts: not in the budget, not for its address. Once. */
static void connection_leave(Connection *connection)
{
    if (connection->dropped)
        return;
    connection->dropped = TRUE;
    g_mutex_lock(&connection->core->lock);
    connection->core->live--;
    g_mutex_unlock(&connection->core->lock);
    g_atomic_int_add(&s_live_connections, -1);
    if (connection->address)
        address_release(connection->address);
}

static void connection_set_message(Connection *connection, SoupServerMessage *message)
{
    if (connection->message == message)
        return;
    if (connection->message)
        g_object_remove_weak_pointer(G_OBJECT(connection->message), (gpointer *)&connection->message);
    connection->message = message;
    if (message)
        g_object_add_weak_pointer(G_OBJECT(message), (gpointer *)&connection->message);
}

static void connection_forget(gpointer data)
{
    Connection *connection = data;
    Core *core = connection->core;
    connection_leave(connection);
    connection_set_message(connection, NULL);
    g_mutex_lock(&core->lock);
    g_queue_delete_link(&core->connections, connection->link);
    g_mutex_unlock(&core->lock);
    core_release(core);
    g_free(connection->address);
    g_free(connection);
}

/* Lets go of the records of closed connections (of every record when all is set). A record cannot
 * wait for its socket to go: something may keep a closed socket. */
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

static gboolean is_unfinished(const Connection *connection)
{
    return !connection->dropped && connection->stage != STAGE_SERVED;
}

static void drop(Connection *connection)
{
    if (connection->dropped)
        return;
    connection_leave(connection);
    /* What the client sent before the shutdown stays readable, and libsoup may still read a whole
     * request from it: with a status set it calls no handler, and the guard takes the connection
     * from it as soon as the head is in. */
    if (connection->message && soup_server_message_get_status(connection->message) == 0)
        soup_server_message_set_status(connection->message, SOUP_STATUS_SERVICE_UNAVAILABLE, NULL);
    /* libsoup reads the end of the stream and lets the connection go; closing the descriptor under
     * it instead could hand its number to the next connection while libsoup still polls it. */
    g_socket_shutdown(connection->socket, TRUE, TRUE, NULL);
}

/* Takes a dropped connection from libsoup, so that it reads nothing more of it, and closes it
 * without an answer: the client had its end of the stream when the connection was dropped. Leaves
 * any other connection alone. */
static void let_go(Connection *connection, SoupServerMessage *message)
{
    /* Taking a connection has libsoup look up its addresses, which it warns about for a client
     * that is gone: such a client's request runs no handler all the same, and its connection ends
     * with the next read or write. */
    if (!connection->dropped || !connection->peer_known || connection->stage == STAGE_REFUSED ||
        soup_server_message_get_socket(message) != connection->socket)
        return;
    connection->stage = STAGE_REFUSED;
    connection_set_message(connection, NULL);
    GIOStream *stream = soup_server_message_steal_connection(message);
    if (!stream)
        return;
    g_io_stream_close_async(stream, G_PRIORITY_DEFAULT, NULL, NULL, NULL);
    g_object_unref(stream);
}

static void admit(SonaveraServerGuard *guard, Connection *connection, int descriptor)
{
    forget_closed_connections(guard, FALSE);
    if (connection->address) {
        const AddressOutcome outcome = address_take(connection->address);
        if (outcome != ADDRESS_TAKEN) {
            /* Not counted for its address: leaving must not give back a place it never took. */
            gchar *address = g_steal_pointer(&connection->address);
            drop(connection);
            /* Once per address until it holds none again: told apart from the others, which a
             * device that takes more than its share must not hide. */
            if (outcome == ADDRESS_FULL_FIRST_TIME) {
                gchar *text = g_strdup_printf(
                    "refused a connection from %s: it holds as many as one address may (%" G_GSIZE_FORMAT ")", address,
                    sonavera_server_guard_get_connections_per_address());
                emit(guard, text);
                g_free(text);
            }
            g_free(address);
            return;
        }
    }
    const gsize budget = sonavera_server_guard_get_connection_budget();
    /* A descriptor number at or past the budget means at least that many are open in the process. */
    if ((gsize)g_atomic_int_get(&s_live_connections) <= budget && descriptor >= 0 && (gsize)descriptor < budget)
        return;
    Connection *victim = connection;
    g_mutex_lock(&guard->core->lock);
    for (GList *item = guard->core->connections.head; item; item = item->next) {
        Connection *other = item->data;
        if (other != connection && is_unfinished(other)) {
            victim = other;
            break;
        }
    }
    g_mutex_unlock(&guard->core->lock);
    drop(victim);
    warn(guard, victim == connection ? "refused a connection: the server holds as many as it may"
                                     : "closed the oldest connection with an unfinished request to make room");
}

/* Refusing a request --------------------------------------------------------------------------- */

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

/* Answers the request with status and closes its connection, warning with the text given. The one
 * way the guard takes a connection from libsoup: taking it twice would have libsoup let go of its
 * connection object twice. */
static void refuse(Connection *connection, SoupServerMessage *message, guint status, const gchar *format, ...)
    G_GNUC_PRINTF(4, 5);

static void refuse(Connection *connection, SoupServerMessage *message, guint status, const gchar *format, ...)
{
    SonaveraServerGuard *guard = connection->core->guard;
    if (!guard || connection->dropped || connection->stage == STAGE_REFUSED || !message)
        return;
    /* libsoup forgets the socket of a connection it let go of: taking that one again would have
     * libsoup let go of it a second time. */
    if (soup_server_message_get_socket(message) != connection->socket) {
        drop(connection);
        return;
    }
    connection->stage = STAGE_REFUSED;
    connection_set_message(connection, NULL);
    GSocket *socket = G_SOCKET(g_object_ref(connection->socket));
    const SoupHTTPVersion version = soup_server_message_get_http_version(message);
    /* libsoup reads no more of the request once the connection is taken from it. */
    GIOStream *stream = soup_server_message_steal_connection(message);
    if (!stream) {
        g_object_unref(socket);
        drop(connection);
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    gchar *what = g_strdup_vprintf(format, arguments);
    va_end(arguments);
    warn(guard, "%s", what);
    g_free(what);
    /* Until it is closed the connection is among the first to make room for others. */
    connection->deadline = g_get_monotonic_time() + REFUSAL_LINGER_MS * 1000;

    Refusal *refusal = g_new0(Refusal, 1);
    refusal->stream = stream;
    refusal->socket = socket;
    refusal->context = g_main_context_ref(guard->context);
    refusal->answer = g_strdup_printf("HTTP/1.%d %u %s\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
                                      version == SOUP_HTTP_1_0 ? 0 : 1, status, soup_status_get_phrase(status));
    refusal->timer = g_timeout_source_new(REFUSAL_LINGER_MS);
    g_source_set_callback(refusal->timer, refusal_time_up, refusal, NULL);
    g_source_attach(refusal->timer, refusal->context);
    g_output_stream_write_all_async(g_io_stream_get_output_stream(stream), refusal->answer, strlen(refusal->answer),
                                    G_PRIORITY_DEFAULT, NULL, refusal_written, refusal);
}

/* Time limits ----------------------------------------------------------------------------------- */

static gboolean expire_and_check(SonaveraServerGuard *guard)
{
    /* libsoup may have answered and closed a request it could not read. */
    forget_closed_connections(guard, FALSE);
    const gint64 now = g_get_monotonic_time();
    GPtrArray *late = g_ptr_array_new();
    gboolean still_unfinished = FALSE;
    g_mutex_lock(&guard->core->lock);
    for (GList *item = guard->core->connections.head; item; item = item->next) {
        Connection *connection = item->data;
        if (is_unfinished(connection) && connection->deadline <= now)
            g_ptr_array_add(late, connection);
        else if (is_unfinished(connection))
            still_unfinished = TRUE;
    }
    g_mutex_unlock(&guard->core->lock);
    for (guint i = 0; i < late->len; i++) {
        Connection *connection = late->pdata[i];
        switch (connection->stage) {
        case STAGE_HEAD:
            drop(connection);
            warn(guard, "closed a connection whose request header did not arrive in time");
            break;
        case STAGE_BODY:
            if (connection->message) {
                refuse(connection, connection->message, SOUP_STATUS_REQUEST_TIMEOUT,
                       "closed a connection whose request body did not arrive in time");
                /* A refused connection waits a little for its client; this one had its time. */
                still_unfinished = TRUE;
            } else {
                drop(connection);
            }
            break;
        case STAGE_REFUSED:
        case STAGE_SERVED:
            drop(connection);
            break;
        }
    }
    g_ptr_array_free(late, TRUE);
    return still_unfinished;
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

/* Judging a request ------------------------------------------------------------------------------ */

static gboolean is_upgrade(SoupMessageHeaders *headers)
{
    return soup_message_headers_header_contains(headers, "Upgrade", "websocket");
}

/* Trims the blanks HTTP allows around a field's value or a list's element (spaces and tabs only:
 * libsoup keeps a form feed, say, and reads the value otherwise). */
static gchar *strip_blanks(gchar *text)
{
    gchar *start = text + strspn(text, " \t");
    gsize length = strlen(start);
    while (length > 0 && (start[length - 1] == ' ' || start[length - 1] == '\t'))
        length--;
    start[length] = '\0';
    return start;
}

/* Each element of a list-valued field, trimmed; FALSE from func stops the walk and is returned. */
static gboolean all_elements(const gchar *list, gboolean (*func)(const gchar *element, gpointer data), gpointer data)
{
    gchar **elements = g_strsplit(list, ",", -1);
    gboolean all = TRUE;
    for (gchar **element = elements; all && *element; ++element)
        all = func(strip_blanks(*element), data);
    g_strfreev(elements);
    return all;
}

/* A length as every reader takes it: digits only, and the same number as the first one (the
 * numbers compared as their digits without leading zeros). */
static gboolean is_agreeing_length(const gchar *element, gpointer data)
{
    const gchar **first = data;
    if (!*element || strspn(element, "0123456789") != strlen(element))
        return FALSE;
    while (element[0] == '0' && element[1])
        element++;
    if (!*first)
        *first = element;
    return strcmp(*first, element) == 0;
}

/* libsoup takes the last of several lengths, reads signs and blanks into a number, and lets a length
 * overrule a coding it does not know, where a proxy in front of it may read the head otherwise. */
gboolean sonavera_server_guard_framing_is_clear(SoupMessageHeaders *headers, SoupHTTPVersion version)
{
    const char *codings = soup_message_headers_get_list(headers, "Transfer-Encoding");
    const char *lengths = soup_message_headers_get_list(headers, "Content-Length");
    if (codings) {
        gchar *copy = g_strdup(codings);
        const gboolean chunked = g_ascii_strcasecmp(strip_blanks(copy), "chunked") == 0;
        g_free(copy);
        return chunked && !lengths && version != SOUP_HTTP_1_0;
    }
    const gchar *first = NULL;
    return !lengths || all_elements(lengths, is_agreeing_length, &first);
}

static void refuse_too_large(Connection *connection, SoupServerMessage *message, gsize limit)
{
    refuse(connection, message, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE,
           "refused a request whose body would pass the limit of %" G_GSIZE_FORMAT " bytes", limit);
}

/* Body bytes and what their pieces cost, against the limit. */
static void on_got_chunk(SoupServerMessage *message, GBytes *chunk, gpointer data)
{
    (void)data;
    Connection *connection = connection_of(soup_server_message_get_socket(message));
    if (connection)
        let_go(connection, message);
    if (!connection || connection->stage != STAGE_BODY || connection->dropped)
        return;
    const gsize limit = connection->body_limit;
    connection->body_bytes += g_bytes_get_size(chunk);
    connection->pieces_cost += PIECE_COST;
    if (connection->body_bytes > limit)
        refuse_too_large(connection, message, limit);
    else if (connection->pieces_cost > MAX(limit, MIN_PIECES_ALLOWANCE))
        refuse(connection, message, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE,
               "refused a request whose body came in too many pieces for the limit of %" G_GSIZE_FORMAT " bytes",
               limit);
}

static void announce_close(SoupServerMessage *message)
{
    SoupMessageHeaders *request = soup_server_message_get_request_headers(message);
    if (!is_upgrade(request))
        soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection", "close");
}

/* The head is in: its framing and its body are judged before any of the body is read. */
static void on_got_headers(SoupServerMessage *message, gpointer data)
{
    (void)data;
    Connection *connection = connection_of(soup_server_message_get_socket(message));
    if (connection)
        let_go(connection, message);
    if (!connection || connection->dropped || connection->stage != STAGE_HEAD || !connection->core->guard)
        return;
    SoupMessageHeaders *headers = soup_server_message_get_request_headers(message);
    /* An interim "100 Continue" carries the headers set so far, and libsoup clears them after it:
     * such an answer says it when its request is read. */
    if (!(soup_message_headers_get_expectations(headers) & SOUP_EXPECTATION_CONTINUE) ||
        soup_server_message_get_status(message) != 0)
        announce_close(message);
    if (!sonavera_server_guard_framing_is_clear(headers, soup_server_message_get_http_version(message))) {
        const char *path = g_uri_get_path(soup_server_message_get_uri(message));
        refuse(connection, message, SOUP_STATUS_BAD_REQUEST, "refused request with ambiguous length for %s",
               path ? path : "");
        return;
    }
    /* A WebSocket handshake has no body. */
    const gsize limit = is_upgrade(headers) ? 0 : connection->core->max_body_size;
    switch (soup_message_headers_get_encoding(headers)) {
    case SOUP_ENCODING_CONTENT_LENGTH:
        if ((guint64)soup_message_headers_get_content_length(headers) > limit) {
            refuse_too_large(connection, message, limit);
            return;
        }
        if (soup_message_headers_get_content_length(headers) == 0) {
            connection->stage = STAGE_SERVED;
            return;
        }
        break;
    case SOUP_ENCODING_CHUNKED:
        if (limit == 0) {
            refuse_too_large(connection, message, limit);
            return;
        }
        break;
    default:
        connection->stage = STAGE_SERVED;
        return;
    }
    connection->stage = STAGE_BODY;
    connection->body_limit = limit;
    connection->body_bytes = 0;
    connection->pieces_cost = 0;
    connection->deadline = g_get_monotonic_time() + connection->core->body_timeout_us;
}

static void on_got_body(SoupServerMessage *message, gpointer data)
{
    (void)data;
    Connection *connection = connection_of(soup_server_message_get_socket(message));
    if (connection && connection->stage == STAGE_BODY)
        connection->stage = STAGE_SERVED;
}

/* Before the handler answers: the answer says the connection closes after it. */
static void on_request_read(SoupServer *server, SoupServerMessage *message, gpointer data)
{
    (void)server;
    (void)data;
    announce_close(message);
}

/* Whatever the answer said, libsoup keeps the connection only while neither side asked to close
 * it: a request that asks so ends the connection with this answer (upgrades have left libsoup). */
static void on_finished(SoupServerMessage *message, gpointer data)
{
    (void)data;
    if (soup_server_message_get_status(message) != SOUP_STATUS_SWITCHING_PROTOCOLS)
        soup_message_headers_replace(soup_server_message_get_request_headers(message), "Connection", "close");
    Connection *connection = connection_of(soup_server_message_get_socket(message));
    if (!connection)
        return;
    connection_set_message(connection, NULL);
    /* Answered without being read whole (libsoup refuses some heads itself). */
    if (connection->stage != STAGE_REFUSED)
        connection->stage = STAGE_SERVED;
}

/* libsoup 3.2 keeps a reference to every socket it accepts and never drops it (later versions do),
 * so every connection would leave its socket object behind. When libsoup announces the first
 * request of a connection it has not wrapped the socket yet: that reference and the connection's
 * own are all the socket has, and the first may go. */
static void drop_reference_kept_by_accept(GSocket *socket)
{
    if (soup_get_major_version() != 3 || soup_get_minor_version() != 2)
        return;
    if (g_atomic_int_get((gint *)&G_OBJECT(socket)->ref_count) == 2)
        g_object_unref(socket);
}

/* libsoup before 3.3 keeps the first message of a connection until the connection is freed, and
 * that message keeps the connection. libsoup hands the message on ("connected") once a TLS
 * handshake succeeds, but when the handshake fails (a port scan, plain HTTP sent to an HTTPS port,
 * a client that never began) nothing lets go of it: the connection, its TLS session and its socket
 * stay for good. 3.3 lets go of the message when the connection is disconnected; before it, the
 * guard lets go of the connection's reference once the message hears of the disconnection. */
static gboolean keeps_first_message(void)
{
    return soup_get_major_version() == 3 && soup_get_minor_version() < 3;
}

static GQuark handed_on_quark(void)
{
    static GQuark quark;
    if (!quark)
        quark = g_quark_from_static_string("sonavera-first-message-handed-on");
    return quark;
}

static void on_first_message_connected(SoupServerMessage *message, gpointer data)
{
    (void)data;
    g_object_set_qdata(G_OBJECT(message), handed_on_quark(), GINT_TO_POINTER(TRUE));
}

/* The connection's reference and the one taken for this call are all the message has: the
 * connection's goes too. Anything more belongs to somebody else, and then both stay. */
static gboolean release_first_message(gpointer data)
{
    SoupServerMessage *message = data;
    if (g_atomic_int_get((gint *)&G_OBJECT(message)->ref_count) == 2)
        g_object_unref(message);
    g_object_unref(message);
    return G_SOURCE_REMOVE;
}

static void on_first_message_disconnected(SoupServerMessage *message, gpointer data)
{
    (void)data;
    g_signal_handlers_disconnect_by_func(message, on_first_message_connected, NULL);
    g_signal_handlers_disconnect_by_func(message, on_first_message_disconnected, NULL);
    /* A message that read a request was libsoup's to hand on, whatever became of it. */
    if (g_object_get_qdata(G_OBJECT(message), handed_on_quark()) || soup_server_message_get_method(message))
        return;
    /* Not while the message and its connection emit their signals. */
    GSource *idle = g_idle_source_new();
    g_source_set_callback(idle, release_first_message, g_object_ref(message), NULL);
    g_source_attach(idle, g_main_context_get_thread_default());
    g_source_unref(idle);
}

static void watch_first_message(SoupServer *server, SoupServerMessage *message)
{
    if (!keeps_first_message() || !soup_server_is_https(server))
        return;
    g_signal_connect(message, "connected", G_CALLBACK(on_first_message_connected), NULL);
    g_signal_connect(message, "disconnected", G_CALLBACK(on_first_message_disconnected), NULL);
}

static void on_request_started(SoupServer *server, SoupServerMessage *message, gpointer data)
{
    SonaveraServerGuard *guard = data;
    GSocket *socket = soup_server_message_get_socket(message);
    if (!socket)
        return;
    const gint64 deadline = g_get_monotonic_time() + guard->core->header_timeout_us;
    Connection *connection = connection_of(socket);
    if (!connection) {
        drop_reference_kept_by_accept(socket);
        watch_first_message(server, message);
        connection = g_new0(Connection, 1);
        connection->core = g_atomic_rc_box_acquire(guard->core);
        connection->socket = socket;
        connection->deadline = deadline;
        connection->stage = STAGE_HEAD;
        g_mutex_lock(&guard->core->lock);
        g_queue_push_tail(&guard->core->connections, connection);
        connection->link = guard->core->connections.tail;
        guard->core->live++;
        g_mutex_unlock(&guard->core->lock);
        g_atomic_int_inc(&s_live_connections);
        g_object_set_qdata_full(G_OBJECT(socket), connection_quark(), connection, connection_forget);
        /* Before the judgement, so that a refusal stops the request too. */
        connection_set_message(connection, message);
        /* A client that is gone already has nobody to tell: it goes without a word. */
        connection->peer_known = remember_addresses(message, socket, &connection->address);
        if (connection->peer_known)
            admit(guard, connection, g_socket_get_fd(socket));
        else
            drop(connection);
    } else if (!connection->dropped && connection->stage == STAGE_SERVED) {
        /* A further request on a connection that something kept open. */
        connection->stage = STAGE_HEAD;
        connection->deadline = deadline;
    }
    if (connection->dropped) {
        /* libsoup may still read a request that came before the drop: it is taken from libsoup as
         * soon as its head is in. */
        g_signal_connect(message, "got-headers", G_CALLBACK(on_got_headers), NULL);
        return;
    }
    if (connection->stage != STAGE_HEAD)
        return;
    connection_set_message(connection, message);
    g_signal_connect(message, "got-headers", G_CALLBACK(on_got_headers), NULL);
    g_signal_connect(message, "got-chunk", G_CALLBACK(on_got_chunk), NULL);
    g_signal_connect(message, "got-body", G_CALLBACK(on_got_body), NULL);
    g_signal_connect(message, "finished", G_CALLBACK(on_finished), NULL);
    start_ticking(guard);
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
    guard->core->body_timeout_us = SONAVERA_SERVER_GUARD_BODY_TIMEOUT_MS * (gint64)1000;
    guard->core->guard = guard;
    guard->context = g_main_context_ref_thread_default();
    guard->listeners = g_hash_table_new_full(NULL, NULL, NULL, listener_free);
    guard->request_started_handler = g_signal_connect(server, "request-started", G_CALLBACK(on_request_started), guard);
    guard->request_read_handler = g_signal_connect(server, "request-read", G_CALLBACK(on_request_read), guard);
    sonavera_server_guard_watch_listeners(guard);
    return guard;
}

void sonavera_server_guard_free(SonaveraServerGuard *guard)
{
    if (!guard)
        return;
    g_signal_handler_disconnect(guard->server, guard->request_started_handler);
    g_signal_handler_disconnect(guard->server, guard->request_read_handler);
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

void sonavera_server_guard_set_body_timeout(SonaveraServerGuard *guard, guint milliseconds)
{
    g_return_if_fail(guard != NULL);
    guard->core->body_timeout_us = milliseconds * (gint64)1000;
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

gsize sonavera_server_guard_get_connections_per_address(void)
{
    return MAX(sonavera_server_guard_get_connection_budget() / 4, 1);
}
