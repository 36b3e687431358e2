/* Lists the file-storage entries of the household preferences, or brings their Online state in line
 * with what is mounted on this player. */
#include "prefs_tool.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

/* 0 is kept for a missing or wrong command: command_of answers it and main rejects it. */
enum { COMMAND_LIST = 1, COMMAND_UPDATE = 2 };

static const guint discovery_timeout_seconds = 30;
static const gchar mounts_file[] = "/proc/mounts";

static gint command;
/* Starts as failure. Only a store that succeeded, or a run with nothing to change, sets it to 0,
   so a timeout, a lost connection or unreadable preferences exit 1. */
static gint retval = 1;
/* The source ID of the discovery timeout, 0 once it fired or was removed, so it is removed at most
   once. */
static guint timeout;

static gboolean on_timeout(gpointer data)
{
    (void)data;
    /* Cleared first because returning G_SOURCE_REMOVE removes the source, and main must not remove
       it again. */
    timeout = 0;
    printf("Timeout.\n");
    prefs_tool_quit();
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
    /* Decoding in place works because every escape is longer than its character, so out never gets
       ahead of in. Example: /media/my\040disk becomes /media/my disk. */
    gchar *out = field;
    for (const gchar *in = field; *in;) {
        gboolean decoded = FALSE;
        /* The table is searched only at a backslash. A backslash that starts none of the escapes
           is copied like any other character. */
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
    /* The table is read anew for every entry, so each check sees the mounts of that moment. A
       table that cannot be opened ends the program through g_error. */
    FILE *mounts = fopen(mounts_file, "r");
    if (!mounts)
        g_error("Unable to open %s: %s", mounts_file, g_strerror(errno));
    gboolean mounted = FALSE;
    gchar *line = NULL;
    size_t size = 0;
    ssize_t length;
    /* Stops at the first matching line. */
    while (!mounted && (length = getline(&line, &size, mounts)) >= 0) {
        if (length > 0 && line[length - 1] == '\n')
            line[length - 1] = '\0';
        /* Only the first two fields matter, the device and then the mount point. The third part
           keeps the rest of the line unsplit. */
        gchar **parts = g_strsplit(line, " ", 3);
        if (g_strv_length(parts) < 3) {
            fprintf(stderr, "Can't parse line from /proc/mounts, skipping ...\n");
        } else {
            decode_mount_field(parts[1]);
            /* Compared byte by byte with the local filename, so a trailing slash or another
               spelling of the same folder does not match. */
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
    /* A forced store counts as success too. */
    if (result == STORE_RESULT_OK || result == STORE_RESULT_FORCED) {
        printf("OK\n");
        retval = 0;
    } else {
        printf("Failed\n");
    }
    prefs_tool_quit();
}

static gchar *value_of(ToolsPreferencesSnapshot *snapshot, const gchar *id, const gchar *key)
{
    gchar *value = NULL;
    /* Any nonzero answer is treated as no value, so callers only test for NULL. */
    if (tools_preferences_snapshot_get_value(snapshot, PREFS_PATH_STORAGES, PREFS_OBJECT_STORAGE, id, key, &value) != 0)
        return NULL;
    return value;
}

/* Lists or updates one entry; TRUE when its Online state was changed. */
static gboolean handle_entry(ToolsPreferencesSnapshot *snapshot, const gchar *id)
{
    /* An entry without a Path is skipped: it is neither listed nor changed. */
    gchar *uri = value_of(snapshot, id, "Path");
    if (!uri)
        return FALSE;
    gboolean changed = FALSE;
    gchar *scheme = g_uri_parse_scheme(uri);
    gchar *filename = NULL;
    GError *error = NULL;
    /* Only file URIs get the mount check. Entries with any other scheme are left out of the list
       too and are never changed. */
    if (!scheme) {
        fprintf(stderr, "Can't parse path as URI: '%s'\n", uri);
    } else if (g_ascii_strcasecmp(scheme, "file") != 0) {
        /* Network shares are not mounted by this player's own hand. */
    } else if (!(filename = g_filename_from_uri(uri, NULL, &error))) {
        fprintf(stderr, "Can't convert URI to local filename: '%s': %s\n", uri, error->message);
        g_error_free(error);
    } else {
        gchar *online_word = value_of(snapshot, id, "Online");
        /* A missing Online value counts as offline, so in update mode a mounted entry without one
           gets Online set to yes. */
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
        prefs_tool_quit();
        return;
    }
    /* The loop also copes with a NULL id list and then finds nothing to change. */
    gchar **ids = tools_preferences_snapshot_query_ids(snapshot, PREFS_PATH_STORAGES, PREFS_OBJECT_STORAGE);
    guint changes = 0;
    for (gchar **id = ids; id && *id; ++id) {
        if (handle_entry(snapshot, *id))
            ++changes;
    }
    g_strfreev(ids);
    /* Listing never changes anything, so list always ends here with status 0, as does an update
       that found every entry in line. */
    if (changes == 0) {
        retval = 0;
        prefs_tool_quit();
        return;
    }
    printf("Storing preferences... ");
    /* The result comes later through the store-result signal. preferences_stored then sets the
       status and quits. */
    g_signal_connect(snapshot, "store-result", G_CALLBACK(preferences_stored), NULL);
    tools_config_service_proxy_store_preferences(proxy, snapshot, FALSE);
}

static void config_service_discovered(ToolsConfigServiceDiscovery *discovery, ToolsConfigServiceProxy *proxy,
                                      gpointer data)
{
    (void)discovery;
    (void)data;
    printf("Connected.\n");
    /* Once connected, the timeout is removed, so a slow answer from the service is not cut off by
       it. */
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
    prefs_tool_quit();
}

static gint command_of(gchar **words)
{
    /* Exactly one word is accepted. No words or several words give 0. */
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
    gchar **words = NULL;
    if (!prefs_tool_init(&argc, &argv, "sonavera-prefs-storage", "[list|update]",
                         "Query or manipulate file storage entries on a Sonavera ConfigService.", &words))
        return 1;
    command = command_of(words);
    /* The words are no longer needed once the command is known. */
    g_strfreev(words);
    if (!command) {
        fprintf(stderr, "Command is missing, should be 'list' or 'update'.\n");
        /* done is still called here, because init may have stored the -i interface. */
        prefs_tool_done();
        return 1;
    }
    ToolsConfigServiceDiscovery *discovery =
        prefs_tool_start(G_CALLBACK(config_service_discovered), G_CALLBACK(config_service_lost));
    if (!discovery) {
        prefs_tool_done();
        return 1;
    }
    printf("\n");
    printf("Trying to connect to config service... ");
    /* Started before the loop runs. The discovered handler removes it when a service is found. */
    timeout = g_timeout_add_seconds(discovery_timeout_seconds, on_timeout, NULL);
    prefs_tool_run();

    /* Still set when the loop ended before any connection for some reason other than the timeout,
       for example a Ctrl-C. */
    if (timeout)
        g_source_remove(timeout);
    g_object_unref(discovery);
    prefs_tool_done();
    return retval;
}
