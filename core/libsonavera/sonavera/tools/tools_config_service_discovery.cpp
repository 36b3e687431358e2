// Watches the network for devices of the configuration service type and holds a proxy for at most
// one of them. The control point's available callback creates the proxy and announces it through
// the "proxy" property and "config-service-discovered". Any further device raises
// "config-service-collision" instead, and its default handler probes the held service. The proxy
// is dropped, with "proxy" notified and "config-service-lost" emitted, when its device leaves, its
// subscription is lost, or a connection error occurs. Dispose releases it without signals.
#define G_LOG_DOMAIN "Sonavera:Tools"

#include "tools/tools_config_service_discovery.h"

// The held proxy (one reference owned here) and the two handler ids connected on it. All three are
// set and cleared together.
typedef struct {
    ToolsConfigServiceProxy *proxy;
    gulong subscriptionLostHandler;
    gulong connectionErrorHandler;
} ToolsConfigServiceDiscoveryPrivate;

G_DEFINE_TYPE_WITH_PRIVATE(ToolsConfigServiceDiscovery, tools_config_service_discovery, TOOLS_TYPE_CONTROL_POINT)

namespace
{

enum { PROP_0, PROP_PROXY };
enum { SIGNAL_DISCOVERED, SIGNAL_LOST, SIGNAL_COLLISION, N_SIGNALS };
guint s_signals[N_SIGNALS];

ToolsConfigServiceDiscoveryPrivate *privateOf(ToolsConfigServiceDiscovery *discovery)
{
    return static_cast<ToolsConfigServiceDiscoveryPrivate *>(
        tools_config_service_discovery_get_instance_private(discovery));
}

// Releases the held proxy; TRUE when there was one.
bool releaseProxy(ToolsConfigServiceDiscovery *discovery)
{
    // The handlers are disconnected before the unref, so onServiceGone cannot run for a proxy this
    // object no longer holds.
    ToolsConfigServiceDiscoveryPrivate *priv = privateOf(discovery);
    ToolsConfigServiceProxy *proxy = priv->proxy;
    if (!proxy)
        return false;
    priv->proxy = nullptr;
    g_signal_handler_disconnect(proxy, priv->subscriptionLostHandler);
    g_signal_handler_disconnect(proxy, priv->connectionErrorHandler);
    priv->subscriptionLostHandler = 0;
    priv->connectionErrorHandler = 0;
    g_object_unref(proxy);
    return true;
}

// Drops the proxy and announces it. The notify and "config-service-lost" fire only when a proxy
// was actually held, so a repeated loss report for the same proxy stays silent.
void dropProxy(ToolsConfigServiceDiscovery *discovery)
{
    if (!releaseProxy(discovery))
        return;
    g_object_notify(G_OBJECT(discovery), "proxy");
    g_signal_emit(discovery, s_signals[SIGNAL_LOST], 0);
}

// Shared handler for subscription-lost and connection-error; data is the discovery object.
void onServiceGone(DlnaServiceProxy *, GError *, gpointer data)
{
    dropProxy(TOOLS_CONFIG_SERVICE_DISCOVERY(data));
}

const gchar *udnOf(ToolsConfigServiceProxy *proxy)
{
    return dlna_service_proxy_get_udn(DLNA_SERVICE_PROXY(proxy));
}

} // namespace

// Only the first device gets a proxy. The wrapper's reference is released right after the proxy is
// made from it. The discovered signal passes the proxy as a borrowed pointer.
static void tools_config_service_discovery_device_proxy_available(GUPnPControlPoint *controlPoint,
                                                                  GUPnPDeviceProxy *device)
{
    auto *discovery = TOOLS_CONFIG_SERVICE_DISCOVERY(controlPoint);
    ToolsConfigServiceDiscoveryPrivate *priv = privateOf(discovery);
    // A second device is not adopted while one is held. The collision signal lets its default
    // handler check whether the held service still answers.
    if (priv->proxy) {
        g_signal_emit(discovery, s_signals[SIGNAL_COLLISION], 0);
        return;
    }
    DlnaDeviceProxy *wrapper = dlna_device_proxy_new(device);
    priv->proxy = tools_config_service_proxy_new(wrapper);
    g_object_unref(wrapper);
    priv->subscriptionLostHandler =
        g_signal_connect(priv->proxy, "subscription-lost", G_CALLBACK(onServiceGone), discovery);
    priv->connectionErrorHandler =
        g_signal_connect(priv->proxy, "connection-error", G_CALLBACK(onServiceGone), discovery);
    g_object_notify(G_OBJECT(discovery), "proxy");
    g_signal_emit(discovery, s_signals[SIGNAL_DISCOVERED], 0, priv->proxy);
}

// Drops the proxy only when the leaving device's UDN matches the held one's; other devices leaving
// are ignored.
static void tools_config_service_discovery_device_proxy_unavailable(GUPnPControlPoint *controlPoint,
                                                                    GUPnPDeviceProxy *device)
{
    auto *discovery = TOOLS_CONFIG_SERVICE_DISCOVERY(controlPoint);
    ToolsConfigServiceDiscoveryPrivate *priv = privateOf(discovery);
    if (priv->proxy && g_strcmp0(udnOf(priv->proxy), gupnp_device_info_get_udn(GUPNP_DEVICE_INFO(device))) == 0)
        dropProxy(discovery);
}

static void tools_config_service_discovery_collision(ToolsConfigServiceDiscovery *discovery)
{
    // A second service of the household: asking the held one for its revision is enough to learn
    // whether it still answers (a failure drops it).
    ToolsConfigServiceDiscoveryPrivate *priv = privateOf(discovery);
    if (priv->proxy)
        dlna_service_proxy_action(DLNA_SERVICE_PROXY(priv->proxy), "GetRevision", nullptr);
}

static void tools_config_service_discovery_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    switch (id) {
    case PROP_PROXY:
        g_value_set_object(value, privateOf(TOOLS_CONFIG_SERVICE_DISCOVERY(object))->proxy);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

// Releases without signals. Dispose may run more than once, and releaseProxy does nothing the
// second time.
static void tools_config_service_discovery_dispose(GObject *object)
{
    releaseProxy(TOOLS_CONFIG_SERVICE_DISCOVERY(object));
    G_OBJECT_CLASS(tools_config_service_discovery_parent_class)->dispose(object);
}

// Hooks the control point's device callbacks, the collision default, the read-only "proxy"
// property and the three signals.
static void tools_config_service_discovery_class_init(ToolsConfigServiceDiscoveryClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->get_property = tools_config_service_discovery_get_property;
    objectClass->dispose = tools_config_service_discovery_dispose;
    GUPnPControlPointClass *controlPointClass = GUPNP_CONTROL_POINT_CLASS(klass);
    controlPointClass->device_proxy_available = tools_config_service_discovery_device_proxy_available;
    controlPointClass->device_proxy_unavailable = tools_config_service_discovery_device_proxy_unavailable;
    klass->config_service_collision = tools_config_service_discovery_collision;
    g_object_class_install_property(
        objectClass, PROP_PROXY,
        g_param_spec_object("proxy", "proxy", "The configuration service's proxy", TOOLS_TYPE_CONFIG_SERVICE_PROXY,
                            static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    // The discovered signal runs its class handler first; lost and collision run theirs last.
    s_signals[SIGNAL_DISCOVERED] =
        g_signal_new("config-service-discovered", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST,
                     G_STRUCT_OFFSET(ToolsConfigServiceDiscoveryClass, config_service_discovered), nullptr, nullptr,
                     nullptr, G_TYPE_NONE, 1, TOOLS_TYPE_CONFIG_SERVICE_PROXY);
    s_signals[SIGNAL_LOST] = g_signal_new("config-service-lost", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
                                          G_STRUCT_OFFSET(ToolsConfigServiceDiscoveryClass, config_service_lost),
                                          nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
    s_signals[SIGNAL_COLLISION] =
        g_signal_new("config-service-collision", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
                     G_STRUCT_OFFSET(ToolsConfigServiceDiscoveryClass, config_service_collision), nullptr, nullptr,
                     nullptr, G_TYPE_NONE, 0);
}

static void tools_config_service_discovery_init(ToolsConfigServiceDiscovery *) {}

extern "C" {

// Searches for TOOLS_CONFIG_SERVICE_DEVICE_TYPE on the given context. Returns NULL with a critical
// warning when context is not a GUPnPContext.
ToolsConfigServiceDiscovery *tools_config_service_discovery_new(GUPnPContext *context)
{
    g_return_val_if_fail(GUPNP_IS_CONTEXT(context), NULL);
    return TOOLS_CONFIG_SERVICE_DISCOVERY(g_object_new(TOOLS_TYPE_CONFIG_SERVICE_DISCOVERY, "client", context, "target",
                                                       TOOLS_CONFIG_SERVICE_DEVICE_TYPE, nullptr));
}

ToolsConfigServiceProxy *tools_config_service_discovery_get_proxy(ToolsConfigServiceDiscovery *discovery)
{
    g_return_val_if_fail(TOOLS_IS_CONFIG_SERVICE_DISCOVERY(discovery), NULL);
    return privateOf(discovery)->proxy;
}

} // extern "C"
