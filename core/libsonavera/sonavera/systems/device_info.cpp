// Describes one device as a JSON document and posts it to a web API. Construct-only properties
// hold the content; their defaults come from the platform's detected hardware and software, and an
// optional preferences snapshot fills the music-service lists once in constructed().
// device_info_upload_to() cancels any earlier upload, stores the target URI and arms a timer. When
// the timer fires, onUploadTimer() builds the document and headers and sends the message
// asynchronously; onAnswer() then records the status and retry interval and moves the state to
// uploaded or failed. Helpers also advise, from two descriptions, whether to upload, and derive
// the access-token header from the device id.
#define G_LOG_DOMAIN "Sonavera:Systems"

#include "systems/device_info.h"

#include "api/sonavera_api.h"
#include "systems/device_info_private.h"
#include "systems/sonavera_platform.h"

#include <climits>
#include <cstring>
#include <utility>

namespace
{

// Property ids in installation order; PROP_0 stays unused because GObject property ids start at 1,
// so s_properties[0] remains NULL.
enum {
    PROP_0,
    PROP_STATE,
    PROP_HARDWARE_TYPE,
    PROP_DEVICE_ID,
    PROP_GOOGLE_CAST_UNIQUE_ID,
    PROP_SYSTEM_ID,
    PROP_DEVICE_SECRET,
    PROP_TEST_SCOPE,
    PROP_ROLES,
    PROP_SOFTWARE_VERSION,
    PROP_UPDATE_LOCATIONS,
    PROP_ENABLED_MUSIC_SERVICES,
    PROP_DISABLED_MUSIC_SERVICES,
    PROP_LOCAL_IPS,
    PROP_MINIMUM_RETRY_INTERVAL,
    PROP_IS_GC4A_TOKEN_REQUIRED,
    PROP_GC4A_ACKNOWLEDGMENT_STATE,
    PROP_PREFERENCES_SNAPSHOT,
    PROP_HARDWARE_REVISION,
    N_PROPERTIES
};

enum { SIGNAL_GC4A_TOKEN_RECEIVED, N_SIGNALS };

// Filled once in class_init and indexed by the enums above; setState() and setRetryInterval()
// notify through these pspecs.
GParamSpec *s_properties[N_PROPERTIES];
guint s_signals[N_SIGNALS];

// libsoup 3 reports transport failures as errors; these are the statuses they stand for.
constexpr guint c_statusCancelled = 1;
// Every transport status lies in 1..99, below any HTTP status, so retryIntervalOf() and onAnswer()
// can tell them apart from server answers by range alone.
constexpr guint c_statusCantResolve = 2;
constexpr guint c_statusCantConnect = 4;
constexpr guint c_statusTlsFailed = 6;
constexpr guint c_statusIoError = 7;

// Leading byte of every token from device_info_create_access_token(), placed ahead of the 32-byte
// digest.
constexpr guint8 c_accessTokenVersion = 1;
// Used for tokens whenever device_info_set_access_token_constant() has not set a constant, or was
// last given NULL.
const guint8 c_builtInAccessTokenConstant[DEVICE_INFO_ACCESS_TOKEN_CONSTANT_LENGTH] = {
    0x4c, 0xc5, 0xcb, 0x94, 0x96, 0xec, 0xbe, 0x7f, 0x17, 0x0f, 0x0a, 0xa1, 0xae, 0x59, 0x90, 0x3e,
    0xe0, 0x84, 0x8d, 0x02, 0x59, 0xe2, 0x5b, 0xff, 0x26, 0x61, 0x5b, 0xa6, 0xd8, 0xcd, 0xca, 0x45,
    0xfd, 0x6c, 0xa2, 0xd9, 0x45, 0xc3, 0x5e, 0x90, 0x8f, 0x18, 0x43, 0x5e, 0xa9, 0x9f, 0xa5, 0x83,
    0x2b, 0xb6, 0x11, 0x0a, 0x5e, 0x8d, 0x8d, 0x5f, 0x09, 0xed, 0x62, 0x9a, 0xec, 0xbc, 0x39, 0x17};

// Makes setting the constant and copying it out mutually exclusive, so a token never mixes bytes
// of two constants.
G_LOCK_DEFINE_STATIC(accessTokenConstant);
guint8 s_accessTokenConstant[DEVICE_INFO_ACCESS_TOKEN_CONSTANT_LENGTH];
bool s_accessTokenConstantSet = false;

} // namespace

// Instance data. String and list fields are owned copies freed in finalize, and the upload fields
// (timer, upload_uri, msg, cancellable) are set only during an upload.
struct _DeviceInfo {
    GObject parent_instance;

    // Changed only through setState(), so every change is notified.
    DeviceInfoState state;
    gint hardware_type;
    gchar *device_id;
    gchar *google_cast_unique_id;
    gchar *system_id;
    gchar *device_secret;
    gchar *test_scope;
    DeviceRoles roles;
    gchar *software_version;
    gchar **update_locations;
    gchar **enabled_music_services;
    gchar **disabled_music_services;
    gchar **local_ips;
    // Milliseconds taken from the last answer via retryIntervalOf(); starts at the default in
    // init.
    gint minimum_retry_interval;
    gboolean is_gc4a_token_required;
    GoogleCastAcknowledgementState gc4a_acknowledgment_state;
    gint hardware_revision;
    /* Only between construction and constructed(). */
    ToolsPreferencesSnapshot *snapshot;

    // Created on the first send and reused for later ones; dispose aborts it so its pending
    // transfers end.
    SoupSession *session;
    /* The message in flight and the cancellable of its transfer. */
    SoupMessage *msg;
    // Cancelled by cancelUpload(), which makes the answer come back as c_statusCancelled.
    GCancellable *cancellable;
    // Target of the armed upload; set by device_info_upload_to() and taken over by onUploadTimer()
    // when it fires.
    GUri *upload_uri;
    // Id of the pending timeout source, 0 when none.
    guint timer;
    // Status of the last completed upload: an HTTP code, or a transport code from statusOfError();
    // 0 before any answer.
    guint http_status;
};

namespace
{

// What the answer's callback needs: the object (weakly: disposing it cancels the transfer) and the
// message.
struct Transfer {
    // onAnswer() upgrades it to a strong reference for the rest of the callback, or gets NULL once
    // the object is finalized.
    GWeakRef info;
    // Its own reference, released in onAnswer(), so the message can still be compared with
    // info->msg after cancelUpload() dropped the object's reference.
    SoupMessage *msg;
};

// Writes and notifies only on a real change, so setting the same state again produces no extra
// notify::state.
void setState(DeviceInfo *info, DeviceInfoState state)
{
    if (info->state == state)
        return;
    info->state = state;
    g_object_notify_by_pspec(G_OBJECT(info), s_properties[PROP_STATE]);
}

// Same pattern as setState(): notify::minimum-retry-interval fires only when the value changes.
void setRetryInterval(DeviceInfo *info, gint interval)
{
    if (info->minimum_retry_interval == interval)
        return;
    info->minimum_retry_interval = interval;
    g_object_notify_by_pspec(G_OBJECT(info), s_properties[PROP_MINIMUM_RETRY_INTERVAL]);
}

// Value tables for the enum and flags types registered below; each ends with the zero entry GLib
// needs as a terminator.
const GEnumValue c_states[] = {{DEVICE_INFO_STATE_IDLE, "DEVICE_INFO_STATE_IDLE", "idle"},
                               {DEVICE_INFO_STATE_UPLOADING, "DEVICE_INFO_STATE_UPLOADING", "uploading"},
                               {DEVICE_INFO_STATE_UPLOADED, "DEVICE_INFO_STATE_UPLOADED", "uploaded"},
                               {DEVICE_INFO_STATE_FAILED, "DEVICE_INFO_STATE_FAILED", "failed"},
                               {DEVICE_INFO_STATE_CANCELLED, "DEVICE_INFO_STATE_CANCELLED", "cancelled"},
                               {0, nullptr, nullptr}};
const GEnumValue c_advice[] = {{DEVICE_INFO_DONT_UPLOAD, "DEVICE_INFO_DONT_UPLOAD", "dont-upload"},
                               {DEVICE_INFO_UPLOAD_IMMEDIATELY, "DEVICE_INFO_UPLOAD_IMMEDIATELY", "upload-immediately"},
                               {DEVICE_INFO_UPLOAD_DELAYED, "DEVICE_INFO_UPLOAD_DELAYED", "upload-delayed"},
                               {0, nullptr, nullptr}};
const GFlagsValue c_roles[] = {{DEVICE_ROLE_NONE, "DEVICE_ROLE_NONE", "none"},
                               {DEVICE_ROLE_HOST, "DEVICE_ROLE_HOST", "host"},
                               {DEVICE_ROLE_RENDERER, "DEVICE_ROLE_RENDERER", "renderer"},
                               {DEVICE_ROLE_CONTROLLER, "DEVICE_ROLE_CONTROLLER", "controller"},
                               {0, nullptr, nullptr}};
const GEnumValue c_acknowledgements[] = {
    {GOOGLE_CAST_ACKNOWLEDGEMENT_UNKNOWN, "GOOGLE_CAST_ACKNOWLEDGEMENT_UNKNOWN", "unknown"},
    {GOOGLE_CAST_ACKNOWLEDGEMENT_MISSING, "GOOGLE_CAST_ACKNOWLEDGEMENT_MISSING", "missing"},
    {GOOGLE_CAST_ACKNOWLEDGEMENT_GIVEN, "GOOGLE_CAST_ACKNOWLEDGEMENT_GIVEN", "given"},
    {0, nullptr, nullptr}};

// Registers the type on the first call only: g_once_init_enter() lets one thread register while
// the others wait, and every later call returns the stored id.
GType registerOnce(gsize *type, const char *name, const GEnumValue *values)
{
    if (g_once_init_enter(type))
        g_once_init_leave(type, g_enum_register_static(g_intern_static_string(name), values));
    return *type;
}

// The same for flags tables such as c_roles.
GType registerOnce(gsize *type, const char *name, const GFlagsValue *values)
{
    if (g_once_init_enter(type))
        g_once_init_leave(type, g_flags_register_static(g_intern_static_string(name), values));
    return *type;
}

} // namespace

extern "C" {

// Each *_get_type() keeps its own static id, so the four types register independently on first
// use.
GType device_info_state_get_type(void)
{
    static gsize s_type = 0;
    return registerOnce(&s_type, "DeviceInfoState", c_states);
}

GType device_info_upload_advice_get_type(void)
{
    static gsize s_type = 0;
    return registerOnce(&s_type, "DeviceInfoUploadAdvice", c_advice);
}

GType device_roles_get_type(void)
{
    static gsize s_type = 0;
    return registerOnce(&s_type, "DeviceRoles", c_roles);
}

GType google_cast_acknowledgement_state_get_type(void)
{
    static gsize s_type = 0;
    return registerOnce(&s_type, "GoogleCastAcknowledgementState", c_acknowledgements);
}

// Defines device_info_get_type() and device_info_parent_class, which dispose, finalize and
// constructed chain up to.
G_DEFINE_TYPE(DeviceInfo, device_info, G_TYPE_OBJECT)

} // extern "C"

namespace
{

// Tears down whichever upload stage is current: an armed timer, a URI still waiting, or a message
// in flight. With nothing pending only the state is affected: idle and cancelled stay as they are,
// and any other state, uploaded and failed included, becomes cancelled.
void cancelUpload(DeviceInfo *info)
{
    if (info->timer != 0) {
        g_source_remove(info->timer);
        info->timer = 0;
    }
    g_clear_pointer(&info->upload_uri, g_uri_unref);
    if (info->msg) {
        // The answer arrives cancelled and is ignored; the object no longer waits for it.
        g_cancellable_cancel(info->cancellable);
        g_clear_object(&info->cancellable);
        g_clear_object(&info->msg);
    }
    if (info->state != DEVICE_INFO_STATE_IDLE && info->state != DEVICE_INFO_STATE_CANCELLED)
        setState(info, DEVICE_INFO_STATE_CANCELLED);
}

// Cancels only while uploading, since only then can a timer or message exist. The session is
// aborted before release so its transfers end.
void device_info_dispose(GObject *object)
{
    DeviceInfo *info = DEVICE_INFO(object);
    if (info->state == DEVICE_INFO_STATE_UPLOADING)
        cancelUpload(info);
    if (info->session) {
        soup_session_abort(info->session);
        g_clear_object(&info->session);
    }
    g_clear_object(&info->snapshot);
    G_OBJECT_CLASS(device_info_parent_class)->dispose(object);
}

// Frees the owned strings and string vectors; object references were already dropped in dispose,
// which runs first.
void device_info_finalize(GObject *object)
{
    DeviceInfo *info = DEVICE_INFO(object);
    g_free(info->device_id);
    g_free(info->google_cast_unique_id);
    g_free(info->system_id);
    g_free(info->device_secret);
    g_free(info->test_scope);
    g_free(info->software_version);
    g_strfreev(info->update_locations);
    g_strfreev(info->enabled_music_services);
    g_strfreev(info->disabled_music_services);
    g_strfreev(info->local_ips);
    G_OBJECT_CLASS(device_info_parent_class)->finalize(object);
}

// Runs once after all construct properties are set, so it sees both the snapshot and any explicit
// music-service lists. The snapshot is taken out of the field before use and released at the end,
// so the object holds it no longer than construction.
void device_info_constructed(GObject *object)
{
    G_OBJECT_CLASS(device_info_parent_class)->constructed(object);
    DeviceInfo *info = DEVICE_INFO(object);
    if (!info->snapshot)
        return;
    ToolsPreferencesSnapshot *snapshot = info->snapshot;
    info->snapshot = nullptr;
    // Lists given outright stay as they are.
    bool keep = false;
    // If either list is given together with a snapshot, a critical is logged and neither list is
    // read from the snapshot, not even the one still NULL.
    if (info->enabled_music_services != nullptr) {
        g_critical("%s: assertion '%s' failed", G_STRFUNC, "info->enabled_music_services == NULL");
        keep = true;
    }
    if (info->disabled_music_services != nullptr) {
        g_critical("%s: assertion '%s' failed", G_STRFUNC, "info->disabled_music_services == NULL");
        keep = true;
    }
    if (!keep)
        device_info_music_services_from_snapshot(snapshot, &info->enabled_music_services,
                                                 &info->disabled_music_services);
    g_object_unref(snapshot);
}

// Each string or list property frees its old value and stores a copy, while numbers, flags and
// enums are taken as given. State and minimum retry interval have no case because they are
// read-only.
void device_info_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    DeviceInfo *info = DEVICE_INFO(object);
    switch (id) {
    case PROP_HARDWARE_TYPE:
        info->hardware_type = g_value_get_int(value);
        break;
    case PROP_DEVICE_ID:
        g_free(info->device_id);
        info->device_id = g_value_dup_string(value);
        break;
    case PROP_GOOGLE_CAST_UNIQUE_ID:
        g_free(info->google_cast_unique_id);
        info->google_cast_unique_id = g_value_dup_string(value);
        break;
    case PROP_SYSTEM_ID:
        g_free(info->system_id);
        info->system_id = g_value_dup_string(value);
        break;
    case PROP_DEVICE_SECRET:
        g_free(info->device_secret);
        info->device_secret = g_value_dup_string(value);
        break;
    case PROP_TEST_SCOPE:
        g_free(info->test_scope);
        info->test_scope = g_value_dup_string(value);
        break;
    case PROP_ROLES:
        info->roles = static_cast<DeviceRoles>(g_value_get_flags(value));
        break;
    case PROP_SOFTWARE_VERSION:
        g_free(info->software_version);
        info->software_version = g_value_dup_string(value);
        break;
    case PROP_UPDATE_LOCATIONS:
        g_strfreev(info->update_locations);
        info->update_locations = static_cast<gchar **>(g_value_dup_boxed(value));
        break;
    case PROP_ENABLED_MUSIC_SERVICES:
        g_strfreev(info->enabled_music_services);
        info->enabled_music_services = static_cast<gchar **>(g_value_dup_boxed(value));
        break;
    case PROP_DISABLED_MUSIC_SERVICES:
        g_strfreev(info->disabled_music_services);
        info->disabled_music_services = static_cast<gchar **>(g_value_dup_boxed(value));
        break;
    case PROP_LOCAL_IPS:
        g_strfreev(info->local_ips);
        info->local_ips = static_cast<gchar **>(g_value_dup_boxed(value));
        break;
    case PROP_IS_GC4A_TOKEN_REQUIRED:
        info->is_gc4a_token_required = g_value_get_boolean(value);
        break;
    case PROP_GC4A_ACKNOWLEDGMENT_STATE:
        info->gc4a_acknowledgment_state = static_cast<GoogleCastAcknowledgementState>(g_value_get_enum(value));
        break;
    // Held only until constructed() consumes it.
    case PROP_PREFERENCES_SNAPSHOT:
        g_clear_object(&info->snapshot);
        info->snapshot = static_cast<ToolsPreferencesSnapshot *>(g_value_dup_object(value));
        break;
    case PROP_HARDWARE_REVISION:
        info->hardware_revision = g_value_get_int(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
}

// String and list getters copy the stored values into the GValue. The snapshot has no case since
// it is write-only.
void device_info_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    DeviceInfo *info = DEVICE_INFO(object);
    switch (id) {
    case PROP_STATE:
        g_value_set_enum(value, info->state);
        break;
    case PROP_HARDWARE_TYPE:
        g_value_set_int(value, info->hardware_type);
        break;
    case PROP_DEVICE_ID:
        g_value_set_string(value, info->device_id);
        break;
    case PROP_GOOGLE_CAST_UNIQUE_ID:
        g_value_set_string(value, info->google_cast_unique_id);
        break;
    case PROP_SYSTEM_ID:
        g_value_set_string(value, info->system_id);
        break;
    case PROP_DEVICE_SECRET:
        g_value_set_string(value, info->device_secret);
        break;
    case PROP_TEST_SCOPE:
        g_value_set_string(value, info->test_scope);
        break;
    case PROP_ROLES:
        g_value_set_flags(value, info->roles);
        break;
    case PROP_SOFTWARE_VERSION:
        g_value_set_string(value, info->software_version);
        break;
    case PROP_UPDATE_LOCATIONS:
        g_value_set_boxed(value, info->update_locations);
        break;
    case PROP_ENABLED_MUSIC_SERVICES:
        g_value_set_boxed(value, info->enabled_music_services);
        break;
    case PROP_DISABLED_MUSIC_SERVICES:
        g_value_set_boxed(value, info->disabled_music_services);
        break;
    case PROP_LOCAL_IPS:
        g_value_set_boxed(value, info->local_ips);
        break;
    case PROP_MINIMUM_RETRY_INTERVAL:
        g_value_set_int(value, info->minimum_retry_interval);
        break;
    case PROP_IS_GC4A_TOKEN_REQUIRED:
        g_value_set_boolean(value, info->is_gc4a_token_required);
        break;
    case PROP_GC4A_ACKNOWLEDGMENT_STATE:
        g_value_set_enum(value, info->gc4a_acknowledgment_state);
        break;
    case PROP_HARDWARE_REVISION:
        g_value_set_int(value, info->hardware_revision);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
}

} // namespace

// Installs the properties and the gc4a-token-received signal. Defaults come from the platform when
// the class initialises, so hardware type, device id, test scope, software version and hardware
// revision are read once per process.
static void device_info_class_init(DeviceInfoClass *klass)
{
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    object_class->dispose = device_info_dispose;
    object_class->finalize = device_info_finalize;
    object_class->constructed = device_info_constructed;
    object_class->set_property = device_info_set_property;
    object_class->get_property = device_info_get_property;

    const auto construct =
        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
    // Clamped into the property's 0..27 range so that the default is valid: a detected -1 becomes
    // 0 and a detected 30 becomes 27.
    const gint detectedType = sonavera_get_hardware_type();
    // Read-only: changed by setState() only.
    s_properties[PROP_STATE] =
        g_param_spec_enum("state", "state", "The upload state", TYPE_DEVICE_INFO_STATE, DEVICE_INFO_STATE_IDLE,
                          static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
    s_properties[PROP_HARDWARE_TYPE] = g_param_spec_int("hardware-type", "hardware-type", "The hardware type", 0, 27,
                                                        CLAMP(detectedType, 0, 27), construct);
    s_properties[PROP_DEVICE_ID] =
        g_param_spec_string("device-id", "device-id", "The device id", sonavera_get_device_id(), construct);
    s_properties[PROP_GOOGLE_CAST_UNIQUE_ID] = g_param_spec_string(
        "google-cast-unique-id", "google-cast-unique-id", "The cast runtime's id of the device", nullptr, construct);
    s_properties[PROP_SYSTEM_ID] = g_param_spec_string("system-id", "system-id", "The system id", nullptr, construct);
    s_properties[PROP_DEVICE_SECRET] =
        g_param_spec_string("device-secret", "device-secret", "Sent as a header only", nullptr, construct);
    // Only in a virtualised environment is the default scope "virtual-device"; elsewhere no
    // X-TestScope header is sent unless the property is set.
    s_properties[PROP_TEST_SCOPE] =
        g_param_spec_string("test-scope", "test-scope", "Sent as a header only",
                            sonavera_is_virtualised_environment() ? "virtual-device" : nullptr, construct);
    s_properties[PROP_ROLES] =
        g_param_spec_flags("roles", "roles", "The device's roles", TYPE_DEVICE_ROLES, DEVICE_ROLE_NONE, construct);
    s_properties[PROP_SOFTWARE_VERSION] = g_param_spec_string(
        "software-version", "software-version", "The installed software", sonavera_get_software_version(), construct);
    s_properties[PROP_UPDATE_LOCATIONS] =
        g_param_spec_boxed("update-locations", "update-locations", "Update locations", G_TYPE_STRV, construct);
    s_properties[PROP_ENABLED_MUSIC_SERVICES] = g_param_spec_boxed("enabled-music-services", "enabled-music-services",
                                                                   "Music services in use", G_TYPE_STRV, construct);
    s_properties[PROP_DISABLED_MUSIC_SERVICES] = g_param_spec_boxed(
        "disabled-music-services", "disabled-music-services", "Music services switched off", G_TYPE_STRV, construct);
    s_properties[PROP_LOCAL_IPS] =
        g_param_spec_boxed("local-ips", "local-ips", "Local addresses", G_TYPE_STRV, construct);
    // Read-only; onAnswer() sets it from the answer through retryIntervalOf().
    s_properties[PROP_MINIMUM_RETRY_INTERVAL] = g_param_spec_int(
        "minimum-retry-interval", "minimum-retry-interval", "Milliseconds before the next upload",
        DEVICE_INFO_MIN_RETRY_INTERVAL_MS, DEVICE_INFO_MAX_RETRY_INTERVAL_MS, DEVICE_INFO_DEFAULT_RETRY_INTERVAL_MS,
        static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
    s_properties[PROP_IS_GC4A_TOKEN_REQUIRED] =
        g_param_spec_boolean("is-gc4a-token-required", "is-gc4a-token-required",
                             "The cast runtime still needs its authentication token", FALSE, construct);
    s_properties[PROP_GC4A_ACKNOWLEDGMENT_STATE] =
        g_param_spec_enum("gc4a-acknowledgment-state", "gc4a-acknowledgment-state", "The cast acknowledgement",
                          TYPE_GOOGLE_CAST_ACKNOWLEDGEMENT_STATE, GOOGLE_CAST_ACKNOWLEDGEMENT_UNKNOWN, construct);
    // Write-only and construct-only: constructed() consumes it and it is never read back.
    s_properties[PROP_PREFERENCES_SNAPSHOT] = g_param_spec_object(
        "preferences-snapshot", "preferences-snapshot", "The music services are read from it",
        TOOLS_TYPE_PREFERENCES_SNAPSHOT,
        static_cast<GParamFlags>(G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS));
    s_properties[PROP_HARDWARE_REVISION] =
        g_param_spec_int("hardware-revision", "hardware-revision", "The hardware revision", 0, G_MAXINT,
                         sonavera_get_hardware_revision(), construct);
    g_object_class_install_properties(object_class, N_PROPERTIES, s_properties);

    // Emitted from onAnswer() with the token text after a successful upload that required a token;
    // the class slot lets subclasses handle it.
    s_signals[SIGNAL_GC4A_TOKEN_RECEIVED] =
        g_signal_new("gc4a-token-received", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST,
                     G_STRUCT_OFFSET(DeviceInfoClass, gc4a_token_received), nullptr, nullptr, nullptr, G_TYPE_NONE, 1,
                     G_TYPE_STRING);
}

// All other fields start zeroed by GObject, so no timer, message or status is pending.
static void device_info_init(DeviceInfo *info)
{
    info->state = DEVICE_INFO_STATE_IDLE;
    info->minimum_retry_interval = DEVICE_INFO_DEFAULT_RETRY_INTERVAL_MS;
}

namespace
{

// ---- the document ----

void appendQuoted(GString *out, const gchar *text)
{
    // Quotes and escapes one string through device_info_append_json_text(); NULL is written as "".
    g_string_append_c(out, '"');
    device_info_append_json_text(out, text);
    g_string_append_c(out, '"');
}

// Writes a comma-separated list of quoted strings without brackets, e.g. {"a","b"} gives "a", "b";
// a NULL or empty list writes nothing.
void appendList(GString *out, const gchar *const *list)
{
    for (const gchar *const *text = list; text && *text; ++text) {
        if (text != list)
            g_string_append(out, ", ");
        appendQuoted(out, *text);
    }
}

// Writes one entry of the musicServices object; first decides on the separator across both the
// enabled and the disabled loops. Dots in the id become dashes, so id a.b with status enabled
// gives "a-b": {"status" : "enabled"}.
void appendMusicService(GString *out, bool &first, const gchar *id, const gchar *status)
{
    if (!first)
        g_string_append(out, ", ");
    first = false;
    gchar *dashed = g_strdup(id);
    g_strdelimit(dashed, ".", '-');
    appendQuoted(out, dashed);
    g_free(dashed);
    g_string_append_printf(out, ": {\"status\" : \"%s\"}", status);
}

// The status word of the cast entry, or NULL when it is left out.
const gchar *gc4aStatus(DeviceInfo *info)
{
    // The gc4a entry is considered only for a hardware type that is both a renderer and a sue_q240
    // type. A required token outranks the acknowledgement, and an unknown acknowledgement leaves
    // the entry out.
    if (!sonavera_hardware_type_is_renderer(info->hardware_type) ||
        !sonavera_hardware_type_is_sue_q240(info->hardware_type))
        return nullptr;
    if (info->is_gc4a_token_required)
        return "missingCredentials";
    switch (info->gc4a_acknowledgment_state) {
    case GOOGLE_CAST_ACKNOWLEDGEMENT_MISSING:
        return "missingAcknowledgments";
    case GOOGLE_CAST_ACKNOWLEDGEMENT_GIVEN:
        return "enabled";
    default:
        return nullptr;
    }
}

// Builds the JSON text by hand with fixed indentation. Missing id, version and system id become
// empty strings, and googleCastUniqueId appears only when set. The caller frees the result.
gchar *buildDocument(DeviceInfo *info)
{
    GString *roles = g_string_new(nullptr);
    const struct {
        DeviceRoles role;
        const gchar *nick;
    } c_roleNicks[] = {
        {DEVICE_ROLE_HOST, "host"}, {DEVICE_ROLE_RENDERER, "renderer"}, {DEVICE_ROLE_CONTROLLER, "controller"}};
    // Roles always appear in host, renderer, controller order, e.g. HOST|CONTROLLER gives "host",
    // "controller"; DEVICE_ROLE_NONE gives an empty array.
    for (const auto &role : c_roleNicks) {
        if (!(info->roles & role.role))
            continue;
        if (roles->len > 0)
            g_string_append(roles, ", ");
        g_string_append_printf(roles, "\"%s\"", role.nick);
    }

    GString *services = g_string_new(nullptr);
    bool first = true;
    for (gchar **id = info->enabled_music_services; id && *id; ++id) {
        const gchar *status = "enabled";
        // Only an enabled gc4a entry depends on gc4aStatus(); in the disabled list gc4a is written
        // as disabled like any other id.
        if (g_strcmp0(*id, "gc4a") == 0) {
            status = gc4aStatus(info);
            if (!status)
                continue;
        }
        appendMusicService(services, first, *id, status);
    }
    for (gchar **id = info->disabled_music_services; id && *id; ++id)
        appendMusicService(services, first, *id, "disabled");

    GString *out = g_string_new("{\n  \"id\": ");
    appendQuoted(out, info->device_id ? info->device_id : "");
    g_string_append_printf(out, ",\n  \"roles\": [ %s ],\n  \"version\": ", roles->str);
    appendQuoted(out, info->software_version ? info->software_version : "");
    g_string_append(out, ",\n  \"systemId\": ");
    appendQuoted(out, info->system_id ? info->system_id : "");
    g_string_append(out, ",\n");
    if (info->google_cast_unique_id) {
        g_string_append(out, "  \"googleCastUniqueId\": ");
        appendQuoted(out, info->google_cast_unique_id);
        g_string_append(out, ",\n");
    }
    // The model is the hardware type as a number, e.g. type 12 gives "Sonavera_12".
    g_string_append_printf(out, "  \"model\": \"Sonavera_%d\",\n  \"hardwareRevision\": %d,\n", info->hardware_type,
                           info->hardware_revision);
    g_string_append(out, "  \"preferences\": {\n     \"updateLocations\": [ ");
    appendList(out, info->update_locations);
    g_string_append_printf(out, " ],\n     \"musicServices\": { %s }\n  },\n  \"localIps\": [ ", services->str);
    appendList(out, info->local_ips);
    g_string_append(out, " ]\n}");

    g_string_free(roles, TRUE);
    g_string_free(services, TRUE);
    // Returns out's character data and frees only its wrapper.
    return g_string_free(out, FALSE);
}

// ---- the upload ----

guint statusOfError(const GError *error)
{
    // Maps a transport GError onto the statuses above, tested in this order: cancellation first so
    // a cancelled transfer is always recognised, then any resolver error, any TLS error, the three
    // connect failures, and finally any other error as an I/O error.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return c_statusCancelled;
    if (error->domain == G_RESOLVER_ERROR || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND))
        return c_statusCantResolve;
    if (error->domain == G_TLS_ERROR)
        return c_statusTlsFailed;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE))
        return c_statusCantConnect;
    return c_statusIoError;
}

// The wait the answer asks for, clamped; without the header 2000 after a 503 or a transport
// failure, else 60000.
gint retryIntervalOf(SoupMessage *msg, guint status)
{
    // Transport statuses (below 100) come with no response, so headers are read only for HTTP
    // answers.
    const char *value = nullptr;
    if (status >= 100)
        value = soup_message_headers_get_one(soup_message_get_response_headers(msg), "X-MinimumRetryIntervalMS");
    if (!value) {
        if (status == 503 || (status >= 1 && status <= 99))
            return DEVICE_INFO_MIN_RETRY_INTERVAL_MS;
        return DEVICE_INFO_DEFAULT_RETRY_INTERVAL_MS;
    }
    // Leading whitespace is skipped here; e.g. " 5000" reads as 5000, which is then clamped into
    // the min..max range.
    const char *start = value;
    while (g_ascii_isspace(*start))
        ++start;
    char *end = nullptr;
    const gint64 read = g_ascii_strtoll(start, &end, 10);
    // A value with no digits, such as "soon", asks for the shortest wait.
    if (end == start)
        return DEVICE_INFO_MIN_RETRY_INTERVAL_MS;
    // A negative value such as "-1" asks for the longest wait, not the shortest.
    if (read < 0)
        return DEVICE_INFO_MAX_RETRY_INTERVAL_MS;
    return static_cast<gint>(CLAMP(read, static_cast<gint64>(DEVICE_INFO_MIN_RETRY_INTERVAL_MS),
                                   static_cast<gint64>(DEVICE_INFO_MAX_RETRY_INTERVAL_MS)));
}

// Treats a body as loggable only if its content type is text/plain or application/json, compared
// without regard to case.
bool isLoggableBody(SoupMessage *msg)
{
    const char *type = soup_message_headers_get_content_type(soup_message_get_response_headers(msg), nullptr);
    return type && (g_ascii_strcasecmp(type, "text/plain") == 0 || g_ascii_strcasecmp(type, "application/json") == 0);
}

// Emits the first X-GC4A-AUTH-TOKEN header with a non-empty value, matching the name regardless of
// case; nothing is emitted when no such header exists.
void emitToken(DeviceInfo *info, SoupMessage *msg)
{
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_message_get_response_headers(msg));
    const char *name = nullptr;
    const char *value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        if (g_ascii_strcasecmp(name, "X-GC4A-AUTH-TOKEN") == 0 && value && *value) {
            // The token is handed on, never logged.
            g_signal_emit(info, s_signals[SIGNAL_GC4A_TOKEN_RECEIVED], 0, value);
            return;
        }
    }
}

// Completion of soup_session_send_and_read_async(). It owns the Transfer and its message reference
// and frees the Transfer first. It acts only when the answer still belongs to the current message
// of a live object.
void onAnswer(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *transfer = static_cast<Transfer *>(data);
    GError *error = nullptr;
    GBytes *body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
    DeviceInfo *info = static_cast<DeviceInfo *>(g_weak_ref_get(&transfer->info));
    SoupMessage *msg = transfer->msg;
    g_weak_ref_clear(&transfer->info);
    delete transfer;

    // A transport error becomes one of the 1..99 codes; otherwise the HTTP status is used.
    const guint status = error ? statusOfError(error) : static_cast<guint>(soup_message_get_status(msg));
    // Cancelled, replaced by a later upload, or the object is gone: nothing more happens.
    if (status == c_statusCancelled || !info || info->msg != msg) {
        if (error)
            g_error_free(error);
        if (body)
            g_bytes_unref(body);
        g_object_unref(msg);
        if (info)
            g_object_unref(info);
        return;
    }

    // Clears the in-flight fields before the state changes, so handlers that start a new upload
    // find nothing pending.
    g_clear_object(&info->msg);
    g_clear_object(&info->cancellable);
    // Freezes notification so the retry interval and state notifies are delivered together after
    // both are set.
    g_object_freeze_notify(G_OBJECT(info));
    const gint interval = retryIntervalOf(msg, status);
    setRetryInterval(info, interval);
    const char *reason = error ? error->message : soup_message_get_reason_phrase(msg);
    g_message("Upload of device info completed with result %u: %s (retry interval: %d ms)", status,
              reason ? reason : "", interval);
    // Stored for success and failure alike, e.g. 503 or c_statusCantConnect.
    info->http_status = status;
    // Any 2xx counts as uploaded; everything else, transport failures and 3xx included, counts as
    // failed.
    if (status >= 200 && status <= 299) {
        if (info->is_gc4a_token_required)
            emitToken(info, msg);
        setState(info, DEVICE_INFO_STATE_UPLOADED);
    } else {
        // The body is logged only for HTTP answers of a loggable type that are non-empty and valid
        // UTF-8. Its size bounds the printed text because the body need not end in a NUL.
        if (status >= 100 && body && isLoggableBody(msg)) {
            gsize size = 0;
            const gchar *text = static_cast<const gchar *>(g_bytes_get_data(body, &size));
            if (size > 0 && g_utf8_validate(text, static_cast<gssize>(size), nullptr))
                g_message("%.*s", static_cast<int>(size), text);
        }
        setState(info, DEVICE_INFO_STATE_FAILED);
    }
    g_object_thaw_notify(G_OBJECT(info));

    if (error)
        g_error_free(error);
    if (body)
        g_bytes_unref(body);
    g_object_unref(msg);
    g_object_unref(info);
}

// A header value libsoup takes as it is: line breaks would end the header.
void appendHeader(SoupMessageHeaders *headers, const char *name, const char *value)
{
    if (!value || !*value)
        return;
    // A value containing CR or LF is dropped entirely rather than shortened, and the warning names
    // only the header, not the value.
    if (strpbrk(value, "\r\n")) {
        g_warning("DeviceInfo: leaving out header %s: its value holds a line break", name);
        return;
    }
    soup_message_headers_append(headers, name, value);
}

// Fires once after the delay given to device_info_upload_to(). It takes over upload_uri, builds
// the message with its document and headers, and starts the asynchronous send. The object then
// waits in the uploading state for onAnswer().
gboolean onUploadTimer(gpointer data)
{
    DeviceInfo *device_info = DEVICE_INFO(data);
    // The source ends when this returns G_SOURCE_REMOVE, so the id is cleared first, before any
    // early return; cancelUpload() then has no finished source to remove.
    device_info->timer = 0;
    g_return_val_if_fail(device_info->msg == NULL, G_SOURCE_REMOVE);
    g_return_val_if_fail(device_info->upload_uri != NULL, G_SOURCE_REMOVE);
    g_return_val_if_fail(device_info->device_id != NULL, G_SOURCE_REMOVE);
    DeviceInfo *info = device_info;

    // The URI leaves the object here so that it is freed exactly once, whether or not a message
    // can be made.
    GUri *uri = info->upload_uri;
    info->upload_uri = nullptr;
    SoupMessage *msg = soup_message_new_from_uri(SOUP_METHOD_POST, uri);
    if (!msg) {
        g_warning("DeviceInfo: could not create SoupMessage for upload URI");
        g_uri_unref(uri);
        setState(info, DEVICE_INFO_STATE_FAILED);
        return G_SOURCE_REMOVE;
    }
    gchar *document = buildDocument(info);
    g_info("device-info: %s", document);
    // The logged form hides the URI's password and auth parameters.
    gchar *shown =
        g_uri_to_string_partial(uri, static_cast<GUriHideFlags>(G_URI_HIDE_PASSWORD | G_URI_HIDE_AUTH_PARAMS));
    g_message("uploading device-info to %s", shown);
    g_free(shown);
    g_uri_unref(uri);

    SoupMessageHeaders *headers = soup_message_get_request_headers(msg);
    const gchar *name = sonavera_hardware_name_from_type(info->hardware_type);
    // A known hardware name N and version V give "N/V"; an unknown type falls back to "Sonavera".
    gchar *agent =
        g_strdup_printf("%s/%s", name ? name : "Sonavera", info->software_version ? info->software_version : "");
    appendHeader(headers, "User-Agent", agent);
    g_free(agent);
    appendHeader(headers, "X-DeviceId", info->device_id);
    appendHeader(headers, "X-FirmwareVersion", info->software_version);
    appendHeader(headers, "X-SystemId", info->system_id);
    appendHeader(headers, "X-DeviceSecret", info->device_secret);
    // No X-Model header is sent for hardware type 0.
    if (info->hardware_type != 0) {
        gchar *model = g_strdup_printf("Sonavera_%d", info->hardware_type);
        appendHeader(headers, "X-Model", model);
        g_free(model);
    }
    appendHeader(headers, "X-TestScope", info->test_scope);
    // X-Sact carries the token derived from the device id, which was checked non-NULL above.
    gchar *token = device_info_create_access_token(info->device_id);
    appendHeader(headers, "X-Sact", token);
    g_free(token);

    // The bytes take ownership of the document, so it is not freed separately.
    GBytes *body = g_bytes_new_take(document, strlen(document));
    soup_message_set_request_body_from_bytes(msg, "application/json", body);
    g_bytes_unref(body);

    if (!info->session)
        info->session = soup_session_new();
    // info->msg keeps the reference from soup_message_new_from_uri(); the transfer holds a second
    // one for onAnswer().
    info->msg = msg;
    info->cancellable = g_cancellable_new();
    auto *transfer = new Transfer;
    g_weak_ref_init(&transfer->info, info);
    transfer->msg = static_cast<SoupMessage *>(g_object_ref(msg));
    soup_session_send_and_read_async(info->session, msg, G_PRIORITY_DEFAULT, info->cancellable, onAnswer, transfer);
    return G_SOURCE_REMOVE;
}

bool sameText(const gchar *a, const gchar *b)
{
    return g_strcmp0(a, b) == 0;
}

// Equal when both are missing, or both hold the same texts the same number of times, in any order.
bool sameList(gchar **a, gchar **b)
{
    // Two NULL lists are equal; a NULL list never equals a non-NULL one, not even an empty list.
    if (!a || !b)
        return a == b;
    const guint length = g_strv_length(a);
    if (length != g_strv_length(b))
        return false;
    // Each text of a uses up one matching entry copied from b, so repeat counts must match: a =
    // {x, x, y} and b = {x, y, y} fail at the second x.
    GPtrArray *left = g_ptr_array_new();
    for (gchar **text = b; *text; ++text)
        g_ptr_array_add(left, *text);
    bool same = true;
    for (gchar **text = a; *text && same; ++text) {
        same = false;
        for (guint i = 0; i < left->len; ++i) {
            if (strcmp(static_cast<const gchar *>(g_ptr_array_index(left, i)), *text) == 0) {
                g_ptr_array_remove_index_fast(left, i);
                same = true;
                break;
            }
        }
    }
    g_ptr_array_free(left, TRUE);
    return same;
}

} // namespace

extern "C" {

void device_info_append_json_text(GString *out, const gchar *text)
{
    gchar *valid = g_utf8_make_valid(text ? text : "", -1);
    for (const guchar *c = reinterpret_cast<const guchar *>(valid); *c; ++c) {
        switch (*c) {
        case '"':
            g_string_append(out, "\\\"");
            break;
        case '\\':
            g_string_append(out, "\\\\");
            break;
        case '\n':
            g_string_append(out, "\\n");
            break;
        case '\r':
            g_string_append(out, "\\r");
            break;
        case '\t':
            g_string_append(out, "\\t");
            break;
        default:
            if (*c < 0x20)
                g_string_append_printf(out, "\\u%04x", *c);
            else
                g_string_append_c(out, static_cast<gchar>(*c));
            break;
        }
    }
    g_free(valid);
}

// Needs device id and system id; the list arguments and the snapshot may be NULL. With a snapshot
// and no explicit music-service lists, constructed() fills the lists from the snapshot.
DeviceInfo *device_info_new(const gchar *device_id, const gchar *system_id, DeviceRoles roles,
                            const gchar *const *update_locations, const gchar *const *local_ips,
                            ToolsPreferencesSnapshot *preferences_snapshot)
{
    g_return_val_if_fail(device_id != NULL, NULL);
    g_return_val_if_fail(system_id != NULL, NULL);
    return DEVICE_INFO(g_object_new(TYPE_DEVICE_INFO, "device-id", device_id, "system-id", system_id, "roles", roles,
                                    "update-locations", update_locations, "local-ips", local_ips,
                                    "preferences-snapshot", preferences_snapshot, nullptr));
}

// The same document an upload would send; free it with g_free().
gchar *device_info_as_json_string(DeviceInfo *device_info)
{
    g_return_val_if_fail(IS_DEVICE_INFO(device_info), NULL);
    return buildDocument(device_info);
}

void device_info_upload(DeviceInfo *device_info, guint delay_ms)
{
    device_info_upload_to(device_info, nullptr, delay_ms);
}

// Restarts the upload: whatever was pending is cancelled, then the URI is stored (the given one,
// or the API path's) and the timer armed. Notification is frozen so that a
// cancelled-then-uploading change is reported as one notify::state.
void device_info_upload_to(DeviceInfo *device_info, GUri *uri, guint delay_ms)
{
    g_return_if_fail(IS_DEVICE_INFO(device_info));
    g_object_freeze_notify(G_OBJECT(device_info));
    cancelUpload(device_info);
    device_info->upload_uri = uri ? g_uri_ref(uri) : sonavera_api_get_uri(DEVICE_INFO_API_PATH);
    // The timer holds no reference to the object. Dispose removes it through cancelUpload(), since
    // the state is uploading whenever a timer is armed.
    device_info->timer = g_timeout_add(delay_ms, onUploadTimer, device_info);
    setState(device_info, DEVICE_INFO_STATE_UPLOADING);
    g_object_thaw_notify(G_OBJECT(device_info));
}

void device_info_cancel_upload(DeviceInfo *device_info)
{
    g_return_if_fail(IS_DEVICE_INFO(device_info));
    cancelUpload(device_info);
}

DeviceInfoState device_info_get_state(DeviceInfo *device_info)
{
    g_return_val_if_fail(IS_DEVICE_INFO(device_info), DEVICE_INFO_STATE_IDLE);
    return device_info->state;
}

gint device_info_get_minimum_retry_interval_ms(DeviceInfo *device_info)
{
    g_return_val_if_fail(IS_DEVICE_INFO(device_info), DEVICE_INFO_DEFAULT_RETRY_INTERVAL_MS);
    return device_info->minimum_retry_interval;
}

// 0 until the first answer arrives; a later cancel leaves the value unchanged.
guint device_info_get_http_result_status(DeviceInfo *device_info)
{
    g_return_val_if_fail(IS_DEVICE_INFO(device_info), 0);
    return device_info->http_status;
}

// Compares two descriptions field by field and returns the most urgent advice. Changes to
// identity, local addresses, music services or cast state ask for an immediate upload; changes to
// roles, hardware, software version or update locations only for a delayed one. A missing or
// non-DeviceInfo old description also asks for an immediate upload.
DeviceInfoUploadAdvice device_info_get_upload_advice(DeviceInfo *device_info_old, DeviceInfo *device_info_new)
{
    g_return_val_if_fail(device_info_new != NULL, DEVICE_INFO_DONT_UPLOAD);
    g_return_val_if_fail(IS_DEVICE_INFO(device_info_new), DEVICE_INFO_DONT_UPLOAD);
    DeviceInfo *o = device_info_old;
    DeviceInfo *n = device_info_new;
    if (!o || !IS_DEVICE_INFO(o) || !sameText(o->system_id, n->system_id) ||
        !sameText(o->google_cast_unique_id, n->google_cast_unique_id) || !sameText(o->device_id, n->device_id) ||
        !sameText(o->device_secret, n->device_secret))
        return DEVICE_INFO_UPLOAD_IMMEDIATELY;
    if (!sameList(o->local_ips, n->local_ips))
        return DEVICE_INFO_UPLOAD_IMMEDIATELY;
    if (o->is_gc4a_token_required != n->is_gc4a_token_required ||
        o->gc4a_acknowledgment_state != n->gc4a_acknowledgment_state ||
        !sameList(o->enabled_music_services, n->enabled_music_services) ||
        !sameList(o->disabled_music_services, n->disabled_music_services))
        return DEVICE_INFO_UPLOAD_IMMEDIATELY;
    // If only software_version differs, every earlier test passes, so the advice is delayed.
    if (o->roles != n->roles || o->hardware_type != n->hardware_type ||
        !sameText(o->software_version, n->software_version) || !sameList(o->update_locations, n->update_locations) ||
        o->hardware_revision != n->hardware_revision)
        return DEVICE_INFO_UPLOAD_DELAYED;
    return DEVICE_INFO_DONT_UPLOAD;
}

// Copies exactly DEVICE_INFO_ACCESS_TOKEN_CONSTANT_LENGTH bytes from constant; NULL makes later
// tokens use the built-in constant again.
void device_info_set_access_token_constant(const guint8 *constant)
{
    G_LOCK(accessTokenConstant);
    s_accessTokenConstantSet = constant != nullptr;
    if (constant)
        memcpy(s_accessTokenConstant, constant, sizeof s_accessTokenConstant);
    G_UNLOCK(accessTokenConstant);
}

// Hashes the device id's bytes followed by the constant with SHA-256 and puts the version byte in
// front; the 33 bytes encode to 44 base64 characters. The constant is copied under the lock, so
// hashing runs without holding it.
gchar *device_info_create_access_token(const gchar *device_id)
{
    g_return_val_if_fail(device_id != NULL, NULL);
    guint8 constant[DEVICE_INFO_ACCESS_TOKEN_CONSTANT_LENGTH];
    G_LOCK(accessTokenConstant);
    memcpy(constant, s_accessTokenConstantSet ? s_accessTokenConstant : c_builtInAccessTokenConstant, sizeof constant);
    G_UNLOCK(accessTokenConstant);

    GChecksum *checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar *>(device_id), static_cast<gssize>(strlen(device_id)));
    g_checksum_update(checksum, constant, sizeof constant);
    guint8 token[33];
    gsize length = 32;
    token[0] = c_accessTokenVersion;
    // length starts at 32, exactly the size of a SHA-256 digest, which g_checksum_get_digest()
    // requires of the buffer.
    g_checksum_get_digest(checksum, token + 1, &length);
    g_checksum_free(checksum);
    // The local copy of the constant is wiped once the digest is taken.
    memset(constant, 0, sizeof constant);
    return g_base64_encode(token, sizeof token);
}

} // extern "C"
