#define G_LOG_DOMAIN "Sonavera:Trace"

#include "trace/sonavera_trace.h"

// Placeholder definitions; the real set-up follows.
void sonavera_trace_init(SonaveraTraceFeatures) {}
int sonavera_get_trace_target(void) { return 0; }
gboolean sonavera_are_trace_timestamps_active(void) { return TRUE; }
void sonavera_trace_format_timestamp(guint64, char *buffer, gsize size)
{
    if (buffer && size)
        buffer[0] = '\0';
}
void sonavera_backtrace(int, char *, gsize, SonaveraBacktraceCallback, gpointer) {}
void sonavera_trace_callers(void) {}
void sonavera_report_error(const char *) {}
void sonavera_trace_log_handler(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}
gboolean sonavera_is_running_in_chrome_cast_context(void) { return FALSE; }
gboolean sonavera_has_controlling_terminal(void) { return FALSE; }
void sonavera_profiling_enable(void) {}
void sonavera_profiling_dump(void) {}
