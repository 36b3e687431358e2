#define G_LOG_DOMAIN "Sonavera:Trace"

#include "trace/sonavera_report.h"

// Placeholder definitions; the real reports follow.
void sonavera_send_user_report(const gchar *, const gchar *, const gchar *, const gchar *, const gchar *, const gchar *) {}
void sonavera_create_persistent_report(gint) {}
const gchar *_tools_config_service_proxy_get_local_preferences_filename(void) { return nullptr; }
void _tools_config_service_proxy_set_local_preferences_filename(const gchar *) {}
