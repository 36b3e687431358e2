// Tracks the state a media server's ContentDirectory publishes and sends its editing actions.
// Construction subscribes to the service's events and, when a GUPnP service proxy exists, watches
// SystemUpdateID and ContainerUpdateIDs. Each new value is stored in the private struct and its
// property is notified; dispose removes those watches. A GetSearchCapabilities answer fills the
// "search-capabilities" property. Each RenameQueue request is held as a Rename record in a list
// until its answer emits "queue-renamed", and dispose cancels and frees any record still pending;
// the other edits either hand their action to a caller's callback or go out fire-and-forget.
#define G_LOG_DOMAIN "Sonavera:DLNA"

#include "dlna/dlna_content_directory.h"
#include "dlna/dlna_av_texts_private.h"

#include <cstdarg>

namespace
{

// The state variable names are shared by add_notify in constructed and remove_notify in dispose,
// so the removal matches exactly what was added.
const char c_systemUpdateId[] = "SystemUpdateID";
const char c_containerUpdateIds[] = "ContainerUpdateIDs";

// A RenameQueue under way; the directory cancels it and frees it when it goes first.
struct Rename {
    // Borrowed, not referenced; it stays valid because dispose cancels and frees every rename
    // still listed.
    DlnaContentDirectory *directory;
    // Owned copy of the requested queue id, freed by freeRename and passed to "queue-renamed" as
    // the first argument.
    gchar *queue;
    // Kept only so dispose can cancel the request; it stays nullptr until begin_action returns.
    GUPnPServiceProxyAction *action;
};

} // namespace

// Per-instance state behind the readable properties and the pending renames.
typedef struct {
    // G_MAXUINT32 until the first event (set in init), so callers can tell that no event has
    // arrived yet.
    guint32 system_update_id;
    // The raw text of the last ContainerUpdateIDs event, NULL before one arrives; it is parsed
    // only on lookup.
    gchar *container_update_ids;
    gchar *search_capabilities;
    // Pending Rename records. onRenamed removes a record when it is answered, and dispose frees
    // the ones still listed after cancelling them.
    GList *renames;
    // TRUE only when constructed added both notify watches, so dispose removes them only in that
    // case.
    gboolean watching;
} DlnaContentDirectoryPrivate;

G_DEFINE_TYPE_WITH_PRIVATE(DlnaContentDirectory, dlna_content_directory, DLNA_TYPE_SERVICE_PROXY)

namespace
{

// PROP_0 fills id 0 because GObject property ids start at 1; N_PROPERTIES sizes s_properties,
// whose slot 0 stays NULL.
enum { PROP_0, PROP_SYSTEM_UPDATE_ID, PROP_CONTAINER_UPDATE_IDS, PROP_SEARCH_CAPABILITIES, N_PROPERTIES };
GParamSpec *s_properties[N_PROPERTIES];
enum { SIGNAL_QUEUE_RENAMED, N_SIGNALS };
guint s_signals[N_SIGNALS];

DlnaContentDirectoryPrivate *privateOf(DlnaContentDirectory *directory)
{
    return static_cast<DlnaContentDirectoryPrivate *>(dlna_content_directory_get_instance_private(directory));
}

DlnaServiceProxy *asService(DlnaContentDirectory *directory)
{
    return DLNA_SERVICE_PROXY(directory);
}

// Ignores a missing or non-uint value and any repeat, so the property is notified only on a
// change: events 5, 5, 6 after the G_MAXUINT32 start notify twice.
void onSystemUpdateId(GUPnPServiceProxy *, const char *, GValue *value, gpointer data)
{
    auto *directory = DLNA_CONTENT_DIRECTORY(data);
    DlnaContentDirectoryPrivate *priv = privateOf(directory);
    if (!value || !G_VALUE_HOLDS_UINT(value) || g_value_get_uint(value) == priv->system_update_id)
        return;
    priv->system_update_id = g_value_get_uint(value);
    g_object_notify_by_pspec(G_OBJECT(directory), s_properties[PROP_SYSTEM_UPDATE_ID]);
}

// Unlike the system id, this replaces the stored text and notifies on every string event, even
// when the text has not changed.
void onContainerUpdateIds(GUPnPServiceProxy *, const char *, GValue *value, gpointer data)
{
    auto *directory = DLNA_CONTENT_DIRECTORY(data);
    DlnaContentDirectoryPrivate *priv = privateOf(directory);
    if (!value || !G_VALUE_HOLDS_STRING(value))
        return;
    g_free(priv->container_update_ids);
    priv->container_update_ids = g_value_dup_string(value);
    g_object_notify_by_pspec(G_OBJECT(directory), s_properties[PROP_CONTAINER_UPDATE_IDS]);
}

// On failure the error is reported through the service proxy and the previous capabilities stay in
// place; on success the string filled in by end_action is stored directly and freed later in
// finalize or on the next answer.
void onSearchCapabilities(GUPnPServiceProxy *, GUPnPServiceProxyAction *action, gpointer data)
{
    auto *directory = DLNA_CONTENT_DIRECTORY(data);
    gchar *capabilities = nullptr;
    GError *error = nullptr;
    if (!dlna_service_proxy_end_action(asService(directory), action, &error, "SearchCaps", G_TYPE_STRING, &capabilities,
                                       nullptr)) {
        dlna_service_proxy_action_error(asService(directory), "GetSearchCapabilities", error);
        g_error_free(error);
        return;
    }
    DlnaContentDirectoryPrivate *priv = privateOf(directory);
    g_free(priv->search_capabilities);
    priv->search_capabilities = capabilities;
    g_object_notify_by_pspec(G_OBJECT(directory), s_properties[PROP_SEARCH_CAPABILITIES]);
}

// Frees the queue copy and the record but not the action; callers must already have taken the
// record out of the list or be dropping the whole list.
void freeRename(Rename *rename)
{
    g_free(rename->queue);
    delete rename;
}

void onRenamed(GUPnPServiceProxy *, GUPnPServiceProxyAction *action, gpointer data)
{
    auto *rename = static_cast<Rename *>(data);
    DlnaContentDirectory *directory = rename->directory;
    DlnaContentDirectoryPrivate *priv = privateOf(directory);
    // Unlisting first means dispose can no longer reach a record that is freed at the end of this
    // handler.
    priv->renames = g_list_remove(priv->renames, rename);
    gchar *given = nullptr;
    GError *error = nullptr;
    if (dlna_service_proxy_end_action(asService(directory), action, &error, "GivenName", G_TYPE_STRING, &given,
                                      nullptr)) {
        // The signal carries the queue id that was asked for and the name the server returned,
        // which may differ from the desired name.
        g_signal_emit(directory, s_signals[SIGNAL_QUEUE_RENAMED], 0, rename->queue, given);
    } else {
        dlna_service_proxy_action_error(asService(directory), "RenameQueue", error);
        g_error_free(error);
    }
    // given is still nullptr when the action failed, so freeing it is harmless on both paths.
    g_free(given);
    freeRename(rename);
}

// With a callback the caller finishes the action; without one it is fire-and-forget.
void sendEdit(DlnaContentDirectory *directory, GUPnPServiceProxyActionCallback callback, gpointer user_data,
              const gchar *action, const gchar *name1, const gchar *value1, const gchar *name2, const gchar *value2)
{
    // Serves the two-argument actions; DestroyObject has a single argument, so it makes the same
    // choice inline instead.
    if (callback)
        dlna_service_proxy_begin_action(asService(directory), action, callback, user_data, name1, G_TYPE_STRING, value1,
                                        name2, G_TYPE_STRING, value2, nullptr);
    else
        dlna_service_proxy_action(asService(directory), action, name1, G_TYPE_STRING, value1, name2, G_TYPE_STRING,
                                  value2, nullptr);
}

} // namespace

// The string properties are set with g_value_set_string, so the value holds its own copy of the
// text.
static void dlna_content_directory_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    DlnaContentDirectoryPrivate *priv = privateOf(DLNA_CONTENT_DIRECTORY(object));
    switch (id) {
    case PROP_SYSTEM_UPDATE_ID:
        g_value_set_uint(value, priv->system_update_id);
        break;
    case PROP_CONTAINER_UPDATE_IDS:
        g_value_set_string(value, priv->container_update_ids);
        break;
    case PROP_SEARCH_CAPABILITIES:
        g_value_set_string(value, priv->search_capabilities);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

// Every property is read-only, so any attempt to set one only warns.
static void dlna_content_directory_set_property(GObject *object, guint id, const GValue *, GParamSpec *pspec)
{
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

static void dlna_content_directory_constructed(GObject *object)
{
    // Chains up first so the parent's construction is complete before subscribing and reading its
    // GUPnP service.
    G_OBJECT_CLASS(dlna_content_directory_parent_class)->constructed(object);
    auto *self = DLNA_CONTENT_DIRECTORY(object);
    dlna_service_proxy_subscribe(asService(self));
    GUPnPServiceProxy *proxy = dlna_service_proxy_get_service(asService(self));
    // With no proxy, watching stays FALSE and dispose skips the removal.
    if (!proxy)
        return;
    gupnp_service_proxy_add_notify(proxy, c_systemUpdateId, G_TYPE_UINT, onSystemUpdateId, self);
    gupnp_service_proxy_add_notify(proxy, c_containerUpdateIds, G_TYPE_STRING, onContainerUpdateIds, self);
    privateOf(self)->watching = TRUE;
}

static void dlna_content_directory_dispose(GObject *object)
{
    // Dispose may run more than once; clearing watching and emptying the list makes a second run
    // do nothing.
    auto *self = DLNA_CONTENT_DIRECTORY(object);
    DlnaContentDirectoryPrivate *priv = privateOf(self);
    if (priv->watching) {
        GUPnPServiceProxy *proxy = dlna_service_proxy_get_service(asService(self));
        gupnp_service_proxy_remove_notify(proxy, c_systemUpdateId, onSystemUpdateId, self);
        gupnp_service_proxy_remove_notify(proxy, c_containerUpdateIds, onContainerUpdateIds, self);
        priv->watching = FALSE;
    }
    // A rename still under way is cancelled: its answer would name a directory that is gone.
    for (GList *link = priv->renames; link; link = link->next) {
        auto *rename = static_cast<Rename *>(link->data);
        dlna_service_proxy_cancel_action(asService(self), rename->action);
        freeRename(rename);
    }
    // The records were freed in the loop, so only the links are left to free.
    g_list_free(priv->renames);
    priv->renames = nullptr;
    G_OBJECT_CLASS(dlna_content_directory_parent_class)->dispose(object);
}

// The renames were already released in dispose, so only the two strings remain to free.
static void dlna_content_directory_finalize(GObject *object)
{
    DlnaContentDirectoryPrivate *priv = privateOf(DLNA_CONTENT_DIRECTORY(object));
    g_free(priv->container_update_ids);
    g_free(priv->search_capabilities);
    G_OBJECT_CLASS(dlna_content_directory_parent_class)->finalize(object);
}

static void dlna_content_directory_class_init(DlnaContentDirectoryClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->get_property = dlna_content_directory_get_property;
    objectClass->set_property = dlna_content_directory_set_property;
    objectClass->constructed = dlna_content_directory_constructed;
    objectClass->dispose = dlna_content_directory_dispose;
    objectClass->finalize = dlna_content_directory_finalize;
    const auto readable = static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
    s_properties[PROP_SYSTEM_UPDATE_ID] = g_param_spec_uint("system-update-id", "system-update-id",
                                                            "The last SystemUpdateID", 0, G_MAXUINT32, 0, readable);
    s_properties[PROP_CONTAINER_UPDATE_IDS] = g_param_spec_string("container-update-ids", "container-update-ids",
                                                                  "The last ContainerUpdateIDs", nullptr, readable);
    s_properties[PROP_SEARCH_CAPABILITIES] = g_param_spec_string("search-capabilities", "search-capabilities",
                                                                 "What the server can search by", nullptr, readable);
    g_object_class_install_properties(objectClass, N_PROPERTIES, s_properties);
    // RUN_LAST with the class offset lets a subclass's queue_renamed handler run after the
    // handlers connected without the after flag.
    s_signals[SIGNAL_QUEUE_RENAMED] =
        g_signal_new("queue-renamed", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
                     G_STRUCT_OFFSET(DlnaContentDirectoryClass, queue_renamed), nullptr, nullptr,
                     dlna_marshal_VOID__STRING_STRING, G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_STRING);
}

static void dlna_content_directory_init(DlnaContentDirectory *self)
{
    // Marks "no event yet"; the other fields keep their zeroed initial values.
    privateOf(self)->system_update_id = G_MAXUINT32;
}

// Expects the checked parameter to be named directory and returns result when it is not a content
// directory.
#define CHECK_DIRECTORY(result) g_return_val_if_fail(DLNA_IS_CONTENT_DIRECTORY(directory), result)

extern "C" {

// Returns NULL when the device proxy has no GUPnP device or the device lists no ContentDirectory:1
// service.
DlnaContentDirectory *dlna_content_directory_new(DlnaDeviceProxy *device)
{
    g_return_val_if_fail(DLNA_IS_DEVICE_PROXY(device), NULL);
    GUPnPDeviceProxy *gupnpDevice = dlna_device_proxy_get_device(device);
    GUPnPServiceInfo *service =
        gupnpDevice ? gupnp_device_info_get_service(GUPNP_DEVICE_INFO(gupnpDevice), DLNA_CONTENT_DIRECTORY_SERVICE_TYPE)
                    : nullptr;
    if (!service)
        return nullptr;
    auto *directory = DLNA_CONTENT_DIRECTORY(
        g_object_new(DLNA_TYPE_CONTENT_DIRECTORY, "device", device, "service", service, nullptr));
    // Drops the reference that gupnp_device_info_get_service returned once it has been passed as
    // the "service" construct property.
    g_object_unref(service);
    return directory;
}

guint32 dlna_content_directory_get_system_update_id(DlnaContentDirectory *directory)
{
    // An invalid argument yields 0, which differs from the G_MAXUINT32 that means no event yet.
    CHECK_DIRECTORY(0);
    return privateOf(directory)->system_update_id;
}

gboolean dlna_content_directory_get_container_update_id(DlnaContentDirectory *directory, const gchar *container,
                                                        guint32 *update_id)
{
    CHECK_DIRECTORY(FALSE);
    g_return_val_if_fail(container != NULL, FALSE);
    // The stored event text is parsed on each call, so the answer reflects the last
    // ContainerUpdateIDs event and is FALSE before any event arrives.
    return _dlna_container_update_id_lookup(privateOf(directory)->container_update_ids, container, update_id);
}

void dlna_content_directory_update_search_capabilities(DlnaContentDirectory *directory)
{
    g_return_if_fail(DLNA_IS_CONTENT_DIRECTORY(directory));
    // Each call sends a fresh request; the answer updates the property asynchronously in
    // onSearchCapabilities.
    dlna_service_proxy_begin_action(asService(directory), "GetSearchCapabilities", onSearchCapabilities, directory,
                                    nullptr);
}

void dlna_content_directory_create_object(DlnaContentDirectory *directory, GUPnPServiceProxyActionCallback callback,
                                          gpointer user_data, const gchar *container, const gchar *elements)
{
    g_return_if_fail(DLNA_IS_CONTENT_DIRECTORY(directory));
    g_return_if_fail(container != NULL);
    g_return_if_fail(elements != NULL);
    sendEdit(directory, callback, user_data, "CreateObject", "ContainerID", container, "Elements", elements);
}

void dlna_content_directory_destroy_object(DlnaContentDirectory *directory, GUPnPServiceProxyActionCallback callback,
                                           gpointer user_data, const gchar *object)
{
    g_return_if_fail(DLNA_IS_CONTENT_DIRECTORY(directory));
    g_return_if_fail(object != NULL);
    if (callback)
        dlna_service_proxy_begin_action(asService(directory), "DestroyObject", callback, user_data, "ObjectID",
                                        G_TYPE_STRING, object, nullptr);
    else
        dlna_service_proxy_action(asService(directory), "DestroyObject", "ObjectID", G_TYPE_STRING, object, nullptr);
}

void dlna_content_directory_update_object(DlnaContentDirectory *directory, GUPnPServiceProxyActionCallback callback,
                                          gpointer user_data, const gchar *object, const gchar *first_current_value,
                                          const gchar *first_new_value, ...)
{
    g_return_if_fail(DLNA_IS_CONTENT_DIRECTORY(directory));
    g_return_if_fail(object != NULL);
    g_return_if_fail(first_current_value != NULL);
    g_return_if_fail(first_new_value != NULL);
    // The pairs become two comma-joined lists: ("a", "b", "c", "d", NULL) gives CurrentTagValue
    // "a,c" and NewTagValue "b,d".
    GString *current = g_string_new(first_current_value);
    GString *wanted = g_string_new(first_new_value);
    va_list pairs;
    va_start(pairs, first_new_value);
    for (;;) {
        const gchar *currentValue = va_arg(pairs, const gchar *);
        if (!currentValue)
            break;
        const gchar *newValue = va_arg(pairs, const gchar *);
        // A trailing current value with no new value after it is dropped, because the loop stops
        // at the NULL in its place.
        if (!newValue)
            break;
        g_string_append_printf(current, ",%s", currentValue);
        g_string_append_printf(wanted, ",%s", newValue);
    }
    va_end(pairs);
    if (callback)
        dlna_service_proxy_begin_action(asService(directory), "UpdateObject", callback, user_data, "ObjectID",
                                        G_TYPE_STRING, object, "CurrentTagValue", G_TYPE_STRING, current->str,
                                        "NewTagValue", G_TYPE_STRING, wanted->str, nullptr);
    else
        dlna_service_proxy_action(asService(directory), "UpdateObject", "ObjectID", G_TYPE_STRING, object,
                                  "CurrentTagValue", G_TYPE_STRING, current->str, "NewTagValue", G_TYPE_STRING,
                                  wanted->str, nullptr);
    g_string_free(current, TRUE);
    g_string_free(wanted, TRUE);
}

void dlna_content_directory_create_reference(DlnaContentDirectory *directory, GUPnPServiceProxyActionCallback callback,
                                             gpointer user_data, const gchar *container, const gchar *object)
{
    g_return_if_fail(DLNA_IS_CONTENT_DIRECTORY(directory));
    g_return_if_fail(container != NULL);
    g_return_if_fail(object != NULL);
    sendEdit(directory, callback, user_data, "CreateReference", "ContainerID", container, "ObjectID", object);
}

void dlna_content_directory_rename_queue(DlnaContentDirectory *directory, const gchar *queue, const gchar *name)
{
    g_return_if_fail(DLNA_IS_CONTENT_DIRECTORY(directory));
    g_return_if_fail(queue != NULL);
    g_return_if_fail(name != NULL);
    // The record is made before the request because it serves as the callback's user data; action
    // is filled in afterwards.
    auto *rename = new Rename{directory, g_strdup(queue), nullptr};
    rename->action = dlna_service_proxy_begin_action(asService(directory), "RenameQueue", onRenamed, rename, "QueueID",
                                                     G_TYPE_STRING, queue, "DesiredName", G_TYPE_STRING, name, nullptr);
    // When nothing was sent, no answer and no "queue-renamed" will come, so the record is freed at
    // once and never listed.
    if (!rename->action) {
        freeRename(rename);
        return;
    }
    DlnaContentDirectoryPrivate *priv = privateOf(directory);
    priv->renames = g_list_prepend(priv->renames, rename);
}

} // extern "C"
