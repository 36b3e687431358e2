/* Internal parts of the trace set-up shared with the problem reports and the tests. */
#ifndef SONAVERA_TRACE_SONAVERA_TRACE_PRIVATE_H
#define SONAVERA_TRACE_SONAVERA_TRACE_PRIVATE_H

#include <sonavera/trace/sonavera_trace.h>

#include <glib.h>
#include <stddef.h>

G_BEGIN_DECLS

#define SONAVERA_BACKTRACE_TEXT_CAPACITY 16384
#define SONAVERA_BACKTRACE_NAME_SIZE 1024

/* A call stack as text, filled by sonavera_backtrace_text_collect(). */
typedef struct {
    guint16 capacity; /* SONAVERA_BACKTRACE_TEXT_CAPACITY */
    guint16 length;   /* equals capacity once the text is full (cut) */
    char name_buffer[SONAVERA_BACKTRACE_NAME_SIZE];
    char text[SONAVERA_BACKTRACE_TEXT_CAPACITY];
    /* The demangler's buffer belongs to one walk, so threads never share it. */
    char *demangle_buffer;
    size_t demangle_length;
} SonaveraBacktraceText;

void sonavera_backtrace_text_init(SonaveraBacktraceText *text);
void sonavera_backtrace_text_clear(SonaveraBacktraceText *text);

/* Backtrace callback that appends "  NAME +OFFSET from MODULE\n" (names demangled) to a
 * SonaveraBacktraceText; stops the walk once the text is full. */
int addBacktraceEntryToBuffer(const char *name, guint64 offset, const char *module, int truncated, gpointer user_data);

/* Walks the caller's stack (50 frames at most) into the text. Inlined so that the first frame
 * is the caller itself. */
G_ALWAYS_INLINE static inline void sonavera_backtrace_text_collect(SonaveraBacktraceText *text)
{
    sonavera_backtrace(50, text->name_buffer, sizeof text->name_buffer, addBacktraceEntryToBuffer, text);
}

/* Appends text (when given) and a line feed. */
void logLiteral(GString *output, const char *text);

/* The level bit below which GLib messages are dropped (64 until set up). */
GLogLevelFlags _sonavera_trace_get_minimum_level(void);

/* How long the crash handler may take before SIGALRM ends the process; 0 restores the default
 * (a few seconds more than the report's commands may take together). */
void _sonavera_trace_set_crash_time_limit(guint seconds);

/* The folder of the cast runtime whose programs always log to standard error; NULL restores
 * "/system/chrome". */
void _sonavera_trace_set_cast_runtime_directory(const char *directory);

G_END_DECLS

#endif
