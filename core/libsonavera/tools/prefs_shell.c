/* The preferences shell's command language on a snapshot. */
#include "prefs_shell.h"

#include <string.h>

/* A command table entry. Lookup by name is exact and case-sensitive. The snapshot requirement is
   checked before the argument count. Arguments beyond used are reported as ignored only after run
   has returned. */
typedef struct {
    const gchar *name;
    /* Arguments needed, and the most that are used (G_MAXUINT: all of them). */
    guint needed;
    guint used;
    gboolean needsSnapshot;
    /* Printed, as a failure, when fewer than needed are given. */
    const gchar *tooFew;
    PrefsShellResult (*run)(PrefsShell *shell, gchar **args, guint count);
} Command;

/* lines holds at most two texts; the NULL after them ends the printing loop in run_help. */
typedef struct {
    const gchar *synopsis;
    const gchar *lines[3];
} HelpBlock;

/* Printed in this order by run_help. Help and quit have no block here. */
static const HelpBlock help_blocks[] = {
    {"add-child path object-name object-id",
     {"Adds a child node with name 'object name' and id 'id' at", "the path 'path'", NULL}},
    {"remove-child path object-name object-id",
     {"Removes the child node with name 'object name' and id 'id' at", "the path 'path'", NULL}},
    {"set-value path object-name object-id key value",
     {"Sets the key-value-pair of the child node with name ", "'object name' and the id 'id' at path 'path'", NULL}},
    {"get-value path object-name object-id key",
     {"Retrieves the key-value-pair of the child node with name ", "'object name' and the id 'id' at path 'path'",
      NULL}},
    {"query-values path object-name key",
     {"Retrieves the values of 'key' of all objects  with name", "'object name' at path 'path'", NULL}},
    {"query-ids path object-name",
     {"Retrieves the ids of of all objects  with name 'object name'", "at path 'path'", NULL}},
    {"query-nodes xpath",
     {"Runs the xpath query on the preferences document", "and returns the resulting nodes", NULL}},
    {"dump", {"Returns the complete preferences document", NULL}},
    {"get-revision", {"Returns the revision number of the snapshot", NULL}},
    {"store", {"Writes the snapshot modified by previous commands", "to the config service", NULL}},
    {"update", {"Get the latest revision from the config service", NULL}},
    {"monitor on|off", {"update everytime the prefs change and show the diff (diff needs to be installed)", NULL}},
};

/* Failure text goes to out, not to err. retval is only ever set to 1 here and is reset to zero
   only by prefs_shell_init, so a single failure marks the whole session. */
static void fail(PrefsShell *shell, const gchar *text)
{
    fputs(text, shell->out);
    shell->retval = 1;
}

/* Text that the document can hold: valid UTF-8 of characters XML allows. Anything else would be
 * written out as a document that no longer parses, and stored so. */
static gboolean is_document_text(const gchar *text)
{
    /* g_utf8_validate rejects malformed bytes and surrogates before the character loop runs. */
    if (!g_utf8_validate(text, -1, NULL))
        return FALSE;
    for (const gchar *p = text; *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        /* Controls below 0x20 other than tab, LF and CR, and the two noncharacters U+FFFE and
           U+FFFF, are refused; for example "a\x01" fails. */
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xfffe || c == 0xffff)
            return FALSE;
    }
    return TRUE;
}

/* An object id or a value must be document text, and an id is never empty (the library refuses one
 * with a critical warning): otherwise the command fails. */
static gboolean acceptable(PrefsShell *shell, const gchar *id, const gchar *value)
{
    /* A NULL value passes, because set-value may be given no value; path, object name and key are
       not checked here. */
    if (*id && is_document_text(id) && (!value || is_document_text(value)))
        return TRUE;
    fail(shell, "Failed\n");
    return FALSE;
}

/* What a snapshot operation's result means to the user; any other result is a failure. */
typedef struct {
    /* Outcome tables end at the entry whose text is NULL; that entry's result is never matched. */
    gint result;
    const gchar *text;
    gboolean failure;
} Outcome;

/* "Child already exists" is printed without failing, so adding a child twice still leaves retval
   unchanged. */
static const Outcome add_child_outcomes[] = {
    {0, "OK\n", FALSE}, {1, "Path is invalid\n", TRUE}, {2, "Child already exists\n", FALSE}, {-1, NULL, TRUE}};
/* Only result 1 counts as success, so the 0 substituted for an empty id falls through to "Failed". */
static const Outcome remove_child_outcomes[] = {{1, "OK\n", FALSE}, {-1, NULL, TRUE}};
static const Outcome set_value_outcomes[] = {{0, "OK\n", FALSE},
                                             {1, "Path is invalid\n", TRUE},
                                             {2, "The Path is not unique\n", TRUE},
                                             {3, "There is no such object\n", TRUE},
                                             {-1, NULL, TRUE}};

/* The first entry with a matching result is printed; any result missing from the table prints
   "Failed". */
static void report(PrefsShell *shell, gint result, const Outcome *outcomes)
{
    for (; outcomes->text; ++outcomes) {
        if (outcomes->result != result)
            continue;
        fputs(outcomes->text, shell->out);
        if (outcomes->failure)
            shell->retval = 1;
        return;
    }
    fail(shell, "Failed\n");
}

static PrefsShellResult run_add_child(PrefsShell *shell, gchar **args, guint count)
{
    (void)count;
    if (acceptable(shell, args[2], NULL))
        report(shell, tools_preferences_snapshot_add_child(shell->snapshot, args[0], args[1], args[2]),
               add_child_outcomes);
    return PREFS_SHELL_DONE;
}

static PrefsShellResult run_remove_child(PrefsShell *shell, gchar **args, guint count)
{
    (void)count;
    /* Nothing has an empty id; the library would refuse it with a critical warning. */
    report(shell, *args[2] ? tools_preferences_snapshot_remove_child(shell->snapshot, args[0], args[1], args[2]) : 0,
           remove_child_outcomes);
    return PREFS_SHELL_DONE;
}

static PrefsShellResult run_set_value(PrefsShell *shell, gchar **args, guint count)
{
    /* Everything from the fifth word on is rejoined with single blanks. Since the line was split
       on single blanks, "a  b" comes back as "a  b". With exactly four arguments the value is
       NULL. */
    gchar *value = count > 4 ? g_strjoinv(" ", args + 4) : NULL;
    if (acceptable(shell, args[2], value))
        report(shell, tools_preferences_snapshot_set_value(shell->snapshot, args[0], args[1], args[2], args[3], value),
               set_value_outcomes);
    g_free(value);
    return PREFS_SHELL_DONE;
}

static PrefsShellResult run_get_value(PrefsShell *shell, gchar **args, guint count)
{
    (void)count;
    gchar *value = NULL;
    /* Status 0 prints the value, and 2 means the path is not unique. Every other status, such as a
       missing object or key, is reported as an invalid path. */
    switch (tools_preferences_snapshot_get_value(shell->snapshot, args[0], args[1], args[2], args[3], &value)) {
    case 0:
        fprintf(shell->out, "%s\n", value);
        break;
    case 2:
        fail(shell, "The Path is not unique\n");
        break;
    default:
        fail(shell, "Path is invalid\n");
    }
    g_free(value);
    return PREFS_SHELL_DONE;
}

/* Takes ownership of the list and frees it. A NULL list prints "No Results", while an empty list
   prints nothing. */
static void print_list(PrefsShell *shell, gchar **list)
{
    if (!list) {
        fputs("No Results\n", shell->out);
        return;
    }
    for (gchar **item = list; *item; ++item)
        fprintf(shell->out, "%s\n", *item);
    g_strfreev(list);
}

static PrefsShellResult run_query_values(PrefsShell *shell, gchar **args, guint count)
{
    (void)count;
    print_list(shell, tools_preferences_snapshot_query_values(shell->snapshot, args[0], args[1], args[2]));
    return PREFS_SHELL_DONE;
}

static PrefsShellResult run_query_ids(PrefsShell *shell, gchar **args, guint count)
{
    (void)count;
    print_list(shell, tools_preferences_snapshot_query_ids(shell->snapshot, args[0], args[1]));
    return PREFS_SHELL_DONE;
}

static PrefsShellResult run_query_nodes(PrefsShell *shell, gchar **args, guint count)
{
    (void)count;
    gchar *nodes = tools_preferences_snapshot_query_nodes(shell->snapshot, args[0]);
    fprintf(shell->out, "%s\n", nodes);
    g_free(nodes);
    return PREFS_SHELL_DONE;
}

static PrefsShellResult run_dump(PrefsShell *shell, gchar **args, guint count)
{
    (void)args;
    (void)count;
    gchar *xml = tools_preferences_snapshot_get_xml(shell->snapshot, TRUE);
    fprintf(shell->out, "%s\n", xml);
    g_free(xml);
    return PREFS_SHELL_DONE;
}

static PrefsShellResult run_get_revision(PrefsShell *shell, gchar **args, guint count)
{
    (void)args;
    (void)count;
    fprintf(shell->out, "%u\n", tools_preferences_snapshot_get_revision(shell->snapshot));
    return PREFS_SHELL_DONE;
}

static PrefsShellResult run_store(PrefsShell *shell, gchar **args, guint count)
{
    (void)args;
    (void)count;
    /* Said first: a store that fails at once reports its result before the call returns. */
    fputs("waiting for store result ...", shell->out);
    if (shell->hooks->store(shell))
        return PREFS_SHELL_WAIT;
    fail(shell, "\nno current snapshot\n");
    return PREFS_SHELL_DONE;
}

static PrefsShellResult run_update(PrefsShell *shell, gchar **args, guint count)
{
    (void)args;
    (void)count;
    return prefs_shell_update(shell);
}

static PrefsShellResult run_help(PrefsShell *shell, gchar **args, guint count)
{
    (void)args;
    (void)count;
    /* A blank line precedes the first block and separates the later ones; the description lines
       are indented by three spaces. */
    fputs("\n", shell->out);
    for (gsize i = 0; i < G_N_ELEMENTS(help_blocks); ++i) {
        if (i > 0)
            fputs("\n", shell->out);
        fprintf(shell->out, "%s\n", help_blocks[i].synopsis);
        for (const gchar *const *line = help_blocks[i].lines; *line; ++line)
            fprintf(shell->out, "   %s\n", *line);
    }
    return PREFS_SHELL_DONE;
}

static PrefsShellResult run_quit(PrefsShell *shell, gchar **args, guint count)
{
    (void)shell;
    (void)args;
    (void)count;
    return PREFS_SHELL_QUIT;
}

static PrefsShellResult run_monitor(PrefsShell *shell, gchar **args, guint count)
{
    /* Without an argument the state stays as it is. Any word other than "on", such as "yes", turns
       monitoring off. */
    if (count == 0)
        fputs("on? off?\n", shell->out);
    else
        shell->monitoring = strcmp(args[0], "on") == 0;
    return PREFS_SHELL_DONE;
}

/* Set-value's used count of G_MAXUINT means it never reports ignored arguments, since it joins
   them all into its value. */
static const Command commands[] = {
    {"add-child", 3, 3, TRUE, "not enough arguments to add the child\n", run_add_child},
    {"remove-child", 3, 3, TRUE, "not enough arguments to remove the child\n", run_remove_child},
    {"set-value", 4, G_MAXUINT, TRUE, "not enough arguments to set the value\n", run_set_value},
    {"get-value", 4, 4, TRUE, "not enough arguments to get the value\n", run_get_value},
    {"query-values", 3, 3, TRUE, "not enough arguments to query values\n", run_query_values},
    {"query-ids", 2, 2, TRUE, "not enough arguments to query ids\n", run_query_ids},
    {"query-nodes", 1, 1, TRUE, "not enough arguments to query nodes\n", run_query_nodes},
    {"dump", 0, 0, TRUE, NULL, run_dump},
    {"get-revision", 0, 0, TRUE, NULL, run_get_revision},
    {"store", 0, 0, TRUE, NULL, run_store},
    {"update", 0, 0, TRUE, NULL, run_update},
    {"help", 0, 0, FALSE, NULL, run_help},
    {"quit", 0, 0, FALSE, NULL, run_quit},
    {"monitor", 0, 1, FALSE, NULL, run_monitor},
};

void prefs_shell_init(PrefsShell *shell, const PrefsShellHooks *hooks, gpointer data, FILE *out, FILE *err)
{
    /* Zeroing clears the snapshot, retval, monitoring, the buffered input length and the dropping
       flag before the hooks are stored. */
    memset(shell, 0, sizeof *shell);
    shell->hooks = hooks;
    shell->data = data;
    shell->out = out;
    shell->err = err;
}

void prefs_shell_clear(PrefsShell *shell)
{
    prefs_shell_set_snapshot(shell, NULL);
}

/* The new snapshot is referenced before the old one is released. Setting the same snapshot again
   therefore cannot free it in between. */
void prefs_shell_set_snapshot(PrefsShell *shell, ToolsPreferencesSnapshot *snapshot)
{
    if (snapshot)
        g_object_ref(snapshot);
    g_clear_object(&shell->snapshot);
    shell->snapshot = snapshot;
}

/* Handles C-style escapes before the line is split, so an escaped blank is still a word separator.
   For example "\12" gives byte 10 (1×8+2). Letters not listed, such as \a or \x, yield the letter
   itself. */
gchar *prefs_shell_unescape(const gchar *line)
{
    GString *text = g_string_sized_new(strlen(line));
    const gchar *p = line;
    while (*p) {
        if (*p != '\\') {
            g_string_append_c(text, *p++);
            continue;
        }
        ++p;
        switch (*p) {
        case '\0':
            /* A backslash at the very end escapes nothing. */
            break;
        case 'b':
            g_string_append_c(text, '\b');
            ++p;
            break;
        case 'f':
            g_string_append_c(text, '\f');
            ++p;
            break;
        case 'n':
            g_string_append_c(text, '\n');
            ++p;
            break;
        case 'r':
            g_string_append_c(text, '\r');
            ++p;
            break;
        case 't':
            g_string_append_c(text, '\t');
            ++p;
            break;
        case 'v':
            g_string_append_c(text, '\v');
            ++p;
            break;
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7': {
            guint value = 0;
            /* At most three octal digits are taken, so "\1234" is "\123" followed by a literal
               "4". */
            for (int digits = 0; digits < 3 && *p >= '0' && *p <= '7'; ++digits, ++p)
                value = value * 8 + (guint)(*p - '0');
            /* Like C, only the low byte of \400 to \777 is kept. */
            g_string_append_c(text, (gchar)(value & 0xff));
            break;
        }
        default:
            /* \\ and \" are themselves; before anything else the backslash is dropped. */
            g_string_append_c(text, *p++);
        }
    }
    return g_string_free(text, FALSE);
}

gchar **prefs_shell_split(const gchar *line)
{
    /* Splits on every single blank. "a  b" yields "a", "" and "b", and a leading blank makes an
       empty command word, which is then answered with "Sorry?". */
    return g_strsplit(line, " ", -1);
}

PrefsShellResult prefs_shell_update(PrefsShell *shell)
{
    /* The update hook is called only when a snapshot exists; a FALSE from the hook is reported
       like a missing snapshot. */
    if (!shell->snapshot || !shell->hooks->update(shell)) {
        fail(shell, "no current snapshot\n");
        return PREFS_SHELL_DONE;
    }
    fputs("waiting for new snapshot ...", shell->out);
    return PREFS_SHELL_WAIT;
}

static const Command *find_command(const gchar *name)
{
    for (gsize i = 0; i < G_N_ELEMENTS(commands); ++i) {
        if (strcmp(commands[i].name, name) == 0)
            return &commands[i];
    }
    return NULL;
}

static PrefsShellResult run_command(PrefsShell *shell, const Command *command, gchar **args, guint count)
{
    /* With no snapshot, "add-child" says "no current snapshot" even when too few arguments were
       given. */
    if (command->needsSnapshot && !shell->snapshot) {
        fail(shell, "no current snapshot\n");
        return PREFS_SHELL_DONE;
    }
    if (count < command->needed) {
        fail(shell, command->tooFew);
        return PREFS_SHELL_DONE;
    }
    return command->run(shell, args, count);
}

PrefsShellResult prefs_shell_process_line(PrefsShell *shell, const gchar *line)
{
    /* A line that is empty after unescaping does nothing and prints nothing, but the caller still
       prompts. */
    gchar *text = prefs_shell_unescape(line);
    if (!*text) {
        g_free(text);
        return PREFS_SHELL_DONE;
    }
    gchar **words = prefs_shell_split(text);
    g_free(text);
    /* The text is not empty, so the split has at least one word and the subtraction cannot wrap. */
    const guint count = g_strv_length(words) - 1;
    gchar **args = words + 1;
    PrefsShellResult result = PREFS_SHELL_DONE;
    const Command *command = find_command(words[0]);
    if (!command) {
        fputs("Sorry?\n", shell->out);
    } else {
        result = run_command(shell, command, args, count);
        /* The notice follows even a failed or waiting command; for example "dump x" prints the
           document and then names 'x' as ignored. */
        for (guint i = command->used; i < count; ++i)
            fprintf(shell->out, "  ignored additional argument '%s'\n", args[i]);
    }
    g_strfreev(words);
    return result;
}

/* Returns the free tail of the input buffer. The caller reads at most size bytes into it, then
   passes the byte count to prefs_shell_input_received. */
gchar *prefs_shell_input_space(PrefsShell *shell, gsize *size)
{
    *size = sizeof shell->input - shell->inputLength;
    return shell->input + shell->inputLength;
}

gboolean prefs_shell_input_received(PrefsShell *shell, gsize count)
{
    g_return_val_if_fail(count <= sizeof shell->input - shell->inputLength, FALSE);
    shell->inputLength += count;
    gsize start = 0;
    gboolean goOn = TRUE;
    while (goOn) {
        /* Lines end at LF only; a CR before it stays part of the line. */
        gchar *end = memchr(shell->input + start, '\n', shell->inputLength - start);
        if (!end)
            break;
        *end = '\0';
        const gchar *line = shell->input + start;
        start = (gsize)(end - shell->input) + 1;
        /* The rest of a line already reported as too long is discarded here, up to and including
           its LF. */
        if (shell->dropping) {
            /* The end of a line that was too long: nothing of it runs. */
            shell->dropping = FALSE;
            shell->hooks->prompt(shell);
            continue;
        }
        switch (prefs_shell_process_line(shell, line)) {
        case PREFS_SHELL_DONE:
            shell->hooks->prompt(shell);
            break;
        case PREFS_SHELL_QUIT:
            shell->hooks->quit(shell);
            goOn = FALSE;
            break;
        /* A waiting command gets no prompt now, and the following buffered lines are still
           processed. */
        case PREFS_SHELL_WAIT:
            break;
        }
    }
    /* After quit, any lines still buffered are discarded, and FALSE tells the caller to stop
       feeding input. */
    if (!goOn) {
        shell->inputLength = 0;
        return FALSE;
    }
    /* An unfinished line is moved to the front, so the next read appends to it. */
    memmove(shell->input, shell->input + start, shell->inputLength - start);
    shell->inputLength -= start;
    /* A full buffer with no LF can never hold a complete line. The warning is written only once
       per over-long line; its remainder is dropped until the next LF. */
    if (shell->inputLength == sizeof shell->input) {
        /* No line feed in a full buffer: the line cannot be run. It is dropped up to its end. */
        if (!shell->dropping) {
            fprintf(shell->err, "Line longer than %d bytes dropped.\n", PREFS_SHELL_BUFFER_SIZE - 1);
            shell->retval = 1;
        }
        shell->dropping = TRUE;
        shell->inputLength = 0;
    }
    return TRUE;
}
