/* The steps problem reports are made of; used by the report kinds, the crash handler and tests. */
#ifndef SONAVERA_TRACE_SONAVERA_REPORT_PRIVATE_H
#define SONAVERA_TRACE_SONAVERA_REPORT_PRIVATE_H

#include <sonavera/trace/sonavera_report.h>

#include <glib.h>
#include <sys/types.h>

G_BEGIN_DECLS

/* Aspect ids: the first four bytes of every record. */
enum {
    SONAVERA_REPORT_SOFTWARE_VERSION = 0x1,
    SONAVERA_REPORT_SYSTEM_ID = 0x2,
    SONAVERA_REPORT_UPTIME = 0x4,
    SONAVERA_REPORT_FREE = 0x8,
    SONAVERA_REPORT_TOP_MEMORY = 0x10,
    SONAVERA_REPORT_TOP = 0x20,
    SONAVERA_REPORT_IFCONFIG = 0x40,
    SONAVERA_REPORT_LOGREAD = 0x80,
    SONAVERA_REPORT_CAST_LOGREAD = 0x100,
    SONAVERA_REPORT_DATA_LISTING = 0x200,
    SONAVERA_REPORT_PREFERENCES = 0x400,
    SONAVERA_REPORT_TIMERS = 0x800,
    SONAVERA_REPORT_HARDWARE_CONTROL_VALUES = 0x1000,
    SONAVERA_REPORT_DEVICE_ROLE = 0x2000,
    SONAVERA_REPORT_RENDERER_UDN = 0x4000,
    SONAVERA_REPORT_ENVIRONMENT = 0x10000,
    SONAVERA_REPORT_COMMAND_LINE = 0x20000,
    SONAVERA_REPORT_STATUS = 0x40000,
    SONAVERA_REPORT_TEXT1 = 0x1000000,
    SONAVERA_REPORT_MESSAGE = 0x2000000,
    SONAVERA_REPORT_TEXT3 = 0x4000000,
    SONAVERA_REPORT_TEXT4 = 0x8000000,
    SONAVERA_REPORT_TEXT5 = 0x10000000,
    SONAVERA_REPORT_BACKTRACE = 0x20000000
};

/* A report being written: a temporary file fed by "/bin/gzip" through a pipe. */
typedef struct {
    int type;
    int fd;      /* the report file; -1 when it could not be made */
    int pipe_fd; /* write end of the pipe into the compressor */
    pid_t compressor_pid;
    gboolean write_error;
    gboolean persistent;
    char temp_dir[64];
    char file_name[64];
    /* Everything is reached through these, so a swapped symlink cannot redirect the report. */
    int base_dir_fd;
    int temp_dir_fd;
    /* A dying compressor must not kill the process: SIGPIPE is held back in the writing thread. */
    gboolean sigpipe_held;
    gboolean sigpipe_was_blocked;
    gboolean sigpipe_was_pending;
} SonaveraReport;

void sonavera_report_open(SonaveraReport *report, int type, gboolean persistent);
void sonavera_report_write_text(SonaveraReport *report, guint32 id, const char *text);
gboolean sonavera_report_write_file(SonaveraReport *report, guint32 id, const char *path);
/* Writes a record of exactly size bytes read from fd: cut when the file is longer, padded
 * with zero bytes when it is shorter. */
void sonavera_report_write_file_contents(SonaveraReport *report, guint32 id, int fd, guint64 size);
void sonavera_report_write_command(SonaveraReport *report, guint32 id, const char *const *argv);
void sonavera_report_write_process_file(SonaveraReport *report, guint32 id, const char *name, char replacement);
void sonavera_report_publish(SonaveraReport *report);

/* Writes the standard aspects selected by mask (ids 0x1 to 0x40000). */
void reportAspects(SonaveraReport *report, guint32 mask);

/* The preferences file of aspect 0x400, without the fallback: the local preferences file
 * when one is named, else "/var/sonavera-1.0/sonavera-preferences.xml". Borrowed. */
const gchar *getPrefsFilename(void);

/* The preferences document as printed for diagnostics: re-indented, with the text of
 * Username, Password and Passphrase elements replaced by "******". */
GString *sonavera_report_mask_preferences(const char *document, gsize length);

/* The crash report and the error report of the trace set-up. */
void sonavera_report_write_crash(const char *backtrace);
void sonavera_report_write_error(const char *message, const char *backtrace);

/* How long a report command or the compressor may run before it is killed; 0 restores the
 * default of five seconds. */
void _sonavera_report_set_command_time_limit(guint milliseconds);

/* Seconds a crash report may take at most: every wait for a command or the compressor within
 * its time limit, and a few seconds more. */
guint sonavera_report_get_crash_time_limit(void);

G_END_DECLS

#endif
