// Finds announced time servers, makes a client for each one, probes them and completes a GTask
// with the client whose probe came back fastest. time_client_create_async keeps a Request as the
// task data and starts the browser from an idle source on the task's context. onTimeServerFound
// adds clients and starts a 500 ms timer, and onSelectionTick either probes every client again or
// hands over the best one. complete clears request->task, so the task returns once and later
// callbacks do nothing. time_client_create runs this inside a main loop, with a time limit that
// cancels the request.
#define G_LOG_DOMAIN "Sonavera:Time"

#include "time/time_browser.h"
#include "time/time_client_private.h"

namespace
{

constexpr guint c_selectionInterval = 500;
constexpr guint c_defaultCreateTimeLimit = 30000;
// The "no answer yet" round trip, so the first probe answer below G_MAXINT becomes best.
constexpr gint64 c_noRoundTrip = G_MAXINT;

guint16 s_serverPort = TIME_CLIENT_DEFAULT_SERVER_PORT;
// Read once by each time_client_create call when it arms its limit.
guint s_createTimeLimit = c_defaultCreateTimeLimit;

// One request of the factory; the task data, freed with the task.
struct Request {
    TimeBrowser *browser;
    TimeClient *best; // one of clients, no reference of its own
    GList *clients;   // newest first, one reference each
    // Source id of the selection timer on context; 0 while none is attached.
    guint timer;
    gint64 smallestRoundTrip;
    GCancellable *cancellable;
    gulong cancelHandler;
    GMainContext *context;
    GTask *task; // the request's own reference, until it returns
};

// Destroy notify of the task data. It runs when the task's last reference goes. It stops the timer
// and the cancel handler first, then disconnects this request's handlers from the browser and
// every client before dropping its references, because the selected client lives on with the
// caller.
void freeRequest(gpointer data)
{
    auto *request = static_cast<Request *>(data);
    if (request->timer)
        g_source_remove(request->timer);
    if (request->cancelHandler)
        g_cancellable_disconnect(request->cancellable, request->cancelHandler);
    g_clear_object(&request->cancellable);
    // The browser's dispose stops the plug-in's finder.
    g_signal_handlers_disconnect_by_data(request->browser, request);
    g_object_unref(request->browser);
    for (GList *item = request->clients; item; item = item->next) {
        g_signal_handlers_disconnect_by_data(item->data, request);
        g_object_unref(item->data);
    }
    g_list_free(request->clients);
    g_main_context_unref(request->context);
    g_free(request);
}

// Returns once: with the selected client, or with error. The request may be freed on return.
void complete(Request *request, TimeClient *selected, GError *error)
{
    GTask *task = request->task;
    // The request has already returned, so the result handed in is dropped here and its ownership
    // does not leak.
    if (!task) {
        g_clear_object(&selected);
        g_clear_error(&error);
        return;
    }
    // Cleared before returning, so any callback that runs from here on sees a finished request.
    request->task = nullptr;
    if (selected)
        g_task_return_pointer(task, selected, g_object_unref);
    else
        g_task_return_error(task, error);
    // This may drop the task's last reference and free the request, so nothing may touch request
    // afterwards.
    g_object_unref(task);
}

GError *cancellationError(Request *request)
{
    GError *error = nullptr;
    // Falls back to a plain cancellation error when the cancellable reports none.
    if (!g_cancellable_set_error_if_cancelled(request->cancellable, &error))
        g_set_error_literal(&error, G_IO_ERROR, G_IO_ERROR_CANCELLED, "Operation was cancelled");
    return error;
}

void onCancelled(GCancellable *, gpointer data)
{
    auto *request = static_cast<Request *>(data);
    // Never disconnect from within the handler: the disconnection would wait for this very call.
    request->cancelHandler = 0;
    complete(request, nullptr, cancellationError(request));
}

gboolean onStart(gpointer data)
{
    // The source was attached with g_task_attach_source, so data is the task and the request is
    // its task data.
    auto *request = static_cast<Request *>(g_task_get_task_data(G_TASK(data)));
    // A cancellation that already completed the request leaves nothing to start.
    if (!request->task)
        return G_SOURCE_REMOVE;
    if (g_cancellable_is_cancelled(request->cancellable))
        complete(request, nullptr, cancellationError(request));
    else
        time_browser_activate(request->browser);
    return G_SOURCE_REMOVE;
}

void onProbed(TimeClient *client, glong roundTrip, gpointer data)
{
    auto *request = static_cast<Request *>(data);
    // Keeps the smallest answer across all clients and all rounds. For example, answers of 900,
    // 400 and 700 µs leave best at the 400 µs client.
    if (roundTrip < request->smallestRoundTrip) {
        request->smallestRoundTrip = roundTrip;
        request->best = client;
    }
}

gboolean onSelectionTick(gpointer data)
{
    auto *request = static_cast<Request *>(data);
    // No probe has answered yet, so every client is probed again and the timer keeps running.
    if (!request->best) {
        for (GList *item = request->clients; item; item = item->next)
            time_client_probe(TIME_CLIENT(item->data));
        return G_SOURCE_CONTINUE;
    }
    // The list holds the only reference to best, so the caller gets its own before freeRequest
    // drops the list's.
    TimeClient *selected = TIME_CLIENT(g_object_ref(request->best));
    g_message("  selected time-server at %s (ping %g ms)", time_client_get_server_ip(selected),
              double(request->smallestRoundTrip) / 1000);
    // Zeroed because returning G_SOURCE_REMOVE destroys the source, and freeRequest would
    // otherwise remove a stale id.
    request->timer = 0;
    request->best = nullptr;
    request->smallestRoundTrip = c_noRoundTrip;
    complete(request, selected, nullptr);
    return G_SOURCE_REMOVE;
}

void onTimeServerFound(TimeBrowser *, const gchar *deviceId, const gchar *ip, guint port, gpointer data)
{
    auto *request = static_cast<Request *>(data);
    // Announcements that arrive after the request has returned are ignored.
    if (!request->task)
        return;
    if (!deviceId) {
        g_warning("server-device-id missing from time-server announcement");
        return;
    }
    // An empty device id gets a placeholder. A server whose client cannot be made is skipped and
    // its error discarded.
    TimeClient *client = time_client_new(*deviceId ? deviceId : "00:00:00:00:00:00", ip, guint16(port), nullptr);
    if (client) {
        g_message("  probing time-server at %s:%d ...", ip, int(port));
        request->clients = g_list_prepend(request->clients, client);
        g_signal_connect(client, "probed", G_CALLBACK(onProbed), request);
        time_client_probe(client);
    }
    // The timer starts with the first usable server and later servers join it. A server found at
    // time t gets its first selection tick at t + 500 ms.
    if (request->clients && !request->timer) {
        GSource *timer = g_timeout_source_new(c_selectionInterval);
        g_source_set_callback(timer, onSelectionTick, request, nullptr);
        request->timer = g_source_attach(timer, request->context);
        g_source_unref(timer);
    }
}

// What the blocking form waits for.
struct Waiting {
    GMainLoop *loop;
    TimeClient *result;
    GError *error;
    GCancellable *cancellable;
    // Set by onTimeLimit, so that the cancellation it causes can be reported as a timeout.
    bool timedOut;
};

void onCreated(GObject *, GAsyncResult *result, gpointer data)
{
    auto *waiting = static_cast<Waiting *>(data);
    waiting->result = time_client_create_finish(result, &waiting->error);
    g_main_loop_quit(waiting->loop);
}

gboolean onTimeLimit(gpointer data)
{
    auto *waiting = static_cast<Waiting *>(data);
    waiting->timedOut = true;
    // The limit cancels the request instead of ending the loop itself, so the request still
    // completes once through onCancelled.
    g_cancellable_cancel(waiting->cancellable);
    return G_SOURCE_REMOVE;
}

} // namespace

extern "C" {

void time_client_create_async(GSSDPClient *client, GCancellable *cancellable, GAsyncReadyCallback callback,
                              gpointer user_data)
{
    g_return_if_fail(GSSDP_IS_CLIENT(client));
    g_return_if_fail(cancellable == NULL || G_IS_CANCELLABLE(cancellable));
    auto *request = g_new0(Request, 1);
    request->browser = time_browser_new();
    request->smallestRoundTrip = c_noRoundTrip;
    GTask *task = g_task_new(client, cancellable, callback, user_data);
    g_task_set_source_tag(task, reinterpret_cast<gpointer>(time_client_create_async));
    g_task_set_task_data(task, request, freeRequest);
    request->task = task;
    // The thread-default context at this call. The idle start and the selection timer both run
    // there.
    request->context = g_main_context_ref(g_task_get_context(task));
    g_signal_connect(request->browser, "time-server-found", G_CALLBACK(onTimeServerFound), request);
    GSource *start = g_idle_source_new();
    g_task_attach_source(task, start, onStart);
    g_source_unref(start);
    if (cancellable) {
        request->cancellable = G_CANCELLABLE(g_object_ref(cancellable));
        // Connected last. g_cancellable_connect runs onCancelled at once if the cancellable is
        // already cancelled.
        request->cancelHandler = g_cancellable_connect(cancellable, G_CALLBACK(onCancelled), request, nullptr);
    }
}

TimeClient *time_client_create_finish(GAsyncResult *result, GError **error)
{
    g_return_val_if_fail(G_IS_TASK(result), NULL);
    g_return_val_if_fail(error == NULL || *error == NULL, NULL);
    return static_cast<TimeClient *>(g_task_propagate_pointer(G_TASK(result), error));
}

TimeClient *time_client_create(GSSDPClient *client, GError **error)
{
    g_return_val_if_fail(GSSDP_IS_CLIENT(client), NULL);
    g_return_val_if_fail(error == NULL || *error == NULL, NULL);
    // GSSDP does not tell which context a client belongs to: it is the thread-default one of the
    // thread that made it, so that is the one this call runs.
    GMainContext *context = g_main_context_ref_thread_default();
    Waiting waiting = {g_main_loop_new(context, FALSE), nullptr, nullptr, g_cancellable_new(), false};
    // Without any answering time server the request would never end.
    GSource *limit = g_timeout_source_new(s_createTimeLimit);
    g_source_set_callback(limit, onTimeLimit, &waiting, nullptr);
    // Attached to the context the loop runs, so it can fire while the call waits.
    g_source_attach(limit, context);
    time_client_create_async(client, waiting.cancellable, onCreated, &waiting);
    g_message("Searching for a time-server ...");
    g_main_loop_run(waiting.loop);
    // Destroyed in case the request finished first, so the limit cannot later fire into this
    // frame's waiting.
    g_source_destroy(limit);
    g_source_unref(limit);
    // A result that arrived anyway wins. Otherwise the cancellation error gives way to TIMED_OUT.
    if (waiting.timedOut && !waiting.result) {
        g_clear_error(&waiting.error);
        g_set_error(&waiting.error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "No time-server found within %u ms",
                    s_createTimeLimit);
    }
    g_object_unref(waiting.cancellable);
    g_main_loop_unref(waiting.loop);
    g_main_context_unref(context);
    if (waiting.error)
        g_propagate_error(error, waiting.error);
    return waiting.result;
}

void time_client_set_server_port(guint16 port)
{
    s_serverPort = port;
}

guint16 time_client_get_server_port(void)
{
    return s_serverPort;
}

} // extern "C"

void _time_client_set_create_time_limit(guint milliseconds)
{
    // 0 would otherwise make a limit that cancels the request at once.
    s_createTimeLimit = milliseconds ? milliseconds : c_defaultCreateTimeLimit;
}
