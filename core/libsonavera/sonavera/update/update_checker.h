/* One complete update check: every location's description in turn, then the newest update
 * found is downloaded and verified (falling back to the next newest when that fails). */
#ifndef SONAVERA_UPDATE_UPDATE_CHECKER_H
#define SONAVERA_UPDATE_UPDATE_CHECKER_H

#include <libsoup/soup.h>
#include <sonavera/update/update_error.h>
#include <sonavera/update/update_info.h>

G_BEGIN_DECLS

#define UPDATE_TYPE_CHECKER (update_checker_get_type())
G_DECLARE_FINAL_TYPE(UpdateChecker, update_checker, UPDATE, CHECKER, GObject)

/* locations: base URLs, checked in order (may be NULL: none). destination: the update folder.
 * pubkey: the PEM update-signing key. throttle: bytes per millisecond of image downloads, 0 for
 * no limit. Signals: "download" when an image download starts, "finished" (the downloaded and
 * verified UpdateInfo, or NULL; update_checker_get_error() then tells why). */
UpdateChecker *update_checker_new(const gchar *const *locations, const gchar *destination, const gchar *pubkey,
                                  gint throttle, const gchar *device_id, const gchar *system_id,
                                  gboolean version_check);
/* As update_checker_new(), taking ownership of the location vector. */
UpdateChecker *update_checker_new_take_locations(gchar **locations, const gchar *destination, const gchar *pubkey,
                                                 gint throttle, const gchar *device_id, const gchar *system_id,
                                                 gboolean version_check);
void update_checker_start(UpdateChecker *checker);
UpdateError update_checker_get_error(UpdateChecker *checker);
gint update_checker_get_download_progress(UpdateChecker *checker);
/* The checker's own session (no new reference). */
SoupSession *update_checker_get_session(UpdateChecker *checker);
void update_checker_set_error(UpdateChecker *checker, UpdateError error);
/* Fold a failed check's or load's result code into the checker's error code. */
void update_checker_handle_check_error(UpdateChecker *checker, gint check_error);
void update_checker_handle_load_error(UpdateChecker *checker, gint load_error);

G_END_DECLS

#endif
