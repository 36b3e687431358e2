// Subclasses the GUPnP DIDL-Lite writer so that its root element also declares the
// DLNA_DIDL_LITE_SONAVERA_NAMESPACE under DLNA_DIDL_LITE_SONAVERA_PREFIX. It also registers a
// GValue transform to strings. The root is fetched only after chaining up to the parent's
// constructed handler, and the declaration is skipped when there is no root.
#define G_LOG_DOMAIN "Sonavera:DLNA"

#include "dlna/dlna_didl_lite_writer.h"

struct _DlnaDIDLLiteWriter {
    GUPnPDIDLLiteWriter parent_instance;
};

namespace
{

// Transform used by g_value_transform into G_TYPE_STRING. The destination takes ownership of the
// newly made document text, and a NULL object gives a NULL string.
void writerToString(const GValue *source, GValue *destination)
{
    auto *writer = static_cast<GUPnPDIDLLiteWriter *>(g_value_get_object(source));
    g_value_take_string(destination, writer ? gupnp_didl_lite_writer_get_string(writer) : nullptr);
}

} // namespace

// The transform is registered inside the type's one-time registration, so any GValue holding one
// of these writers can be transformed to a string as soon as the type exists.
G_DEFINE_TYPE_WITH_CODE(DlnaDIDLLiteWriter, dlna_didl_lite_writer, GUPNP_TYPE_DIDL_LITE_WRITER,
                        g_value_register_transform_func(g_define_type_id, G_TYPE_STRING, writerToString))

static void dlna_didl_lite_writer_constructed(GObject *object)
{
    G_OBJECT_CLASS(dlna_didl_lite_writer_parent_class)->constructed(object);
    xmlNode *root = gupnp_didl_lite_writer_get_xml_node(GUPNP_DIDL_LITE_WRITER(object));
    if (root)
        xmlNewNs(root, reinterpret_cast<const xmlChar *>(DLNA_DIDL_LITE_SONAVERA_NAMESPACE),
                 reinterpret_cast<const xmlChar *>(DLNA_DIDL_LITE_SONAVERA_PREFIX));
}

static void dlna_didl_lite_writer_class_init(DlnaDIDLLiteWriterClass *klass)
{
    G_OBJECT_CLASS(klass)->constructed = dlna_didl_lite_writer_constructed;
}

static void dlna_didl_lite_writer_init(DlnaDIDLLiteWriter *) {}

extern "C" {

DlnaDIDLLiteWriter *dlna_didl_lite_writer_new(void)
{
    return DLNA_DIDL_LITE_WRITER(g_object_new(DLNA_TYPE_DIDL_LITE_WRITER, nullptr));
}

DlnaDIDLLiteWriter *dlna_didl_lite_writer_new_with_lang(const gchar *language)
{
    return DLNA_DIDL_LITE_WRITER(g_object_new(DLNA_TYPE_DIDL_LITE_WRITER, "language", language, nullptr));
}

} // extern "C"
