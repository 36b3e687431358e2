/* Command line, main loop and configuration-service search of the preferences tools. */
#include "prefs_tool.h"

#include <sonavera/tools/tools_rsa.h>
#include <sonavera/tools/tools_upnp_context.h>

#include <glib-unix.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>

/* Shared by the functions below: the goodbye uses tool_name, and the -i option fills interface,
   which start passes to the context. */
static const gchar *tool_name;
static gchar *interface;
static GUPnPContext *context;
static GMainLoop *loop;
/* Set once by prefs_tool_quit and never cleared, so the goodbye is printed at most once and
   prefs_tool_run does not start a loop that was already asked to end. */
static gboolean quitting;

gboolean prefs_tool_init(int *argc, char ***argv, const gchar *name, const gchar *parameter, const gchar *summary,
                         gchar ***words)
{
    setlocale(LC_ALL, "en_US.UTF-8");
    /* Prompts and progress texts end without a line feed and must be out before the tool waits. */
    setvbuf(stdout, NULL, _IONBF, 0);
    tool_name = name;
    *words = NULL;
    /* The parser writes interface and words through their addresses. The G_OPTION_REMAINING entry
       collects every argument that is not an option. */
    const GOptionEntry entries[] = {
        {"interface", 'i', 0, G_OPTION_ARG_STRING, &interface, "Network interface to use", "<name>"},
        {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_STRING_ARRAY, words, NULL, NULL},
        {NULL, 0, 0, 0, NULL, NULL, NULL}};
    GOptionContext *options = g_option_context_new(parameter);
    g_option_context_set_summary(options, summary);
    g_option_context_add_main_entries(options, entries, NULL);
    GError *error = NULL;
    /* On failure error is set, so its message can be printed and freed below. */
    const gboolean parsed = g_option_context_parse(options, argc, argv, &error);
    if (!parsed) {
        fprintf(stderr, "%s\n", error->message);
        g_error_free(error);
    }
    g_option_context_free(options);
    return parsed;
}

static gboolean on_sigint(gpointer data)
{
    (void)data;
    prefs_tool_quit();
    /* Keeping the source lets a second Ctrl-C reach prefs_tool_quit again, where the quitting flag
       makes it do nothing. */
    return G_SOURCE_CONTINUE;
}

ToolsConfigServiceDiscovery *prefs_tool_start(GCallback discovered, GCallback lost)
{
    GError *error = NULL;
    /* A NULL interface, when no -i was given, is passed on unchanged. */
    context = tools_upnp_context_new(interface, &error);
    if (!context) {
        fprintf(stderr, "Error creating GUPnPContext: %s\n", error->message);
        g_error_free(error);
        return NULL;
    }
    /* The loop is created only after the context exists, so prefs_tool_quit and prefs_tool_done
       see a NULL loop when start failed early. */
    loop = g_main_loop_new(NULL, FALSE);
    /* The quit runs from the main loop, never inside the signal handler. */
    g_unix_signal_add(SIGINT, on_sigint, NULL);
    /* The service sends the preferences encrypted for the device key pair. */
    if (!tools_rsa_load_keys())
        g_warning("The device key pair cannot be used: the preferences cannot be read");
    ToolsConfigServiceDiscovery *discovery = tools_config_service_discovery_new(context);
    g_signal_connect(discovery, "config-service-discovered", discovered, NULL);
    g_signal_connect(discovery, "config-service-lost", lost, NULL);
    tools_control_point_activate(TOOLS_CONTROL_POINT(discovery));
    return discovery;
}

void prefs_tool_run(void)
{
    if (!quitting)
        g_main_loop_run(loop);
}

void prefs_tool_quit(void)
{
    /* Without a loop, because start never got that far, there is nothing to end and no goodbye is
       printed. */
    if (quitting || !loop)
        return;
    quitting = TRUE;
    /* The leading line feed ends a prompt or progress text that was left without one. */
    printf("\n%s: Bye.\n", tool_name);
    g_main_loop_quit(loop);
}

gboolean prefs_tool_quitting(void)
{
    return quitting;
}

void prefs_tool_done(void)
{
    if (loop)
        g_main_loop_unref(loop);
    loop = NULL;
    /* Each pointer is freed and reset, so done can be called after a failed start, when only some
       of them were set. */
    g_clear_object(&context);
    g_free(interface);
    interface = NULL;
}
