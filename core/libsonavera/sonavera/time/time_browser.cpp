// A GObject that starts the discovery plug-in's time-server finder when activated, and re-emits
// each usable announcement as "time-server-found" with device id, address and port. The plug-in
// calls back with the browser itself as user data. The activated flag records whether the finder
// has to be stopped when the browser is disposed.
#define G_LOG_DOMAIN "Sonavera:Time"

#include "time/time_browser.h"
#include "tools/tools_discovery_plugin.h"

typedef struct {
    gboolean activated;
} TimeBrowserPrivate;

G_DEFINE_TYPE_WITH_PRIVATE(TimeBrowser, time_browser, G_TYPE_OBJECT)

namespace
{

enum { SIGNAL_TIME_SERVER_FOUND, N_SIGNALS };
guint s_signals[N_SIGNALS];

TimeBrowserPrivate *privateOf(TimeBrowser *browser)
{
    return static_cast<TimeBrowserPrivate *>(time_browser_get_instance_private(browser));
}

// Announcements that name no address or no port are of no use to a client.
void onTimeServerFound(void *user, const char *deviceId, const char *ip, guint16 port)
{
    if (!ip || !*ip || port == 0)
        return;
    // The port is widened to guint to match the signal's G_TYPE_UINT argument.
    g_signal_emit(user, s_signals[SIGNAL_TIME_SERVER_FOUND], 0, deviceId, ip, guint(port));
}

} // namespace

static void time_browser_dispose(GObject *object)
{
    // A browser that never asked the plug-in for anything leaves it unloaded.
    TimeBrowser *browser = TIME_BROWSER(object);
    // reset clears the flag, so a second dispose does not stop the finder again.
    if (privateOf(browser)->activated)
        time_browser_reset(browser);
    G_OBJECT_CLASS(time_browser_parent_class)->dispose(object);
}

static void time_browser_class_init(TimeBrowserClass *klass)
{
    G_OBJECT_CLASS(klass)->dispose = time_browser_dispose;
    s_signals[SIGNAL_TIME_SERVER_FOUND] =
        g_signal_new("time-server-found", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST,
                     G_STRUCT_OFFSET(TimeBrowserClass, time_server_found), nullptr, nullptr, nullptr, G_TYPE_NONE, 3,
                     G_TYPE_STRING, G_TYPE_STRING, G_TYPE_UINT);
}

static void time_browser_init(TimeBrowser *) {}

extern "C" {

TimeBrowser *time_browser_new(void)
{
    return TIME_BROWSER(g_object_new(TIME_TYPE_BROWSER, nullptr));
}

void time_browser_activate(TimeBrowser *browser)
{
    g_return_if_fail(TIME_IS_BROWSER(browser));
    const DiscoveryPluginTable *table = get_discovery_plugin();
    // Without the plug-in the browser stays inactive, and dispose leaves the plug-in alone.
    if (!table) {
        g_message("*** %s: discovery-plugin not available, no time-server will be found", "time_browser_activate");
        return;
    }
    privateOf(browser)->activated = TRUE;
    table->startTimeServerFinder(browser, onTimeServerFound);
}

void time_browser_reset(TimeBrowser *browser)
{
    g_return_if_fail(TIME_IS_BROWSER(browser));
    // The flag is cleared even when the plug-in is gone, so a later dispose does nothing more.
    privateOf(browser)->activated = FALSE;
    if (const DiscoveryPluginTable *table = get_discovery_plugin())
        table->stopTimeServerFinder(browser);
}

} // extern "C"
