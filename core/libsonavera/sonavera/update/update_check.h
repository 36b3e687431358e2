/* Fetches one update location's description for the running hardware type and judges it. */
#ifndef SONAVERA_UPDATE_UPDATE_CHECK_H
#define SONAVERA_UPDATE_UPDATE_CHECK_H

#include <libsoup/soup.h>
#include <sonavera/update/update_info.h>

G_BEGIN_DECLS

#define UPDATE_TYPE_CHECK (update_check_get_type())
G_DECLARE_FINAL_TYPE(UpdateCheck, update_check, UPDATE, CHECK, GObject)

/* Result codes of a check (update_check_get_error). */
typedef enum {
    UPDATE_CHECK_RESULT_OK = 0,
    UPDATE_CHECK_RESULT_NOT_STARTED = 1,
    UPDATE_CHECK_RESULT_UNREACHABLE = 2,
    UPDATE_CHECK_RESULT_DOWNLOAD_FAILED = 3,
    UPDATE_CHECK_RESULT_UNUSABLE = 4
} UpdateCheckResult;

/* A check of location. With version_check only updates newer than the running software are
 * accepted. Signal "done" (UpdateInfo or NULL). */
UpdateCheck *update_check_new(SoupSession *session, const gchar *location, const gchar *destination,
                              gboolean version_check);
void update_check_start(UpdateCheck *check, const gchar *device_id, const gchar *system_id);
gint update_check_get_error(UpdateCheck *check);

G_END_DECLS

#endif
