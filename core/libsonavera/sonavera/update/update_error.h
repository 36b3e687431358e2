/* Result codes of an update check and their error domain. */
#ifndef SONAVERA_UPDATE_UPDATE_ERROR_H
#define SONAVERA_UPDATE_UPDATE_ERROR_H

#include <glib-object.h>

G_BEGIN_DECLS

typedef enum {
    UPDATE_ERROR_NOT_CHECKED = 0,
    UPDATE_ERROR_NO_UPDATE_AVAILABLE = 1,
    UPDATE_ERROR_SERVERS_UNREACHABLE = 2,
    UPDATE_ERROR_DOWNLOAD_FAILED = 3
} UpdateError;

GType update_error_get_type(void);
#define UPDATE_TYPE_ERROR (update_error_get_type())

/* The GError domain whose codes are UpdateError values. */
GQuark update_error_quark(void);
#define UPDATE_ERROR (update_error_quark())

G_END_DECLS

#endif
