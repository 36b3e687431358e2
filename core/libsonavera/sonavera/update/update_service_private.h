/* Internals of the update service that its tests reach (not installed). */
#ifndef SONAVERA_UPDATE_UPDATE_SERVICE_PRIVATE_H
#define SONAVERA_UPDATE_UPDATE_SERVICE_PRIVATE_H

#include "update/update_service.h"

G_BEGIN_DECLS

/* The schedule of the service's timers, in units of unit_ms milliseconds (whole seconds by
 * default: first check 240..479, periodic 21600, throttled on-demand check 10..29). */
typedef struct {
    guint first_min, first_max;
    guint periodic;
    guint on_demand_min, on_demand_max;
    guint unit_ms;
} UpdateServiceSchedule;

/* Replaces the schedule of every timer armed afterwards; NULL restores the default. */
void _update_service_set_schedule_for_tests(const UpdateServiceSchedule *schedule);
/* Replaces the folder of images and signatures ("/update"); NULL restores it. */
void _update_service_set_destination_for_tests(const gchar *destination);

const gchar *_update_service_get_default_location(void);
/* The locations the next check would visit: copies of the fixed ones, then the transient ones. */
gchar **_update_service_dup_check_locations(UpdateService *service);

G_END_DECLS

#endif
