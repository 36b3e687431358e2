// Keeps a local copy of the preferences document held by a configuration service and writes
// changes back. LastChange events announce revisions. After a random delay of 30 to 59 seconds the
// copy is brought to the announced revision: first from a per-device cache file of that revision,
// otherwise through GetPreferences. That reply is decrypted with the local private key, parsed and
// cached. Jobs queued with do_synced run from the main loop once a copy is current, each with a
// new snapshot. Stores go one snapshot at a time, encrypted with the service's public key, and on
// success the sent document becomes the copy.
#define G_LOG_DOMAIN "Sonavera:Tools"

#include "tools/tools_config_service_proxy.h"
#include "tools/tools_config_service_proxy_private.h"
#include "tools/tools_preferences_snapshot_private.h"
#include "tools/tools_rsa.h"
#include "trace/sonavera_report.h"

#include <glib/gstdio.h>
#include <libxml/parser.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A queued do_synced callback, with its user data and the notify that frees that data.
struct SyncedJob {
    ToolsConfigServiceSyncedCallback cb;
    gpointer userData;
    GDestroyNotify destroy;
};

} // namespace

// localRevision is the revision of localDoc and is 0 before any copy. remoteRevision is the newest
// revision announced or answered. notifiedRevision is the newest one for which preferences-changed
// was emitted. retrieveCounter and jobRunner hold main-loop source ids, 0 when nothing is pending.
typedef struct {
    guint32 localRevision;
    guint32 remoteRevision;
    guint32 notifiedRevision;
    xmlDocPtr localDoc;
    guint retrieveCounter;
    GQueue syncedJobs;
    gboolean fetchPending;
    guint jobRunner;
    ToolsPreferencesSnapshot *storingSnapshot;
    gchar *publicKey;
    gchar *systemId;
    // The store in flight: whether it was forced, the document exactly as sent and its changed path.
    gboolean storingForce;
    gchar *storingXml;
    gchar *storingNode;
    gboolean watchingLastChange;
    gboolean disposed;
} ToolsConfigServiceProxyPrivate;

G_DEFINE_TYPE_WITH_PRIVATE(ToolsConfigServiceProxy, tools_config_service_proxy, DLNA_TYPE_SERVICE_PROXY)

namespace
{

enum { SIGNAL_PREFERENCES_CHANGED, SIGNAL_PREFERENCES_SYNCED, N_SIGNALS };
guint s_signals[N_SIGNALS];

// Retrieval waits this long plus 0 to c_retrieveSpreadSeconds − 1 more seconds, drawn at random
// per timer.
const guint c_retrieveDelaySeconds = 30;
const gint32 c_retrieveSpreadSeconds = 30;
const char c_lastChange[] = "LastChange";
// Text searched for in a conflict error's message; the number after it is the service's current
// revision.
const char c_currentRevision[] = "CurrentRevision=";
// SetPreferences control error codes: the first maps to STORE_RESULT_FORCED, the second to a
// conflict whose message carries the current revision.
const gint c_errorForced = 100;
const gint c_errorConflict = 200;

ToolsConfigServiceProxyPrivate *privateOf(ToolsConfigServiceProxy *proxy)
{
    return static_cast<ToolsConfigServiceProxyPrivate *>(tools_config_service_proxy_get_instance_private(proxy));
}

DlnaServiceProxy *asService(ToolsConfigServiceProxy *proxy)
{
    return DLNA_SERVICE_PROXY(proxy);
}

// Parses without network access, drops blank text nodes and keeps libxml from printing errors.
// Returns NULL on any parse failure.
xmlDocPtr parseDocument(const gchar *text, gsize length)
{
    return xmlReadMemory(text, static_cast<int>(length), "preferences.xml", nullptr,
                         XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

// Frees the old copy and takes ownership of doc, which may be NULL.
void replaceLocalDoc(ToolsConfigServiceProxyPrivate *priv, xmlDocPtr doc)
{
    if (priv->localDoc)
        xmlFreeDoc(priv->localDoc);
    priv->localDoc = doc;
}

// --- cache files ---------------------------------------------------------------------------------

bool ownedPrivateFolder(const gchar *path, bool mustBePrivate)
{
    // lstat does not follow links, so a symbolic link never passes as the folder. The folder must
    // belong to this user or to root. With mustBePrivate false, it must only be unwritable by
    // group and others. With true, it must grant group and others nothing; a folder of this user
    // that does is changed to 0700.
    struct stat status;
    if (lstat(path, &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    if (status.st_uid != geteuid() && status.st_uid != 0)
        return false;
    if (!mustBePrivate)
        return (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if ((status.st_mode & 077) == 0)
        return true;
    // A folder of ours left open by an older run is closed; anyone else's is not used.
    return status.st_uid == geteuid() && chmod(path, 0700) == 0;
}

// The cache folder, created when missing; NULL when it cannot be used safely. Decrypted preferences
// hold clear-text passwords: the folder is the owner's alone.
gchar *prepareCacheDir(const gchar *udn)
{
    // The UDN becomes a folder name, and _tools_config_service_cache_dir refuses names that could
    // lead out of the cache folder.
    gchar *dir = _tools_config_service_cache_dir(udn);
    if (!dir) {
        g_warning("configuration service '%s': no preferences cache for a device of that name", udn);
        return nullptr;
    }
    // The top folder is created with mode 0755 and the device folder with 0700. EEXIST is
    // expected, and the ownership checks below decide in every case.
    if (g_mkdir(TOOLS_CONFIG_SERVICE_CACHE_DIR, 0755) != 0 && errno != EEXIST)
        g_message("Could not create %s: %s", TOOLS_CONFIG_SERVICE_CACHE_DIR, g_strerror(errno));
    if (g_mkdir(dir, 0700) != 0 && errno != EEXIST)
        g_message("Could not create %s: %s", dir, g_strerror(errno));
    if (!ownedPrivateFolder(TOOLS_CONFIG_SERVICE_CACHE_DIR, false) || !ownedPrivateFolder(dir, true)) {
        g_warning("%s is not a private folder of this user: preferences are not cached", dir);
        g_free(dir);
        return nullptr;
    }
    return dir;
}

// One file per revision; for example, revision 7 gives dir/revision-7.xml.
gchar *cacheFile(const gchar *dir, guint32 revision)
{
    return g_strdup_printf("%s/revision-%u.xml", dir, revision);
}

// Path for reading only: the folder is not created, and it is used only if it is already private.
// Returns NULL otherwise.
gchar *existingCacheFile(ToolsConfigServiceProxy *proxy, guint32 revision)
{
    gchar *dir = _tools_config_service_cache_dir(dlna_service_proxy_get_udn(asService(proxy)));
    if (!dir)
        return nullptr;
    gchar *file = ownedPrivateFolder(dir, true) ? cacheFile(dir, revision) : nullptr;
    g_free(dir);
    return file;
}

// Keeps the reporting file equal to the document's AutomaticReports value. A failed lookup removes
// the file, and an equal file is left untouched. Otherwise the folder is created if needed and the
// value is written.
void mirrorReportingOption(xmlDocPtr doc)
{
    ToolsPreferencesSnapshot *snapshot = tools_preferences_snapshot_new(doc, 0);
    gchar *value = nullptr;
    if (tools_preferences_snapshot_get_value(snapshot, PREFS_PATH_SYSTEM, PREFS_OBJECT_REPORTING, PREFS_ID_SINGLETON,
                                             "AutomaticReports", &value) != 0) {
        g_free(value);
        value = nullptr;
    }
    g_object_unref(snapshot);
    if (!value) {
        g_unlink(TOOLS_CONFIG_SERVICE_REPORTING_FILE);
        return;
    }
    gchar *current = nullptr;
    if (g_file_get_contents(TOOLS_CONFIG_SERVICE_REPORTING_FILE, &current, nullptr, nullptr)) {
        const bool same = strcmp(current, value) == 0;
        g_free(current);
        if (same) {
            g_free(value);
            return;
        }
    } else {
        gchar *folder = g_path_get_dirname(TOOLS_CONFIG_SERVICE_REPORTING_FILE);
        g_mkdir_with_parents(folder, 0755);
        g_free(folder);
    }
    GError *error = nullptr;
    if (!g_file_set_contents(TOOLS_CONFIG_SERVICE_REPORTING_FILE, value, -1, &error)) {
        g_message("%s", error->message);
        g_error_free(error);
    }
    g_free(value);
}

// Mirrors the reporting option, writes the copy as the file of remoteRevision with mode 0600, and
// makes that file the local preferences filename. Older revision files are deleted downward from
// remoteRevision − 1, stopping at the first that cannot be deleted; for revision 5 that tries 4,
// 3, 2 and 1.
void saveCache(ToolsConfigServiceProxy *proxy)
{
    ToolsConfigServiceProxyPrivate *priv = privateOf(proxy);
    if (!priv->localDoc)
        return;
    mirrorReportingOption(priv->localDoc);
    gchar *dir = prepareCacheDir(dlna_service_proxy_get_udn(asService(proxy)));
    if (!dir)
        return;
    for (guint32 older = priv->remoteRevision - 1; priv->remoteRevision > 1 && older >= 1; --older) {
        gchar *file = cacheFile(dir, older);
        const bool removed = g_unlink(file) == 0;
        g_free(file);
        if (!removed)
            break;
    }
    xmlChar *text = nullptr;
    int size = 0;
    xmlDocDumpMemory(priv->localDoc, &text, &size);
    gchar *file = cacheFile(dir, priv->remoteRevision);
    if (g_file_set_contents_full(file, reinterpret_cast<const gchar *>(text), size, G_FILE_SET_CONTENTS_CONSISTENT,
                                 0600, nullptr))
        _tools_config_service_proxy_set_local_preferences_filename(file);
    g_free(file);
    xmlFree(text);
    g_free(dir);
}

// --- keeping the copy current --------------------------------------------------------------------

gboolean onJobRunner(gpointer data)
{
    // Runs the queued do_synced jobs in order, each with its own snapshot, which is NULL when a
    // revision is held without its document. The source id is cleared first, so a job may schedule
    // another run. The proxy is held so that a job dropping the last other reference cannot free
    // it during the loop, and the loop stops once the proxy is disposed.
    auto *proxy = TOOLS_CONFIG_SERVICE_PROXY(data);
    ToolsConfigServiceProxyPrivate *priv = privateOf(proxy);
    priv->jobRunner = 0;
    g_object_ref(proxy);
    // Jobs queued by a callback run in this same run.
    while (!priv->disposed && !g_queue_is_empty(&priv->syncedJobs)) {
        auto *job = static_cast<SyncedJob *>(g_queue_pop_head(&priv->syncedJobs));
        ToolsPreferencesSnapshot *snapshot = tools_config_service_proxy_get_snapshot(proxy);
        job->cb(proxy, snapshot, job->userData);
        // destroy is called only for non-NULL user data.
        if (job->destroy && job->userData)
            job->destroy(job->userData);
        if (snapshot)
            g_object_unref(snapshot);
        delete job;
    }
    g_object_unref(proxy);
    return G_SOURCE_REMOVE;
}

// At most one runner is pending, and none after dispose. A 0 timeout runs it from the main loop
// after the current callback returns.
void scheduleJobRunner(ToolsConfigServiceProxy *proxy)
{
    ToolsConfigServiceProxyPrivate *priv = privateOf(proxy);
    if (!priv->jobRunner && !priv->disposed)
        priv->jobRunner = g_timeout_add(0, onJobRunner, proxy);
}

// Tries to take the copy of remoteRevision from the cache. On success the copy and localRevision
// move to it, preferences-synced is emitted and the queued jobs are scheduled. Returns false when
// the cache cannot supply it.
bool loadCache(ToolsConfigServiceProxy *proxy)
{
    ToolsConfigServiceProxyPrivate *priv = privateOf(proxy);
    gchar *file = existingCacheFile(proxy, priv->remoteRevision);
    gchar *text = nullptr;
    gsize length = 0;
    xmlDocPtr doc = nullptr;
    // A missing, empty or unreadable file is no copy: the service is asked instead.
    if (file && g_file_get_contents(file, &text, &length, nullptr) && length > 0)
        doc = parseDocument(text, length);
    g_free(text);
    if (!doc) {
        g_free(file);
        return false;
    }
    replaceLocalDoc(priv, doc);
    priv->localRevision = priv->remoteRevision;
    _tools_config_service_proxy_set_local_preferences_filename(file);
    g_free(file);
    g_signal_emit(proxy, s_signals[SIGNAL_PREFERENCES_SYNCED], 0);
    scheduleJobRunner(proxy);
    return true;
}

// Reply to GetPreferences. fetchPending is cleared first, so any later sync can fetch again even
// after a failure. The answer is used only when it is non-empty, not older than remoteRevision,
// and a private key exists. Then both revisions move to the answer's revision and the copy is
// cached.
void onGetPreferences(GUPnPServiceProxy *, GUPnPServiceProxyAction *action, gpointer data)
{
    auto *proxy = TOOLS_CONFIG_SERVICE_PROXY(data);
    ToolsConfigServiceProxyPrivate *priv = privateOf(proxy);
    priv->fetchPending = FALSE;
    gchar *encrypted = nullptr;
    guint revision = 0;
    GError *error = nullptr;
    if (!dlna_service_proxy_end_action(asService(proxy), action, &error, "Preferences", G_TYPE_STRING, &encrypted,
                                       "Revision", G_TYPE_UINT, &revision, nullptr)) {
        dlna_service_proxy_action_error(asService(proxy), "GetPreferences", error);
        g_error_free(error);
        return;
    }
    const gchar *privateKey = tools_rsa_get_private_key();
    gchar *plain = nullptr;
    // An answer older than remoteRevision is dropped without touching the copy.
    if (encrypted && *encrypted && revision >= priv->remoteRevision && privateKey)
        plain = tools_rsa_private_decrypt(privateKey, encrypted);
    g_free(encrypted);
    if (!plain)
        return;
    // Text that decrypts but does not parse leaves no copy at this revision; the next sync fetches.
    replaceLocalDoc(priv, parseDocument(plain, strlen(plain)));
    g_free(plain);
    priv->localRevision = revision;
    priv->remoteRevision = revision;
    saveCache(proxy);
    g_signal_emit(proxy, s_signals[SIGNAL_PREFERENCES_SYNCED], 0);
    scheduleJobRunner(proxy);
}

// Sends this side's public key for the service to encrypt its answer with. fetchPending becomes
// true only when the action actually started.
void fetch(ToolsConfigServiceProxy *proxy)
{
    ToolsConfigServiceProxyPrivate *priv = privateOf(proxy);
    const gchar *publicKey = tools_rsa_get_public_key();
    priv->fetchPending =
        dlna_service_proxy_begin_action(asService(proxy), "GetPreferences", onGetPreferences, proxy, "PublicKey",
                                        G_TYPE_STRING, publicKey ? publicKey : "", nullptr) != nullptr;
}

// Delayed retrieval after a LastChange event. The cache is tried first when the announced revision
// differs from the held one.
gboolean onRetrieveCounter(gpointer data)
{
    auto *proxy = TOOLS_CONFIG_SERVICE_PROXY(data);
    ToolsConfigServiceProxyPrivate *priv = privateOf(proxy);
    priv->retrieveCounter = 0;
    if (priv->remoteRevision != 0 && priv->remoteRevision != priv->localRevision && loadCache(proxy))
        return G_SOURCE_REMOVE;
    // A fetch follows every change event, also one that announced the revision already held.
    if (!priv->fetchPending)
        fetch(proxy);
    return G_SOURCE_REMOVE;
}

// Carries the caller's callback through the GMarkupParser user data.
struct LastChangeParse {
    ToolsLastChangeRevisionFunc found;
    gpointer data;
};

// Each element named Rev followed by a decimal number up to G_MAXUINT32 reports that revision with
// its val attribute, or NULL when there is none; other elements are skipped. Example: Rev12 with
// val /a reports 12 and /a.
void onLastChangeElement(GMarkupParseContext *, const gchar *element, const gchar **names, const gchar **values,
                         gpointer data, GError **)
{
    if (!g_str_has_prefix(element, "Rev"))
        return;
    guint64 revision = 0;
    if (!g_ascii_string_to_unsigned(element + 3, 10, 0, G_MAXUINT32, &revision, nullptr))
        return;
    const gchar *changedNode = nullptr;
    for (int i = 0; names[i] && !changedNode; ++i) {
        if (strcmp(names[i], "val") == 0)
            changedNode = values[i];
    }
    auto *parse = static_cast<LastChangeParse *>(data);
    parse->found(static_cast<guint32>(revision), changedNode, parse->data);
}

// Accepts any revision not older than remoteRevision, so a repeat of the current one still starts
// a retrieval, and one timer serves several events. preferences-changed is emitted once per
// revision, and only when the event names a changed node.
void onAnnouncedRevision(guint32 revision, const gchar *changedNode, gpointer data)
{
    auto *proxy = TOOLS_CONFIG_SERVICE_PROXY(data);
    ToolsConfigServiceProxyPrivate *priv = privateOf(proxy);
    if (priv->disposed || revision < priv->remoteRevision)
        return;
    priv->remoteRevision = revision;
    if (!priv->retrieveCounter)
        priv->retrieveCounter = g_timeout_add_seconds(
            c_retrieveDelaySeconds + static_cast<guint>(g_random_int_range(0, c_retrieveSpreadSeconds)),
            onRetrieveCounter, proxy);
    if (revision > priv->notifiedRevision && changedNode) {
        priv->notifiedRevision = revision;
        g_signal_emit(proxy, s_signals[SIGNAL_PREFERENCES_CHANGED], 0, changedNode);
    }
}

void onLastChange(GUPnPServiceProxy *, const char *, GValue *value, gpointer data)
{
    auto *proxy = TOOLS_CONFIG_SERVICE_PROXY(data);
    const gchar *text = G_VALUE_HOLDS_STRING(value) ? g_value_get_string(value) : nullptr;
    if (!text)
        return;
    // The reference keeps the proxy alive while preferences-changed handlers run from inside the
    // parse.
    g_object_ref(proxy);
    _tools_config_service_parse_last_change(text, strlen(text), onAnnouncedRevision, proxy);
    g_object_unref(proxy);
}

// Reply to the revision query sent at construction. It only raises remoteRevision and does not
// start a fetch.
void onGetRevision(GUPnPServiceProxy *, GUPnPServiceProxyAction *action, gpointer data)
{
    auto *proxy = TOOLS_CONFIG_SERVICE_PROXY(data);
    ToolsConfigServiceProxyPrivate *priv = privateOf(proxy);
    guint revision = 0;
    GError *error = nullptr;
    if (!dlna_service_proxy_end_action(asService(proxy), action, &error, "Revision", G_TYPE_UINT, &revision, nullptr)) {
        dlna_service_proxy_action_error(asService(proxy), "GetRevision", error);
        g_error_free(error);
        return;
    }
    if (revision > priv->remoteRevision)
        priv->remoteRevision = revision;
}

// --- storing -------------------------------------------------------------------------------------

// Ends the store in flight with result; the snapshot, document and changed path it held go.
void finishStore(ToolsConfigServiceProxy *proxy, ToolsPreferencesSnapshotStoreResult result)
{
    // Clears the storing fields before emitting, so a result handler may start a new store at
    // once. With no store in flight it only clears.
    ToolsConfigServiceProxyPrivate *priv = privateOf(proxy);
    ToolsPreferencesSnapshot *snapshot = priv->storingSnapshot;
    priv->storingSnapshot = nullptr;
    g_clear_pointer(&priv->storingXml, g_free);
    g_clear_pointer(&priv->storingNode, g_free);
    if (!snapshot)
        return;
    _tools_preferences_snapshot_emit_store_result(proxy, snapshot, result);
    g_object_unref(snapshot);
}

// The number after CurrentRevision= in the message; for example, a message ending in
// CurrentRevision=42 gives 42. Returns 0 when the text is absent or no digits follow.
guint32 conflictRevision(const GError *error)
{
    const gchar *at = error->message ? strstr(error->message, c_currentRevision) : nullptr;
    if (!at)
        return 0;
    return static_cast<guint32>(g_ascii_strtoull(at + strlen(c_currentRevision), nullptr, 10));
}

// Reply to SetPreferences. The in-flight fields are taken over first, so store-result handlers can
// begin another store. On success, the revision is read from the snapshot after the OK result has
// been emitted. A forced result and other failures leave the copy alone. A conflict raises
// remoteRevision to the revision the service reported, so the next sync fetches.
void onSetPreferences(GUPnPServiceProxy *, GUPnPServiceProxyAction *action, gpointer data)
{
    auto *proxy = TOOLS_CONFIG_SERVICE_PROXY(data);
    ToolsConfigServiceProxyPrivate *priv = privateOf(proxy);
    ToolsPreferencesSnapshot *snapshot = priv->storingSnapshot;
    gchar *sentXml = priv->storingXml;
    gchar *changedNode = priv->storingNode;
    priv->storingSnapshot = nullptr;
    priv->storingXml = nullptr;
    priv->storingNode = nullptr;
    GError *error = nullptr;
    const gboolean stored = dlna_service_proxy_end_action(asService(proxy), action, &error, nullptr);
    if (stored) {
        // May start the snapshot's scheduled re-store at once.
        _tools_preferences_snapshot_emit_store_result(proxy, snapshot, STORE_RESULT_OK);
        if (!priv->disposed) {
            const guint32 revision = tools_preferences_snapshot_get_revision(snapshot);
            priv->localRevision = revision;
            priv->remoteRevision = revision;
            // The copy is the document that was sent, at its new revision: changes made to the
            // snapshot after the store began were never sent and are no part of it.
            xmlDocPtr doc = parseDocument(sentXml, strlen(sentXml));
            // The root's revision attribute is set to the new revision, so the cached document
            // carries the revision its file is named after.
            if (xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr) {
                gchar number[16];
                g_snprintf(number, sizeof number, "%u", revision);
                xmlSetProp(root, reinterpret_cast<const xmlChar *>("revision"),
                           reinterpret_cast<const xmlChar *>(number));
            }
            replaceLocalDoc(priv, doc);
            saveCache(proxy);
            // preferences-changed fires for this proxy's own store only when no event has
            // announced this revision first.
            if (priv->notifiedRevision < priv->remoteRevision) {
                priv->notifiedRevision = priv->remoteRevision;
                g_signal_emit(proxy, s_signals[SIGNAL_PREFERENCES_CHANGED], 0, changedNode);
            }
            g_signal_emit(proxy, s_signals[SIGNAL_PREFERENCES_SYNCED], 0);
            scheduleJobRunner(proxy);
        }
    } else if (error->domain == GUPNP_CONTROL_ERROR && error->code == c_errorForced) {
        _tools_preferences_snapshot_emit_store_result(proxy, snapshot, STORE_RESULT_FORCED);
    } else {
        if (error->domain == GUPNP_CONTROL_ERROR && error->code == c_errorConflict) {
            const guint32 current = conflictRevision(error);
            if (current > priv->remoteRevision)
                priv->remoteRevision = current;
        }
        _tools_preferences_snapshot_emit_store_result(proxy, snapshot, STORE_RESULT_FAILED);
        dlna_service_proxy_action_error(asService(proxy), "SetPreferences", error);
    }
    g_clear_error(&error);
    g_object_unref(snapshot);
    g_free(sentXml);
    g_free(changedNode);
}

// Encrypts the snapshot's XML with the service key; a key shorter than 32 characters is not used.
// The plain XML and the least common changed node are kept until the reply. ExpectedRevision is
// the snapshot's revision, and OnConflict is ForceOverwrite or Cancel according to the force flag.
void sendSetPreferences(ToolsConfigServiceProxy *proxy)
{
    ToolsConfigServiceProxyPrivate *priv = privateOf(proxy);
    ToolsPreferencesSnapshot *snapshot = priv->storingSnapshot;
    gchar *xml = tools_preferences_snapshot_get_xml(snapshot, FALSE);
    gchar *encrypted =
        priv->publicKey && strlen(priv->publicKey) >= 32 ? tools_rsa_public_encrypt(priv->publicKey, xml) : nullptr;
    if (!encrypted) {
        g_warning("Preferences not stored: the configuration service's key does not encrypt");
        g_free(xml);
        finishStore(proxy, STORE_RESULT_FAILED);
        return;
    }
    priv->storingXml = xml;
    priv->storingNode = _tools_preferences_snapshot_get_and_reset_least_common_changed_node(snapshot);
    GUPnPServiceProxyAction *action = dlna_service_proxy_begin_action(
        asService(proxy), "SetPreferences", onSetPreferences, proxy, "Preferences", G_TYPE_STRING, encrypted,
        "ExpectedRevision", G_TYPE_UINT, tools_preferences_snapshot_get_revision(snapshot), "OnConflict", G_TYPE_STRING,
        priv->storingForce ? "ForceOverwrite" : "Cancel", "LeastCommonChangedNode", G_TYPE_STRING,
        priv->storingNode ? priv->storingNode : "", nullptr);
    g_free(encrypted);
    if (!action)
        finishStore(proxy, STORE_RESULT_FAILED);
}

// Reply to GetPublicKey, asked on the first store. The key is kept for every later store through
// this proxy.
void onGetPublicKey(GUPnPServiceProxy *, GUPnPServiceProxyAction *action, gpointer data)
{
    auto *proxy = TOOLS_CONFIG_SERVICE_PROXY(data);
    ToolsConfigServiceProxyPrivate *priv = privateOf(proxy);
    gchar *key = nullptr;
    GError *error = nullptr;
    if (!dlna_service_proxy_end_action(asService(proxy), action, &error, "Key", G_TYPE_STRING, &key, nullptr)) {
        finishStore(proxy, STORE_RESULT_FAILED);
        dlna_service_proxy_action_error(asService(proxy), "GetPublicKey", error);
        g_error_free(error);
        return;
    }
    g_warn_if_fail(priv->publicKey == NULL);
    g_free(priv->publicKey);
    priv->publicKey = key;
    sendSetPreferences(proxy);
}

} // namespace

// Once the parent is built, subscribes, asks for the current revision and watches LastChange.
// Without a service none of this happens, and watchingLastChange stays FALSE.
static void tools_config_service_proxy_constructed(GObject *object)
{
    G_OBJECT_CLASS(tools_config_service_proxy_parent_class)->constructed(object);
    auto *proxy = TOOLS_CONFIG_SERVICE_PROXY(object);
    GUPnPServiceProxy *service = dlna_service_proxy_get_service(asService(proxy));
    if (!service)
        return;
    dlna_service_proxy_subscribe(asService(proxy));
    dlna_service_proxy_begin_action(asService(proxy), "GetRevision", onGetRevision, proxy, nullptr);
    privateOf(proxy)->watchingLastChange =
        gupnp_service_proxy_add_notify(service, c_lastChange, G_TYPE_STRING, onLastChange, proxy);
}

// disposed is set first, so callbacks that still arrive do no work. The notify, both timers and
// the copy are dropped, and a pending store fails. Queued jobs stay until finalize, which frees
// them without running them.
static void tools_config_service_proxy_dispose(GObject *object)
{
    auto *proxy = TOOLS_CONFIG_SERVICE_PROXY(object);
    ToolsConfigServiceProxyPrivate *priv = privateOf(proxy);
    priv->disposed = TRUE;
    if (priv->watchingLastChange) {
        gupnp_service_proxy_remove_notify(dlna_service_proxy_get_service(asService(proxy)), c_lastChange, onLastChange,
                                          proxy);
        priv->watchingLastChange = FALSE;
    }
    if (priv->retrieveCounter) {
        g_source_remove(priv->retrieveCounter);
        priv->retrieveCounter = 0;
    }
    if (priv->jobRunner) {
        g_source_remove(priv->jobRunner);
        priv->jobRunner = 0;
    }
    replaceLocalDoc(priv, nullptr);
    // Every store ends in one result: one that can no longer be answered has failed.
    finishStore(proxy, STORE_RESULT_FAILED);
    G_OBJECT_CLASS(tools_config_service_proxy_parent_class)->dispose(object);
}

static void tools_config_service_proxy_finalize(GObject *object)
{
    ToolsConfigServiceProxyPrivate *priv = privateOf(TOOLS_CONFIG_SERVICE_PROXY(object));
    // Jobs that never ran are released along with their user data.
    while (!g_queue_is_empty(&priv->syncedJobs)) {
        auto *job = static_cast<SyncedJob *>(g_queue_pop_head(&priv->syncedJobs));
        if (job->destroy && job->userData)
            job->destroy(job->userData);
        delete job;
    }
    replaceLocalDoc(priv, nullptr);
    g_free(priv->publicKey);
    g_free(priv->systemId);
    g_free(priv->storingXml);
    g_free(priv->storingNode);
    G_OBJECT_CLASS(tools_config_service_proxy_parent_class)->finalize(object);
}

static void tools_config_service_proxy_class_init(ToolsConfigServiceProxyClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->constructed = tools_config_service_proxy_constructed;
    objectClass->dispose = tools_config_service_proxy_dispose;
    objectClass->finalize = tools_config_service_proxy_finalize;
    s_signals[SIGNAL_PREFERENCES_CHANGED] =
        g_signal_new("preferences-changed", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                     G_TYPE_NONE, 1, G_TYPE_STRING);
    s_signals[SIGNAL_PREFERENCES_SYNCED] =
        g_signal_new("preferences-synced", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                     G_TYPE_NONE, 0);
}

static void tools_config_service_proxy_init(ToolsConfigServiceProxy *proxy)
{
    g_queue_init(&privateOf(proxy)->syncedJobs);
}

extern "C" {

// Parses LastChange text with GMarkup and calls found for each revision element. A parse error
// stops the walk, and reports made before it stand.
void _tools_config_service_parse_last_change(const gchar *text, gsize length, ToolsLastChangeRevisionFunc found,
                                             gpointer data)
{
    g_return_if_fail(text != NULL);
    g_return_if_fail(found != NULL);
    LastChangeParse parse = {found, data};
    const GMarkupParser parser = {onLastChangeElement, nullptr, nullptr, nullptr, nullptr};
    GMarkupParseContext *context = g_markup_parse_context_new(&parser, G_MARKUP_DEFAULT_FLAGS, &parse, nullptr);
    if (g_markup_parse_context_parse(context, text, static_cast<gssize>(length), nullptr))
        g_markup_parse_context_end_parse(context, nullptr);
    g_markup_parse_context_free(context);
}

// Maps a UDN to its cache folder. Returns NULL for an empty name, for ".", for anything containing
// "..", or for any character other than letters, digits and : . _ -; no accepted name can hold a
// slash. Example: uuid:ab-12 gives the cache folder followed by /uuid:ab-12.
gchar *_tools_config_service_cache_dir(const gchar *udn)
{
    if (!udn || !*udn || strstr(udn, "..") || strcmp(udn, ".") == 0)
        return nullptr;
    for (const gchar *c = udn; *c; ++c) {
        if (!g_ascii_isalnum(*c) && !strchr(":._-", *c))
            return nullptr;
    }
    return g_strdup_printf("%s/%s", TOOLS_CONFIG_SERVICE_CACHE_DIR, udn);
}

ToolsConfigServiceProxy *tools_config_service_proxy_new(DlnaDeviceProxy *device)
{
    g_return_val_if_fail(DLNA_IS_DEVICE_PROXY(device), NULL);
    return TOOLS_CONFIG_SERVICE_PROXY(g_object_new(TOOLS_TYPE_CONFIG_SERVICE_PROXY, "device", device, "service-type",
                                                   TOOLS_CONFIG_SERVICE_SERVICE_TYPE, nullptr));
}

// A new snapshot of the copy. When no revision was ever held (localRevision 0) the snapshot is
// empty. Returns NULL when a revision is held but its document is not, as after a reply that
// failed to parse.
ToolsPreferencesSnapshot *tools_config_service_proxy_get_snapshot(ToolsConfigServiceProxy *pThis)
{
    g_return_val_if_fail(TOOLS_IS_CONFIG_SERVICE_PROXY(pThis), NULL);
    ToolsConfigServiceProxyPrivate *priv = privateOf(pThis);
    if (priv->localDoc)
        return tools_preferences_snapshot_new(priv->localDoc, priv->localRevision);
    if (priv->localRevision == 0)
        return tools_preferences_snapshot_new(nullptr, 0);
    return nullptr;
}

// Returns FALSE when the copy was already current or has just come from the cache. Otherwise it
// cancels the delayed retrieval, fetches at once unless a fetch is pending, and returns TRUE.
gboolean tools_config_service_proxy_sync(ToolsConfigServiceProxy *pThis)
{
    g_return_val_if_fail(TOOLS_IS_CONFIG_SERVICE_PROXY(pThis), FALSE);
    ToolsConfigServiceProxyPrivate *priv = privateOf(pThis);
    if (priv->localRevision == priv->remoteRevision && priv->localDoc)
        return FALSE;
    if (priv->retrieveCounter) {
        g_source_remove(priv->retrieveCounter);
        priv->retrieveCounter = 0;
    }
    if (priv->remoteRevision != 0 && priv->remoteRevision != priv->localRevision && loadCache(pThis))
        return FALSE;
    if (!priv->fetchPending)
        fetch(pThis);
    return TRUE;
}

// Queues cb. When sync finds the copy current or loads it from the cache, the runner is scheduled
// at once; otherwise the GetPreferences reply schedules it.
void tools_config_service_proxy_do_synced(ToolsConfigServiceProxy *pThis, ToolsConfigServiceSyncedCallback cb,
                                          gpointer userData, GDestroyNotify destroy)
{
    g_return_if_fail(TOOLS_IS_CONFIG_SERVICE_PROXY(pThis));
    g_return_if_fail(cb != NULL);
    g_queue_push_tail(&privateOf(pThis)->syncedJobs, new SyncedJob{cb, userData, destroy});
    if (!tools_config_service_proxy_sync(pThis))
        scheduleJobRunner(pThis);
}

// A job matches only on callback and user data together.
gboolean tools_config_service_proxy_contains_synced_job(ToolsConfigServiceProxy *pThis,
                                                        ToolsConfigServiceSyncedCallback cb, gpointer userData)
{
    g_return_val_if_fail(TOOLS_IS_CONFIG_SERVICE_PROXY(pThis), FALSE);
    for (GList *link = privateOf(pThis)->syncedJobs.head; link; link = link->next) {
        auto *job = static_cast<SyncedJob *>(link->data);
        if (job->cb == cb && job->userData == userData)
            return TRUE;
    }
    return FALSE;
}

// Removes every job matching both cb and userData and frees their data with the job's notify.
void tools_config_service_proxy_cancel_do_synced_job(ToolsConfigServiceProxy *pThis,
                                                     ToolsConfigServiceSyncedCallback cb, gpointer userData)
{
    g_return_if_fail(TOOLS_IS_CONFIG_SERVICE_PROXY(pThis));
    GQueue *jobs = &privateOf(pThis)->syncedJobs;
    for (GList *link = jobs->head; link;) {
        GList *next = link->next;
        auto *job = static_cast<SyncedJob *>(link->data);
        if (job->cb == cb && job->userData == userData) {
            g_queue_delete_link(jobs, link);
            if (userData && job->destroy)
                job->destroy(userData);
            delete job;
        }
        link = next;
    }
}

// One store at a time. While a store is in flight, the same snapshot asks to be stored again
// later, and any other snapshot fails at once. A disposed proxy fails every store immediately.
void tools_config_service_proxy_store_preferences(ToolsConfigServiceProxy *pThis, ToolsPreferencesSnapshot *snapShot,
                                                  gboolean force)
{
    g_return_if_fail(TOOLS_IS_CONFIG_SERVICE_PROXY(pThis));
    g_return_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(snapShot));
    ToolsConfigServiceProxyPrivate *priv = privateOf(pThis);
    if (priv->disposed) {
        _tools_preferences_snapshot_emit_store_result(pThis, snapShot, STORE_RESULT_FAILED);
        return;
    }
    if (priv->storingSnapshot) {
        if (priv->storingSnapshot == snapShot)
            _tools_preferences_snapshot_schedule_restore(snapShot);
        else
            _tools_preferences_snapshot_emit_store_result(pThis, snapShot, STORE_RESULT_FAILED);
        return;
    }
    // The reference is released by finishStore or onSetPreferences.
    priv->storingSnapshot = TOOLS_PREFERENCES_SNAPSHOT(g_object_ref(snapShot));
    priv->storingForce = force;
    if (priv->publicKey) {
        sendSetPreferences(pThis);
        return;
    }
    if (!dlna_service_proxy_begin_action(asService(pThis), "GetPublicKey", onGetPublicKey, pThis, nullptr))
        finishStore(pThis, STORE_RESULT_FAILED);
}

// The device's serial number, read on first success and then kept. Returns NULL while no device
// information is available.
const gchar *tools_config_service_proxy_get_system_id(ToolsConfigServiceProxy *pThis)
{
    g_return_val_if_fail(TOOLS_IS_CONFIG_SERVICE_PROXY(pThis), NULL);
    ToolsConfigServiceProxyPrivate *priv = privateOf(pThis);
    if (!priv->systemId) {
        DlnaDeviceProxy *device = dlna_service_proxy_get_device(asService(pThis));
        GUPnPDeviceProxy *gupnp = device ? dlna_device_proxy_get_device(device) : nullptr;
        if (gupnp)
            priv->systemId = gupnp_device_info_get_serial_number(GUPNP_DEVICE_INFO(gupnp));
    }
    return priv->systemId;
}

} // extern "C"
