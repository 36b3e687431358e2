// Follows a device's ConnectionManager SourceProtocolInfo and SinkProtocolInfo. Once constructed
// it subscribes and registers a notify callback for each variable. Each event goes through apply,
// which keeps its own copy and emits notify on the matching read-only property only when the text
// changes. dispose removes the callbacks only if they were added, and finalize frees the copies.
#define G_LOG_DOMAIN "Sonavera:DLNA"

#include "dlna/dlna_connection_manager.h"

struct _DlnaConnectionManager {
    DlnaServiceProxy parent_instance;
    gchar *source_protocols;
    gchar *sink_protocols;
    // TRUE only while both notify callbacks are registered, so dispose removes only what
    // constructed added.
    gboolean watching;
};

G_DEFINE_TYPE(DlnaConnectionManager, dlna_connection_manager, DLNA_TYPE_SERVICE_PROXY)

namespace
{

const char c_source[] = "SourceProtocolInfo";
const char c_sink[] = "SinkProtocolInfo";

enum { PROP_0, PROP_SOURCE_PROTOCOLS, PROP_SINK_PROTOCOLS, N_PROPERTIES };
GParamSpec *s_properties[N_PROPERTIES];

// A missing or non-string value counts as NULL. While nothing is stored, the first event always
// stores and notifies, even when its text is NULL. Example: stored "http-get:*:audio/mpeg:*" and
// the same text again gives no notify; any other text replaces the copy and notifies.
void apply(DlnaConnectionManager *manager, gchar *&stored, GValue *value, guint property)
{
    const gchar *text = value && G_VALUE_HOLDS_STRING(value) ? g_value_get_string(value) : nullptr;
    if (stored && g_strcmp0(stored, text) == 0)
        return;
    g_free(stored);
    stored = g_strdup(text);
    g_object_notify_by_pspec(G_OBJECT(manager), s_properties[property]);
}

void onSource(GUPnPServiceProxy *, const char *, GValue *value, gpointer data)
{
    auto *manager = DLNA_CONNECTION_MANAGER(data);
    apply(manager, manager->source_protocols, value, PROP_SOURCE_PROTOCOLS);
}

void onSink(GUPnPServiceProxy *, const char *, GValue *value, gpointer data)
{
    auto *manager = DLNA_CONNECTION_MANAGER(data);
    apply(manager, manager->sink_protocols, value, PROP_SINK_PROTOCOLS);
}

} // namespace

static void dlna_connection_manager_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    DlnaConnectionManager *self = DLNA_CONNECTION_MANAGER(object);
    switch (id) {
    case PROP_SOURCE_PROTOCOLS:
        g_value_set_string(value, self->source_protocols);
        break;
    case PROP_SINK_PROTOCOLS:
        g_value_set_string(value, self->sink_protocols);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

// The parent runs first so that the service proxy exists. Without a proxy no callbacks are added
// and watching stays FALSE.
static void dlna_connection_manager_constructed(GObject *object)
{
    G_OBJECT_CLASS(dlna_connection_manager_parent_class)->constructed(object);
    DlnaConnectionManager *self = DLNA_CONNECTION_MANAGER(object);
    dlna_service_proxy_subscribe(DLNA_SERVICE_PROXY(self));
    GUPnPServiceProxy *proxy = dlna_service_proxy_get_service(DLNA_SERVICE_PROXY(self));
    if (!proxy)
        return;
    gupnp_service_proxy_add_notify(proxy, c_source, G_TYPE_STRING, onSource, self);
    gupnp_service_proxy_add_notify(proxy, c_sink, G_TYPE_STRING, onSink, self);
    self->watching = TRUE;
}

// dispose may run more than once. Clearing watching makes a later run skip the removal.
static void dlna_connection_manager_dispose(GObject *object)
{
    DlnaConnectionManager *self = DLNA_CONNECTION_MANAGER(object);
    if (self->watching) {
        GUPnPServiceProxy *proxy = dlna_service_proxy_get_service(DLNA_SERVICE_PROXY(self));
        gupnp_service_proxy_remove_notify(proxy, c_source, onSource, self);
        gupnp_service_proxy_remove_notify(proxy, c_sink, onSink, self);
        self->watching = FALSE;
    }
    G_OBJECT_CLASS(dlna_connection_manager_parent_class)->dispose(object);
}

static void dlna_connection_manager_finalize(GObject *object)
{
    DlnaConnectionManager *self = DLNA_CONNECTION_MANAGER(object);
    g_free(self->source_protocols);
    g_free(self->sink_protocols);
    G_OBJECT_CLASS(dlna_connection_manager_parent_class)->finalize(object);
}

static void dlna_connection_manager_class_init(DlnaConnectionManagerClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->get_property = dlna_connection_manager_get_property;
    objectClass->constructed = dlna_connection_manager_constructed;
    objectClass->dispose = dlna_connection_manager_dispose;
    objectClass->finalize = dlna_connection_manager_finalize;
    const auto readable = static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
    s_properties[PROP_SOURCE_PROTOCOLS] = g_param_spec_string("source-protocols", "source-protocols",
                                                              "The protocols the device sends", nullptr, readable);
    s_properties[PROP_SINK_PROTOCOLS] =
        g_param_spec_string("sink-protocols", "sink-protocols", "The protocols the device plays", nullptr, readable);
    g_object_class_install_properties(objectClass, N_PROPERTIES, s_properties);
}

static void dlna_connection_manager_init(DlnaConnectionManager *) {}

extern "C" {

DlnaConnectionManager *dlna_connection_manager_new(DlnaDeviceProxy *device)
{
    g_return_val_if_fail(DLNA_IS_DEVICE_PROXY(device), NULL);
    return DLNA_CONNECTION_MANAGER(g_object_new(DLNA_TYPE_CONNECTION_MANAGER, "device", device, "service-type",
                                                DLNA_CONNECTION_MANAGER_SERVICE_TYPE, nullptr));
}

// Borrowed: the string is freed when the next different value arrives, so callers copy it if they
// keep it.
const gchar *dlna_connection_manager_get_source_protocols(DlnaConnectionManager *manager)
{
    g_return_val_if_fail(DLNA_IS_CONNECTION_MANAGER(manager), NULL);
    return manager->source_protocols;
}

const gchar *dlna_connection_manager_get_sink_protocols(DlnaConnectionManager *manager)
{
    g_return_val_if_fail(DLNA_IS_CONNECTION_MANAGER(manager), NULL);
    return manager->sink_protocols;
}

} // extern "C"
