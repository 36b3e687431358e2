// Runs one whole update search: each configured location gets an UpdateCheck in turn, and every
// update those checks accept is queued in found. Once the list is used up, the queue is sorted and
// each update goes in turn to an UpdateLoad until one downloads and verifies, which "finished"
// then carries. If none does, "finished" carries NULL. At most one check or load exists at a time,
// and each is driven by its "done" signal. Every failure is folded into the single error code that
// update_checker_get_error reports afterwards.
#define G_LOG_DOMAIN "Sonavera:Update"

#include "update/update_checker.h"
#include "systems/sonavera_software_version.h"
#include "update/update_check.h"
#include "update/update_load.h"
#include "update/update_private.h"

using namespace UpdatePrivate;

// Per-run state: update_checker_start resets check, load, found, index and error together, so a
// run can be restarted from any point.
struct _UpdateChecker {
    GObject parent_instance;
    SoupSession *session;
    // The running check or the running load; at most one of the two is set, because checks end
    // before the first load is made.
    UpdateCheck *check;
    UpdateLoad *load;
    gchar **locations;
    gchar *destination;
    gchar *pubkey;
    gint throttle;
    gchar *device_id;
    gchar *system_id;
    gboolean version_check;
    // Position in locations of the current check; -1 before the first, so nextLocation's increment
    // lands on 0.
    gint index;
    GQueue found; // UpdateInfo, one reference each
    // Holds what was folded in from every failed check and load; goes back to
    // UPDATE_ERROR_NOT_CHECKED when a load succeeds.
    UpdateError error;
};

G_DEFINE_TYPE(UpdateChecker, update_checker, G_TYPE_OBJECT)

namespace
{

enum {
    PROP_0,
    PROP_LOCATIONS,
    PROP_DESTINATION,
    PROP_PUBKEY,
    PROP_THROTTLE,
    PROP_DEVICE_ID,
    PROP_SYSTEM_ID,
    PROP_VERSION_CHECK,
    PROP_DOWNLOAD_PROGRESS,
    N_PROPS
};
// "download" has no arguments; "finished" carries an UpdateInfo or NULL.
enum { SIGNAL_DOWNLOAD, SIGNAL_FINISHED, N_SIGNALS };

GParamSpec *s_properties[N_PROPS];
guint s_signals[N_SIGNALS];

void nextLocation(UpdateChecker *self);
void loadNext(UpdateChecker *self);

void finished(UpdateChecker *self, UpdateInfo *info)
{
    g_signal_emit(self, s_signals[SIGNAL_FINISHED], 0, info);
}

// Drops the reference each queued update holds; used before a new run and on dispose.
void emptyQueue(UpdateChecker *self)
{
    while (gpointer info = g_queue_pop_head(&self->found))
        g_object_unref(info);
}

// Newest first; an update without a version (accepted only without version checks) last.
gint newestFirst(gconstpointer a, gconstpointer b, gpointer)
{
    const gchar *first = update_info_get_version(UPDATE_INFO(const_cast<gpointer>(a)));
    const gchar *second = update_info_get_version(UPDATE_INFO(const_cast<gpointer>(b)));
    // With a version missing, the result is 1 for a NULL first against a versioned second (1 - 0),
    // -1 the other way, and 0 for two NULLs, so unversioned updates sort after all versioned ones
    // and keep their order.
    if (!first || !second)
        return (first ? 0 : 1) - (second ? 0 : 1);
    return sonavera_software_versions_compare(first, second);
}

// The result code is read before the check is dropped. An accepted update is pushed at the head of
// found with its own reference; otherwise the check's result is folded into error. Either way the
// next location follows.
void onCheckDone(UpdateCheck *check, UpdateInfo *info, gpointer data)
{
    UpdateChecker *self = UPDATE_CHECKER(data);
    const gint result = update_check_get_error(check);
    drop(self->check, self);
    if (info)
        g_queue_push_head(&self->found, g_object_ref(info));
    else
        update_checker_handle_check_error(self, result);
    nextLocation(self);
}

void nextLocation(UpdateChecker *self)
{
    // From -1 the first call gives 0; each later call moves one location on.
    self->index = self->index < 0 ? 0 : self->index + 1;
    const gchar *location = nullptr;
    if (self->locations) {
        // Walks the NULL-terminated vector, so an index past its end leaves location NULL instead
        // of reading beyond it; with NULL locations nothing is checked at all.
        for (gint i = 0; self->locations[i]; ++i) {
            if (i == self->index) {
                location = self->locations[i];
                break;
            }
        }
    }
    if (location) {
        self->check = update_check_new(self->session, location, self->destination, self->version_check);
        g_signal_connect(self->check, "done", G_CALLBACK(onCheckDone), self);
        update_check_start(self->check, self->device_id, self->system_id);
        return;
    }
    // No location offered an update: "finished" reports NULL, and error holds whatever the checks
    // folded in.
    if (g_queue_is_empty(&self->found)) {
        finished(self, nullptr);
        return;
    }
    // Found updates were pushed at the head and the sort is stable, so of equal versions the
    // one from the location checked last is loaded first.
    g_queue_sort(&self->found, newestFirst, nullptr);
    loadNext(self);
}

void onLoadDownload(UpdateLoad *, gpointer data)
{
    g_signal_emit(data, s_signals[SIGNAL_DOWNLOAD], 0);
}

// Relays each progress change of the load as this checker's "download-progress" notification.
void onLoadProgress(GObject *, GParamSpec *, gpointer data)
{
    g_object_notify_by_pspec(G_OBJECT(data), s_properties[PROP_DOWNLOAD_PROGRESS]);
}

// On success the error is reset before "finished" is emitted, and updates still queued stay in
// found until the next start or dispose. On failure the result is folded in and the next newest
// update is tried.
void onLoadDone(UpdateLoad *load, UpdateInfo *info, gpointer data)
{
    UpdateChecker *self = UPDATE_CHECKER(data);
    const gint result = update_load_get_error(load);
    // The load's own reference to the update goes with it.
    if (info)
        g_object_ref(info);
    drop(self->load, self);
    if (info) {
        self->error = UPDATE_ERROR_NOT_CHECKED;
        finished(self, info);
        g_object_unref(info);
        return;
    }
    update_checker_handle_load_error(self, result);
    loadNext(self);
}

// Takes the head of the sorted queue, the newest update left; an empty queue means every candidate
// failed, and "finished" reports NULL.
void loadNext(UpdateChecker *self)
{
    UpdateInfo *info = UPDATE_INFO(g_queue_pop_head(&self->found));
    if (!info) {
        finished(self, nullptr);
        return;
    }
    self->load = update_load_new(self->session, info, self->destination, self->pubkey, self->throttle, self->device_id,
                                 self->system_id);
    // Releases the reference the queue held on the update.
    g_object_unref(info);
    g_signal_connect(self->load, "download", G_CALLBACK(onLoadDownload), self);
    g_signal_connect(self->load, "notify::download-progress", G_CALLBACK(onLoadProgress), self);
    g_signal_connect(self->load, "done", G_CALLBACK(onLoadDone), self);
    update_load_start(self->load);
}

// Leaves the same empty state that update_checker_start sets, without starting; the session goes
// here, the strings in finalize.
void update_checker_dispose(GObject *object)
{
    UpdateChecker *self = UPDATE_CHECKER(object);
    drop(self->check, self);
    drop(self->load, self);
    emptyQueue(self);
    self->index = -1;
    self->error = UPDATE_ERROR_NOT_CHECKED;
    g_clear_object(&self->session);
    G_OBJECT_CLASS(update_checker_parent_class)->dispose(object);
}

void update_checker_finalize(GObject *object)
{
    UpdateChecker *self = UPDATE_CHECKER(object);
    g_strfreev(self->locations);
    g_free(self->destination);
    g_free(self->pubkey);
    g_free(self->device_id);
    g_free(self->system_id);
    G_OBJECT_CLASS(update_checker_parent_class)->finalize(object);
}

// Properties stored straight in the struct, read and written by setField and getField through
// these offsets; download-progress is absent because it is computed.
const Field c_fields[] = {
    {PROP_LOCATIONS, G_STRUCT_OFFSET(UpdateChecker, locations), Field::Strv},
    {PROP_DESTINATION, G_STRUCT_OFFSET(UpdateChecker, destination), Field::String},
    {PROP_PUBKEY, G_STRUCT_OFFSET(UpdateChecker, pubkey), Field::String},
    {PROP_THROTTLE, G_STRUCT_OFFSET(UpdateChecker, throttle), Field::Int},
    {PROP_DEVICE_ID, G_STRUCT_OFFSET(UpdateChecker, device_id), Field::String},
    {PROP_SYSTEM_ID, G_STRUCT_OFFSET(UpdateChecker, system_id), Field::String},
    {PROP_VERSION_CHECK, G_STRUCT_OFFSET(UpdateChecker, version_check), Field::Boolean},
};

void update_checker_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    if (!setField(object, c_fields, id, value))
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void update_checker_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    // download-progress is never stored: it is read from the running load each time.
    if (id == PROP_DOWNLOAD_PROGRESS)
        g_value_set_int(value, update_checker_get_download_progress(UPDATE_CHECKER(object)));
    else if (!getField(object, c_fields, id, value))
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

} // namespace

static void update_checker_class_init(UpdateCheckerClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->dispose = update_checker_dispose;
    objectClass->finalize = update_checker_finalize;
    objectClass->set_property = update_checker_set_property;
    objectClass->get_property = update_checker_get_property;

    // Construct-only; update_checker_new_take_locations sets the field directly instead, so the
    // vector is taken without a copy.
    s_properties[PROP_LOCATIONS] =
        g_param_spec_boxed("locations", "Locations", "Update locations in check order", G_TYPE_STRV, c_constructOnly);
    s_properties[PROP_DESTINATION] = stringProperty("destination", "Folder of images and signatures");
    s_properties[PROP_PUBKEY] = stringProperty("pubkey", "PEM update-signing key");
    s_properties[PROP_THROTTLE] = throttleProperty();
    s_properties[PROP_DEVICE_ID] = stringProperty("device-id", "Sent as X-DeviceId");
    s_properties[PROP_SYSTEM_ID] = stringProperty("system-id", "Sent as X-SystemId");
    s_properties[PROP_VERSION_CHECK] = versionCheckProperty();
    s_properties[PROP_DOWNLOAD_PROGRESS] = progressProperty("download-progress");
    g_object_class_install_properties(objectClass, N_PROPS, s_properties);

    s_signals[SIGNAL_DOWNLOAD] = g_signal_new("download", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST, 0, nullptr,
                                              nullptr, nullptr, G_TYPE_NONE, 0);
    s_signals[SIGNAL_FINISHED] = g_signal_new("finished", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST, 0, nullptr,
                                              nullptr, nullptr, G_TYPE_NONE, 1, UPDATE_TYPE_INFO);
}

// Each checker owns its session, which update_checker_get_session lends out. Version checks are on
// unless the constructor's argument turns them off.
static void update_checker_init(UpdateChecker *self)
{
    // Certificates of HTTPS locations are verified (the session's default): requests carry the
    // device's identity.
    self->session = soup_session_new();
    self->version_check = TRUE;
    self->index = -1;
    g_queue_init(&self->found);
}

extern "C" {

UpdateChecker *update_checker_new(const gchar *const *locations, const gchar *destination, const gchar *pubkey,
                                  gint throttle, const gchar *device_id, const gchar *system_id, gboolean version_check)
{
    return update_checker_new_take_locations(g_strdupv(const_cast<gchar **>(locations)), destination, pubkey, throttle,
                                             device_id, system_id, version_check);
}

UpdateChecker *update_checker_new_take_locations(gchar **locations, const gchar *destination, const gchar *pubkey,
                                                 gint throttle, const gchar *device_id, const gchar *system_id,
                                                 gboolean version_check)
{
    // The vector is owned from the call on, so it is freed before any precondition returns NULL.
    if (destination == NULL || pubkey == NULL || throttle < 0)
        g_strfreev(locations);
    g_return_val_if_fail(destination != NULL, NULL);
    g_return_val_if_fail(pubkey != NULL, NULL);
    g_return_val_if_fail(throttle >= 0, NULL);
    UpdateChecker *self = UPDATE_CHECKER(g_object_new(UPDATE_TYPE_CHECKER, "destination", destination, "pubkey", pubkey,
                                                      "throttle", throttle, "device-id", device_id, "system-id",
                                                      system_id, "version-check", version_check, nullptr));
    self->locations = locations;
    return self;
}

// Can be called again at any time: a running check or load is dropped, and the queue, index and
// error are reset before the first location is checked.
void update_checker_start(UpdateChecker *checker)
{
    g_return_if_fail(UPDATE_IS_CHECKER(checker));
    drop(checker->check, checker);
    drop(checker->load, checker);
    emptyQueue(checker);
    checker->index = -1;
    checker->error = UPDATE_ERROR_NOT_CHECKED;
    nextLocation(checker);
}

UpdateError update_checker_get_error(UpdateChecker *checker)
{
    g_return_val_if_fail(UPDATE_IS_CHECKER(checker), UPDATE_ERROR_NOT_CHECKED);
    return checker->error;
}

// 0 whenever no load runs, including the whole location-checking phase.
gint update_checker_get_download_progress(UpdateChecker *checker)
{
    g_return_val_if_fail(UPDATE_IS_CHECKER(checker), 0);
    return checker->load ? update_load_get_download_progress(checker->load) : 0;
}

SoupSession *update_checker_get_session(UpdateChecker *checker)
{
    g_return_val_if_fail(UPDATE_IS_CHECKER(checker), NULL);
    return checker->session;
}

void update_checker_set_error(UpdateChecker *checker, UpdateError error)
{
    g_return_if_fail(UPDATE_IS_CHECKER(checker));
    checker->error = error;
}

// Precedence, weakest first: an unreachable location only fills an unset error, a failed
// description download replaces an unset or unreachable one, and an unusable description always
// sets NO_UPDATE_AVAILABLE. So with one location unusable and another unreachable, in either
// order, the run ends as NO_UPDATE_AVAILABLE.
void update_checker_handle_check_error(UpdateChecker *checker, gint check_error)
{
    g_return_if_fail(UPDATE_IS_CHECKER(checker));
    switch (check_error) {
    case UPDATE_CHECK_RESULT_UNREACHABLE:
        if (checker->error == UPDATE_ERROR_NOT_CHECKED)
            checker->error = UPDATE_ERROR_SERVERS_UNREACHABLE;
        break;
    case UPDATE_CHECK_RESULT_DOWNLOAD_FAILED:
        if (checker->error == UPDATE_ERROR_NOT_CHECKED || checker->error == UPDATE_ERROR_SERVERS_UNREACHABLE)
            checker->error = UPDATE_ERROR_DOWNLOAD_FAILED;
        break;
    case UPDATE_CHECK_RESULT_UNUSABLE:
        checker->error = UPDATE_ERROR_NO_UPDATE_AVAILABLE;
        break;
    default:
        break;
    }
}

// Unlike a check's, a failed or unverified load replaces any earlier code, so an update that was
// found but not fetched ends as UPDATE_ERROR_DOWNLOAD_FAILED even after NO_UPDATE_AVAILABLE; an
// unreachable server still only fills an unset error.
void update_checker_handle_load_error(UpdateChecker *checker, gint load_error)
{
    g_return_if_fail(UPDATE_IS_CHECKER(checker));
    switch (load_error) {
    case UPDATE_LOAD_RESULT_UNREACHABLE:
        if (checker->error == UPDATE_ERROR_NOT_CHECKED)
            checker->error = UPDATE_ERROR_SERVERS_UNREACHABLE;
        break;
    case UPDATE_LOAD_RESULT_DOWNLOAD_FAILED:
    case UPDATE_LOAD_RESULT_NOT_VERIFIED:
        checker->error = UPDATE_ERROR_DOWNLOAD_FAILED;
        break;
    default:
        break;
    }
}

} // extern "C"
