/* Entry point of software updates: the update locations, checks on a schedule or on demand, the
 * newest verified update, and performing it. Main loop only. */
#ifndef SONAVERA_UPDATE_UPDATE_SERVICE_H
#define SONAVERA_UPDATE_UPDATE_SERVICE_H

#include <glib-object.h>
#include <sonavera/update/update_error.h>
#include <sonavera/update/update_info.h>

G_BEGIN_DECLS

typedef enum /*< flags >*/ {
    UPDATE_SERVICE_OPTIONS_NONE = 0,
    UPDATE_SERVICE_CHECK_AUTOMATICALLY = 1 << 0,
    UPDATE_SERVICE_SKIP_VERSION_CHECKS = 1 << 1,
    UPDATE_SERVICE_SILENT = 1 << 2,
    UPDATE_SERVICE_FORCE_MCU_FLASHING = 1 << 3
} UpdateServiceOptions;

typedef enum {
    UPDATE_SERVICE_STATE_IDLE = 0,
    UPDATE_SERVICE_STATE_CHECKING = 1,
    UPDATE_SERVICE_STATE_DOWNLOADING = 2,
    UPDATE_SERVICE_STATE_UPDATING = 3
} UpdateServiceState;

GType update_service_options_get_type(void);
#define UPDATE_TYPE_SERVICE_OPTIONS (update_service_options_get_type())
GType update_service_state_get_type(void);
#define UPDATE_TYPE_SERVICE_STATE (update_service_state_get_type())

#define UPDATE_TYPE_SERVICE (update_service_get_type())
G_DECLARE_DERIVABLE_TYPE(UpdateService, update_service, UPDATE, SERVICE, GObject)

struct _UpdateServiceClass {
    GObjectClass parent_class;
    /* Class handler of "perform-update" (run last): performs the held update. */
    void (*perform_update)(UpdateService *service);
};

/* Fixed locations from update_service_get_extra_locations_filename() and the default location. */
UpdateService *update_service_new(UpdateServiceOptions options);
/* Fixed locations as given (one trailing '/' removed from each); an empty vector behaves like
 * update_service_new(). */
UpdateService *update_service_new_with_locations(UpdateServiceOptions options, const gchar *const *locations);

/* The fixed locations, owned by the service (transient ones are not included). */
const gchar *const *update_service_get_locations(UpdateService *service);
const gchar *update_service_get_extra_locations_filename(void);
/* Transient locations are tried after the fixed ones, in the order they were added. */
void update_service_add_transient_location(UpdateService *service, const gchar *location);
void update_service_remove_transient_location(UpdateService *service, const gchar *location);
void update_service_remove_transient_locations(UpdateService *service);

void update_service_set_device_id(UpdateService *service, const gchar *device_id);
void update_service_set_system_id(UpdateService *service, const gchar *system_id);

/* Starts a check now (throttle FALSE, unthrottled download) or schedules one in 10..29 s whose
 * download is throttled. */
void update_service_check_for_update(UpdateService *service, gboolean throttle);
void update_service_cancel_check(UpdateService *service);

/* The held update (no new reference), or NULL with an UPDATE_ERROR telling why. */
UpdateInfo *update_service_get_update(UpdateService *service, GError **error);
/* Performs the held update when its version is exactly version. Returns FALSE whenever it
 * returns: a successful update replaces the process. */
gboolean update_service_do_update(UpdateService *service, const gchar *version);

gboolean update_service_is_active(UpdateService *service);
UpdateServiceState update_service_get_state(UpdateService *service);
gint update_service_get_download_progress(UpdateService *service);
UpdateServiceOptions update_service_get_options(UpdateService *service);
gint update_service_get_seconds_since_last_check(UpdateService *service);

G_END_DECLS

#endif
