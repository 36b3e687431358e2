/* One HTTP download into a file, asynchronous on the main loop, with an optional bandwidth
 * limit, a progress value and request headers that identify the device. */
#ifndef SONAVERA_UPDATE_UPDATE_DOWNLOAD_H
#define SONAVERA_UPDATE_UPDATE_DOWNLOAD_H

#include <gio/gio.h>
#include <libsoup/soup.h>

G_BEGIN_DECLS

#define UPDATE_TYPE_DOWNLOAD (update_download_get_type())
G_DECLARE_FINAL_TYPE(UpdateDownload, update_download, UPDATE, DOWNLOAD, GObject)

/* Error domain of HTTP replies outside 200..299: the code is the HTTP status, the message the
 * reply's reason phrase. */
GQuark update_http_error_quark(void);
#define UPDATE_HTTP_ERROR (update_http_error_quark())

/* Bytes read and written at a time. */
#define UPDATE_DOWNLOAD_CHUNK_SIZE 8192

/* A download of uri into the folder destination (created with mode 0700 when missing), named
 * by the last segment of the URI's path. throttle: bytes per millisecond, 0 for no limit.
 * device_id and system_id go into the request headers (NULL or "" leaves them out).
 * NULL with the error when the URI or the request is not usable. */
UpdateDownload *update_download_new(SoupSession *session, const gchar *uri, const gchar *destination, gint throttle,
                                    const gchar *device_id, const gchar *system_id, GError **error);
/* Sends the request; "finished" (gboolean success) follows on the main loop. FALSE when an
 * error was recorded before. */
gboolean update_download_start(UpdateDownload *download);
/* The error that ended or prevented the download, or NULL. Owned by the download. */
const GError *update_download_get_error(UpdateDownload *download);
const gchar *update_download_get_filename(UpdateDownload *download);
guint32 update_download_get_filesize(UpdateDownload *download);
gint update_download_get_progress(UpdateDownload *download);
/* TRUE once an HTTP reply came back, whatever its status. */
gboolean update_download_has_reached_server(UpdateDownload *download);

G_END_DECLS

#endif
