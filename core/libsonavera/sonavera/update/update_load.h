/* Fetches the signature and the image of one update into the update folder (or reuses an
 * image already there) and has the pair verified. */
#ifndef SONAVERA_UPDATE_UPDATE_LOAD_H
#define SONAVERA_UPDATE_UPDATE_LOAD_H

#include <libsoup/soup.h>
#include <sonavera/update/update_info.h>

G_BEGIN_DECLS

#define UPDATE_TYPE_LOAD (update_load_get_type())
G_DECLARE_FINAL_TYPE(UpdateLoad, update_load, UPDATE, LOAD, GObject)

/* Result codes of a load (update_load_get_error). */
typedef enum {
    UPDATE_LOAD_RESULT_OK = 0,
    UPDATE_LOAD_RESULT_NOT_STARTED = 1,
    UPDATE_LOAD_RESULT_UNREACHABLE = 2,
    UPDATE_LOAD_RESULT_DOWNLOAD_FAILED = 3,
    UPDATE_LOAD_RESULT_NOT_VERIFIED = 4
} UpdateLoadResult;

/* destination: the update folder; the image is named by the update id, the signature by the id
 * and ".sign". pubkey: the PEM update-signing key. throttle: bytes per millisecond of the image
 * download, 0 for no limit. Signals: "download" when the image download starts, "done"
 * (UpdateInfo or NULL) at the end. */
UpdateLoad *update_load_new(SoupSession *session, UpdateInfo *update, const gchar *destination, const gchar *pubkey,
                            gint throttle, const gchar *device_id, const gchar *system_id);
void update_load_start(UpdateLoad *load);
gint update_load_get_error(UpdateLoad *load);
/* Progress of the image download while it runs, else 0. */
gint update_load_get_download_progress(UpdateLoad *load);

G_END_DECLS

#endif
