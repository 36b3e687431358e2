/* discovery-host: the discovery plug-in's slots as a C caller uses them, on one main loop. The
 * plug-in is taken from the platform library's loader, so it is the one on LD_LIBRARY_PATH.
 *
 *   discovery-host router           slot 11: the WAMP router with its brokers; prints "ready" once
 *                                   it listens on TCP 55555
 *   discovery-host watch-updates    slot 8: prints "appeared URL" and "disappeared URL"
 *   discovery-host watch-upnp URN   slot 0 (the plug-in makes its own SSDP client): prints
 *                                   "appeared USN LOCATION" and "disappeared USN LOCATION"
 *
 * Lines on standard output are flushed at once. SIGTERM or SIGINT ends it with status 0; it ends
 * with 1 when the plug-in cannot be loaded, the router's port is taken already or the router does
 * not listen, 2 on a bad command line. */
#include <sonavera/tools/tools_discovery_plugin.h>

#include <gio/gio.h>
#include <glib-unix.h>

#include <stdio.h>
#include <string.h>

#define WAMP_PORT 55555

static void say(const char *word, const char *first, const char *second)
{
    printf("%s%s%s%s%s\n", word, first ? " " : "", first ? first : "", second ? " " : "", second ? second : "");
    fflush(stdout);
}

static void on_updates_appeared(void *user, const char *url)
{
    (void)user;
    say("appeared", url, NULL);
}

static void on_updates_disappeared(void *user, const char *url)
{
    (void)user;
    say("disappeared", url, NULL);
}

static void on_upnp_appeared(void *user, const char *usn, const char *location)
{
    (void)user;
    say("appeared", usn, location);
}

static void on_upnp_disappeared(void *user, const char *usn, const char *location)
{
    (void)user;
    say("disappeared", usn, location);
}

static gboolean on_quit(gpointer loop)
{
    g_main_loop_quit(loop);
    return G_SOURCE_CONTINUE;
}

/* Whether something accepts connections on the router's port. */
static gboolean router_listens(void)
{
    GSocketClient *client = g_socket_client_new();
    GSocketConnection *connection = g_socket_client_connect_to_host(client, "127.0.0.1", WAMP_PORT, NULL, NULL);
    gboolean listens = connection != NULL;
    if (connection) {
        g_io_stream_close(G_IO_STREAM(connection), NULL, NULL);
        g_object_unref(connection);
    }
    g_object_unref(client);
    return listens;
}

static int usage(void)
{
    fputs("Usage: discovery-host router | watch-updates | watch-upnp URN\n", stderr);
    return 2;
}

int main(int argc, char **argv)
{
    static int user;
    const char *command = argc > 1 ? argv[1] : "";
    const gboolean router = strcmp(command, "router") == 0 && argc == 2;
    const gboolean updates = strcmp(command, "watch-updates") == 0 && argc == 2;
    const gboolean upnp = strcmp(command, "watch-upnp") == 0 && argc == 3;
    if (!router && !updates && !upnp)
        return usage();

    const DiscoveryPluginTable *plugin = get_discovery_plugin();
    if (!plugin) {
        fputs("discovery-host: no discovery plug-in\n", stderr);
        return 1;
    }
    GMainLoop *loop = g_main_loop_new(NULL, FALSE);
    g_unix_signal_add(SIGTERM, on_quit, loop);
    g_unix_signal_add(SIGINT, on_quit, loop);
    if (router) {
        /* The plug-in only logs a failed start: a router already on the port must not pass for ours. */
        if (router_listens()) {
            fputs("discovery-host: the router port is taken\n", stderr);
            g_main_loop_unref(loop);
            return 1;
        }
        /* The router gives its listen 250 ms, which a busy machine can pass; a later start tries
         * again (for a minute at most). */
        const gint64 end = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
        plugin->startRouter();
        while (!router_listens() && g_get_monotonic_time() < end)
            plugin->startRouter();
        if (!router_listens()) {
            fputs("discovery-host: the router does not listen\n", stderr);
            g_main_loop_unref(loop);
            return 1;
        }
        say("ready", NULL, NULL);
    } else if (updates) {
        plugin->startUpdatesServerMonitor(&user, on_updates_appeared, on_updates_disappeared);
    } else {
        plugin->connectUpnpResourceListener(&user, NULL, argv[2], on_upnp_appeared, on_upnp_disappeared);
    }
    g_main_loop_run(loop);
    if (updates)
        plugin->stopUpdatesServerMonitor(&user);
    else if (upnp)
        plugin->disconnectUpnpResourceListener(&user);
    g_main_loop_unref(loop);
    return 0;
}
