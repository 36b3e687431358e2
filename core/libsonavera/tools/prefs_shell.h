/* The command language of the preferences shell: unescaping, splitting at blanks, the commands on a
 * preferences snapshot, and the line buffer of the interactive mode. Talking to the configuration
 * service, the prompt and the end of the program are left to the program through hooks, so the
 * commands also run on a snapshot in memory. */
#ifndef SONAVERA_TOOLS_PREFS_SHELL_H
#define SONAVERA_TOOLS_PREFS_SHELL_H

#include <sonavera/tools/tools_preferences_snapshot.h>

#include <glib.h>
#include <stdio.h>

G_BEGIN_DECLS

/* Bytes of the interactive input buffer: a line with its line feed must fit. */
#define PREFS_SHELL_BUFFER_SIZE 2048

typedef enum {
    PREFS_SHELL_DONE = 0, /* show the prompt again or run the next command */
    PREFS_SHELL_WAIT = 1, /* a request was sent; its answer shows the prompt again */
    PREFS_SHELL_QUIT = 2,
} PrefsShellResult;

typedef struct _PrefsShell PrefsShell;

typedef struct {
    /* Send the held snapshot to the service / ask it for the latest preferences. FALSE when there
     * is nobody to ask: nothing was sent. */
    gboolean (*store)(PrefsShell *shell);
    gboolean (*update)(PrefsShell *shell);
    /* After an input line with result DONE, and after one with result QUIT. */
    void (*prompt)(PrefsShell *shell);
    void (*quit)(PrefsShell *shell);
} PrefsShellHooks;

struct _PrefsShell {
    const PrefsShellHooks *hooks;
    gpointer data;
    FILE *out;
    FILE *err;
    /* A held reference, or NULL. */
    ToolsPreferencesSnapshot *snapshot;
    /* 0 until a command fails, then 1. */
    gint retval;
    gboolean monitoring;
    gchar input[PREFS_SHELL_BUFFER_SIZE];
    gsize inputLength;
    /* The rest of a line that did not fit is being thrown away. */
    gboolean dropping;
};

/* A shell writing to out and err, without snapshot. */
void prefs_shell_init(PrefsShell *shell, const PrefsShellHooks *hooks, gpointer data, FILE *out, FILE *err);
/* Releases the snapshot. */
void prefs_shell_clear(PrefsShell *shell);
/* Holds snapshot (a new reference; NULL drops the held one). */
void prefs_shell_set_snapshot(PrefsShell *shell, ToolsPreferencesSnapshot *snapshot);

/* The C escapes \b \f \n \r \t \v \\ \" and octal \NNN resolved; a backslash before anything else
 * is dropped. Free with g_free(). */
gchar *prefs_shell_unescape(const gchar *line);
/* Words at every single blank: two blanks in a row give an empty word. Free with g_strfreev(). */
gchar **prefs_shell_split(const gchar *line);
/* Runs one command line. */
PrefsShellResult prefs_shell_process_line(PrefsShell *shell, const gchar *line);
/* Asks for the latest preferences ("update"). */
PrefsShellResult prefs_shell_update(PrefsShell *shell);

/* The free part of the input buffer, where the next read goes. */
gchar *prefs_shell_input_space(PrefsShell *shell, gsize *size);
/* count bytes were read into the free part: every complete line runs, followed by the prompt or
 * quit hook. A line that does not fit into the buffer is reported and dropped. Lines after one that
 * quits are dropped; answers FALSE then. */
gboolean prefs_shell_input_received(PrefsShell *shell, gsize count);

G_END_DECLS

#endif
