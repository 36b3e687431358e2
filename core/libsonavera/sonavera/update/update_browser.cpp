// Keeps one entry per location URL in a hash table, with a bit mask of the sources that report it.
// The two sources are SSDP announcements, arriving through the resource-browser class's available
// and unavailable hooks, and the discovery plug-in's monitor, arriving through its appeared and
// disappeared callbacks. Both paths go through addSource and dropSource. These emit
// location-available on every report, and location-unavailable only when the last source bit
// clears. A count of the entries holding the SSDP bit limits how many new locations SSDP may add,
// and dispose stops the monitor only when update_browser_activate started one.
#define G_LOG_DOMAIN "Sonavera:Update"

#include "update/update_browser.h"
#include "tools/tools_discovery_plugin.h"

namespace
{

// Which source reports a location.
enum : guint { SOURCE_SSDP = 1u << 0, SOURCE_PLUGIN = 1u << 1 };

// One per known location; sources holds SOURCE_SSDP and SOURCE_PLUGIN bits and is never zero while
// the entry is in the table, because dropSource removes the entry as soon as the mask empties.
struct LocationEntry {
    gchar *usn; // of the first SSDP announcement that named the location, or NULL
    guint sources;
};

// Value destructor of the locations table, so removing an entry or destroying the table frees both
// the USN and the entry.
void locationEntryFree(gpointer data)
{
    auto *entry = static_cast<LocationEntry *>(data);
    g_free(entry->usn);
    g_free(entry);
}

enum { SIGNAL_LOCATION_AVAILABLE, SIGNAL_LOCATION_UNAVAILABLE, N_SIGNALS };
guint s_signals[N_SIGNALS];

} // namespace

typedef struct {
    GHashTable *locations;  // location URL -> LocationEntry
    gboolean monitoring;    // a monitor of the plug-in reports to this browser
    guint ssdpLocations;    // entries whose sources include SSDP
    gboolean warnedOfBound; // an ignored announcement was logged since SSDP last had none
} UpdateBrowserPrivate;

G_DEFINE_TYPE_WITH_PRIVATE(UpdateBrowser, update_browser, GSSDP_TYPE_RESOURCE_BROWSER)

namespace
{

UpdateBrowserPrivate *privateOf(UpdateBrowser *browser)
{
    return static_cast<UpdateBrowserPrivate *>(update_browser_get_instance_private(browser));
}

GHashTable *locationsOf(UpdateBrowser *browser)
{
    return privateOf(browser)->locations;
}

void emit(UpdateBrowser *browser, guint signal, const gchar *location)
{
    g_signal_emit(browser, s_signals[signal], 0, location);
}

// Adds source to the location's entry, creating it (with usn) when it is new; a new location
// from SSDP past the bound is ignored.
void addSource(UpdateBrowser *browser, const gchar *location, const gchar *usn, guint source)
{
    UpdateBrowserPrivate *priv = privateOf(browser);
    auto *entry = static_cast<LocationEntry *>(g_hash_table_lookup(priv->locations, location));
    // Only a new location is checked against the bound. With 64 SSDP entries a 65th URL from SSDP
    // is ignored, but the same URL from the monitor is added. A later SSDP announcement for a
    // known URL is still accepted and raises ssdpLocations.
    if (!entry) {
        if (source == SOURCE_SSDP && priv->ssdpLocations >= UPDATE_BROWSER_MAX_SSDP_LOCATIONS) {
            // The warning is logged once, and again only after dropSource has brought
            // ssdpLocations back to zero.
            if (!priv->warnedOfBound) {
                priv->warnedOfBound = TRUE;
                g_warning("ignoring updates server %s and further ones announced over SSDP: %u are known already",
                          location, priv->ssdpLocations);
            }
            return;
        }
        entry = g_new0(LocationEntry, 1);
        g_hash_table_insert(priv->locations, g_strdup(location), entry);
    }
    // The USN comes from the first report that carries one, since monitor reports pass NULL;
    // update_browser_resource_unavailable matches only this stored USN.
    if (!entry->usn && usn)
        entry->usn = g_strdup(usn);
    // Counted once per entry, when its SSDP bit is first set, so repeated announcements of one
    // location do not raise ssdpLocations again.
    if (source == SOURCE_SSDP && !(entry->sources & SOURCE_SSDP))
        priv->ssdpLocations++;
    entry->sources |= source;
    emit(browser, SIGNAL_LOCATION_AVAILABLE, location);
}

// Clears source of the location; the location goes once no source is left.
void dropSource(UpdateBrowser *browser, const gchar *location, LocationEntry *entry, guint source)
{
    UpdateBrowserPrivate *priv = privateOf(browser);
    // The count falls only when the entry really held the SSDP bit; reaching zero allows the bound
    // warning once more.
    if (source == SOURCE_SSDP && (entry->sources & SOURCE_SSDP) && --priv->ssdpLocations == 0)
        priv->warnedOfBound = FALSE;
    entry->sources &= ~source;
    if (entry->sources != 0)
        return;
    // The signal's argument outlives the entry's removal.
    gchar *gone = g_strdup(location);
    // location may be the table's own key, as when update_browser_resource_unavailable passes it,
    // and this removal frees that key together with the entry.
    g_hash_table_remove(locationsOf(browser), location);
    emit(browser, SIGNAL_LOCATION_UNAVAILABLE, gone);
    g_free(gone);
}

void onMonitorAppeared(void *user, const char *url)
{
    // An empty or NULL URL from the monitor is ignored, so it never becomes a table key.
    if (!url || !*url)
        return;
    addSource(UPDATE_BROWSER(user), url, nullptr, SOURCE_PLUGIN);
}

void onMonitorDisappeared(void *user, const char *url)
{
    if (!url || !*url)
        return;
    UpdateBrowser *browser = UPDATE_BROWSER(user);
    auto *entry = static_cast<LocationEntry *>(g_hash_table_lookup(locationsOf(browser), url));
    if (entry)
        dropSource(browser, url, entry, SOURCE_PLUGIN);
}

} // namespace

static void update_browser_resource_available(GSSDPResourceBrowser *resource_browser, const char *usn,
                                              const GList *locations)
{
    // Only the first location of an announcement is recorded.
    if (locations && locations->next)
        g_warning("multiple locations are not handled");
    const auto *location = locations ? static_cast<const gchar *>(locations->data) : nullptr;
    if (!usn || !*usn || !location || !*location)
        return;
    addSource(UPDATE_BROWSER(resource_browser), location, usn, SOURCE_SSDP);
}

static void update_browser_resource_unavailable(GSSDPResourceBrowser *resource_browser, const char *usn)
{
    if (!usn || !*usn)
        return;
    UpdateBrowser *browser = UPDATE_BROWSER(resource_browser);
    GHashTableIter iter;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&iter, locationsOf(browser));
    while (g_hash_table_iter_next(&iter, &key, &value)) {
        auto *entry = static_cast<LocationEntry *>(value);
        if (g_strcmp0(entry->usn, usn) == 0) {
            dropSource(browser, static_cast<const gchar *>(key), entry, SOURCE_SSDP);
            // Returning right after the first match is needed: dropSource may remove the entry,
            // and the iterator must not go on once the table has changed outside it.
            return;
        }
    }
}

static void update_browser_dispose(GObject *object)
{
    // A browser that never started a monitor leaves the plug-in unloaded.
    UpdateBrowserPrivate *priv = privateOf(UPDATE_BROWSER(object));
    // Cleared before stopping, so a second dispose does not stop the monitor again.
    if (priv->monitoring) {
        priv->monitoring = FALSE;
        if (const DiscoveryPluginTable *table = get_discovery_plugin())
            table->stopUpdatesServerMonitor(object);
    }
    G_OBJECT_CLASS(update_browser_parent_class)->dispose(object);
}

static void update_browser_finalize(GObject *object)
{
    g_hash_table_destroy(locationsOf(UPDATE_BROWSER(object)));
    G_OBJECT_CLASS(update_browser_parent_class)->finalize(object);
}

static void update_browser_class_init(UpdateBrowserClass *klass)
{
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    object_class->dispose = update_browser_dispose;
    object_class->finalize = update_browser_finalize;
    GSSDPResourceBrowserClass *browser_class = GSSDP_RESOURCE_BROWSER_CLASS(klass);
    browser_class->resource_available = update_browser_resource_available;
    browser_class->resource_unavailable = update_browser_resource_unavailable;
    s_signals[SIGNAL_LOCATION_AVAILABLE] =
        g_signal_new("location-available", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST,
                     G_STRUCT_OFFSET(UpdateBrowserClass, location_available), nullptr, nullptr, nullptr, G_TYPE_NONE, 1,
                     G_TYPE_STRING);
    s_signals[SIGNAL_LOCATION_UNAVAILABLE] =
        g_signal_new("location-unavailable", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST,
                     G_STRUCT_OFFSET(UpdateBrowserClass, location_unavailable), nullptr, nullptr, nullptr, G_TYPE_NONE,
                     1, G_TYPE_STRING);
}

static void update_browser_init(UpdateBrowser *browser)
{
    // The table owns its keys (g_free) and its entries (locationEntryFree).
    privateOf(browser)->locations = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, locationEntryFree);
}

extern "C" {

UpdateBrowser *update_browser_new(GSSDPClient *client)
{
    g_return_val_if_fail(GSSDP_IS_CLIENT(client), nullptr);
    return UPDATE_BROWSER(
        g_object_new(UPDATE_TYPE_BROWSER, "client", client, "target", UPDATE_BROWSER_TARGET, nullptr));
}

void update_browser_activate(UpdateBrowser *browser)
{
    g_return_if_fail(UPDATE_IS_BROWSER(browser));
    if (const DiscoveryPluginTable *table = get_discovery_plugin()) {
        privateOf(browser)->monitoring = TRUE;
        // The flag is set before the monitor starts, so dispose knows there is a monitor to stop.
        table->startUpdatesServerMonitor(browser, onMonitorAppeared, onMonitorDisappeared);
    } else {
        g_message("*** %s: discovery plugin not available, updates-server may still be found via SSDP ...",
                  "update_browser_activate");
    }
    // SSDP browsing starts whether or not the plug-in is present.
    gssdp_resource_browser_set_active(GSSDP_RESOURCE_BROWSER(browser), TRUE);
}

} // extern "C"
