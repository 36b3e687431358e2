#define G_LOG_DOMAIN "Sonavera:DLNA"

#include "dlna/dlna_root_device.h"

#include "systems/sonavera_server_guard.h"

#include <libsoup/soup.h>

#include <string>

namespace
{

struct HostedPath {
    const char *file;
    const char *path;
};

// A SOAP request to a hosted service is a few KiB; the context's server refuses a larger body
// before reading it.
const gsize c_maxRequestBodySize = 64 * 1024;

const HostedPath c_icons[] = {
    {DLNA_ROOT_DEVICE_ICON_DIR "/morvex-32.png", "/icons/morvex-32.png"},
    {DLNA_ROOT_DEVICE_ICON_DIR "/morvex-48.png", "/icons/morvex-48.png"},
};

// The server path of the description: the path of the location GUPnP announces.
std::string descriptionPath(GUPnPRootDevice *device)
{
    const char *location = gupnp_device_info_get_location(GUPNP_DEVICE_INFO(device));
    GUri *uri = location ? g_uri_parse(location, G_URI_FLAGS_NONE, nullptr) : nullptr;
    std::string path = uri ? g_uri_get_path(uri) : "";
    if (uri)
        g_uri_unref(uri);
    return path;
}

// The description as it stands now, so a renamed device is seen at the next request.
void serveDescription(SoupServer *, SoupServerMessage *message, const char *, GHashTable *, gpointer data)
{
    auto *self = static_cast<DlnaRootDevice *>(data);
    xmlChar *memory = nullptr;
    int size = 0;
    dlna_device_description_dump(self->description, &memory, &size);
    soup_server_message_set_response(message, "text/xml; charset=\"utf-8\"", SOUP_MEMORY_COPY,
                                     reinterpret_cast<const char *>(memory), static_cast<gsize>(size));
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    xmlFree(memory);
}

guint referencesTo(GUPnPXMLDoc *document)
{
    return document ? g_atomic_int_get(&G_OBJECT(document)->ref_count) : 0;
}

} // namespace

G_DEFINE_TYPE(DlnaRootDevice, dlna_root_device, GUPNP_TYPE_ROOT_DEVICE)

static void dlna_root_device_dispose(GObject *object)
{
    DlnaRootDevice *self = DLNA_ROOT_DEVICE(object);
    GUPnPContext *context = gupnp_device_info_get_context(GUPNP_DEVICE_INFO(self));
    if (context && self->description) {
        const std::string path = descriptionPath(GUPNP_ROOT_DEVICE(self));
        if (!path.empty())
            gupnp_context_remove_server_handler(context, path.c_str());
        for (const HostedPath &icon : c_icons)
            gupnp_context_unhost_path(context, icon.path);
    }
    g_clear_object(&self->description);
    G_OBJECT_CLASS(dlna_root_device_parent_class)->dispose(object);
}

static void dlna_root_device_class_init(DlnaRootDeviceClass *klass)
{
    G_OBJECT_CLASS(klass)->dispose = dlna_root_device_dispose;
}

static void dlna_root_device_init(DlnaRootDevice *self)
{
    self->description = nullptr;
}

extern "C" {

DlnaRootDevice *dlna_root_device_new(GUPnPContext *context, DlnaDeviceDescription *desc, const gchar *dir)
{
    g_return_val_if_fail(GUPNP_IS_CONTEXT(context), NULL);
    g_return_val_if_fail(DLNA_IS_DEVICE_DESCRIPTION(desc), NULL);
    g_return_val_if_fail(dir != NULL, NULL);
    GError *error = nullptr;
    GUPnPXMLDoc *document = dlna_device_description_get_xml_doc(desc);
    const guint referencesBefore = referencesTo(document);
    auto *device = static_cast<DlnaRootDevice *>(
        g_initable_new(DLNA_TYPE_ROOT_DEVICE, nullptr, &error, "context", context, "resource-factory",
                       gupnp_resource_factory_get_default(), "document", document, "description-path",
                       dlna_device_description_get_path(desc), "description-dir", dir, nullptr));
    if (!device) {
        g_warning("Could not create root device %s: %s", dlna_device_description_get_udn(desc),
                  error ? error->message : "unknown error");
        g_clear_error(&error);
        return nullptr;
    }
    // GUPnP 1.6 takes the document as the device is constructed and again as it is set up, and
    // lets go of it once: each device would keep its parsed description (some 10 KiB) for ever.
    // Only a reference taken twice is given back, so a GUPnP that takes one is left as it is.
    if (referencesTo(document) == referencesBefore + 2)
        g_object_unref(document);
    device->description = DLNA_DEVICE_DESCRIPTION(g_object_ref(desc));
    // Once per context, for as long as the context lives.
    sonavera_server_guard_attach(G_OBJECT(context), gupnp_context_get_server(context), "UPnP device server",
                                 c_maxRequestBodySize);
    const std::string path = descriptionPath(GUPNP_ROOT_DEVICE(device));
    if (!path.empty())
        gupnp_context_add_server_handler(context, FALSE, path.c_str(), serveDescription, device, nullptr);
    for (const HostedPath &icon : c_icons)
        gupnp_context_host_path(context, icon.file, icon.path);
    return device;
}

DlnaDeviceDescription *dlna_root_device_get_description(DlnaRootDevice *device)
{
    g_return_val_if_fail(DLNA_IS_ROOT_DEVICE(device), NULL);
    return device->description;
}

} // extern "C"
