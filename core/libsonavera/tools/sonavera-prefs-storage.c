/* Lists the file-storage entries of the household preferences, or brings their Online state in line
 * with what is mounted on this player. */
#include <sonavera/tools/tools_config_service_discovery.h>
#include <sonavera/tools/tools_rsa.h>

#include <errno.h>
#include <glib-unix.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

enum { COMMAND_LIST = 1, COMMAND_UPDATE = 2 };

static const guint discovery_timeout_seconds = 30;
static const gchar mounts_file[] = "/proc/mounts";

static gchar *interface;
static gchar **arguments;
static gint command;
static gint retval = 1;
static guint timeout;
static GMainLoop *main_loop;

static const GOptionEntry entries[] = {
    {"interface", 'i', 0, G_OPTION_ARG_STRING, &interface, "Network interface to use", "<name>"},
    {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_STRING_ARRAY, &arguments, NULL, NULL},
    {NULL, 0, 0, 0, NULL, NULL, NULL}};

static void main_loop_quit(void)
{
    if (!main_loop)
        return;
    printf("\nsonavera-prefs-storage: Bye.\n");
    g_main_loop_quit(main_loop);
    main_loop = NULL;
}

static gboolean on_sigint(gpointer data)
{
    (void)data;
    main_loop_quit();
    return G_SOURCE_CONTINUE;
}

static gboolean on_timeout(gpointer data)
{
    (void)data;
    timeout = 0;
    printf("Timeout.\n");
    main_loop_quit();
    return G_SOURCE_REMOVE;
}

/* A field of the mount table with its escapes resolved the way getmntent(3) does: blanks, tabs,
 * line feeds and backslashes in paths are written as \040, \011, \012 and \134 (or \\). */
static void decode_mount_field(gchar *field)
{
    static const struct {
        const gchar *escape;
        gchar character;
    } escapes[] = {{"\\040", ' '}, {"\\011", '\t'}, {"\\012", '\n'}, {"\\134", '\\'}, {"\\\\", '\\'}};
    gchar *out = field;
    for (const gchar *in = field; *in;) {
        gboolean decoded = FALSE;
        for (gsize i = 0; i < G_N_ELEMENTS(escapes) && *in == '\\'; ++i) {
            const gsize length = strlen(escapes[i].escape);
            if (strncmp(in, escapes[i].escape, length) == 0) {
                *out++ = escapes[i].character;
                in += length;
                decoded = TRUE;
                break;
            }
        }
        if (!decoded)
            *out++ = *in++;
    }
    *out = '\0';
}

static gboolean check_mounted(const gchar *path)
{
    FILE *mounts = fopen(mounts_file, "r");
    if (!mounts)
        g_error("Unable to open %s: %s", mounts_file, g_strerror(errno));
    gboolean mounted = FALSE;
    gchar *line = NULL;
    size_t size = 0;
    ssize_t length;
    while (!mounted && (length = getline(&line, &size, mounts)) >= 0) {
        if (length > 0 && line[length - 1] == '\n')
            line[length - 1] = '\0';
        gchar **parts = g_strsplit(line, " ", 3);
        if (g_strv_length(parts) < 3) {
            fprintf(stderr, "Can't parse line from /proc/mounts, skipping ...\n");
        } else {
            decode_mount_field(parts[1]);
            mounted = strcmp(parts[1], path) == 0;
        }
        g_strfreev(parts);
    }
    free(line);
    fclose(mounts);
    return mounted;
}

static const gchar *yes_no(gboolean flag)
{
    return flag ? "yes" : "no";
}

static void preferences_stored(ToolsPreferencesSnapshot *snapshot, ToolsPreferencesSnapshotStoreResult result,
                               gpointer data)
{
    (void)snapshot;
    (void)data;
    if (result == STORE_RESULT_OK || result == STORE_RESULT_FORCED) {
        printf("OK\n");
        retval = 0;
    } else {
        printf("Failed\n");
    }
    main_loop_quit();
}

static gchar *value_of(ToolsPreferencesSnapshot *snapshot, const gchar *id, const gchar *key)
{
    gchar *value = NULL;
    if (tools_preferences_snapshot_get_value(snapshot, PREFS_PATH_STORAGES, PREFS_OBJECT_STORAGE, id, key, &value) != 0)
        return NULL;
    return value;
}

/* Lists or updates one entry; TRUE when its Online state was changed. */
static gboolean handle_entry(ToolsPreferencesSnapshot *snapshot, const gchar *id)
{
    gchar *uri = value_of(snapshot, id, "Path");
    if (!uri)
        return FALSE;
    gboolean changed = FALSE;
    gchar *scheme = g_uri_parse_scheme(uri);
    gchar *filename = NULL;
    GError *error = NULL;
    if (!scheme) {
        fprintf(stderr, "Can't parse path as URI: '%s'\n", uri);
    } else if (g_ascii_strcasecmp(scheme, "file") != 0) {
        /* Network shares are not mounted by this player's own hand. */
    } else if (!(filename = g_filename_from_uri(uri, NULL, &error))) {
        fprintf(stderr, "Can't convert URI to local filename: '%s': %s\n", uri, error->message);
        g_error_free(error);
    } else {
        gchar *online_word = value_of(snapshot, id, "Online");
        const gboolean online = online_word && tools_prefs_value_is_true(online_word);
        g_free(online_word);
        const gboolean mounted = check_mounted(filename);
        if (command == COMMAND_LIST) {
            gchar *name = value_of(snapshot, id, "Name");
            printf("\n");
            printf("%12s : %s\n", "Path", uri);
            printf("%12s : %s\n", "Name", name ? name : "<null>");
            printf("%12s : %s\n", "Online", yes_no(online));
            printf("%12s : %s\n", "Mounted", yes_no(mounted));
            g_free(name);
        } else if (mounted != online) {
            printf("Updating Online state for '%s' -> %s\n", uri, yes_no(mounted));
            changed = tools_preferences_snapshot_set_boolean(snapshot, PREFS_PATH_STORAGES, PREFS_OBJECT_STORAGE, id,
                                                             "Online", mounted) == 0;
        }
    }
    g_free(filename);
    g_free(scheme);
    g_free(uri);
    return changed;
}

static void preferences_available(ToolsConfigServiceProxy *proxy, ToolsPreferencesSnapshot *snapshot, gpointer data)
{
    (void)data;
    if (!snapshot) {
        /* The service's document could not be read: nothing was listed or checked. */
        fprintf(stderr, "Can't read the preferences.\n");
        main_loop_quit();
        return;
    }
    gchar **ids = tools_preferences_snapshot_query_ids(snapshot, PREFS_PATH_STORAGES, PREFS_OBJECT_STORAGE);
    guint changes = 0;
    for (gchar **id = ids; id && *id; ++id) {
        if (handle_entry(snapshot, *id))
            ++changes;
    }
    g_strfreev(ids);
    if (changes == 0) {
        retval = 0;
        main_loop_quit();
        return;
    }
    printf("Storing preferences... ");
    g_signal_connect(snapshot, "store-result", G_CALLBACK(preferences_stored), NULL);
    tools_config_service_proxy_store_preferences(proxy, snapshot, FALSE);
}

static void config_service_discovered(ToolsConfigServiceDiscovery *discovery, ToolsConfigServiceProxy *proxy,
                                      gpointer data)
{
    (void)discovery;
    (void)data;
    printf("Connected.\n");
    if (timeout) {
        g_source_remove(timeout);
        timeout = 0;
    }
    tools_config_service_proxy_do_synced(proxy, preferences_available, NULL, NULL);
}

static void config_service_lost(ToolsConfigServiceDiscovery *discovery, gpointer data)
{
    (void)discovery;
    (void)data;
    printf("Lost the connection to the ConfigService.\n");
    main_loop_quit();
}

static gint command_of(gchar **words)
{
    if (!words || !words[0] || words[1])
        return 0;
    if (strcmp(words[0], "list") == 0)
        return COMMAND_LIST;
    if (strcmp(words[0], "update") == 0)
        return COMMAND_UPDATE;
    return 0;
}

int main(int argc, char **argv)
{
    setlocale(LC_ALL, "en_US.UTF-8");
    /* Progress texts end without a line feed and must be out before the tool waits. */
    setvbuf(stdout, NULL, _IONBF, 0);
    GOptionContext *options = g_option_context_new("[list|update]");
    g_option_context_set_summary(options, "Query or manipulate file storage entries on a Sonavera ConfigService.");
    g_option_context_add_main_entries(options, entries, NULL);
    GError *error = NULL;
    if (!g_option_context_parse(options, &argc, &argv, &error)) {
        fprintf(stderr, "%s\n", error->message);
        g_error_free(error);
        g_option_context_free(options);
        return 1;
    }
    g_option_context_free(options);
    command = command_of(arguments);
    g_strfreev(arguments);
    if (!command) {
        fprintf(stderr, "Command is missing, should be 'list' or 'update'.\n");
        g_free(interface);
        return 1;
    }

    GUPnPContext *context = gupnp_context_new_full(interface, NULL, 0, GSSDP_UDA_VERSION_1_0, &error);
    g_free(interface);
    if (!context) {
        fprintf(stderr, "Error creating GUPnPContext: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    g_unix_signal_add(SIGINT, on_sigint, NULL);

    /* The service sends the preferences encrypted for the device key pair. */
    if (!tools_rsa_load_keys())
        g_warning("The device key pair cannot be used: the preferences cannot be read");

    ToolsConfigServiceDiscovery *discovery = tools_config_service_discovery_new(context);
    g_signal_connect(discovery, "config-service-discovered", G_CALLBACK(config_service_discovered), NULL);
    g_signal_connect(discovery, "config-service-lost", G_CALLBACK(config_service_lost), NULL);
    GMainLoop *loop = g_main_loop_new(NULL, FALSE);
    main_loop = loop;
    tools_control_point_activate(TOOLS_CONTROL_POINT(discovery));

    printf("\n");
    printf("Trying to connect to config service... ");
    timeout = g_timeout_add_seconds(discovery_timeout_seconds, on_timeout, NULL);

    if (main_loop)
        g_main_loop_run(loop);
    g_main_loop_unref(loop);

    if (timeout)
        g_source_remove(timeout);
    g_object_unref(discovery);
    g_object_unref(context);
    return retval;
}
