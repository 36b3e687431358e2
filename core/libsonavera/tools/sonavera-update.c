/* Checks once for a software update and performs it when one is found. */
#include "update_locations.h"

#include <sonavera/systems/sonavera_platform.h>
#include <sonavera/update/update_service.h>

#include <glib-unix.h>
#include <locale.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>

/* Init script run with "stop" before an update is performed, and with "start" again when a
   performed update fails. */
static const char *const master_process_script = "/etc/init.d/S99master-process";

/* Filled by the option parser. device_id and system_id are allocated strings freed at the end of
   main; device_id, when given, replaces the platform's device ID. */
static gchar *device_id;
static gchar *system_id;
static gboolean force;
static gboolean force_mcu;
static gboolean throttle;
static gboolean silent;
/* The words left after the options: none, one word to turn into locations, or several locations
   used as they are. */
static gchar **arguments;

static GMainLoop *main_loop;
/* Set by every call to main_loop_quit, even before a loop exists, so main knows not to start a
   loop once the check has already ended the run. */
static gboolean quit;
/* Set once the master process was stopped for the update. */
static gboolean performing;
/* Stays 0 unless a performed update fails, then 1; main returns it. */
static int exit_status;

static const GOptionEntry entries[] = {
    {"device", 'd', 0, G_OPTION_ARG_STRING, &device_id, "Overrides the automatically determined device ID", NULL},
    {"system", 's', 0, G_OPTION_ARG_STRING, &system_id, "Specifies the system ID", NULL},
    {"force", 'f', 0, G_OPTION_ARG_NONE, &force, "Force the installation of the update", NULL},
    {"force-mcu", 'F', 0, G_OPTION_ARG_NONE, &force_mcu, "Force the installation of MCU and component firmware", NULL},
    {"throttle", 't', 0, G_OPTION_ARG_NONE, &throttle, "Download with reduced bandwidth", NULL},
    {"silent", 'S', 0, G_OPTION_ARG_NONE, &silent, "Silent update with front LEDs off", NULL},
    {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_STRING_ARRAY, &arguments, NULL, NULL},
    {NULL, 0, 0, 0, NULL, NULL, NULL}};

/* Standard output may be a file or a pipe: each message is out before the process may be
 * replaced by the update kernel or the system restarts. */
static void say(const char *format, ...) G_GNUC_PRINTF(1, 2);
static void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
}

static void main_loop_quit(void)
{
    quit = TRUE;
    if (main_loop) {
        g_main_loop_quit(main_loop);
        main_loop = NULL;
    }
}

static gboolean on_sigint(gpointer data)
{
    (void)data;
    main_loop_quit();
    /* The source stays installed, so each further SIGINT goes through main_loop_quit again, which
       by then only sets quit because main_loop was cleared. */
    return G_SOURCE_CONTINUE;
}

/* Runs the master process's init script with one word and waits for it; its result is not needed. */
static void master_process(const char *command)
{
    const gchar *argv[] = {master_process_script, command, NULL};
    GError *error = NULL;
    /* G_SPAWN_DEFAULT does not search PATH, so the script is run by its absolute path. The child's
       exit status is not read; only a failure to spawn is warned about. */
    if (!g_spawn_sync(NULL, (gchar **)argv, NULL, G_SPAWN_DEFAULT, NULL, NULL, NULL, NULL, NULL, &error)) {
        g_warning("%s %s: %s", master_process_script, command, error->message);
        g_error_free(error);
    }
}

static void update_available(UpdateService *service, gpointer data)
{
    (void)data;
    UpdateInfo *update = update_service_get_update(service, NULL);
    /* With no update the run is not ended here; update_activity ends it once the service is no
       longer active. */
    if (!update)
        return;
    /* The version is held in a copy of its own across the update call and freed after it. */
    gchar *version = g_strdup(update_info_get_version(update));
    say("Updating to version '%s'.\n", version);
    update_service_do_update(service, version);
    g_free(version);
    /* Only perform_update sets performing, so it is TRUE here only if the service got as far as
       stopping the master process. */
    if (performing) {
        /* The update failed and the device stays on this system: its programs come back. */
        master_process("start");
        exit_status = 1;
    }
    main_loop_quit();
}

static void update_activity(UpdateService *service, gpointer data)
{
    (void)data;
    /* The service is still working; a later activity change decides. */
    if (update_service_is_active(service))
        return;
    /* After a failed update the failure has been told already. */
    if (!performing)
        say("No update available.\n");
    main_loop_quit();
}

static void perform_update(UpdateService *service, gpointer data)
{
    (void)service;
    (void)data;
    say("Stopping all Sonavera processes before performing the update\n");
    /* The flag is set before the stop runs, so update_available treats the processes as stopped
       even if the stop script fails. */
    performing = TRUE;
    master_process("stop");
}

static UpdateService *create_service(UpdateServiceOptions options, const gchar *current_version)
{
    /* Example: "sonavera-update a b" gives count 2, and both words become locations as they are.
       "sonavera-update a" gives count 1, and locations are built from "a" and the current version,
       which may be NULL under --force. */
    const guint count = arguments ? g_strv_length(arguments) : 0;
    if (count == 0)
        return update_service_new(options);
    if (count > 1)
        return update_service_new_with_locations(options, (const gchar *const *)arguments);
    gchar **locations = update_locations_from_word(arguments[0], current_version);
    UpdateService *service = update_service_new_with_locations(options, (const gchar *const *)locations);
    g_strfreev(locations);
    return service;
}

int main(int argc, char **argv)
{
    setlocale(LC_ALL, "en_US.UTF-8");
    GOptionContext *context = g_option_context_new("[URL] ...");
    g_option_context_set_summary(context,
                                 "Perform a software update from the configured update locations.\n"
                                 "If one or more URLs are given, updates are instead retrieved from the specified "
                                 "locations.");
    g_option_context_add_main_entries(context, entries, NULL);
    GError *error = NULL;
    if (!g_option_context_parse(context, &argc, &argv, &error)) {
        fprintf(stderr, "%s\n", error->message);
        g_error_free(error);
        g_option_context_free(context);
        return 1;
    }
    g_option_context_free(context);

    const gchar *current_version = sonavera_get_software_version();
    if (current_version) {
        say("Current software version is '%s'.\n", current_version);
    } else if (!force) {
        say("Can't parse current version, cowardly refusing to update.\n");
        return 1;
    }

    g_unix_signal_add(SIGINT, on_sigint, NULL);

    UpdateServiceOptions options = UPDATE_SERVICE_OPTIONS_NONE;
    if (force)
        options |= UPDATE_SERVICE_SKIP_VERSION_CHECKS;
    if (silent)
        options |= UPDATE_SERVICE_SILENT;
    if (force_mcu)
        options |= UPDATE_SERVICE_FORCE_MCU_FLASHING;

    UpdateService *service = create_service(options, current_version);
    /* A device ID given on the command line wins over the platform's; system_id is passed as
       given, NULL without --system. */
    update_service_set_device_id(service, device_id ? device_id : sonavera_get_device_id());
    update_service_set_system_id(service, system_id);
    g_signal_connect(service, "update-available", G_CALLBACK(update_available), NULL);
    g_signal_connect(service, "activity", G_CALLBACK(update_activity), NULL);
    g_signal_connect(service, "perform-update", G_CALLBACK(perform_update), NULL);

    /* The check may end the run through the handlers before it returns. In that case no loop is
       started, since nothing would quit it. */
    update_service_check_for_update(service, throttle);
    if (!quit) {
        GMainLoop *loop = g_main_loop_new(NULL, FALSE);
        /* main_loop_quit clears main_loop, so the local copy keeps the loop for the unref. */
        main_loop = loop;
        g_main_loop_run(loop);
        g_main_loop_unref(loop);
    }

    g_object_unref(service);
    g_strfreev(arguments);
    g_free(device_id);
    g_free(system_id);
    return exit_status;
}
