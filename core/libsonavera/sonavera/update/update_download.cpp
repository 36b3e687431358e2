// Downloads one HTTP or HTTPS URI into a file named after it in a destination folder, with the
// device's identity headers on the request. "finished" is emitted with TRUE on success, or with
// FALSE once a failed download's file has been deleted. Construction derives the file path and the
// request and records any problem in error, which update_download_new turns into a NULL return.
// update_download_start sends the request; onReply checks status and size, then the file is opened
// and one chunk buffer cycles through read, write and an optional throttle pause until end of
// stream closes the file. Each asynchronous step carries hold(self), and its callback does nothing
// once the download has been disposed.
#define G_LOG_DOMAIN "Sonavera:Update"

#include "update/update_download.h"
#include "systems/sonavera_platform.h"
#include "update/update_error.h"
#include "update/update_private.h"

#include <sys/statvfs.h>

#include <cstring>

using namespace UpdatePrivate;

struct _UpdateDownload {
    GObject parent_instance;
    // The first failure only; record frees any later ones.
    GError *error;
    SoupSession *session;
    GUri *uri;
    gchar *destination;
    gint throttle;
    gchar *device_id;
    gchar *system_id;
    // Source id of a throttle pause, 0 when none; its callback holds no reference of its own, so
    // dispose must remove it.
    guint pause_timer;
    // Content-Length of the reply, or c_unknownSize when none was given; progress is reckoned
    // against it.
    guint64 announced_size;
    guint64 bytes_written;
    // What the owner allows for this kind of file (G_MAXUINT64: no limit of its own), and the
    // limit in force once the reply came: also never more than the folder can take.
    guint64 size_limit;
    guint64 limit;
    // Monotonic time of update_download_start, the base of the throttle's average rate.
    gint64 start_ms;
    gchar *file_path;
    GFile *file;
    GCancellable *file_cancellable;
    GOutputStream *output;
    SoupMessage *request;
    GCancellable *request_cancellable;
    GInputStream *input;
    // Percent, 0 to 100, notified only when it changes.
    gint progress;
    gboolean reached_server;
    // Set by the first update_download_start; a download runs once.
    gboolean started;
    // Reads and writes alternate and never overlap, so this one chunk serves the whole download.
    guint8 *buffer; // g_rc_box of UPDATE_DOWNLOAD_CHUNK_SIZE bytes
};

G_DEFINE_TYPE(UpdateDownload, update_download, G_TYPE_OBJECT)

namespace
{

enum {
    PROP_0,
    PROP_SESSION,
    PROP_URI,
    PROP_DESTINATION,
    PROP_THROTTLE,
    PROP_DEVICE_ID,
    PROP_SYSTEM_ID,
    PROP_PROGRESS,
    N_PROPS
};
enum { SIGNAL_FINISHED, N_SIGNALS };

GParamSpec *s_properties[N_PROPS];
guint s_signals[N_SIGNALS];

// Progress base when the reply announces no length.
constexpr guint64 c_unknownSize = G_MAXUINT32;
// Throttle pauses of this length or less are skipped, and the read goes on at once.
constexpr gint64 c_shortestPauseMs = 10;
// Room a download leaves free in its folder's file system.
constexpr guint64 c_freeSpaceMargin = 1024 * 1024;

gint64 nowMs()
{
    // A clock that never steps: a wall-clock change during a download must not stall it.
    return g_get_monotonic_time() / 1000;
}

// An empty or missing value removes the header instead of sending it blank.
void setHeader(SoupMessageHeaders *headers, const char *name, const gchar *value)
{
    if (value && *value)
        soup_message_headers_replace(headers, name, value);
    else
        soup_message_headers_remove(headers, name);
}

// User-Agent falls back to "Sonavera" and "unknown"; X-Model is sent only for a non-zero hardware
// type, and X-TestScope only in a virtualised environment.
void setIdentityHeaders(UpdateDownload *self)
{
    SoupMessageHeaders *headers = soup_message_get_request_headers(self->request);
    const gchar *hardware = sonavera_get_hardware_name();
    const gchar *version = sonavera_get_software_version();
    gchar *agent = g_strdup_printf("%s/%s", hardware ? hardware : "Sonavera", version ? version : "unknown");
    soup_message_headers_replace(headers, "User-Agent", agent);
    g_free(agent);
    setHeader(headers, "X-DeviceId", self->device_id);
    setHeader(headers, "X-FirmwareVersion", version);
    setHeader(headers, "X-SystemId", self->system_id);
    if (const gint type = sonavera_get_hardware_type()) {
        gchar *model = g_strdup_printf("Sonavera_%d", type);
        soup_message_headers_replace(headers, "X-Model", model);
        g_free(model);
    }
    if (sonavera_is_virtualised_environment())
        soup_message_headers_replace(headers, "X-TestScope", "virtual-device");
}

// The file name a URI names: the last segment of its decoded path. nullptr when there is none
// (an empty path, a trailing '/', "." or ".."), so a download never writes outside its folder.
gchar *fileNameOf(GUri *uri)
{
    // Decoding comes before the split: "/fw/image%20v2.bin" gives "image v2.bin", while "/fw/"
    // gives an empty name and so nullptr. A path that does not decode gives nullptr as well.
    gchar *path = g_uri_unescape_string(g_uri_get_path(uri), nullptr);
    if (!path)
        return nullptr;
    const gchar *slash = strrchr(path, '/');
    gchar *name = g_strdup(slash ? slash + 1 : path);
    g_free(path);
    if (!*name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        g_free(name);
        return nullptr;
    }
    return name;
}

// Only http and https, in any letter case, with a non-empty host.
bool isHttp(GUri *uri)
{
    const gchar *scheme = g_uri_get_scheme(uri);
    const gchar *host = g_uri_get_host(uri);
    return scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) && host &&
           *host;
}

// Keeps the first error; owns whichever it is given.
void record(UpdateDownload *self, GError *error)
{
    if (self->error)
        g_error_free(error);
    else
        self->error = error;
}

void emitFinished(UpdateDownload *self)
{
    g_signal_emit(self, s_signals[SIGNAL_FINISHED], 0, self->error == nullptr);
}

// The deletion's outcome is ignored; "finished" follows unless the download was disposed
// meanwhile.
void onDeleted(GObject *source, GAsyncResult *result, gpointer data)
{
    g_file_delete_finish(G_FILE(source), result, nullptr);
    UpdateDownload *self = release<UpdateDownload>(data);
    if (!self)
        return;
    emitFinished(self);
    g_object_unref(self);
}

// On success "finished" is emitted at once, and the file, already closed by onClosed, stays.
void finish(UpdateDownload *self)
{
    g_clear_object(&self->request);
    g_clear_object(&self->input);
    // Closed here, not by the last reference: the task of the last write may hold the stream a
    // moment longer on a worker thread, and a failed download's space must be free once
    // "finished" reports it.
    if (self->error && self->output && !g_output_stream_is_closed(self->output))
        g_output_stream_close(self->output, nullptr, nullptr);
    g_clear_object(&self->output);
    g_clear_object(&self->request_cancellable);
    g_clear_object(&self->file_cancellable);
    if (!self->error) {
        emitFinished(self);
        return;
    }
    // "finished" waits for the deletion: a download of the same file that starts from a
    // "finished" handler must not lose its file to this one's clean-up.
    if (!self->file)
        self->file = g_file_new_for_path(self->file_path);
    g_file_delete_async(self->file, G_PRIORITY_DEFAULT, nullptr, onDeleted, hold(self));
}

// A later error is freed, and the first one recorded is what the download reports.
void failWith(UpdateDownload *self, GError *error)
{
    record(self, error);
    finish(self);
}

void onRead(GObject *source, GAsyncResult *result, gpointer data);

// The free space of the destination's file system less the margin; G_MAXUINT64 when unknown.
guint64 roomInDestination(UpdateDownload *self)
{
    struct statvfs st;
    if (statvfs(self->destination, &st) != 0)
        return G_MAXUINT64;
    const guint64 free = guint64(st.f_bavail) * st.f_frsize;
    return free > c_freeSpaceMargin ? free - c_freeSpaceMargin : 0;
}

GError *tooLarge(UpdateDownload *self)
{
    return g_error_new(UPDATE_ERROR, UPDATE_ERROR_DOWNLOAD_FAILED,
                       "Download is larger than its limit of %" G_GUINT64_FORMAT " bytes", self->limit);
}

// Reads at most one chunk; the next read is issued only after this chunk has been written.
void readNext(UpdateDownload *self)
{
    g_input_stream_read_async(self->input, self->buffer, UPDATE_DOWNLOAD_CHUNK_SIZE, G_PRIORITY_DEFAULT,
                              self->request_cancellable, onRead, hold(self, self->buffer));
}

// The id is cleared first, so dispose never removes a source that has already run.
gboolean onPauseOver(gpointer data)
{
    UpdateDownload *self = UPDATE_DOWNLOAD(data);
    self->pause_timer = 0;
    readNext(self);
    return G_SOURCE_REMOVE;
}

void updateProgress(UpdateDownload *self)
{
    // A Content-Length of 0 reports no progress. With 2000 bytes announced and 500 written,
    // progress is 25; a body longer than announced, as a decoded one can be, stays at 100.
    if (self->announced_size == 0)
        return;
    const guint64 percent = self->bytes_written * 100 / self->announced_size;
    const gint progress = gint(MIN(percent, guint64(100)));
    if (progress != self->progress) {
        self->progress = progress;
        g_object_notify_by_pspec(G_OBJECT(self), s_properties[PROP_PROGRESS]);
    }
}

// Reads the next chunk now, or after the pause that keeps the average rate at the throttle.
void throttleAndReadNext(UpdateDownload *self)
{
    const gint64 rate = self->throttle;
    const gint64 written = self->bytes_written;
    // Example: throttle 100 bytes/ms, 300000 written after 2000 ms gives an average of 150, above
    // the throttle, so the pause is 300000 / 100 - 2000 = 1000 ms before the next read.
    if (rate > 0 && written > 0) {
        const gint64 elapsed = nowMs() - self->start_ms;
        if (elapsed > 0 && written / elapsed > rate) {
            const gint64 pause = written / rate - elapsed;
            if (pause > c_shortestPauseMs) {
                self->pause_timer = g_timeout_add(guint(MIN(pause, gint64(G_MAXUINT))), onPauseOver, self);
                return;
            }
        }
    }
    readNext(self);
}

// Adds the written bytes, updates progress and reads on; a write error fails the download, and its
// file is deleted.
void onWritten(GObject *source, GAsyncResult *result, gpointer data)
{
    GError *error = nullptr;
    gsize written = 0;
    g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, &written, &error);
    UpdateDownload *self = release<UpdateDownload>(data);
    // A download that is gone, or a cancelled operation, means dispose has run, since only dispose
    // cancels: the callback just drops what it holds.
    if (!self || isCancelled(error)) {
        g_clear_error(&error);
        g_clear_object(&self);
        return;
    }
    if (error) {
        failWith(self, error);
    } else {
        self->bytes_written += written;
        updateProgress(self);
        throttleAndReadNext(self);
    }
    g_object_unref(self);
}

// A failed close is recorded, so finish deletes the file.
void onClosed(GObject *source, GAsyncResult *result, gpointer data)
{
    GError *error = nullptr;
    g_output_stream_close_finish(G_OUTPUT_STREAM(source), result, &error);
    UpdateDownload *self = release<UpdateDownload>(data);
    if (!self || isCancelled(error)) {
        g_clear_error(&error);
        g_clear_object(&self);
        return;
    }
    if (error)
        record(self, error);
    finish(self);
    g_object_unref(self);
}

void onRead(GObject *source, GAsyncResult *result, gpointer data)
{
    GError *error = nullptr;
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    UpdateDownload *self = release<UpdateDownload>(data);
    if (!self || isCancelled(error)) {
        g_clear_error(&error);
        g_clear_object(&self);
        return;
    }
    // bytes_written never exceeds limit, because each chunk is checked before it is written, so
    // the subtraction cannot wrap. With a limit of 1000, 900 written and 200 read, 200 > 100 fails
    // the download.
    if (n < 0)
        failWith(self, error);
    else if (n > 0 && guint64(n) > self->limit - self->bytes_written)
        failWith(self, tooLarge(self)); // the file is deleted: nothing past the limit is kept
    else if (n == 0)
        g_output_stream_close_async(self->output, G_PRIORITY_DEFAULT, self->file_cancellable, onClosed, hold(self));
    else
        g_output_stream_write_all_async(self->output, self->buffer, gsize(n), G_PRIORITY_DEFAULT,
                                        self->file_cancellable, onWritten, hold(self, self->buffer));
    g_object_unref(self);
}

void onOpened(GObject *source, GAsyncResult *result, gpointer data)
{
    GError *error = nullptr;
    GFileOutputStream *output = g_file_replace_finish(G_FILE(source), result, &error);
    UpdateDownload *self = release<UpdateDownload>(data);
    if (!self || isCancelled(error)) {
        g_clear_error(&error);
        g_clear_object(&output);
        g_clear_object(&self);
        return;
    }
    // An opened file starts the read loop.
    if (!output) {
        failWith(self, error);
    } else {
        self->output = G_OUTPUT_STREAM(output);
        readNext(self);
    }
    g_object_unref(self);
}

// A successful status begins the body and the file. A transport error is passed on as it is. Any
// other status becomes an UPDATE_HTTP_ERROR whose code is the status and whose message is the
// reply's reason phrase, the standard phrase, or empty.
void onReply(GObject *source, GAsyncResult *result, gpointer data)
{
    GError *error = nullptr;
    GInputStream *input = soup_session_send_finish(SOUP_SESSION(source), result, &error);
    UpdateDownload *self = release<UpdateDownload>(data);
    if (!self || isCancelled(error)) {
        g_clear_error(&error);
        g_clear_object(&input);
        g_clear_object(&self);
        return;
    }
    const guint status = soup_message_get_status(self->request);
    if (input && SOUP_STATUS_IS_SUCCESSFUL(status)) {
        self->reached_server = TRUE;
        self->input = input;
        SoupMessageHeaders *headers = soup_message_get_response_headers(self->request);
        const bool announced = soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH;
        self->announced_size = announced ? guint64(soup_message_headers_get_content_length(headers)) : c_unknownSize;
        // The limit is fixed now, from the owner's limit and the free space at this moment: with
        // no limit of its own and 5 MiB free, it is 4 MiB.
        self->limit = MIN(self->size_limit, roomInDestination(self));
        // A body that says it will not fit is not begun; a decoded one may differ from its length.
        if (announced && !soup_message_headers_get_one(headers, "Content-Encoding") &&
            self->announced_size > self->limit) {
            failWith(self, tooLarge(self));
            g_object_unref(self);
            return;
        }
        // The file stage gets its own cancellable, apart from the request's, and dispose cancels
        // both.
        self->file_cancellable = g_cancellable_new();
        self->file = g_file_new_for_path(self->file_path);
        // An existing file at the path is replaced.
        g_file_replace_async(self->file, nullptr, FALSE, G_FILE_CREATE_REPLACE_DESTINATION, G_PRIORITY_DEFAULT,
                             self->file_cancellable, onOpened, hold(self));
    } else if (error) {
        g_clear_object(&input);
        failWith(self, error);
    } else {
        g_clear_object(&input);
        self->reached_server = status < 1 || status > 99;
        const gchar *reason = soup_message_get_reason_phrase(self->request);
        if (!reason || !*reason)
            reason = soup_status_get_phrase(status);
        failWith(self, g_error_new_literal(UPDATE_HTTP_ERROR, gint(status), reason ? reason : ""));
    }
    g_object_unref(self);
}

// Each problem is stored in error and stops preparation; update_download_new turns it into a
// returned GError.
void prepare(UpdateDownload *self)
{
    if (!self->uri) {
        self->error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "Download URI is invalid");
        return;
    }
    if (!self->destination) {
        self->error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "Download destination is missing");
        return;
    }
    gchar *name = fileNameOf(self->uri);
    if (!name) {
        self->error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "Download URI is invalid");
        return;
    }
    // The folder and the path come before the scheme check, so a non-HTTP URI still has a file
    // path; a failed mkdir shows later, when the file is opened.
    g_mkdir_with_parents(self->destination, 0700);
    self->file_path = g_build_filename(self->destination, name, nullptr);
    g_free(name);
    if (!isHttp(self->uri)) {
        self->error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "Download URI is not an HTTP URI");
        return;
    }
    self->request = soup_message_new_from_uri(SOUP_METHOD_GET, self->uri);
    setIdentityHeaders(self);
}

// prepare runs only once every construction property is set.
void update_download_constructed(GObject *object)
{
    G_OBJECT_CLASS(update_download_parent_class)->constructed(object);
    prepare(UPDATE_DOWNLOAD(object));
}

void update_download_dispose(GObject *object)
{
    UpdateDownload *self = UPDATE_DOWNLOAD(object);
    // Ends every pending operation; their callbacks find the download gone and do nothing.
    if (self->request_cancellable)
        g_cancellable_cancel(self->request_cancellable);
    if (self->file_cancellable)
        g_cancellable_cancel(self->file_cancellable);
    if (self->pause_timer) {
        g_source_remove(self->pause_timer);
        self->pause_timer = 0;
    }
    g_clear_object(&self->request_cancellable);
    g_clear_object(&self->file_cancellable);
    g_clear_object(&self->input);
    g_clear_object(&self->output);
    g_clear_object(&self->request);
    g_clear_object(&self->file);
    g_clear_object(&self->session);
    G_OBJECT_CLASS(update_download_parent_class)->dispose(object);
}

// buffer is released, not freed: it is a reference-counted box.
void update_download_finalize(GObject *object)
{
    UpdateDownload *self = UPDATE_DOWNLOAD(object);
    g_clear_error(&self->error);
    g_clear_pointer(&self->uri, g_uri_unref);
    g_free(self->destination);
    g_free(self->device_id);
    g_free(self->system_id);
    g_free(self->file_path);
    g_rc_box_release(self->buffer);
    G_OBJECT_CLASS(update_download_parent_class)->finalize(object);
}

// uri is handled apart, because it is parsed into a GUri and printed back.
const Field c_fields[] = {
    {PROP_SESSION, G_STRUCT_OFFSET(UpdateDownload, session), Field::Object},
    {PROP_DESTINATION, G_STRUCT_OFFSET(UpdateDownload, destination), Field::String},
    {PROP_THROTTLE, G_STRUCT_OFFSET(UpdateDownload, throttle), Field::Int},
    {PROP_DEVICE_ID, G_STRUCT_OFFSET(UpdateDownload, device_id), Field::String},
    {PROP_SYSTEM_ID, G_STRUCT_OFFSET(UpdateDownload, system_id), Field::String},
    {PROP_PROGRESS, G_STRUCT_OFFSET(UpdateDownload, progress), Field::Int},
};

void update_download_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    UpdateDownload *self = UPDATE_DOWNLOAD(object);
    // Text that does not parse leaves uri NULL, which prepare reports as an invalid URI.
    if (id == PROP_URI) {
        g_clear_pointer(&self->uri, g_uri_unref);
        if (const gchar *text = g_value_get_string(value))
            self->uri = g_uri_parse(text, GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr);
    } else if (!setField(self, c_fields, id, value)) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

void update_download_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    UpdateDownload *self = UPDATE_DOWNLOAD(object);
    if (id == PROP_URI)
        g_value_take_string(value, self->uri ? g_uri_to_string(self->uri) : nullptr);
    else if (!getField(self, c_fields, id, value))
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

} // namespace

static void update_download_class_init(UpdateDownloadClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->constructed = update_download_constructed;
    objectClass->dispose = update_download_dispose;
    objectClass->finalize = update_download_finalize;
    objectClass->set_property = update_download_set_property;
    objectClass->get_property = update_download_get_property;

    s_properties[PROP_SESSION] = sessionProperty();
    s_properties[PROP_URI] = stringProperty("uri", "What to download");
    s_properties[PROP_DESTINATION] = stringProperty("destination", "Folder of the downloaded file");
    s_properties[PROP_THROTTLE] = throttleProperty();
    s_properties[PROP_DEVICE_ID] = stringProperty("device-id", "Sent as X-DeviceId");
    s_properties[PROP_SYSTEM_ID] = stringProperty("system-id", "Sent as X-SystemId");
    s_properties[PROP_PROGRESS] = progressProperty("progress");
    g_object_class_install_properties(objectClass, N_PROPS, s_properties);

    s_signals[SIGNAL_FINISHED] = g_signal_new("finished", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST, 0, nullptr,
                                              nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_BOOLEAN);
}

// No size limit until setSizeLimit sets one; limit is worked out again when the reply arrives.
static void update_download_init(UpdateDownload *self)
{
    self->size_limit = G_MAXUINT64;
    self->limit = G_MAXUINT64;
    self->buffer = static_cast<guint8 *>(g_rc_box_alloc(UPDATE_DOWNLOAD_CHUNK_SIZE));
}

// Takes effect only when set before the reply arrives, since onReply computes limit from it then.
void UpdatePrivate::setSizeLimit(UpdateDownload *download, guint64 limit)
{
    g_return_if_fail(UPDATE_IS_DOWNLOAD(download));
    download->size_limit = limit;
}

extern "C" {

// Domain of errors whose code is an HTTP status.
GQuark update_http_error_quark(void)
{
    return g_quark_from_static_string("sonavera-update-http-error-quark");
}

// A construction problem is moved into error and the half-made download is released, so any
// download returned is ready to start.
UpdateDownload *update_download_new(SoupSession *session, const gchar *uri, const gchar *destination, gint throttle,
                                    const gchar *device_id, const gchar *system_id, GError **error)
{
    g_return_val_if_fail(SOUP_IS_SESSION(session), NULL);
    g_return_val_if_fail(uri != NULL, NULL);
    g_return_val_if_fail(destination != NULL, NULL);
    g_return_val_if_fail(throttle >= 0, NULL);
    g_return_val_if_fail(error == NULL || *error == NULL, NULL);
    UpdateDownload *self =
        UPDATE_DOWNLOAD(g_object_new(UPDATE_TYPE_DOWNLOAD, "session", session, "uri", uri, "destination", destination,
                                     "throttle", throttle, "device-id", device_id, "system-id", system_id, nullptr));
    if (self->error) {
        g_propagate_error(error, self->error);
        self->error = nullptr;
        g_object_unref(self);
        return nullptr;
    }
    return self;
}

// Refuses after a construction error or on a second call; start_ms becomes the throttle's base
// here.
gboolean update_download_start(UpdateDownload *download)
{
    g_return_val_if_fail(UPDATE_IS_DOWNLOAD(download), FALSE);
    if (download->error) {
        g_warning("Can not start download due to prior error: %s", download->error->message);
        return FALSE;
    }
    g_return_val_if_fail(!download->started, FALSE);
    download->started = TRUE;
    download->start_ms = nowMs();
    download->request_cancellable = g_cancellable_new();
    soup_session_send_async(download->session, download->request, G_PRIORITY_DEFAULT, download->request_cancellable,
                            onReply, hold(download));
    return TRUE;
}

const GError *update_download_get_error(UpdateDownload *download)
{
    g_return_val_if_fail(UPDATE_IS_DOWNLOAD(download), NULL);
    return download->error;
}

const gchar *update_download_get_filename(UpdateDownload *download)
{
    g_return_val_if_fail(UPDATE_IS_DOWNLOAD(download), NULL);
    return download->file_path;
}

// Clamped at G_MAXUINT32.
guint32 update_download_get_filesize(UpdateDownload *download)
{
    g_return_val_if_fail(UPDATE_IS_DOWNLOAD(download), 0);
    return guint32(MIN(download->bytes_written, guint64(G_MAXUINT32)));
}

gint update_download_get_progress(UpdateDownload *download)
{
    g_return_val_if_fail(UPDATE_IS_DOWNLOAD(download), 0);
    return download->progress;
}

// TRUE after a successful reply, or after an unsuccessful status outside 1 to 99; a transport
// error leaves it FALSE.
gboolean update_download_has_reached_server(UpdateDownload *download)
{
    g_return_val_if_fail(UPDATE_IS_DOWNLOAD(download), FALSE);
    return download->reached_server;
}

} // extern "C"
