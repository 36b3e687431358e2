/* A command shell on the household preferences held by the configuration service: commands come
 * from the command line, one per argument, or line by line from standard input. */
#include "prefs_shell.h"
#include "prefs_tool.h"

#include <errno.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <unistd.h>

static const guint discovery_timeout_seconds = 15;

static gchar **arguments;
static guint argCursor;
static gboolean interactive;

static ToolsConfigServiceProxy *proxy;
static guint timeout;
static PrefsShell shell;
/* Requests sent whose answer has not come yet (the first snapshot counts as one): commands given
 * on the command line wait for them. */
static guint pending;
/* Standard input has ended: the shell ends once nothing is pending. */
static gboolean input_ended;
static guint input_watch;

static void answered(void)
{
    if (pending > 0)
        --pending;
}

static gboolean commands_remain(void)
{
    return arguments && arguments[argCursor];
}

static void prompt(void)
{
    /* After the quit was requested nothing more is asked for or run. */
    if (prefs_tool_quitting())
        return;
    printf("> ");
    if (interactive) {
        if (input_ended && pending == 0)
            prefs_tool_quit();
        return;
    }
    /* A change event or a late answer must not start the next command while one is pending. */
    if (pending > 0)
        return;
    while (commands_remain() && shell.retval == 0) {
        const gchar *command = arguments[argCursor++];
        printf("processing command: \n%s\n\n", command);
        switch (prefs_shell_process_line(&shell, command)) {
        case PREFS_SHELL_WAIT:
            return;
        case PREFS_SHELL_QUIT:
            prefs_tool_quit();
            return;
        case PREFS_SHELL_DONE:
            break;
        }
    }
    prefs_tool_quit();
}

static gboolean on_timeout(gpointer data)
{
    (void)data;
    timeout = 0;
    printf("Timeout.\n");
    /* Commands that were given but never ran did not succeed. */
    if (commands_remain())
        shell.retval = 1;
    prefs_tool_quit();
    return G_SOURCE_REMOVE;
}

static void start_discovery_timeout(void)
{
    printf("\n");
    printf("Trying to connect to config service ...");
    if (!timeout)
        timeout = g_timeout_add_seconds(discovery_timeout_seconds, on_timeout, NULL);
}

/* Writes text into a new file of the private folder; FALSE with a message when that fails. */
static gboolean write_dump(const gchar *path, ToolsPreferencesSnapshot *snapshot)
{
    gchar *xml = tools_preferences_snapshot_get_xml(snapshot, TRUE);
    GError *error = NULL;
    const gboolean written = g_file_set_contents_full(path, xml, -1, G_FILE_SET_CONTENTS_NONE, 0600, &error);
    if (!written) {
        fprintf(stderr, "%s\n", error->message);
        g_error_free(error);
    }
    g_free(xml);
    return written;
}

/* diff -u of the two documents on standard error. The dumps go into a folder of their own that
 * only this user can enter, so no planted link can redirect them, and are removed afterwards. */
static void show_diff(ToolsPreferencesSnapshot *before, ToolsPreferencesSnapshot *after)
{
    fprintf(stderr, "\n\nnew prefs available, diff:\n");
    gchar *folder = g_build_filename(g_get_tmp_dir(), "sonavera-prefs-XXXXXX", NULL);
    if (!g_mkdtemp(folder)) {
        fprintf(stderr, "Can't create a folder for the diff: %s\n", g_strerror(errno));
        g_free(folder);
        return;
    }
    gchar *first = g_build_filename(folder, "pref-dump-1.xml", NULL);
    gchar *second = g_build_filename(folder, "pref-dump-2.xml", NULL);
    if (write_dump(first, before) && write_dump(second, after)) {
        gchar *argv[] = {"diff", "-u", first, second, NULL};
        gchar *output = NULL;
        GError *error = NULL;
        if (g_spawn_sync(NULL, argv, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, &output, NULL, NULL, &error)) {
            if (output && *output)
                fputs(output, stderr);
        } else {
            fprintf(stderr, "%s\n", error->message);
            g_error_free(error);
        }
        g_free(output);
    }
    g_unlink(first);
    g_unlink(second);
    g_rmdir(folder);
    g_free(first);
    g_free(second);
    g_free(folder);
    fprintf(stderr, "\n\n");
}

static void store_result(ToolsPreferencesSnapshot *snapshot, ToolsPreferencesSnapshotStoreResult result, gpointer data)
{
    (void)snapshot;
    (void)data;
    switch (result) {
    case STORE_RESULT_OK:
        printf("OK\n");
        break;
    case STORE_RESULT_FORCED:
        printf("Forced\n");
        break;
    default:
        printf("Failed\n");
        shell.retval = 1;
    }
    answered();
    prompt();
}

static void preferences_available(ToolsConfigServiceProxy *synced, ToolsPreferencesSnapshot *snapshot, gpointer data)
{
    (void)synced;
    (void)data;
    if (shell.monitoring && shell.snapshot && snapshot)
        show_diff(shell.snapshot, snapshot);
    prefs_shell_set_snapshot(&shell, snapshot);
    if (snapshot) {
        g_signal_handlers_disconnect_by_func(snapshot, store_result, NULL);
        g_signal_connect(snapshot, "store-result", G_CALLBACK(store_result), NULL);
    }
    fprintf(stderr, "\n\n");
    answered();
    prompt();
}

static gboolean shell_store(PrefsShell *s)
{
    if (!proxy)
        return FALSE;
    ++pending;
    tools_config_service_proxy_store_preferences(proxy, s->snapshot, FALSE);
    return TRUE;
}

static gboolean shell_update(PrefsShell *s)
{
    (void)s;
    if (!proxy)
        return FALSE;
    ++pending;
    tools_config_service_proxy_do_synced(proxy, preferences_available, NULL, NULL);
    return TRUE;
}

static void shell_prompt(PrefsShell *s)
{
    (void)s;
    prompt();
}

static void shell_quit(PrefsShell *s)
{
    (void)s;
    prefs_tool_quit();
}

static const PrefsShellHooks hooks = {shell_store, shell_update, shell_prompt, shell_quit};

static void on_preferences_changed(ToolsConfigServiceProxy *changed, const gchar *subtree, gpointer data)
{
    (void)changed;
    (void)data;
    if (prefs_tool_quitting())
        return;
    /* Without a snapshot the fetch that brings the first one is still under way. */
    if (shell.monitoring && shell.snapshot) {
        prefs_shell_update(&shell);
    } else {
        if (subtree && *subtree)
            printf("\n\nPreferences changed in the subtree %s.", subtree);
        else
            printf("\n\nPreferences changed.");
        printf("\nPlease update (type 'update') if the change was not caused by your own 'store' command.\n\n");
    }
    prompt();
}

static void forget_proxy(void)
{
    if (!proxy)
        return;
    tools_config_service_proxy_cancel_do_synced_job(proxy, preferences_available, NULL);
    g_signal_handlers_disconnect_by_func(proxy, on_preferences_changed, NULL);
    g_clear_object(&proxy);
}

static void config_service_discovered(ToolsConfigServiceDiscovery *discovery, ToolsConfigServiceProxy *found,
                                      gpointer data)
{
    (void)discovery;
    (void)data;
    forget_proxy();
    proxy = g_object_ref(found);
    printf("Connected (%s).\n", dlna_service_proxy_get_udn(DLNA_SERVICE_PROXY(proxy)));
    printf("Trying to get Preferences snapshot ...");
    if (timeout) {
        g_source_remove(timeout);
        timeout = 0;
    }
    g_signal_connect(proxy, "preferences-changed", G_CALLBACK(on_preferences_changed), NULL);
    ++pending;
    tools_config_service_proxy_do_synced(proxy, preferences_available, NULL, NULL);
}

static void config_service_lost(ToolsConfigServiceDiscovery *discovery, gpointer data)
{
    (void)discovery;
    (void)data;
    forget_proxy();
    printf("Lost the connection to the ConfigService.\n");
    prefs_shell_set_snapshot(&shell, NULL);
    pending = 0;
    start_discovery_timeout();
}

static void end_input(void)
{
    input_ended = TRUE;
    input_watch = 0;
    if (pending == 0)
        prefs_tool_quit();
}

static gboolean process_input(gint fd, GIOCondition condition, gpointer data)
{
    (void)condition;
    (void)data;
    gsize space = 0;
    gchar *where = prefs_shell_input_space(&shell, &space);
    const ssize_t count = read(fd, where, space);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return G_SOURCE_CONTINUE;
    if (count < 0)
        fprintf(stderr, "%s: reading from socket failed\n", "process_input");
    /* The end of the input, or an input that cannot be read: watching on would only spin. */
    if (count <= 0) {
        end_input();
        return G_SOURCE_REMOVE;
    }
    prefs_shell_input_received(&shell, (gsize)count);
    return G_SOURCE_CONTINUE;
}

int main(int argc, char **argv)
{
    if (!prefs_tool_init(&argc, &argv, "sonavera-prefs", "\"command1\" \"command2\" ...",
                         "Query and manipulate preferences on a Sonavera ConfigService.\n"
                         "Use the 'help' command for a detailed description of all commands",
                         &arguments))
        return 1;
    interactive = !commands_remain();
    prefs_shell_init(&shell, &hooks, NULL, stdout, stderr);
    ToolsConfigServiceDiscovery *discovery =
        prefs_tool_start(G_CALLBACK(config_service_discovered), G_CALLBACK(config_service_lost));
    if (!discovery) {
        g_strfreev(arguments);
        prefs_tool_done();
        return 1;
    }
    if (interactive) {
        printf("No command line arguments supplied, waiting for interactive commands.\n");
        printf("Type 'quit' to quit or 'help' for help.\n\n");
        input_watch = g_unix_fd_add(STDIN_FILENO, G_IO_IN | G_IO_HUP | G_IO_ERR, process_input, NULL);
    }
    start_discovery_timeout();
    prefs_tool_run();

    if (input_watch)
        g_source_remove(input_watch);
    if (timeout)
        g_source_remove(timeout);
    forget_proxy();
    prefs_shell_clear(&shell);
    g_object_unref(discovery);
    prefs_tool_done();
    g_strfreev(arguments);
    return shell.retval;
}
