// Wraps a discovered GUPnP device proxy and answers questions about the remote device, caching
// what it reads from the remote description. The friendly name is copied when the device is set at
// construction, and constructed builds a collation sort key from it. Model, model number and
// manufacturer are fetched on first request. Hardware type and protocol version start at -1 and
// are decoded from the vendor elements on first request, then kept. The derived GObject properties
// read through the public getters, so reading a property fills the same caches.
#define G_LOG_DOMAIN "Sonavera:DLNA"

#include "dlna/dlna_device_proxy.h"
#include "systems/sonavera_platform.h"

// device holds a reference and the strings are owned, all released in finalize; hardwareType and
// protocolVersion are -1 until first computed.
typedef struct {
    GUPnPDeviceProxy *device;
    gchar *name;
    gchar *model;
    gchar *modelNumber;
    gchar *manufacturer;
    gchar *sortkey;
    gint hardwareType;
    gint64 protocolVersion;
} DlnaDeviceProxyPrivate;

G_DEFINE_TYPE_WITH_PRIVATE(DlnaDeviceProxy, dlna_device_proxy, G_TYPE_OBJECT)

namespace
{

enum {
    PROP_0,
    PROP_DEVICE,
    PROP_UDN,
    PROP_NAME,
    PROP_MODEL,
    PROP_MODEL_NUMBER,
    PROP_MANUFACTURER,
    PROP_PROTOCOL_VERSION,
    PROP_SORTKEY,
    PROP_HARDWARE_TYPE
};

DlnaDeviceProxyPrivate *privateOf(DlnaDeviceProxy *device)
{
    return static_cast<DlnaDeviceProxyPrivate *>(dlna_device_proxy_get_instance_private(device));
}

GUPnPDeviceInfo *infoOf(DlnaDeviceProxyPrivate *priv)
{
    return priv->device ? GUPNP_DEVICE_INFO(priv->device) : nullptr;
}

// Model, model number and manufacturer are read once, on the first request that finds none held.
const gchar *cached(DlnaDeviceProxyPrivate *priv, gchar **slot, gchar *(*read)(GUPnPDeviceInfo *))
{
    // A reader returning NULL leaves the slot empty, so an element the device lacks is asked for
    // again on every request; a string once read stays owned by the proxy until finalize.
    if (!*slot && priv->device)
        *slot = read(infoOf(priv));
    return *slot;
}

// A vendor number: decimal, hexadecimal after 0x, octal after a leading 0. NULL when not announced.
bool vendorNumber(DlnaDeviceProxyPrivate *priv, const char *element, guint64 *number)
{
    if (!priv->device)
        return false;
    // Base 0 turns "0x10" into 16 and "010" into 8; text that is not a number reads as 0, and an
    // overflowing one as G_MAXUINT64. The fetched text is freed once parsed.
    gchar *text = gupnp_device_info_get_description_value(infoOf(priv), element);
    if (!text)
        return false;
    *number = g_ascii_strtoull(text, nullptr, 0);
    g_free(text);
    return true;
}

} // namespace

static void dlna_device_proxy_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    DlnaDeviceProxyPrivate *priv = privateOf(DLNA_DEVICE_PROXY(object));
    switch (id) {
    case PROP_DEVICE: {
        auto *device = static_cast<GUPnPDeviceProxy *>(g_value_get_object(value));
        // A null device is ignored, and once one is held a second is refused, so the proxy never
        // switches devices; the friendly name is copied now and never refreshed.
        if (!device)
            break;
        g_return_if_fail(priv->device == NULL);
        priv->device = GUPNP_DEVICE_PROXY(g_object_ref(device));
        priv->name = gupnp_device_info_get_friendly_name(GUPNP_DEVICE_INFO(device));
        break;
    }
    // The sort key stays writable after construction; the old key is freed before the copy
    // replaces it, and a null value clears it.
    case PROP_SORTKEY:
        g_free(priv->sortkey);
        priv->sortkey = g_value_dup_string(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void dlna_device_proxy_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    DlnaDeviceProxy *self = DLNA_DEVICE_PROXY(object);
    switch (id) {
    case PROP_DEVICE:
        g_value_set_object(value, privateOf(self)->device);
        break;
    // These come from the getters, so reading a property can trigger the first fetch or decode.
    case PROP_UDN:
        g_value_set_string(value, dlna_device_proxy_get_udn(self));
        break;
    case PROP_NAME:
        g_value_set_string(value, dlna_device_proxy_get_name(self));
        break;
    case PROP_MODEL:
        g_value_set_string(value, dlna_device_proxy_get_model(self));
        break;
    case PROP_MODEL_NUMBER:
        g_value_set_string(value, dlna_device_proxy_get_model_number(self));
        break;
    case PROP_MANUFACTURER:
        g_value_set_string(value, dlna_device_proxy_get_manufacturer(self));
        break;
    case PROP_PROTOCOL_VERSION:
        g_value_set_int64(value, dlna_device_proxy_get_protocol_version(self));
        break;
    case PROP_SORTKEY:
        g_value_set_string(value, privateOf(self)->sortkey);
        break;
    // hardware-type is an int64 property, so the gint from the getter is widened.
    case PROP_HARDWARE_TYPE:
        g_value_set_int64(value, dlna_device_proxy_get_hardware_type(self));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void dlna_device_proxy_constructed(GObject *object)
{
    G_OBJECT_CLASS(dlna_device_proxy_parent_class)->constructed(object);
    DlnaDeviceProxy *self = DLNA_DEVICE_PROXY(object);
    DlnaDeviceProxyPrivate *priv = privateOf(self);
    // Runs after the construct-only device is set and the parent has chained up. The key comes
    // from the friendly name, else the UDN, via g_utf8_collate_key, whose keys compare with strcmp
    // in the locale's collation order; a device with neither gets no key.
    const gchar *name = dlna_device_proxy_get_name(self);
    if (!priv->sortkey && name)
        priv->sortkey = g_utf8_collate_key(name, -1);
}

static void dlna_device_proxy_finalize(GObject *object)
{
    DlnaDeviceProxyPrivate *priv = privateOf(DLNA_DEVICE_PROXY(object));
    g_clear_object(&priv->device);
    g_free(priv->name);
    g_free(priv->model);
    g_free(priv->modelNumber);
    g_free(priv->manufacturer);
    g_free(priv->sortkey);
    G_OBJECT_CLASS(dlna_device_proxy_parent_class)->finalize(object);
}

static void dlna_device_proxy_class_init(DlnaDeviceProxyClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = dlna_device_proxy_set_property;
    objectClass->get_property = dlna_device_proxy_get_property;
    objectClass->constructed = dlna_device_proxy_constructed;
    objectClass->finalize = dlna_device_proxy_finalize;
    // Everything but device and sortkey is read-only and derived from the device.
    const auto readable = static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        objectClass, PROP_DEVICE,
        g_param_spec_object(
            "device", "device", "The GUPnP device proxy", GUPNP_TYPE_DEVICE_PROXY,
            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(objectClass, PROP_UDN,
                                    g_param_spec_string("udn", "udn", "The device's UDN", nullptr, readable));
    g_object_class_install_property(objectClass, PROP_NAME,
                                    g_param_spec_string("name", "name", "The display name", nullptr, readable));
    g_object_class_install_property(objectClass, PROP_MODEL,
                                    g_param_spec_string("model", "model", "The model name", nullptr, readable));
    g_object_class_install_property(
        objectClass, PROP_MODEL_NUMBER,
        g_param_spec_string("model-number", "model-number", "The model number", nullptr, readable));
    g_object_class_install_property(
        objectClass, PROP_MANUFACTURER,
        g_param_spec_string("manufacturer", "manufacturer", "The manufacturer", nullptr, readable));
    // The protocol-version range matches the clamp applied in
    // dlna_device_proxy_get_protocol_version.
    g_object_class_install_property(objectClass, PROP_PROTOCOL_VERSION,
                                    g_param_spec_int64("protocol-version", "protocol-version", "The supported features",
                                                       0, G_MAXINT64, 0, readable));
    g_object_class_install_property(
        objectClass, PROP_SORTKEY,
        g_param_spec_string("sortkey", "sortkey", "The key that orders lists of devices", nullptr,
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        objectClass, PROP_HARDWARE_TYPE,
        g_param_spec_int64("hardware-type", "hardware-type", "The hardware type", 0, G_MAXINT64, 0, readable));
}

static void dlna_device_proxy_init(DlnaDeviceProxy *self)
{
    DlnaDeviceProxyPrivate *priv = privateOf(self);
    // -1 means not yet computed; the protocol version is clamped into 0..G_MAXINT64, so once
    // stored it never reads as -1 again.
    priv->hardwareType = -1;
    priv->protocolVersion = -1;
}

extern "C" {

DlnaDeviceProxy *dlna_device_proxy_new(GUPnPDeviceProxy *device)
{
    g_return_val_if_fail(GUPNP_IS_DEVICE_PROXY(device), NULL);
    // device is construct-only, so it has to go through g_object_new for constructed to see it.
    return DLNA_DEVICE_PROXY(g_object_new(DLNA_TYPE_DEVICE_PROXY, "device", device, nullptr));
}

GUPnPDeviceProxy *dlna_device_proxy_get_device(DlnaDeviceProxy *device)
{
    g_return_val_if_fail(DLNA_IS_DEVICE_PROXY(device), NULL);
    return privateOf(device)->device;
}

const gchar *dlna_device_proxy_get_udn(DlnaDeviceProxy *device)
{
    g_return_val_if_fail(DLNA_IS_DEVICE_PROXY(device), NULL);
    DlnaDeviceProxyPrivate *priv = privateOf(device);
    // The UDN string belongs to GUPnP's device info, not to this object.
    return priv->device ? gupnp_device_info_get_udn(infoOf(priv)) : nullptr;
}

const gchar *dlna_device_proxy_get_name(DlnaDeviceProxy *device)
{
    g_return_val_if_fail(DLNA_IS_DEVICE_PROXY(device), NULL);
    DlnaDeviceProxyPrivate *priv = privateOf(device);
    return priv->name ? priv->name : dlna_device_proxy_get_udn(device);
}

const gchar *dlna_device_proxy_get_model(DlnaDeviceProxy *device)
{
    g_return_val_if_fail(DLNA_IS_DEVICE_PROXY(device), NULL);
    DlnaDeviceProxyPrivate *priv = privateOf(device);
    return cached(priv, &priv->model, gupnp_device_info_get_model_name);
}

const gchar *dlna_device_proxy_get_model_number(DlnaDeviceProxy *device)
{
    g_return_val_if_fail(DLNA_IS_DEVICE_PROXY(device), NULL);
    DlnaDeviceProxyPrivate *priv = privateOf(device);
    return cached(priv, &priv->modelNumber, gupnp_device_info_get_model_number);
}

const gchar *dlna_device_proxy_get_manufacturer(DlnaDeviceProxy *device)
{
    g_return_val_if_fail(DLNA_IS_DEVICE_PROXY(device), NULL);
    DlnaDeviceProxyPrivate *priv = privateOf(device);
    return cached(priv, &priv->manufacturer, gupnp_device_info_get_manufacturer);
}

gint dlna_device_proxy_get_hardware_type(DlnaDeviceProxy *device)
{
    g_return_val_if_fail(DLNA_IS_DEVICE_PROXY(device), 0);
    DlnaDeviceProxyPrivate *priv = privateOf(device);
    // The cached value is returned as is, so later changes in the device's description are not
    // seen.
    if (priv->hardwareType != -1)
        return priv->hardwareType;
    guint64 announced = 0;
    // An announced number wins over the model name: "0x2" reads as 2 and is kept when
    // PLATFORM_LAST is at least 2.
    if (vendorNumber(priv, "hardwareType", &announced)) {
        // A remote text is no index: a number no device has reads as unknown.
        priv->hardwareType = announced <= PLATFORM_LAST ? static_cast<gint>(announced) : PLATFORM_UNKNOWN;
    } else {
        // Without the vendor element the type is derived from model name and number, which are
        // fetched and cached on the way; a result outside 0..PLATFORM_LAST is stored as
        // PLATFORM_UNKNOWN.
        priv->hardwareType = sonavera_hardware_type_from_name(dlna_device_proxy_get_model(device),
                                                              dlna_device_proxy_get_model_number(device));
        if (priv->hardwareType < 0 || priv->hardwareType > PLATFORM_LAST)
            priv->hardwareType = PLATFORM_UNKNOWN;
    }
    return priv->hardwareType;
}

gint64 dlna_device_proxy_get_protocol_version(DlnaDeviceProxy *device)
{
    g_return_val_if_fail(DLNA_IS_DEVICE_PROXY(device), 0);
    DlnaDeviceProxyPrivate *priv = privateOf(device);
    if (priv->protocolVersion != -1)
        return priv->protocolVersion;
    guint64 announced = 0;
    // A device that announces no version is cached as 0, so it is not asked again and supports no
    // feature bits.
    if (!vendorNumber(priv, "protocolVersion", &announced))
        announced = 0;
    // gint64 cannot hold the upper half of guint64: 18446744073709551615, what an overflowing text
    // parses to, is stored as G_MAXINT64.
    priv->protocolVersion = announced > static_cast<guint64>(G_MAXINT64) ? G_MAXINT64 : static_cast<gint64>(announced);
    return priv->protocolVersion;
}

gboolean dlna_device_proxy_supports_feature(DlnaDeviceProxy *device, guint32 feature)
{
    g_return_val_if_fail(DLNA_IS_DEVICE_PROXY(device), FALSE);
    // Every bit of feature must be set: with a version of 16351 (0x3FDF), feature 0x5 gives TRUE
    // and 0x20 gives FALSE, and feature 0 always gives TRUE.
    const guint64 mask = feature;
    return (static_cast<guint64>(dlna_device_proxy_get_protocol_version(device)) & mask) == mask;
}

const gchar *dlna_device_proxy_get_sortkey(DlnaDeviceProxy *device)
{
    g_return_val_if_fail(DLNA_IS_DEVICE_PROXY(device), NULL);
    // Borrowed; writing the sortkey property frees this string.
    return privateOf(device)->sortkey;
}

} // extern "C"
