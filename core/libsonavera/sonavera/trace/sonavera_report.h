/* Problem reports: gzip-compressed snapshots of the device's state, published under
 * /tmp/reports (volatile) or /var/lib/reports (persistent). */
#ifndef SONAVERA_TRACE_SONAVERA_REPORT_H
#define SONAVERA_TRACE_SONAVERA_REPORT_H

#include <glib.h>

G_BEGIN_DECLS

/* Report types, the first four bytes of a report. */
enum { SONAVERA_REPORT_TYPE_CRASH = 0, SONAVERA_REPORT_TYPE_ERROR = 1, SONAVERA_REPORT_TYPE_USER = 2 };

/* A report made on a user's request; every argument may be NULL. */
void sonavera_send_user_report(const gchar *system_id, const gchar *text1, const gchar *text2, const gchar *text3,
                               const gchar *text4, const gchar *text5);

/* Writes the persistent report; only SONAVERA_REPORT_TYPE_USER makes one. */
void sonavera_create_persistent_report(gint type);

/* The process's newest preferences cache file, captured by reports; NULL when none is named.
 * The configuration-service client sets it whenever it reads or writes a cache file. */
const gchar *_tools_config_service_proxy_get_local_preferences_filename(void);
void _tools_config_service_proxy_set_local_preferences_filename(const gchar *filename);

G_END_DECLS

#endif
