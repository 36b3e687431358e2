/* Makes one update archive on this player available to the other players of the household: serves
 * its members over HTTP on TCP 55553, announces itself over SSDP on every network context and to
 * the household's discovery broker through the discovery plug-in. Ends when the archive file
 * disappears or on SIGINT or SIGTERM.
 *
 * Threads: the main loop does the HTTP handling, the pipe reads, SSDP and the plug-in calls. Each
 * GET is handed to one reader thread (kept for later requests, at most 16 at once) that walks its
 * own handle of the archive and writes the member into a pipe; the main loop reads the pipe
 * whenever it holds data, without waiting, and sends what it read on in chunks of up to 64 KiB, with
 * at most two chunks per response queued and not yet written, so a member is never held whole.
 *
 * A client must not hold what others need: one address gets at most 4 of the 16 readers, a
 * response whose client accepts no byte for 30 s is closed (and its reader freed), and the server
 * guard of the platform library bounds the time for a request header and the connections, and
 * refuses any request with a body (the server takes none). */
/* pipe2 */
#define _GNU_SOURCE

#include "updates_server.h"

#include <sonavera/systems/sonavera_platform.h>
#include <sonavera/systems/sonavera_server_guard.h>
#include <sonavera/tools/tools_discovery_plugin.h>

#include <archive.h>
#include <glib-unix.h>
#include <libgupnp/gupnp.h>
#include <libsoup/soup.h>

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#define SERVER_PORT 55553
/* Every reader thread holds an archive handle and a pipe: a flood of GETs must not exhaust them. */
#define MAX_READERS 16
/* Readers one client address may hold at once, so that one device cannot take them all. */
#define MAX_READERS_PER_ADDRESS 4
/* A response whose client accepts no byte for this long is closed, which frees its reader. */
#define STALLED_RESPONSE_US (30 * G_USEC_PER_SEC)
/* What one read of the pipe may take, and the most one chunk of the body holds: every read and
 * every chunk costs the HTTP server a few system calls and a main-loop pass of its own. */
#define BODY_CHUNK_SIZE 65536
/* Chunks of one response queued and not yet written: enough that the body does not run dry
 * between two wake-ups of the main loop, few enough that a member is never held whole. */
#define MAX_CHUNKS_IN_FLIGHT 2
#define UPDATES_RESOURCE_TYPE "sonavera:updates"

static SoupServer *s_server;
static SonaveraServerGuard *s_guard;
static GMainLoop *s_main_loop;
static volatile sig_atomic_t s_mustQuit;
static const DiscoveryPluginTable *s_discoveryPlugin;
static gchar *s_location;
static GList *resource_groups;

static gchar *s_interface;
static gboolean s_debug;
static gchar **s_arguments;

/* Readers' places taken now, in all and per client address (text -> count; an address leaves the
 * table when its count drops to 0). The main loop takes one for each GET; it is let go once neither
 * the reader thread nor the response needs it any more (see ReaderRequest), mostly on the main
 * loop, the rest by reader threads. */
static gint s_readers;
static GHashTable *s_address_readers;
static GMutex s_address_readers_lock;
/* The reader threads, idle ones waiting on the queue of requests; main loop only. */
static GAsyncQueue *s_reader_jobs;
static guint s_reader_threads;
/* Responses under way, oldest first, watched for clients that accept nothing; main loop only. */
static GQueue s_responses = G_QUEUE_INIT;
static guint s_stall_timer;

static const GOptionEntry entries[] = {
    {"interface", 'i', 0, G_OPTION_ARG_STRING, &s_interface, "Network interface to use", "<name>"},
    {"debug", 'd', 0, G_OPTION_ARG_NONE, &s_debug, "Print lots of debugging information", NULL},
    {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &s_arguments, NULL, NULL},
    {NULL, 0, 0, 0, NULL, NULL, NULL}};

/* What a reader thread and the main loop share. The outcome is set before the write end of the
 * pipe is closed, so the main loop, having read the end of the data, also knows whether the data
 * was whole: a reader that failed halfway must not pass for the end of the member.
 *
 * The place the request holds is let go by the later of the two to be done with it: the thread
 * once it copied (or gave up), the response once it closed its end of the pipe. The thread is done
 * before it closes its end, so a response that read the end of the pipe lets go of the place
 * itself, on the main loop, before the answer is complete: the client's next request never finds
 * its last reader still counted. A response that ends earlier (the client left, the response
 * stalled) leaves the place to the thread while it still reads the archive. */
typedef struct {
    const gchar *archive; /* the command-line word */
    gchar *member;
    gchar *address; /* the client's, as counted in s_address_readers */
    int fd;         /* write end of the pipe, closed by the thread */
    gint outcome;
    gint place_users; /* 2, then 1 when the first of thread and response is done with the place */
} ReaderRequest;

/* One GET answered from a pipe; main loop only. Freed once the message is finished. */
typedef struct {
    SoupServerMessage *message;
    ReaderRequest *request;
    int fd;         /* read end of the pipe, non-blocking; -1 once at its end */
    GSource *watch; /* set while the response waits for the reader */
    guint8 *buffer; /* the next chunk of the body; the body takes it over once filled */
    gsize filled;
    guint in_flight; /* chunks queued in the body and not yet written to the client */
    gulong wrote_chunk_handler;
    gulong wrote_data_handler;
    gulong finished_handler;
    gboolean started; /* the status is set and the body under way */
    gint64 progress;  /* when the client last took bytes, or was first given some to take */
    GList *link;      /* in s_responses */
} Response;

static void request_clear(gpointer data)
{
    ReaderRequest *request = data;
    g_free(request->member);
    g_free(request->address);
}

static void request_release(ReaderRequest *request)
{
    g_atomic_rc_box_release_full(request, request_clear);
}

static void main_loop_quit(void)
{
    if (s_main_loop) {
        GMainLoop *loop = s_main_loop;
        s_main_loop = NULL;
        g_main_loop_quit(loop);
    }
}

static void quit_handler(int signal_number)
{
    (void)signal_number;
    s_mustQuit = 1;
}

static gboolean quit_if_needed(gpointer data)
{
    (void)data;
    if (!s_mustQuit)
        return G_SOURCE_CONTINUE;
    main_loop_quit();
    return G_SOURCE_REMOVE;
}

static gboolean archive_poll(gpointer data)
{
    if (g_file_test(data, G_FILE_TEST_EXISTS))
        return G_SOURCE_CONTINUE;
    fprintf(stderr, "Archive is gone, exiting ...\n");
    main_loop_quit();
    return G_SOURCE_REMOVE;
}

static gboolean quit_loop(gpointer loop)
{
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

/* Reader thread ----------------------------------------------------------------------------- */

static gboolean write_to_pipe(const void *data, gsize size, gpointer user)
{
    const ReaderRequest *request = user;
    const char *bytes = data;
    while (size > 0) {
        const ssize_t written = write(request->fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            /* EPIPE: the client left and the main loop closed the read end. */
            return FALSE;
        }
        bytes += written;
        size -= (gsize)written;
    }
    return TRUE;
}

/* Takes a reader's place for the address, on the main loop; FALSE when every reader is taken or
 * the address holds all the readers it may. Only the main loop raises the counts, so a count read
 * here can only have dropped by the time it is raised. */
static gboolean place_take(const gchar *address)
{
    if (g_atomic_int_get(&s_readers) >= MAX_READERS)
        return FALSE;
    g_mutex_lock(&s_address_readers_lock);
    if (!s_address_readers)
        s_address_readers = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
    const guint held = GPOINTER_TO_UINT(g_hash_table_lookup(s_address_readers, address));
    const gboolean taken = held < MAX_READERS_PER_ADDRESS;
    if (taken)
        g_hash_table_insert(s_address_readers, g_strdup(address), GUINT_TO_POINTER(held + 1));
    g_mutex_unlock(&s_address_readers_lock);
    if (taken)
        g_atomic_int_inc(&s_readers);
    return taken;
}

static void place_release(const gchar *address)
{
    g_mutex_lock(&s_address_readers_lock);
    const guint held = GPOINTER_TO_UINT(g_hash_table_lookup(s_address_readers, address));
    if (held > 1)
        g_hash_table_insert(s_address_readers, g_strdup(address), GUINT_TO_POINTER(held - 1));
    else
        g_hash_table_remove(s_address_readers, address);
    g_mutex_unlock(&s_address_readers_lock);
    g_atomic_int_add(&s_readers, -1);
}

/* The thread or the response is done with the request's place: the later of the two lets go. */
static void request_leave_place(ReaderRequest *request)
{
    if (g_atomic_int_dec_and_test(&request->place_users))
        place_release(request->address);
}

/* The reader's side of the end: done with the place first, then the end of the pipe, which is what
 * tells the main loop that the reader is done. */
static void reader_end(ReaderRequest *request, UpdatesServerMember outcome)
{
    g_atomic_int_set(&request->outcome, outcome);
    request_leave_place(request);
    close(request->fd);
}

static void serve_archive(ReaderRequest *request)
{
    reader_end(request, updates_server_copy_member(request->archive, request->member, write_to_pipe, request, s_debug));
    request_release(request);
}

/* A reader thread serves one GET at a time and then waits for the next: creating and ending a
 * thread per request cost far more than the request itself. */
static gpointer serve_archive_thread(gpointer data)
{
    GAsyncQueue *jobs = data;
    for (;;)
        serve_archive(g_async_queue_pop(jobs));
    return NULL;
}

/* Hands the request, whose place is taken, to a waiting reader thread, or to a new one when there
 * are fewer threads than places taken; there are never more threads than the most readers at once.
 * A thread at work on a request holds its place until it has copied, so with as many threads as
 * places one is waiting or just finishing, and takes the request at once. FALSE when no thread
 * could be started. */
static gboolean reader_start(ReaderRequest *request)
{
    if (!s_reader_jobs)
        s_reader_jobs = g_async_queue_new();
    if ((gint)s_reader_threads < g_atomic_int_get(&s_readers)) {
        GError *error = NULL;
        /* At most 15 characters, or the kernel keeps the process's name for the thread. */
        GThread *thread = g_thread_try_new("archive reader", serve_archive_thread, s_reader_jobs, &error);
        if (!thread) {
            g_warning("Unable to start a reader thread: %s", error->message);
            g_error_free(error);
            return FALSE;
        }
        g_thread_unref(thread);
        s_reader_threads++;
    }
    g_async_queue_push(s_reader_jobs, request);
    return TRUE;
}

/* Responses --------------------------------------------------------------------------------- */

/* The response needs its reader no more: it closes its end of the pipe, which lets a reader blocked
 * on a full pipe fail its write and end, and is done with the reader's place. */
static void response_close_pipe(Response *response)
{
    close(response->fd);
    response->fd = -1;
    request_leave_place(response->request);
}

static void response_free(Response *response)
{
    g_queue_delete_link(&s_responses, response->link);
    if (response->watch) {
        g_source_destroy(response->watch);
        g_source_unref(response->watch);
    }
    if (response->fd >= 0)
        response_close_pipe(response);
    request_release(response->request);
    g_free(response->buffer);
    g_object_unref(response->message);
    g_free(response);
}

static gboolean on_pipe_ready(gint fd, GIOCondition condition, gpointer data);

/* Nothing else drives the response until the reader writes again or ends: wait for the pipe. */
static void response_wait(Response *response)
{
    response->watch = g_unix_fd_source_new(response->fd, G_IO_IN | G_IO_HUP | G_IO_ERR);
    /* The first piece decides the status and is waited for like any request; later pieces yield
     * to new requests, as a long download must not hold up the short ones. */
    g_source_set_priority(response->watch, response->started ? G_PRIORITY_LOW : G_PRIORITY_DEFAULT);
    g_source_set_callback(response->watch, G_SOURCE_FUNC(on_pipe_ready), response, NULL);
    g_source_attach(response->watch, NULL);
}

/* The client left, or the response went out whole: nothing touches the message afterwards. */
static void on_message_finished(SoupServerMessage *message, gpointer data)
{
    Response *response = data;
    g_signal_handler_disconnect(message, response->wrote_chunk_handler);
    g_signal_handler_disconnect(message, response->wrote_data_handler);
    g_signal_handler_disconnect(message, response->finished_handler);
    response_free(response);
}

/* Ends a response whose body is under way without the final chunk, so that the client sees a
 * broken transfer and not a complete member. */
static void response_abort(Response *response)
{
    GSocket *socket = soup_server_message_get_socket(response->message);
    if (socket)
        g_socket_shutdown(socket, TRUE, TRUE, NULL);
    soup_message_body_complete(soup_server_message_get_response_body(response->message));
}

/* Queues what the response's buffer holds as one chunk of the body; the body takes the buffer over,
 * so the bytes are not copied again. */
static void response_append(Response *response)
{
    soup_message_body_append(soup_server_message_get_response_body(response->message), SOUP_MEMORY_TAKE,
                             response->buffer, response->filled);
    response->buffer = NULL;
    response->filled = 0;
    /* The client's time to take bytes starts when it is given some. */
    if (response->in_flight++ == 0)
        response->progress = g_get_monotonic_time();
}

/* The pipe is at its end (n = 0) or failed (n < 0): the final chunk goes out only when the reader
 * copied the whole member, and only after the reader's place was let go. */
static void response_end(Response *response, gssize n)
{
    response_close_pipe(response);
    if (n == 0 && response->filled > 0)
        response_append(response);
    if (n == 0 && g_atomic_int_get(&response->request->outcome) == UPDATES_SERVER_MEMBER_COPIED)
        soup_message_body_complete(soup_server_message_get_response_body(response->message));
    else
        response_abort(response);
}

/* Takes what the pipe holds, without waiting, up to the bound on chunks queued but not yet
 * written; a full buffer goes out as one chunk of the body. When the pipe is empty, what was
 * gathered goes out, and the response waits for the reader once nothing is left to write. */
static void response_fill(Response *response)
{
    while (response->fd >= 0 && response->in_flight < MAX_CHUNKS_IN_FLIGHT) {
        if (!response->buffer)
            response->buffer = g_malloc(BODY_CHUNK_SIZE);
        const gssize n = read(response->fd, response->buffer + response->filled, BODY_CHUNK_SIZE - response->filled);
        if (n > 0) {
            response->filled += (gsize)n;
            if (response->filled == BODY_CHUNK_SIZE)
                response_append(response);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            if (response->filled > 0)
                response_append(response);
            else if (response->in_flight == 0)
                response_wait(response);
            return;
        }
        if (n < 0 && s_debug)
            fprintf(stderr, "Reading from the archive thread failed: %s\n", g_strerror(errno));
        response_end(response, n);
        return;
    }
}

/* The first bytes of the member, or the end of the pipe before any: the status of the response. */
static void response_start(Response *response)
{
    SoupServerMessage *message = response->message;
    response->buffer = g_malloc(BODY_CHUNK_SIZE);
    gssize n;
    do
        n = read(response->fd, response->buffer, BODY_CHUNK_SIZE);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN) {
        response_wait(response);
        return;
    }
    if (n <= 0) {
        if (n < 0 && s_debug)
            fprintf(stderr, "Reading from the archive thread failed: %s\n", g_strerror(errno));
        response_close_pipe(response);
        const gboolean failed = n < 0 || g_atomic_int_get(&response->request->outcome) == UPDATES_SERVER_MEMBER_FAILED;
        soup_server_message_set_status(message, failed ? SOUP_STATUS_INTERNAL_SERVER_ERROR : SOUP_STATUS_NOT_FOUND,
                                       NULL);
        return;
    }
    response->started = TRUE;
    response->filled = (gsize)n;
    soup_server_message_set_status(message, SOUP_STATUS_OK, NULL);
    soup_message_headers_set_encoding(soup_server_message_get_response_headers(message), SOUP_ENCODING_CHUNKED);
    soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
    if (response->filled == BODY_CHUNK_SIZE)
        response_append(response);
    response_fill(response);
}

static gboolean on_pipe_ready(gint fd, GIOCondition condition, gpointer data)
{
    (void)fd;
    (void)condition;
    Response *response = data;
    g_source_unref(response->watch);
    response->watch = NULL;
    /* The message outlives whatever the calls below do to the response. */
    SoupServerMessage *message = g_object_ref(response->message);
    if (response->started)
        response_fill(response);
    else
        response_start(response);
    soup_server_message_unpause(message);
    g_object_unref(message);
    return G_SOURCE_REMOVE;
}

/* The client took bytes. */
static void on_wrote_body_data(SoupServerMessage *message, guint size, gpointer data)
{
    (void)message;
    (void)size;
    ((Response *)data)->progress = g_get_monotonic_time();
}

/* Responses waiting for a client that has accepted no byte for the time allowed are closed: the
 * message fails, and freeing the response lets the reader's writes into the pipe fail, so the
 * reader goes back to waiting for work. */
static gboolean close_stalled_responses(gpointer data)
{
    (void)data;
    const gint64 now = g_get_monotonic_time();
    GPtrArray *stalled = g_ptr_array_new();
    for (GList *link = s_responses.head; link; link = link->next) {
        Response *response = link->data;
        if (response->started && response->in_flight > 0 && now - response->progress >= STALLED_RESPONSE_US)
            g_ptr_array_add(stalled, response);
    }
    for (guint i = 0; i < stalled->len; i++) {
        Response *response = stalled->pdata[i];
        if (s_debug)
            fprintf(stderr, "Closing a response whose client took nothing for %d s\n",
                    (int)(STALLED_RESPONSE_US / G_USEC_PER_SEC));
        GSocket *socket = soup_server_message_get_socket(response->message);
        if (socket)
            g_socket_shutdown(socket, TRUE, TRUE, NULL);
    }
    g_ptr_array_free(stalled, TRUE);
    if (!g_queue_is_empty(&s_responses))
        return G_SOURCE_CONTINUE;
    s_stall_timer = 0;
    return G_SOURCE_REMOVE;
}

/* A chunk went out to the client: room for the next ones. */
static void serve_archive_wrote_chunk(SoupServerMessage *message, gpointer data)
{
    (void)message;
    Response *response = data;
    if (response->in_flight > 0)
        response->in_flight--;
    if (response->fd >= 0 && !response->watch)
        response_fill(response);
}

static void serve_member(SoupServerMessage *message, const char *archive, const char *member)
{
    if (s_debug)
        fprintf(stderr, "GET request for '%s'\n", member);
    /* A client whose address libsoup does not know is gone: nobody is there to serve, and no
     * address may be charged with it. */
    const char *address = soup_server_message_get_remote_host(message);
    if (!address || !place_take(address)) {
        soup_server_message_set_status(message, SOUP_STATUS_SERVICE_UNAVAILABLE, NULL);
        return;
    }
    int fds[2];
    /* The read end never blocks the main loop; the reader's end blocks while the pipe is full. */
    if (pipe2(fds, O_CLOEXEC) != 0) {
        g_warning("pipe() failed: %s", g_strerror(errno));
        place_release(address);
        soup_server_message_set_status(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, NULL);
        return;
    }
    if (fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) {
        g_warning("Unable to make the pipe non-blocking: %s", g_strerror(errno));
        close(fds[0]);
        close(fds[1]);
        place_release(address);
        soup_server_message_set_status(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, NULL);
        return;
    }

    ReaderRequest *request = g_atomic_rc_box_new0(ReaderRequest);
    request->archive = archive;
    request->member = g_strdup(member);
    request->address = g_strdup(address);
    request->fd = fds[1];
    request->outcome = UPDATES_SERVER_MEMBER_FAILED;
    request->place_users = 2;

    Response *response = g_new0(Response, 1);
    response->message = g_object_ref(message);
    response->fd = fds[0];
    response->request = g_atomic_rc_box_acquire(request);
    g_queue_push_tail(&s_responses, response);
    response->link = s_responses.tail;
    if (!s_stall_timer)
        s_stall_timer = g_timeout_add_seconds(1, close_stalled_responses, NULL);

    soup_server_message_pause(message);
    response->wrote_chunk_handler =
        g_signal_connect(message, "wrote-chunk", G_CALLBACK(serve_archive_wrote_chunk), response);
    response->wrote_data_handler =
        g_signal_connect(message, "wrote-body-data", G_CALLBACK(on_wrote_body_data), response);
    response->finished_handler = g_signal_connect(message, "finished", G_CALLBACK(on_message_finished), response);
    response_wait(response);

    if (reader_start(request))
        return;
    /* No thread takes the request: it ends here, and the end of the pipe answers 500. */
    reader_end(request, UPDATES_SERVER_MEMBER_FAILED);
    request_release(request);
}

static void server_callback(SoupServer *server, SoupServerMessage *message, const char *path, GHashTable *query,
                            gpointer archive)
{
    (void)server;
    (void)query;
    const char *member = NULL;
    switch (updates_server_route(soup_server_message_get_method(message), path, &member)) {
    case UPDATES_SERVER_ROUTE_NO_CONTENT:
        soup_server_message_set_status(message, SOUP_STATUS_NO_CONTENT, NULL);
        break;
    case UPDATES_SERVER_ROUTE_NOT_IMPLEMENTED:
        soup_server_message_set_status(message, SOUP_STATUS_NOT_IMPLEMENTED, NULL);
        break;
    case UPDATES_SERVER_ROUTE_MEMBER:
        serve_member(message, archive, member);
        break;
    }
}

/* A response goes out in several writes (headers, chunks, the last chunk): without this the last
 * small write of each response waits for the client's acknowledgement of the previous ones. Set
 * once per connection. */
static void on_request_started(SoupServer *server, SoupServerMessage *message, gpointer data)
{
    (void)server;
    (void)data;
    static GQuark quark;
    if (!quark)
        quark = g_quark_from_static_string("sonavera-updates-server-nodelay");
    GSocket *socket = soup_server_message_get_socket(message);
    if (!socket || g_object_get_qdata(G_OBJECT(socket), quark))
        return;
    g_object_set_qdata(G_OBJECT(socket), quark, GINT_TO_POINTER(1));
    g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1, NULL);
}

/* Announcements ----------------------------------------------------------------------------- */

static gchar *location_for_client(GUPnPContext *context)
{
    return g_strdup_printf("http://%s:%u", gssdp_client_get_host_ip(GSSDP_CLIENT(context)), server_get_port(s_server));
}

static GSSDPResourceGroup *ssdp_announce(GSSDPClient *client, const gchar *location)
{
    struct utsname system;
    if (uname(&system) == 0) {
        gchar *server_id = g_strdup_printf("%s/%s Sonavera/1.0 Updates/1.0", system.sysname, system.release);
        gssdp_client_set_server_id(client, server_id);
        g_free(server_id);
    }
    GSSDPResourceGroup *group = gssdp_resource_group_new(client);
    gchar *uuid = g_uuid_string_random();
    gchar *usn = g_strconcat("uuid:", uuid, NULL);
    gssdp_resource_group_add_resource_simple(group, UPDATES_RESOURCE_TYPE, usn, location);
    gssdp_resource_group_set_available(group, TRUE);
    g_free(usn);
    g_free(uuid);
    return group;
}

static void context_available(GUPnPContextManager *manager, GUPnPContext *context, gpointer data)
{
    (void)manager;
    (void)data;
    gchar *location = location_for_client(context);
    fprintf(stderr, "*** Serving updates on %s ...\n", location);
    resource_groups = g_list_prepend(resource_groups, ssdp_announce(GSSDP_CLIENT(context), location));
    g_free(location);
}

static void context_unavailable(GUPnPContextManager *manager, GUPnPContext *context, gpointer data)
{
    (void)manager;
    (void)data;
    gchar *location = location_for_client(context);
    fprintf(stderr, "Stopping to serve updates on %s ...\n", location);
    g_free(location);
    for (GList *link = resource_groups; link; link = link->next) {
        if (gssdp_resource_group_get_client(link->data) == GSSDP_CLIENT(context)) {
            g_object_unref(link->data);
            resource_groups = g_list_delete_link(resource_groups, link);
            break;
        }
    }
}

static void publish_server(const char *local_address)
{
    if (!local_address || !*local_address)
        return;
    g_free(s_location);
    s_location = g_strdup_printf("http://%s:%u", local_address, server_get_port(s_server));
    s_discoveryPlugin->publishUpdatesServer(s_location);
}

/* Start --------------------------------------------------------------------------------------- */

static gboolean archive_readable(const char *path)
{
    struct archive *archive = updates_server_open_archive(path);
    if (!archive)
        return FALSE;
    archive_read_free(archive);
    return TRUE;
}

static gboolean server_listen(SoupServer *server)
{
    GSocketAddress *address = g_inet_socket_address_new_from_string("0.0.0.0", SERVER_PORT);
    GError *error = NULL;
    const gboolean listening = soup_server_listen(server, address, 0, &error);
    g_object_unref(address);
    if (!listening) {
        fprintf(stderr, "sonavera-updates-server: unable to listen on 0.0.0.0:%d: %s\n", SERVER_PORT, error->message);
        g_error_free(error);
    }
    return listening;
}

static void install_signal_handlers(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = quit_handler;
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
    /* A reader whose client left writes into a pipe nobody reads: that must fail, not kill. */
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, NULL);
}

static int usage_error(const char *message)
{
    fprintf(stderr, "%s\n", message);
    return 1;
}

int main(int argc, char **argv)
{
    setlocale(LC_ALL, "en_US.UTF-8");
    /* Every request allocates and frees the same few buffers: giving the memory back to the
     * system after each one and taking it again cost a sixth of a small request. */
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);

    GOptionContext *options = g_option_context_new("<filename>");
    g_option_context_set_description(options, "Host Sonavera software updates");
    g_option_context_add_main_entries(options, entries, NULL);
    GError *error = NULL;
    const gboolean parsed = g_option_context_parse(options, &argc, &argv, &error);
    g_option_context_free(options);
    int status = 0;
    if (!parsed) {
        status = usage_error(error->message);
        g_error_free(error);
    } else if (!s_arguments || !s_arguments[0]) {
        gchar *message = g_strdup_printf("Usage: %s <filename>", argv[0]);
        status = usage_error(message);
        g_free(message);
    } else if (!archive_readable(s_arguments[0])) {
        status = 1;
    }
    if (status != 0) {
        g_strfreev(s_arguments);
        g_free(s_interface);
        return status;
    }
    gchar *archive = s_arguments[0];

    /* SIGPIPE is ignored before any reader thread can write. */
    install_signal_handlers();
    s_main_loop = g_main_loop_new(NULL, FALSE);
    GMainLoop *loop = s_main_loop;
    s_server = soup_server_new(NULL, NULL);
    soup_server_add_handler(s_server, "/", server_callback, archive, NULL);
    g_signal_connect(s_server, "request-started", G_CALLBACK(on_request_started), NULL);
    if (!server_listen(s_server)) {
        g_object_unref(s_server);
        g_main_loop_unref(loop);
        g_strfreev(s_arguments);
        g_free(s_interface);
        return 1;
    }
    /* No request has a body: the defaults refuse any. */
    s_guard = sonavera_server_guard_new(s_server, "Updates server", 0);

    /* The server listens on IPv4 only: an IPv6 context would announce a location nobody answers. */
    GUPnPContextManager *manager = gupnp_context_manager_create_full(GSSDP_UDA_VERSION_1_0, G_SOCKET_FAMILY_IPV4, 0);
    if (s_interface) {
        GUPnPContextFilter *filter = gupnp_context_manager_get_context_filter(manager);
        gupnp_context_filter_add_entry(filter, s_interface);
        gupnp_context_filter_set_enabled(filter, TRUE);
    }
    g_signal_connect(manager, "context-available", G_CALLBACK(context_available), NULL);
    g_signal_connect(manager, "context-unavailable", G_CALLBACK(context_unavailable), NULL);

    const guint archive_timer = g_timeout_add_seconds(5, archive_poll, archive);
    const guint quit_timer = g_timeout_add(100, quit_if_needed, NULL);

    s_discoveryPlugin = get_discovery_plugin();
    if (!s_discoveryPlugin) {
        g_message("*** sonavera-updates-server: discovery plugin not available, giving up!");
    } else {
        s_discoveryPlugin->connectSonaveraSession(publish_server);
        g_main_loop_run(loop);
        if (s_location)
            s_discoveryPlugin->unpublishUpdatesServer(s_location);
        g_timeout_add(150, quit_loop, loop);
        g_main_loop_run(loop);
    }
    /* Either timer may have ended itself already. */
    GSource *source = g_main_context_find_source_by_id(NULL, archive_timer);
    if (source)
        g_source_destroy(source);
    source = g_main_context_find_source_by_id(NULL, quit_timer);
    if (source)
        g_source_destroy(source);
    if (s_stall_timer)
        g_source_remove(s_stall_timer);

    g_list_free_full(resource_groups, g_object_unref);
    resource_groups = NULL;
    g_object_unref(manager);
    s_main_loop = NULL;
    g_main_loop_unref(loop);
    fprintf(stderr, "\nsonavera-updates-server: Bye.\n");
    g_free(s_location);
    s_location = NULL;
    sonavera_server_guard_free(s_guard);
    s_guard = NULL;
    g_object_unref(s_server);
    g_strfreev(s_arguments);
    g_free(s_interface);
    return 0;
}
