/* Per-process logging set-up, crash handling and call-stack walking. */
#ifndef SONAVERA_TRACE_SONAVERA_TRACE_H
#define SONAVERA_TRACE_SONAVERA_TRACE_H

#include <glib.h>

G_BEGIN_DECLS

/* Bits of the feature mask given to sonavera_trace_init(); programs normally pass all three (7). */
typedef guint SonaveraTraceFeatures;
enum {
    SONAVERA_TRACE_LOG_HANDLER = 1,   /* install the GLib default log handler */
    SONAVERA_TRACE_CRASH_HANDLER = 2, /* install the SIGSEGV, SIGFPE and SIGILL handlers */
    SONAVERA_TRACE_TIMESTAMPS = 4     /* honour SONAVERA_LOG_TIMESTAMPS */
};

/* Log targets answered by sonavera_get_trace_target(). */
enum { SONAVERA_TRACE_TARGET_STDERR = 0, SONAVERA_TRACE_TARGET_BUFFERS = 1, SONAVERA_TRACE_TARGET_SYSLOG = 2 };

/* Smallest buffer sonavera_trace_format_timestamp() accepts ("1970-01-01 00:00:00.001" and NUL). */
#define SONAVERA_TRACE_TIMESTAMP_SIZE 24

/* Called once per stack frame by sonavera_backtrace().
 * name:      procedure name, NULL when unknown
 * offset:    distance from the start of the procedure, or the instruction address when name is NULL
 * module:    file name of the object holding the procedure, NULL when unknown
 * truncated: non-zero when name was cut to the name buffer's size
 * Returns non-zero to continue the walk, 0 to stop it. */
typedef int (*SonaveraBacktraceCallback)(const char *name, guint64 offset, const char *module, int truncated,
                                         gpointer user_data);

/* One-time set-up; later calls return at once, concurrent callers wait for the first. */
void sonavera_trace_init(SonaveraTraceFeatures features);

/* 0 standard error, 1 the log ring files, 2 syslog; 0 before sonavera_trace_init(). */
int sonavera_get_trace_target(void);
gboolean sonavera_are_trace_timestamps_active(void);

/* Writes "YYYY-MM-DD HH:MM:SS.mmm" (UTC) of a wall-clock time in microseconds; size must be >= 24. */
void sonavera_trace_format_timestamp(guint64 time_us, char *buffer, gsize size);

/* Walks the caller's stack: max_frames 0 does nothing, negative means 50. name_buffer may be NULL
 * (size 0), then the walker uses a buffer of its own. */
void sonavera_backtrace(int max_frames, char *name_buffer, gsize name_buffer_size, SonaveraBacktraceCallback callback,
                        gpointer user_data);

/* Logs the current call stack as one message (domain "Sonavera:Trace"). */
void sonavera_trace_callers(void);

/* Writes an error report with the message ("Error" when NULL or empty) and the current stack;
 * the process goes on. */
void sonavera_report_error(const char *message);

/* The GLib default log handler installed by sonavera_trace_init(). */
void sonavera_trace_log_handler(const gchar *log_domain, GLogLevelFlags log_level, const gchar *message,
                                gpointer user_data);

gboolean sonavera_is_running_in_chrome_cast_context(void);
gboolean sonavera_has_controlling_terminal(void);

/* Profiling is not built into this library: enable does nothing, dump logs that it is off. */
void sonavera_profiling_enable(void);
void sonavera_profiling_dump(void);

G_END_DECLS

#endif
