// Runs update checks for the device: it schedules them, keeps at most one UpdateChecker alive, and
// tracks the newest known update, the error explaining its absence, and a public state. With
// automatic checking, constructed arms a random first timer. When that timer fires it starts a
// check and then arms a repeating periodic timer. Callers may also ask for an immediate check or a
// randomly delayed one; every timer kind uses the single timeout id. Checker signals feed handlers
// that update the known update, emit "update-available" and "activity", and return the state to
// idle. "perform-update" extracts the stored update from the destination folder.
#define G_LOG_DOMAIN "Sonavera:Update"

#include "update/update_service.h"
#include "tools/tools_rsa.h"
#include "update/sonavera_update.h"
#include "update/update_checker.h"
#include "update/update_private.h"
#include "update/update_service_private.h"

using namespace UpdatePrivate;

namespace
{

// Optional file listing extra locations, one per line; configuredLocations reads it.
constexpr const char *c_extraLocationsFile = "/etc/sonavera/updates";
constexpr const char *c_defaultLocation = "https://update.sonavera.com/updates";
// Folder the images are loaded into, unless the test hook sets s_destination.
constexpr const char *c_destination = "/update";
// Bytes per millisecond of image downloads started by a timer.
constexpr gint c_timedThrottle = 100;

// _update_service_set_schedule_for_tests replaces these values, and a NULL schedule restores them.
// Every delay is counted in units of unit_ms.
constexpr UpdateServiceSchedule c_defaultSchedule = {240, 479, 21600, 10, 29, 1000};
UpdateServiceSchedule s_schedule = c_defaultSchedule;
gchar *s_destination = nullptr;

const gchar *destination()
{
    return s_destination ? s_destination : c_destination;
}

// timeout holds the one GLib source id of whichever timer is armed (first, on-demand or periodic)
// and is zero when none is. on_demand_pending is TRUE from a throttled request until its check
// starts. update is the newest known update or NULL, and error explains a NULL update.
struct UpdateServicePrivate {
    UpdateServiceOptions options;
    gchar **locations;
    GQueue transient_locations; // texts
    gchar *device_id;
    gchar *system_id;
    UpdateServiceState state;
    gboolean on_demand_pending;
    guint timeout;
    UpdateChecker *checker;
    UpdateInfo *update;
    UpdateError error;
    gint64 last_check; // wall clock, microseconds
};

} // namespace

G_DEFINE_TYPE_WITH_PRIVATE(UpdateService, update_service, G_TYPE_OBJECT)

namespace
{

enum {
    PROP_0,
    PROP_OPTIONS,
    PROP_LOCATIONS,
    PROP_DEVICE_ID,
    PROP_SYSTEM_ID,
    PROP_STATE,
    PROP_DOWNLOAD_PROGRESS,
    N_PROPS
};
enum { SIGNAL_UPDATE_AVAILABLE, SIGNAL_ACTIVITY, SIGNAL_PERFORM_UPDATE, N_SIGNALS };

GParamSpec *s_properties[N_PROPS];
guint s_signals[N_SIGNALS];

UpdateServicePrivate *priv(UpdateService *service)
{
    return static_cast<UpdateServicePrivate *>(update_service_get_instance_private(service));
}

// A copy of the text without one trailing '/'.
gchar *withoutTrailingSlash(const gchar *location)
{
    gchar *copy = g_strdup(location);
    const gsize length = strlen(copy);
    if (length > 0 && copy[length - 1] == '/')
        copy[length - 1] = '\0';
    return copy;
}

// Builds the NULL-terminated list used when no locations were given. Each line of the
// extra-locations file is stripped of surrounding whitespace; blank lines and lines starting with
// '#' are skipped, and the rest lose one trailing '/' and keep file order. The default location is
// always last, so an absent or unreadable file leaves just the default. The caller frees the
// result with g_strfreev.
gchar **configuredLocations()
{
    GPtrArray *locations = g_ptr_array_new();
    gchar *text = nullptr;
    if (g_file_get_contents(c_extraLocationsFile, &text, nullptr, nullptr)) {
        gchar **lines = g_strsplit(text, "\n", -1);
        for (gchar **line = lines; *line; ++line) {
            g_strstrip(*line);
            if (**line == '\0' || **line == '#')
                continue;
            g_ptr_array_add(locations, withoutTrailingSlash(*line));
        }
        g_strfreev(lines);
        g_free(text);
    }
    g_ptr_array_add(locations, g_strdup(c_defaultLocation));
    g_ptr_array_add(locations, nullptr);
    return reinterpret_cast<gchar **>(g_ptr_array_free(locations, FALSE));
}

// Picks a whole number of units in [min, max] with both ends included; g_random_int_range excludes
// its upper bound, hence the +1. Example: min 10, max 29 and unit 1000 give 10000 to 29000 ms in
// steps of 1000.
guint randomDelay(guint min, guint max)
{
    return guint(g_random_int_range(gint32(min), gint32(max) + 1)) * s_schedule.unit_ms;
}

// "state" is notified only on an actual change.
void setState(UpdateService *service, UpdateServiceState state)
{
    UpdateServicePrivate *p = priv(service);
    if (p->state == state)
        return;
    p->state = state;
    g_object_notify_by_pspec(G_OBJECT(service), s_properties[PROP_STATE]);
}

void emitActivity(UpdateService *service)
{
    g_signal_emit(service, s_signals[SIGNAL_ACTIVITY], 0);
}

// The key the landed setting names: its PEM file when that can be read, else the built-in key.
gchar *signingKey()
{
    gchar *pem = nullptr;
    if (g_file_get_contents(sonavera_rsa_get_update_key_file(), &pem, nullptr, nullptr))
        return pem;
    return g_strdup(sonavera_rsa_get_builtin_update_key());
}

void startCheck(UpdateService *service, gint throttle);

// Repeating timer callback; the checks it starts are throttled.
gboolean onPeriodicTimer(gpointer data)
{
    startCheck(UPDATE_SERVICE(data), c_timedThrottle);
    return G_SOURCE_CONTINUE;
}

// Does nothing unless automatic checking is on. timeout must already be zero, so callers clear or
// remove the previous timer first; otherwise the critical check returns without arming.
void armPeriodicTimer(UpdateService *self)
{
    UpdateServicePrivate *service = priv(self);
    if (!(service->options & UPDATE_SERVICE_CHECK_AUTOMATICALLY))
        return;
    g_return_if_fail(service->timeout == 0);
    service->timeout = g_timeout_add(s_schedule.periodic * s_schedule.unit_ms, onPeriodicTimer, self);
}

// One-shot timer for both the first automatic check and throttled on-demand checks. timeout is
// cleared first because returning G_SOURCE_REMOVE destroys this source, and armPeriodicTimer needs
// the field at zero.
gboolean onFirstTimer(gpointer data)
{
    UpdateService *service = UPDATE_SERVICE(data);
    priv(service)->timeout = 0;
    startCheck(service, c_timedThrottle);
    armPeriodicTimer(service);
    return G_SOURCE_REMOVE;
}

// Callers remove any armed timer first, because timeout holds only one id.
void armFirstTimer(UpdateService *service, guint delayMs)
{
    priv(service)->timeout = g_timeout_add(delayMs, onFirstTimer, service);
}

void removeTimer(UpdateService *service)
{
    UpdateServicePrivate *p = priv(service);
    if (p->timeout) {
        g_source_remove(p->timeout);
        p->timeout = 0;
    }
}

// Runs when the checker's download into the destination begins. If an update was already known, it
// is forgotten, error becomes NOT_CHECKED and "update-available" announces it gone. The state then
// moves to downloading.
void onCheckerDownload(UpdateChecker *, gpointer data)
{
    UpdateService *service = UPDATE_SERVICE(data);
    UpdateServicePrivate *p = priv(service);
    if (p->update) {
        // The load has just emptied the update folder of every other image.
        g_message("Update (%s) was purged to make room for a newer update", update_info_get_version(p->update));
        p->error = UPDATE_ERROR_NOT_CHECKED;
        g_clear_object(&p->update);
        g_message("No update available");
        g_signal_emit(service, s_signals[SIGNAL_UPDATE_AVAILABLE], 0);
    }
    setState(service, UPDATE_SERVICE_STATE_DOWNLOADING);
}

// Relays the checker's progress as this service's "download-progress" notification; the getter
// reads the value from the checker.
void onCheckerProgress(GObject *, GParamSpec *, gpointer data)
{
    g_object_notify_by_pspec(G_OBJECT(data), s_properties[PROP_DOWNLOAD_PROGRESS]);
}

// The error, and the info with a new reference, are taken before the checker is dropped. The known
// update is then replaced by info. "update-available" fires when the update appears, disappears or
// changes version, while an object with the same version is swapped in silently. Finally the state
// returns to idle with an "activity" signal.
void onCheckerFinished(UpdateChecker *checker, UpdateInfo *info, gpointer data)
{
    UpdateService *service = UPDATE_SERVICE(data);
    UpdateServicePrivate *p = priv(service);
    g_message("Update check finished");
    p->error = update_checker_get_error(checker);
    // The checker's reference to the update goes with it.
    if (info)
        g_object_ref(info);
    drop(p->checker, service);
    // Set again so that last_check marks the end of the check as well as its start.
    p->last_check = g_get_real_time();

    if (info != p->update) {
        if (info && p->update && g_strcmp0(update_info_get_version(info), update_info_get_version(p->update)) == 0) {
            g_set_object(&p->update, info);
        } else {
            g_set_object(&p->update, info);
            if (info)
                g_message("Update available (%s)", update_info_get_version(info));
            else
                g_message("No update available");
            g_signal_emit(service, s_signals[SIGNAL_UPDATE_AVAILABLE], 0);
        }
    }
    // g_set_object took its own reference; this releases the one taken above and does nothing when
    // info is NULL.
    g_clear_object(&info);
    setState(service, UPDATE_SERVICE_STATE_IDLE);
    emitActivity(service);
}

// Starts a check at once. Fixed locations come first, then transient ones, and that list is handed
// over rather than freed here. Any earlier checker is dropped first, so only one runs.
// on_demand_pending is cleared because this is the check a pending request waited for. throttle is
// c_timedThrottle for timer-started checks and 0 for immediate requests.
void startCheck(UpdateService *service, gint throttle)
{
    UpdateServicePrivate *p = priv(service);
    gchar **locations = _update_service_dup_check_locations(service);
    p->on_demand_pending = FALSE;
    drop(p->checker, service);

    gchar *key = signingKey();
    // Version checks stay on unless SKIP_VERSION_CHECKS is set.
    p->checker = update_checker_new_take_locations(locations, destination(), key, throttle, p->device_id, p->system_id,
                                                   !(p->options & UPDATE_SERVICE_SKIP_VERSION_CHECKS));
    g_free(key);
    g_signal_connect(p->checker, "download", G_CALLBACK(onCheckerDownload), service);
    g_signal_connect(p->checker, "notify::download-progress", G_CALLBACK(onCheckerProgress), service);
    g_signal_connect(p->checker, "finished", G_CALLBACK(onCheckerFinished), service);

    // The state and the "activity" signal go out before update_checker_start is called.
    p->last_check = g_get_real_time();
    g_message("Checking for update...");
    setState(service, UPDATE_SERVICE_STATE_CHECKING);
    emitActivity(service);
    update_checker_start(p->checker);
}

// Default "perform-update" handler; it does nothing when no update is known. Example: destination
// "/update" and id "abc" give the path "/update/abc". The extra reference keeps the update valid
// for the whole call even if p->update changes meanwhile.
void update_service_real_perform_update(UpdateService *service)
{
    UpdateServicePrivate *p = priv(service);
    if (!p->update)
        return;
    UpdateInfo *update = UPDATE_INFO(g_object_ref(p->update));
    gchar *path = g_strdup_printf("%s/%s", destination(), update_info_get_id(update));
    // Returns only when the update failed: success replaces the process.
    sonavera_update_extract(path, update_info_get_error_after_num_files(update),
                            (p->options & UPDATE_SERVICE_SILENT) != 0,
                            (p->options & UPDATE_SERVICE_FORCE_MCU_FLASHING) != 0);
    g_warning("Update failed!!");
    g_free(path);
    g_object_unref(update);
}

// Runs after the construct properties are set and normalises the locations. A non-empty given list
// is copied with one trailing '/' removed from each entry, while NULL or an empty list falls back
// to configuredLocations. The given vector is freed in both cases. With automatic checking, the
// first check is armed after a random delay between first_min and first_max units.
void update_service_constructed(GObject *object)
{
    G_OBJECT_CLASS(update_service_parent_class)->constructed(object);
    UpdateService *service = UPDATE_SERVICE(object);
    UpdateServicePrivate *p = priv(service);
    gchar **given = p->locations;
    if (given && given[0]) {
        p->locations = g_new0(gchar *, g_strv_length(given) + 1);
        for (guint i = 0; given[i]; ++i)
            p->locations[i] = withoutTrailingSlash(given[i]);
    } else {
        p->locations = configuredLocations();
    }
    g_strfreev(given);
    if (p->options & UPDATE_SERVICE_CHECK_AUTOMATICALLY)
        armFirstTimer(service, randomDelay(s_schedule.first_min, s_schedule.first_max));
}

// Dropping the checker and removing the timer stop the callbacks that hold this service as their
// data.
void update_service_dispose(GObject *object)
{
    UpdateService *service = UPDATE_SERVICE(object);
    drop(priv(service)->checker, service);
    removeTimer(service);
    G_OBJECT_CLASS(update_service_parent_class)->dispose(object);
}

void update_service_finalize(GObject *object)
{
    UpdateServicePrivate *p = priv(UPDATE_SERVICE(object));
    g_clear_object(&p->update);
    g_strfreev(p->locations);
    g_queue_clear_full(&p->transient_locations, g_free);
    g_free(p->device_id);
    g_free(p->system_id);
    G_OBJECT_CLASS(update_service_parent_class)->finalize(object);
}

void update_service_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    UpdateService *service = UPDATE_SERVICE(object);
    UpdateServicePrivate *p = priv(service);
    switch (id) {
    case PROP_OPTIONS:
        p->options = UpdateServiceOptions(g_value_get_flags(value));
        break;
    // Construct-only; constructed normalises the raw vector later.
    case PROP_LOCATIONS:
        g_strfreev(p->locations);
        p->locations = static_cast<gchar **>(g_value_dup_boxed(value));
        break;
    // Goes through the public setters, because the pspecs use explicit notify and the setters
    // notify only on change.
    case PROP_DEVICE_ID:
        update_service_set_device_id(service, g_value_get_string(value));
        break;
    case PROP_SYSTEM_ID:
        update_service_set_system_id(service, g_value_get_string(value));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

void update_service_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    UpdateService *service = UPDATE_SERVICE(object);
    UpdateServicePrivate *p = priv(service);
    switch (id) {
    case PROP_OPTIONS:
        g_value_set_flags(value, p->options);
        break;
    case PROP_LOCATIONS:
        g_value_set_boxed(value, p->locations);
        break;
    case PROP_DEVICE_ID:
        g_value_set_string(value, p->device_id);
        break;
    case PROP_SYSTEM_ID:
        g_value_set_string(value, p->system_id);
        break;
    case PROP_STATE:
        g_value_set_enum(value, p->state);
        break;
    case PROP_DOWNLOAD_PROGRESS:
        g_value_set_int(value, update_service_get_download_progress(service));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

// Stores a copy of the id; TRUE when it changed.
bool replaceText(gchar *&field, const gchar *text)
{
    // g_strcmp0 treats two NULLs as equal, so setting NULL over NULL reports no change.
    if (g_strcmp0(field, text) == 0)
        return false;
    g_free(field);
    field = g_strdup(text);
    return true;
}

} // namespace

static void update_service_class_init(UpdateServiceClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->constructed = update_service_constructed;
    objectClass->dispose = update_service_dispose;
    objectClass->finalize = update_service_finalize;
    objectClass->set_property = update_service_set_property;
    objectClass->get_property = update_service_get_property;
    klass->perform_update = update_service_real_perform_update;

    const auto readWrite = GParamFlags(G_PARAM_READWRITE | G_PARAM_EXPLICIT_NOTIFY | G_PARAM_STATIC_STRINGS);
    const auto readOnly = GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
    // Options and locations are construct-only. Automatic checking is the default for options.
    s_properties[PROP_OPTIONS] =
        g_param_spec_flags("options", "Options", "Behaviour switches", UPDATE_TYPE_SERVICE_OPTIONS,
                           UPDATE_SERVICE_CHECK_AUTOMATICALLY, c_constructOnly);
    s_properties[PROP_LOCATIONS] = g_param_spec_boxed("locations", "Locations", "Fixed update locations in check order",
                                                      G_TYPE_STRV, c_constructOnly);
    s_properties[PROP_DEVICE_ID] =
        g_param_spec_string("device-id", "Device id", "Sent with every download", nullptr, readWrite);
    s_properties[PROP_SYSTEM_ID] =
        g_param_spec_string("system-id", "System id", "Sent with every download", nullptr, readWrite);
    s_properties[PROP_STATE] = g_param_spec_enum("state", "State", "Current activity", UPDATE_TYPE_SERVICE_STATE,
                                                 UPDATE_SERVICE_STATE_IDLE, readOnly);
    s_properties[PROP_DOWNLOAD_PROGRESS] = progressProperty("download-progress");
    g_object_class_install_properties(objectClass, N_PROPS, s_properties);

    const GType type = G_TYPE_FROM_CLASS(klass);
    // "update-available" fires when the known update appears, disappears or changes version.
    // "activity" follows check starts, throttled requests, finishes and cancels. "perform-update"
    // is RUN_LAST, so the class handler runs after connected handlers.
    s_signals[SIGNAL_UPDATE_AVAILABLE] =
        g_signal_new("update-available", type, G_SIGNAL_RUN_FIRST, 0, nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
    s_signals[SIGNAL_ACTIVITY] =
        g_signal_new("activity", type, G_SIGNAL_RUN_FIRST, 0, nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
    s_signals[SIGNAL_PERFORM_UPDATE] =
        g_signal_new("perform-update", type, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(UpdateServiceClass, perform_update),
                     nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
}

static void update_service_init(UpdateService *service)
{
    UpdateServicePrivate *p = priv(service);
    p->options = UPDATE_SERVICE_CHECK_AUTOMATICALLY;
    g_queue_init(&p->transient_locations);
}

extern "C" {

// g_once_init_enter and g_once_init_leave register the flags type once, even if several threads
// make the first call at the same time.
GType update_service_options_get_type(void)
{
    static gsize s_type = 0;
    if (g_once_init_enter(&s_type)) {
        static const GFlagsValue c_values[] = {
            {UPDATE_SERVICE_OPTIONS_NONE, "UPDATE_SERVICE_OPTIONS_NONE", "options-none"},
            {UPDATE_SERVICE_CHECK_AUTOMATICALLY, "UPDATE_SERVICE_CHECK_AUTOMATICALLY", "check-automatically"},
            {UPDATE_SERVICE_SKIP_VERSION_CHECKS, "UPDATE_SERVICE_SKIP_VERSION_CHECKS", "skip-version-checks"},
            {UPDATE_SERVICE_SILENT, "UPDATE_SERVICE_SILENT", "silent"},
            {UPDATE_SERVICE_FORCE_MCU_FLASHING, "UPDATE_SERVICE_FORCE_MCU_FLASHING", "force-mcu-flashing"},
            {0, nullptr, nullptr}};
        g_once_init_leave(&s_type, g_flags_register_static(g_intern_static_string("UpdateServiceOptions"), c_values));
    }
    return s_type;
}

GType update_service_state_get_type(void)
{
    static gsize s_type = 0;
    if (g_once_init_enter(&s_type)) {
        static const GEnumValue c_values[] = {
            {UPDATE_SERVICE_STATE_IDLE, "UPDATE_SERVICE_STATE_IDLE", "idle"},
            {UPDATE_SERVICE_STATE_CHECKING, "UPDATE_SERVICE_STATE_CHECKING", "checking"},
            {UPDATE_SERVICE_STATE_DOWNLOADING, "UPDATE_SERVICE_STATE_DOWNLOADING", "downloading"},
            {UPDATE_SERVICE_STATE_UPDATING, "UPDATE_SERVICE_STATE_UPDATING", "updating"},
            {0, nullptr, nullptr}};
        g_once_init_leave(&s_type, g_enum_register_static(g_intern_static_string("UpdateServiceState"), c_values));
    }
    return s_type;
}

UpdateService *update_service_new(UpdateServiceOptions options)
{
    return UPDATE_SERVICE(g_object_new(UPDATE_TYPE_SERVICE, "options", options, nullptr));
}

// locations must be non-NULL; an empty vector still falls back to the configured list in
// constructed.
UpdateService *update_service_new_with_locations(UpdateServiceOptions options, const gchar *const *locations)
{
    g_return_val_if_fail(locations != NULL, NULL);
    return UPDATE_SERVICE(g_object_new(UPDATE_TYPE_SERVICE, "options", options, "locations", locations, nullptr));
}

// Returns the normalised fixed list, which the service keeps owning.
const gchar *const *update_service_get_locations(UpdateService *service)
{
    g_return_val_if_fail(UPDATE_IS_SERVICE(service), NULL);
    return priv(service)->locations;
}

const gchar *update_service_get_extra_locations_filename(void)
{
    return c_extraLocationsFile;
}

// The text is stored without one trailing '/' and ignored if it already equals a fixed or
// transient entry, so each location appears once in a check's list. Transient locations are tried
// after the fixed ones, in the order they were added.
void update_service_add_transient_location(UpdateService *service, const gchar *location)
{
    g_return_if_fail(UPDATE_IS_SERVICE(service));
    g_return_if_fail(location != NULL);
    UpdateServicePrivate *p = priv(service);
    gchar *stripped = withoutTrailingSlash(location);
    const bool known = g_strv_contains(p->locations, stripped) ||
                       g_queue_find_custom(&p->transient_locations, stripped, GCompareFunc(g_strcmp0));
    if (known)
        g_free(stripped);
    else
        g_queue_push_tail(&p->transient_locations, stripped);
}

// The text is matched exactly as given, with no trailing '/' removed.
void update_service_remove_transient_location(UpdateService *service, const gchar *location)
{
    g_return_if_fail(UPDATE_IS_SERVICE(service));
    g_return_if_fail(location != NULL);
    UpdateServicePrivate *p = priv(service);
    GList *link = g_queue_find_custom(&p->transient_locations, location, GCompareFunc(g_strcmp0));
    if (link) {
        g_free(link->data);
        g_queue_delete_link(&p->transient_locations, link);
    }
}

// The queue is re-initialised after clearing so that it is empty and usable again.
void update_service_remove_transient_locations(UpdateService *service)
{
    g_return_if_fail(UPDATE_IS_SERVICE(service));
    UpdateServicePrivate *p = priv(service);
    g_queue_clear_full(&p->transient_locations, g_free);
    g_queue_init(&p->transient_locations);
}

void update_service_set_device_id(UpdateService *service, const gchar *device_id)
{
    g_return_if_fail(UPDATE_IS_SERVICE(service));
    if (replaceText(priv(service)->device_id, device_id))
        g_object_notify_by_pspec(G_OBJECT(service), s_properties[PROP_DEVICE_ID]);
}

void update_service_set_system_id(UpdateService *service, const gchar *system_id)
{
    g_return_if_fail(UPDATE_IS_SERVICE(service));
    if (replaceText(priv(service)->system_id, system_id))
        g_object_notify_by_pspec(G_OBJECT(service), s_properties[PROP_SYSTEM_ID]);
}

// With throttle, any armed timer is replaced by a one-shot timer with a random on-demand delay.
// The state shows checking and "activity" fires at once, but the check starts only when that timer
// fires, and it then re-arms the periodic timer. Without throttle, the check starts now,
// unthrottled, and the periodic timer is re-armed so the next automatic check counts from now.
void update_service_check_for_update(UpdateService *service, gboolean throttle)
{
    g_return_if_fail(UPDATE_IS_SERVICE(service));
    removeTimer(service);
    if (throttle) {
        // A running check goes on; it is dropped when the scheduled one starts.
        armFirstTimer(service, randomDelay(s_schedule.on_demand_min, s_schedule.on_demand_max));
        priv(service)->on_demand_pending = TRUE;
        setState(service, UPDATE_SERVICE_STATE_CHECKING);
        emitActivity(service);
        return;
    }
    startCheck(service, 0);
    armPeriodicTimer(service);
}

// Stops a running check and any waiting on-demand request. A cancelled request re-arms the
// periodic timer, which happens only with automatic checking. The state and "activity" change only
// when something was actually cancelled.
void update_service_cancel_check(UpdateService *service)
{
    g_return_if_fail(UPDATE_IS_SERVICE(service));
    UpdateServicePrivate *p = priv(service);
    bool cancelled = false;
    if (p->checker) {
        drop(p->checker, service);
        cancelled = true;
    }
    if (p->on_demand_pending) {
        p->on_demand_pending = FALSE;
        removeTimer(service);
        armPeriodicTimer(service);
        cancelled = true;
    }
    if (cancelled) {
        setState(service, UPDATE_SERVICE_STATE_IDLE);
        emitActivity(service);
    }
}

// Returns the known update without adding a reference. Without one, the error uses the code in
// p->error, which also indexes the messages; codes past the fourth entry get an empty message.
UpdateInfo *update_service_get_update(UpdateService *service, GError **error)
{
    g_return_val_if_fail(UPDATE_IS_SERVICE(service), NULL);
    g_return_val_if_fail(error == NULL || *error == NULL, NULL);
    UpdateServicePrivate *p = priv(service);
    if (p->update)
        return p->update;
    static const char *const c_messages[] = {"Not checked or check in progress", "Software is up-to-date",
                                             "Update servers could not be reached", "Update could not be downloaded"};
    const guint code = guint(p->error);
    g_set_error_literal(error, UPDATE_ERROR, p->error, code < G_N_ELEMENTS(c_messages) ? c_messages[code] : "");
    return nullptr;
}

// Acts only when version equals the known update's version exactly. The state is UPDATING during
// the signal and IDLE after it. Every return yields FALSE.
gboolean update_service_do_update(UpdateService *service, const gchar *version)
{
    g_return_val_if_fail(UPDATE_IS_SERVICE(service), FALSE);
    g_return_val_if_fail(version != NULL, FALSE);
    UpdateServicePrivate *p = priv(service);
    if (!p->update || g_strcmp0(update_info_get_version(p->update), version) != 0)
        return FALSE;
    setState(service, UPDATE_SERVICE_STATE_UPDATING);
    g_signal_emit(service, s_signals[SIGNAL_PERFORM_UPDATE], 0);
    setState(service, UPDATE_SERVICE_STATE_IDLE);
    return FALSE;
}

// The service is active during a running check and while a throttled request waits.
gboolean update_service_is_active(UpdateService *service)
{
    g_return_val_if_fail(UPDATE_IS_SERVICE(service), FALSE);
    UpdateServicePrivate *p = priv(service);
    return p->checker != nullptr || p->on_demand_pending;
}

UpdateServiceState update_service_get_state(UpdateService *service)
{
    g_return_val_if_fail(UPDATE_IS_SERVICE(service), UPDATE_SERVICE_STATE_IDLE);
    return priv(service)->state;
}

// Returns 0 when no checker runs.
gint update_service_get_download_progress(UpdateService *service)
{
    g_return_val_if_fail(UPDATE_IS_SERVICE(service), 0);
    UpdateChecker *checker = priv(service)->checker;
    return checker ? update_checker_get_download_progress(checker) : 0;
}

UpdateServiceOptions update_service_get_options(UpdateService *service)
{
    g_return_val_if_fail(UPDATE_IS_SERVICE(service), UPDATE_SERVICE_OPTIONS_NONE);
    return priv(service)->options;
}

// Counts whole seconds elapsed, rounded down, from split second and microsecond parts. Example:
// last 1900000 µs and now 3100000 µs give 3 - 1 = 2, then one less because 100000 < 900000, which
// yields 1 for the 1.2 s elapsed. Before any check, last_check is zero, so the count runs from the
// epoch and is narrowed to gint.
gint update_service_get_seconds_since_last_check(UpdateService *service)
{
    g_return_val_if_fail(UPDATE_IS_SERVICE(service), 0);
    const gint64 now = g_get_real_time();
    const gint64 last = priv(service)->last_check;
    gint64 seconds = now / G_USEC_PER_SEC - last / G_USEC_PER_SEC;
    if (now % G_USEC_PER_SEC < last % G_USEC_PER_SEC)
        --seconds;
    return gint(seconds);
}

void _update_service_set_schedule_for_tests(const UpdateServiceSchedule *schedule)
{
    s_schedule = schedule ? *schedule : c_defaultSchedule;
}

// NULL makes destination() fall back to c_destination.
void _update_service_set_destination_for_tests(const gchar *destination)
{
    g_free(s_destination);
    s_destination = g_strdup(destination);
}

const gchar *_update_service_get_default_location(void)
{
    return c_defaultLocation;
}

// Returns a new NULL-terminated copy: the fixed locations in order, then the transient ones in
// insertion order. The caller frees it with g_strfreev.
gchar **_update_service_dup_check_locations(UpdateService *service)
{
    g_return_val_if_fail(UPDATE_IS_SERVICE(service), NULL);
    UpdateServicePrivate *p = priv(service);
    GPtrArray *locations = g_ptr_array_new();
    for (gchar **location = p->locations; location && *location; ++location)
        g_ptr_array_add(locations, g_strdup(*location));
    for (GList *link = p->transient_locations.head; link; link = link->next)
        g_ptr_array_add(locations, g_strdup(static_cast<gchar *>(link->data)));
    g_ptr_array_add(locations, nullptr);
    return reinterpret_cast<gchar **>(g_ptr_array_free(locations, FALSE));
}

} // extern "C"
