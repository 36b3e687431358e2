// Wraps one service of a remote UPnP device, found through a DlnaDeviceProxy or passed in as a
// GUPnP service proxy. It sends the service's actions, follows its event subscription and fetches
// its description once for all callers. Each action that is sent is tracked as a PendingAction in
// the private actions list until GUPnP calls onActionDone. That callback stores any transport
// failure for end_action to report, then runs the caller's callback. Introspection requests queue
// in introspection_queue: the first request starts one fetch or schedules an answer, and
// answerQueue answers the whole queue from the main loop. The fetched introspection or error is
// cached in the private data.
#define G_LOG_DOMAIN "Sonavera:DLNA"

#include "dlna/dlna_service_proxy.h"

#include <gobject/gvaluecollector.h>

#include <vector>

namespace
{

// One action in flight. It outlives its proxy when the proxy is disposed first: GUPnP always calls
// back, and the record is what that late callback finds (with owner cleared, it calls no one).
struct PendingAction {
    // Set to NULL by dispose or cancel_action; onActionDone then frees the record without touching
    // any proxy or calling anyone.
    DlnaServiceProxy *owner;
    GUPnPServiceProxyAction *action;
    // Owned by the record and passed to GUPnP, so cancelling it is how dispose and cancel_action
    // abort the call.
    GCancellable *cancellable;
    GUPnPServiceProxyActionCallback callback;
    gpointer userData;
    // Filled only in onActionDone, already converted by asServerError; end_action reports it
    // before reading any result.
    GError *transportError;
};

// One waiting caller of get_introspection_async. answerQueue sets callback to NULL just before
// calling it, so a cancel made from inside that callback cannot match its own record and delete
// the link being walked.
struct IntrospectionRequest {
    DlnaServiceProxyIntrospectionCallback callback;
    gpointer userData;
};

// The fetch in flight; it holds the proxy only while its cancellable is not cancelled.
struct IntrospectionFetch {
    DlnaServiceProxy *owner;
    // The fetch's own reference, so onIntrospectionDone can still test it after dispose cancelled
    // it or the private field was cleared.
    GCancellable *cancellable;
};

} // namespace

typedef struct {
    DlnaDeviceProxy *device;
    GUPnPServiceProxy *proxy;
    // Only kept between property setting and constructed, which uses it to look up the proxy and
    // then frees it; afterwards the type is read from the proxy.
    gchar *service_type;
    gchar *service_id;
    guint32 instance_id;
    // Non-zero once subscribe connected to the GUPnP proxy; it doubles as the "already subscribed"
    // flag.
    gulong subscription_lost_handler;
    GUPnPServiceIntrospection *introspection;
    GError *introspection_error;
    // Non-NULL exactly while requests wait for an answer, which is how get_introspection_async
    // knows a fetch or answer is already under way.
    GList *introspection_queue;
    // Id of the zero-delay timeout that will run answerQueue; zero when none is scheduled.
    guint introspection_callbacks_source;
    // Cancellable of the introspection fetch in flight, NULL when none is running.
    GCancellable *introspection_cancellable;
    GList *actions;
    // The record whose callback is running right now; it has already left the actions list, so
    // findPending checks it first.
    PendingAction *completing;
} DlnaServiceProxyPrivate;

G_DEFINE_TYPE_WITH_PRIVATE(DlnaServiceProxy, dlna_service_proxy, G_TYPE_OBJECT)

namespace
{

enum { PROP_0, PROP_DEVICE, PROP_SERVICE, PROP_SERVICE_TYPE, PROP_SERVICE_ID, PROP_INSTANCE_ID };
enum { SIGNAL_SUBSCRIPTION_LOST, SIGNAL_CONNECTION_ERROR, N_SIGNALS };
// Signal ids, filled once by class_init and shared by every instance.
guint s_signals[N_SIGNALS];

DlnaServiceProxyPrivate *privateOf(DlnaServiceProxy *service)
{
    return static_cast<DlnaServiceProxyPrivate *>(dlna_service_proxy_get_instance_private(service));
}

// Drops everything the record owns; the action handle given to the caller is invalid afterwards.
void freePendingAction(PendingAction *pending)
{
    gupnp_service_proxy_action_unref(pending->action);
    g_object_unref(pending->cancellable);
    g_clear_error(&pending->transportError);
    delete pending;
}

// Failures below the UPnP protocol (no connection, no answer) count as the service being
// unreachable, the same as GUPnP's own server errors.
GError *asServerError(GError *error)
{
    // Control errors keep their domain and so never reach the connection-error signal. Any other
    // domain is replaced by GUPNP_SERVER_ERROR_OTHER with the same message. For example, an
    // unanswered request's I/O timeout becomes a server error, which action_error then reports as
    // connection-error. The error passed in is consumed.
    if (error->domain == GUPNP_SERVER_ERROR || error->domain == GUPNP_CONTROL_ERROR)
        return error;
    GError *server = g_error_new_literal(GUPNP_SERVER_ERROR, GUPNP_SERVER_ERROR_OTHER, error->message);
    g_error_free(error);
    return server;
}

void onActionDone(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *pending = static_cast<PendingAction *>(data);
    GError *error = nullptr;
    // The call is finished even for orphaned records, so GUPnP's result is always collected before
    // the record is freed.
    gupnp_service_proxy_call_action_finish(GUPNP_SERVICE_PROXY(source), result, &error);
    DlnaServiceProxy *owner = pending->owner;
    // An orphaned or cancelled action only frees its record; its owner may already be finalized.
    if (!owner || g_cancellable_is_cancelled(pending->cancellable)) {
        g_clear_error(&error);
        freePendingAction(pending);
        return;
    }
    DlnaServiceProxyPrivate *priv = privateOf(owner);
    // Removed before the callback so dispose or cancel_action run from the callback cannot orphan
    // a record that is about to be freed here.
    priv->actions = g_list_remove(priv->actions, pending);
    pending->transportError = error ? asServerError(error) : nullptr;
    // The callback may drop the last other reference to the proxy.
    g_object_ref(owner);
    // The previous value is saved and restored, so a completion that runs nested inside this
    // callback (for example from a nested main loop) leaves the outer action findable afterwards.
    PendingAction *outer = priv->completing;
    priv->completing = pending;
    pending->callback(GUPNP_SERVICE_PROXY(source), pending->action, pending->userData);
    priv->completing = outer;
    g_object_unref(owner);
    // Freed right after the callback returns; the callback is the last moment end_action can find
    // the transport error.
    freePendingAction(pending);
}

PendingAction *findPending(DlnaServiceProxyPrivate *priv, GUPnPServiceProxyAction *action)
{
    // During an action's own callback, end_action reaches the record through completing, because
    // it is no longer in the list.
    if (priv->completing && priv->completing->action == action)
        return priv->completing;
    for (GList *link = priv->actions; link; link = link->next) {
        auto *pending = static_cast<PendingAction *>(link->data);
        if (pending->action == action)
            return pending;
    }
    return nullptr;
}

// Reads name, GType, value triples until a NULL name, builds a GUPnP action and sends it. It
// returns NULL when an argument could not be collected or the service has no proxy; in both cases
// nothing is tracked.
GUPnPServiceProxyAction *beginActionValist(DlnaServiceProxy *service, const gchar *action_name,
                                           GUPnPServiceProxyActionCallback callback, gpointer user_data,
                                           va_list arguments)
{
    DlnaServiceProxyPrivate *priv = privateOf(service);
    GList *names = nullptr;
    GList *values = nullptr;
    bool collected = true;
    for (const gchar *name = va_arg(arguments, const gchar *); name && collected;
         name = va_arg(arguments, const gchar *)) {
        const GType type = va_arg(arguments, GType);
        auto *value = g_new0(GValue, 1);
        gchar *error = nullptr;
        // Reads the value for this GType from the va_list and advances it. On failure, error holds
        // an allocated message and the list position is lost, so collection stops there.
        G_VALUE_COLLECT_INIT(value, type, arguments, 0, &error);
        if (error) {
            g_warning("Action '%s': argument '%s': %s", action_name, name, error);
            g_free(error);
            g_free(value);
            collected = false;
            break;
        }
        names = g_list_append(names, g_strdup(name));
        values = g_list_append(values, value);
    }
    GUPnPServiceProxyAction *action = nullptr;
    // Arguments are still collected when there is no proxy, so a missing service is only logged,
    // not warned about as bad arguments.
    if (collected && priv->proxy)
        action = gupnp_service_proxy_action_new_from_list(action_name, names, values);
    // The temporary name and value lists are released whether or not an action was built.
    g_list_free_full(names, g_free);
    for (GList *link = values; link; link = link->next) {
        g_value_unset(static_cast<GValue *>(link->data));
        g_free(link->data);
    }
    g_list_free(values);
    if (!action) {
        if (collected && !priv->proxy)
            g_message("Action '%s' not sent: no '%s' service", action_name, priv->service_type);
        return nullptr;
    }
    // The record starts owned by this proxy and holds a new cancellable, which is given to GUPnP
    // with the record as callback data.
    auto *pending = new PendingAction{service, action, g_cancellable_new(), callback, user_data, nullptr};
    priv->actions = g_list_append(priv->actions, pending);
    gupnp_service_proxy_call_action_async(priv->proxy, action, pending->cancellable, onActionDone, pending);
    return action;
}

// Completion for dlna_service_proxy_action: the user data is the proxy itself, kept alive by
// onActionDone's reference for the duration of the call. Results are ignored; only a failure is
// logged and, for server errors, signalled.
void onFireAndForgetDone(GUPnPServiceProxy *, GUPnPServiceProxyAction *action, gpointer data)
{
    auto *service = static_cast<DlnaServiceProxy *>(data);
    GError *error = nullptr;
    if (!dlna_service_proxy_end_action(service, action, &error, nullptr)) {
        dlna_service_proxy_action_error(service, nullptr, error);
        g_error_free(error);
    }
}

void onSubscriptionLost(GUPnPServiceProxy *, const GError *error, gpointer data)
{
    auto *service = static_cast<DlnaServiceProxy *>(data);
    // The reference keeps the proxy alive even if a handler drops the last other reference during
    // the emission.
    g_object_ref(service);
    g_signal_emit(service, s_signals[SIGNAL_SUBSCRIPTION_LOST], 0, error);
    g_object_unref(service);
}

// Calls every queued request that still has a callback with the cached introspection and error,
// then frees the whole queue.
void answerQueue(DlnaServiceProxy *service)
{
    DlnaServiceProxyPrivate *priv = privateOf(service);
    g_object_ref(service);
    // A callback may queue more requests (answered in this walk) or cancel requests.
    for (GList *link = priv->introspection_queue; link; link = link->next) {
        auto *request = static_cast<IntrospectionRequest *>(link->data);
        DlnaServiceProxyIntrospectionCallback callback = request->callback;
        request->callback = nullptr;
        if (callback)
            callback(service, priv->introspection, priv->introspection_error, request->userData);
    }
    // Freed only after the walk, including requests whose callback was set to NULL.
    g_list_free_full(priv->introspection_queue,
                     [](gpointer request) { delete static_cast<IntrospectionRequest *>(request); });
    priv->introspection_queue = nullptr;
    g_object_unref(service);
}

gboolean onAnswerQueue(gpointer data)
{
    auto *service = static_cast<DlnaServiceProxy *>(data);
    // Cleared first because returning G_SOURCE_REMOVE destroys the source, so dispose must not
    // remove it again, and a new request can schedule a fresh one.
    privateOf(service)->introspection_callbacks_source = 0;
    answerQueue(service);
    return G_SOURCE_REMOVE;
}

void scheduleAnswer(DlnaServiceProxy *service)
{
    DlnaServiceProxyPrivate *priv = privateOf(service);
    // A zero-delay timeout makes the answer come from the main loop, never from inside the request
    // call. Only one can be scheduled at a time.
    g_return_if_fail(priv->introspection_callbacks_source == 0);
    priv->introspection_callbacks_source = g_timeout_add(0, onAnswerQueue, service);
}

void onIntrospectionDone(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *fetch = static_cast<IntrospectionFetch *>(data);
    GError *error = nullptr;
    GUPnPServiceIntrospection *introspection =
        gupnp_service_info_introspect_finish(GUPNP_SERVICE_INFO(source), result, &error);
    // A cancelled fetch belongs to a disposed proxy (or a replaced fetch): touch nothing.
    if (g_cancellable_is_cancelled(fetch->cancellable) || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_clear_error(&error);
        g_clear_object(&introspection);
        g_object_unref(fetch->cancellable);
        delete fetch;
        return;
    }
    DlnaServiceProxy *service = fetch->owner;
    DlnaServiceProxyPrivate *priv = privateOf(service);
    g_warn_if_fail(priv->introspection == NULL);
    g_clear_error(&priv->introspection_error);
    // A successful fetch replaces any cached introspection; a failure caches its error. Either
    // way, the old error is dropped first.
    if (introspection) {
        g_clear_object(&priv->introspection);
        priv->introspection = introspection;
    }
    if (error)
        priv->introspection_error = error;
    // The private field is cleared only if it still names this fetch, so a newer fetch's
    // cancellable is left alone.
    if (priv->introspection_cancellable == fetch->cancellable)
        g_clear_object(&priv->introspection_cancellable);
    g_object_unref(fetch->cancellable);
    delete fetch;
    // Answered directly: this already runs from the main loop, later than any request call.
    answerQueue(service);
}

void startIntrospectionFetch(DlnaServiceProxy *service)
{
    DlnaServiceProxyPrivate *priv = privateOf(service);
    // Any fetch still marked as running is cancelled first, so its late completion touches
    // nothing.
    g_warn_if_fail(priv->introspection_cancellable == NULL);
    if (priv->introspection_cancellable) {
        g_cancellable_cancel(priv->introspection_cancellable);
        g_clear_object(&priv->introspection_cancellable);
    }
    priv->introspection_cancellable = g_cancellable_new();
    // The fetch gets its own reference to the cancellable, separate from the one in the private
    // data.
    auto *fetch = new IntrospectionFetch{service, G_CANCELLABLE(g_object_ref(priv->introspection_cancellable))};
    gupnp_service_info_introspect_async(GUPNP_SERVICE_INFO(priv->proxy), priv->introspection_cancellable,
                                        onIntrospectionDone, fetch);
}

bool retriesAfter(const GError *error)
{
    // Whether a new fetch is worth trying. That is true with no error yet, or after
    // GUPNP_SERVER_ERROR_OTHER, the code asServerError also gives transport failures. Any other
    // cached error, such as NOT_FOUND, is answered again without retrying.
    return !error || g_error_matches(error, GUPNP_SERVER_ERROR, GUPNP_SERVER_ERROR_OTHER);
}

} // namespace

static void dlna_service_proxy_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    DlnaServiceProxyPrivate *priv = privateOf(DLNA_SERVICE_PROXY(object));
    switch (id) {
    case PROP_DEVICE: {
        auto *device = static_cast<DlnaDeviceProxy *>(g_value_get_object(value));
        // g_object_new sets every construct property, passing NULL for those not given, so NULL is
        // ignored rather than tripping the set-once guards below.
        if (!device)
            break;
        // The device may be set only once; its reference is released in finalize.
        g_return_if_fail(priv->device == NULL);
        priv->device = DLNA_DEVICE_PROXY(g_object_ref(device));
        break;
    }
    case PROP_SERVICE: {
        auto *proxy = static_cast<GUPnPServiceProxy *>(g_value_get_object(value));
        if (!proxy)
            break;
        g_return_if_fail(priv->service_type == NULL);
        // A service proxy is accepted only once and only when no service type was given, since
        // constructed looks a proxy up by type only when none was passed.
        g_return_if_fail(priv->proxy == NULL);
        priv->proxy = GUPNP_SERVICE_PROXY(g_object_ref(proxy));
        break;
    }
    case PROP_SERVICE_TYPE: {
        const gchar *type = g_value_get_string(value);
        if (!type)
            break;
        g_return_if_fail(priv->service_type == NULL);
        priv->service_type = g_strdup(type);
        break;
    }
    case PROP_INSTANCE_ID:
        // Stored as given. Range 0 to G_MAXUINT32, enforced by the param spec.
        priv->instance_id = g_value_get_uint(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void dlna_service_proxy_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    DlnaServiceProxy *self = DLNA_SERVICE_PROXY(object);
    DlnaServiceProxyPrivate *priv = privateOf(self);
    switch (id) {
    case PROP_DEVICE:
        g_value_set_object(value, priv->device);
        break;
    case PROP_SERVICE:
        g_value_set_object(value, priv->proxy);
        break;
    case PROP_SERVICE_TYPE:
        g_value_set_string(value, dlna_service_proxy_get_service_type(self));
        break;
    case PROP_SERVICE_ID:
        g_value_set_string(value, priv->service_id);
        break;
    case PROP_INSTANCE_ID:
        g_value_set_uint(value, priv->instance_id);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void dlna_service_proxy_constructed(GObject *object)
{
    G_OBJECT_CLASS(dlna_service_proxy_parent_class)->constructed(object);
    DlnaServiceProxyPrivate *priv = privateOf(DLNA_SERVICE_PROXY(object));
    // With no proxy passed in, the service is looked up on the device by type. The reference
    // returned by GUPnP becomes the one finalize releases.
    if (!priv->proxy && priv->service_type && priv->device) {
        GUPnPDeviceProxy *device = dlna_device_proxy_get_device(priv->device);
        GUPnPServiceInfo *info =
            device ? gupnp_device_info_get_service(GUPNP_DEVICE_INFO(device), priv->service_type) : nullptr;
        // A result that is not a service proxy cannot carry actions and is released; the service
        // then stays unavailable and calls report that.
        if (info && GUPNP_IS_SERVICE_PROXY(info))
            priv->proxy = GUPNP_SERVICE_PROXY(info);
        else {
            g_clear_object(&info);
            g_message("no '%s' service on device '%s'", priv->service_type, dlna_device_proxy_get_udn(priv->device));
        }
    }
    // Kept as an allocated copy for the lifetime of the object and freed in finalize.
    if (priv->proxy)
        priv->service_id = gupnp_service_info_get_id(GUPNP_SERVICE_INFO(priv->proxy));
    // From here on, service-type is read from the proxy, so it reads NULL when the device had no
    // such service.
    g_clear_pointer(&priv->service_type, g_free);
}

static void dlna_service_proxy_dispose(GObject *object)
{
    DlnaServiceProxyPrivate *priv = privateOf(DLNA_SERVICE_PROXY(object));
    // Every field is reset after it is released, so a second dispose finds nothing left to undo.
    if (priv->subscription_lost_handler) {
        g_signal_handler_disconnect(priv->proxy, priv->subscription_lost_handler);
        priv->subscription_lost_handler = 0;
    }
    if (priv->introspection_callbacks_source) {
        g_source_remove(priv->introspection_callbacks_source);
        priv->introspection_callbacks_source = 0;
    }
    // Queued introspection requests are dropped without being called.
    g_list_free_full(priv->introspection_queue,
                     [](gpointer request) { delete static_cast<IntrospectionRequest *>(request); });
    priv->introspection_queue = nullptr;
    // The fetch is cancelled but its reference kept; onIntrospectionDone then frees only the
    // fetch.
    if (priv->introspection_cancellable)
        g_cancellable_cancel(priv->introspection_cancellable);
    // Actions in flight are cancelled; their late completions find no owner and call no one.
    for (GList *link = priv->actions; link; link = link->next) {
        auto *pending = static_cast<PendingAction *>(link->data);
        pending->owner = nullptr;
        g_cancellable_cancel(pending->cancellable);
    }
    // Only the list is freed; each orphaned record is freed later by its own onActionDone.
    g_list_free(priv->actions);
    priv->actions = nullptr;
    G_OBJECT_CLASS(dlna_service_proxy_parent_class)->dispose(object);
}

static void dlna_service_proxy_finalize(GObject *object)
{
    DlnaServiceProxyPrivate *priv = privateOf(DLNA_SERVICE_PROXY(object));
    g_free(priv->service_id);
    g_free(priv->service_type);
    g_clear_object(&priv->proxy);
    g_clear_object(&priv->introspection);
    g_clear_error(&priv->introspection_error);
    g_clear_object(&priv->introspection_cancellable);
    g_clear_object(&priv->device);
    G_OBJECT_CLASS(dlna_service_proxy_parent_class)->finalize(object);
}

static void dlna_service_proxy_class_init(DlnaServiceProxyClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = dlna_service_proxy_set_property;
    objectClass->get_property = dlna_service_proxy_get_property;
    objectClass->constructed = dlna_service_proxy_constructed;
    objectClass->dispose = dlna_service_proxy_dispose;
    objectClass->finalize = dlna_service_proxy_finalize;
    // Construct-only read-write flags, shared by every property except the read-only service-id.
    const auto construct =
        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(objectClass, PROP_DEVICE,
                                    g_param_spec_object("device", "device", "The device the service belongs to",
                                                        DLNA_TYPE_DEVICE_PROXY, construct));
    g_object_class_install_property(
        objectClass, PROP_SERVICE,
        g_param_spec_object("service", "service", "The GUPnP service proxy", GUPNP_TYPE_SERVICE_PROXY, construct));
    g_object_class_install_property(
        objectClass, PROP_SERVICE_TYPE,
        g_param_spec_string("service-type", "service-type", "The service type", nullptr, construct));
    g_object_class_install_property(
        objectClass, PROP_SERVICE_ID,
        g_param_spec_string("service-id", "service-id", "The service id", nullptr,
                            static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    // Stored as guint32 by the getter; the param spec bounds it to that range.
    g_object_class_install_property(
        objectClass, PROP_INSTANCE_ID,
        g_param_spec_uint("instance-id", "instance-id", "The UPnP instance id", 0, G_MAXUINT32, 0, construct));
    s_signals[SIGNAL_SUBSCRIPTION_LOST] =
        g_signal_new("subscription-lost", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST,
                     G_STRUCT_OFFSET(DlnaServiceProxyClass, subscription_lost), nullptr, nullptr, nullptr, G_TYPE_NONE,
                     1, G_TYPE_ERROR);
    s_signals[SIGNAL_CONNECTION_ERROR] = g_signal_new("connection-error", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST,
                                                      G_STRUCT_OFFSET(DlnaServiceProxyClass, connection_error), nullptr,
                                                      nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_ERROR);
}

static void dlna_service_proxy_init(DlnaServiceProxy *) {}

extern "C" {

DlnaServiceProxy *dlna_service_proxy_new(DlnaDeviceProxy *device, const gchar *service_type)
{
    g_return_val_if_fail(DLNA_IS_DEVICE_PROXY(device), NULL);
    // service_type may be NULL; then constructed looks nothing up and the service stays
    // unavailable.
    return DLNA_SERVICE_PROXY(
        g_object_new(DLNA_TYPE_SERVICE_PROXY, "device", device, "service-type", service_type, nullptr));
}

DlnaDeviceProxy *dlna_service_proxy_get_device(DlnaServiceProxy *service)
{
    g_return_val_if_fail(DLNA_IS_SERVICE_PROXY(service), NULL);
    return privateOf(service)->device;
}

GUPnPServiceProxy *dlna_service_proxy_get_service(DlnaServiceProxy *service)
{
    g_return_val_if_fail(DLNA_IS_SERVICE_PROXY(service), NULL);
    return privateOf(service)->proxy;
}

const gchar *dlna_service_proxy_get_udn(DlnaServiceProxy *service)
{
    g_return_val_if_fail(DLNA_IS_SERVICE_PROXY(service), NULL);
    DlnaDeviceProxy *device = privateOf(service)->device;
    return device ? dlna_device_proxy_get_udn(device) : nullptr;
}

const gchar *dlna_service_proxy_get_device_name(DlnaServiceProxy *service)
{
    g_return_val_if_fail(DLNA_IS_SERVICE_PROXY(service), NULL);
    DlnaDeviceProxy *device = privateOf(service)->device;
    return device ? dlna_device_proxy_get_name(device) : nullptr;
}

const gchar *dlna_service_proxy_get_service_type(DlnaServiceProxy *service)
{
    g_return_val_if_fail(DLNA_IS_SERVICE_PROXY(service), NULL);
    GUPnPServiceProxy *proxy = privateOf(service)->proxy;
    return proxy ? gupnp_service_info_get_service_type(GUPNP_SERVICE_INFO(proxy)) : nullptr;
}

const gchar *dlna_service_proxy_get_service_id(DlnaServiceProxy *service)
{
    g_return_val_if_fail(DLNA_IS_SERVICE_PROXY(service), NULL);
    return privateOf(service)->service_id;
}

guint32 dlna_service_proxy_get_instance_id(DlnaServiceProxy *service)
{
    g_return_val_if_fail(DLNA_IS_SERVICE_PROXY(service), 0);
    return privateOf(service)->instance_id;
}

void dlna_service_proxy_subscribe(DlnaServiceProxy *service)
{
    g_return_if_fail(DLNA_IS_SERVICE_PROXY(service));
    DlnaServiceProxyPrivate *priv = privateOf(service);
    // Does nothing without a proxy, and does nothing on a repeated call because the handler id is
    // already set.
    if (!priv->proxy || priv->subscription_lost_handler)
        return;
    gupnp_service_proxy_set_subscribed(priv->proxy, TRUE);
    priv->subscription_lost_handler =
        g_signal_connect(priv->proxy, "subscription-lost", G_CALLBACK(onSubscriptionLost), service);
}

void dlna_service_proxy_action(DlnaServiceProxy *service, const gchar *action_name, ...)
{
    g_return_if_fail(DLNA_IS_SERVICE_PROXY(service));
    g_return_if_fail(action_name != NULL);
    va_list arguments;
    va_start(arguments, action_name);
    // The returned handle is not kept: the only way the result is seen is through
    // onFireAndForgetDone.
    beginActionValist(service, action_name, onFireAndForgetDone, service, arguments);
    va_end(arguments);
}

GUPnPServiceProxyAction *dlna_service_proxy_begin_action(DlnaServiceProxy *service, const gchar *action_name,
                                                         GUPnPServiceProxyActionCallback callback, gpointer user_data,
                                                         ...)
{
    g_return_val_if_fail(DLNA_IS_SERVICE_PROXY(service), NULL);
    g_return_val_if_fail(action_name != NULL, NULL);
    g_return_val_if_fail(callback != NULL, NULL);
    va_list arguments;
    va_start(arguments, user_data);
    GUPnPServiceProxyAction *action = beginActionValist(service, action_name, callback, user_data, arguments);
    va_end(arguments);
    return action;
}

gboolean dlna_service_proxy_end_action(DlnaServiceProxy *service, GUPnPServiceProxyAction *action, GError **error, ...)
{
    g_return_val_if_fail(DLNA_IS_SERVICE_PROXY(service), FALSE);
    g_return_val_if_fail(action != NULL, FALSE);
    g_return_val_if_fail(error == NULL || *error == NULL, FALSE);
    PendingAction *pending = findPending(privateOf(service), action);
    // A transport failure stored by onActionDone wins over any result in the action. An action
    // unknown to this proxy skips this check and is read directly.
    if (pending && pending->transportError) {
        g_propagate_error(error, g_error_copy(pending->transportError));
        return FALSE;
    }
    va_list arguments;
    va_start(arguments, error);
    GList *names = nullptr;
    GList *types = nullptr;
    std::vector<gpointer> locations;
    // Name, GType, location triples are read until a NULL name. The GType travels in the list as a
    // pointer-sized integer, and the location list keeps the same order.
    for (const gchar *name = va_arg(arguments, const gchar *); name; name = va_arg(arguments, const gchar *)) {
        names = g_list_append(names, const_cast<gchar *>(name));
        types = g_list_append(types, GSIZE_TO_POINTER(va_arg(arguments, GType)));
        locations.push_back(va_arg(arguments, gpointer));
    }
    va_end(arguments);
    GList *values = nullptr;
    // The returned values are assumed to follow the order of the names, which is how index below
    // pairs each value with its location.
    gboolean ok = gupnp_service_proxy_action_get_result_list(action, names, types, &values, error);
    size_t index = 0;
    for (GList *link = values; link; link = link->next, ++index) {
        auto *value = static_cast<GValue *>(link->data);
        // Values are handed out only on success and only to non-NULL locations. Every value is
        // still unset and freed below. Example: "CurrentVolume", G_TYPE_UINT, &volume writes one
        // guint into volume.
        if (ok && index < locations.size() && locations[index]) {
            // Out values land where the caller pointed; texts are the caller's copies.
            GValue copy = G_VALUE_INIT;
            g_value_init(&copy, G_VALUE_TYPE(value));
            g_value_copy(value, &copy);
            gpointer location = locations[index];
            // Dispatch is on the fundamental type, so a type derived from one of these is written
            // with the base type's getter.
            switch (G_TYPE_FUNDAMENTAL(G_VALUE_TYPE(value))) {
            case G_TYPE_STRING:
                *static_cast<gchar **>(location) = g_value_dup_string(&copy);
                break;
            case G_TYPE_UINT:
                *static_cast<guint *>(location) = g_value_get_uint(&copy);
                break;
            case G_TYPE_INT:
                *static_cast<gint *>(location) = g_value_get_int(&copy);
                break;
            case G_TYPE_BOOLEAN:
                *static_cast<gboolean *>(location) = g_value_get_boolean(&copy);
                break;
            case G_TYPE_UINT64:
                *static_cast<guint64 *>(location) = g_value_get_uint64(&copy);
                break;
            case G_TYPE_INT64:
                *static_cast<gint64 *>(location) = g_value_get_int64(&copy);
                break;
            case G_TYPE_DOUBLE:
                *static_cast<gdouble *>(location) = g_value_get_double(&copy);
                break;
            default:
                // Types without a case leave their location untouched.
                g_warning("Action result of type %s is not handed out", G_VALUE_TYPE_NAME(value));
            }
            g_value_unset(&copy);
        }
        g_value_unset(value);
        g_free(value);
    }
    g_list_free(values);
    g_list_free(names);
    g_list_free(types);
    return ok;
}

void dlna_service_proxy_cancel_action(DlnaServiceProxy *service, GUPnPServiceProxyAction *action)
{
    g_return_if_fail(DLNA_IS_SERVICE_PROXY(service));
    g_return_if_fail(action != NULL);
    DlnaServiceProxyPrivate *priv = privateOf(service);
    PendingAction *pending = findPending(priv, action);
    // The action whose callback is running is left alone: it is already out of the list and is
    // freed as soon as its callback returns.
    if (!pending || pending == priv->completing)
        return;
    priv->actions = g_list_remove(priv->actions, pending);
    // Orphaned, the record no longer calls back and is freed by onActionDone when GUPnP finishes
    // the cancelled call.
    pending->owner = nullptr;
    g_cancellable_cancel(pending->cancellable);
}

void dlna_service_proxy_action_error(DlnaServiceProxy *service, const gchar *action_name, const GError *error)
{
    g_return_if_fail(DLNA_IS_SERVICE_PROXY(service));
    g_return_if_fail(error != NULL);
    if (action_name)
        g_warning("Action '%s' failed: %s", action_name, error->message);
    else
        g_warning("Action failed: %s", error->message);
    // Only server errors, which include transport failures converted by asServerError, raise the
    // signal. The reference keeps the proxy alive during emission.
    if (error->domain == GUPNP_SERVER_ERROR) {
        g_object_ref(service);
        g_signal_emit(service, s_signals[SIGNAL_CONNECTION_ERROR], 0, error);
        g_object_unref(service);
    }
}

GUPnPServiceIntrospection *dlna_service_proxy_get_introspection(DlnaServiceProxy *service, GError **error)
{
    g_return_val_if_fail(DLNA_IS_SERVICE_PROXY(service), NULL);
    g_return_val_if_fail(error == NULL || *error == NULL, NULL);
    DlnaServiceProxyPrivate *priv = privateOf(service);
    // Cached results are returned without a new fetch. Unlike the async path, any cached error is
    // returned as-is, with no retry.
    if (priv->introspection)
        return priv->introspection;
    if (priv->introspection_error) {
        g_propagate_error(error, g_error_copy(priv->introspection_error));
        return nullptr;
    }
    if (!priv->proxy) {
        g_set_error_literal(error, GUPNP_SERVER_ERROR, GUPNP_SERVER_ERROR_NOT_FOUND, "Service not available");
        return nullptr;
    }
    // GUPnP fetches service descriptions asynchronously only: wait for this one here.
    struct Wait {
        bool done = false;
        GUPnPServiceIntrospection *introspection = nullptr;
        GError *error = nullptr;
    } wait;
    gupnp_service_info_introspect_async(
        GUPNP_SERVICE_INFO(priv->proxy), nullptr,
        [](GObject *source, GAsyncResult *result, gpointer data) {
            auto *w = static_cast<Wait *>(data);
            w->introspection = gupnp_service_info_introspect_finish(GUPNP_SERVICE_INFO(source), result, &w->error);
            w->done = true;
        },
        &wait);
    GMainContext *context = g_main_context_ref_thread_default();
    // Iterates the thread-default context until the fetch completes, so other sources on that
    // context can run meanwhile.
    while (!wait.done)
        g_main_context_iteration(context, TRUE);
    g_main_context_unref(context);
    // The new introspection replaces any cached one and is borrowed by the caller; on failure, the
    // error is cached and a copy is given to the caller.
    if (wait.introspection) {
        g_clear_object(&priv->introspection);
        priv->introspection = wait.introspection;
        g_clear_error(&wait.error);
        return priv->introspection;
    }
    g_clear_error(&priv->introspection_error);
    priv->introspection_error = wait.error;
    g_propagate_error(error, g_error_copy(wait.error));
    return nullptr;
}

void dlna_service_proxy_get_introspection_async(DlnaServiceProxy *service,
                                                DlnaServiceProxyIntrospectionCallback callback, gpointer user_data)
{
    g_return_if_fail(DLNA_IS_SERVICE_PROXY(service));
    g_return_if_fail(callback != NULL);
    DlnaServiceProxyPrivate *priv = privateOf(service);
    // When requests are already waiting, a fetch or scheduled answer is already under way and will
    // answer this request too.
    const bool waiting = priv->introspection_queue != nullptr;
    priv->introspection_queue = g_list_append(priv->introspection_queue, new IntrospectionRequest{callback, user_data});
    if (waiting)
        return;
    // Cached introspection: answer on the next main loop iteration.
    if (priv->introspection) {
        scheduleAnswer(service);
        return;
    }
    // Example: with no proxy, the first request caches NOT_FOUND and schedules an answer. Later
    // requests then skip this branch, because retriesAfter is false for NOT_FOUND, and they are
    // answered from the cache.
    if (retriesAfter(priv->introspection_error)) {
        if (priv->proxy) {
            startIntrospectionFetch(service);
            return;
        }
        g_clear_error(&priv->introspection_error);
        priv->introspection_error =
            g_error_new_literal(GUPNP_SERVER_ERROR, GUPNP_SERVER_ERROR_NOT_FOUND, "Service not available");
    }
    // Reached with a cached error that is not retried, or with the NOT_FOUND set above.
    scheduleAnswer(service);
}

void dlna_service_proxy_cancel_introspection_async(DlnaServiceProxy *service,
                                                   DlnaServiceProxyIntrospectionCallback callback, gpointer user_data)
{
    g_return_if_fail(DLNA_IS_SERVICE_PROXY(service));
    g_return_if_fail(callback != NULL);
    DlnaServiceProxyPrivate *priv = privateOf(service);
    // Every request matching both callback and user_data is removed, so duplicates all go. The
    // next link is taken before deleting the current one.
    for (GList *link = priv->introspection_queue; link;) {
        GList *next = link->next;
        auto *request = static_cast<IntrospectionRequest *>(link->data);
        if (request->callback == callback && request->userData == user_data) {
            delete request;
            priv->introspection_queue = g_list_delete_link(priv->introspection_queue, link);
        }
        link = next;
    }
}

} // extern "C"
