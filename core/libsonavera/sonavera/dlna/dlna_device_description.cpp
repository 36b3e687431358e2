// Loads a UPnP device-description template from disk, wraps it in a GUPnP document and fills the
// device element with this device's identity before anyone reads it. dlna_device_description_new
// parses the file and creates the object with its construct-only path and UDN. It then writes the
// standard elements, replacing a template's value or appending one, and appends the two vendor
// elements under their own namespace. Afterwards only the friendly name is rewritten, in place, so
// the libxml2 document handed out by the getters and the serialised dump show the current name.
// Element lookups go through XPath with the device namespace bound to the prefix devns.
#define G_LOG_DOMAIN "Sonavera:DLNA"

#include "dlna/dlna_device_description.h"
#include "systems/sonavera_platform.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <string>

// path and udn are set once at construction and freed in finalize; xmlDoc wraps the parsed
// template that edits and dumps work on.
typedef struct {
    gchar *path;
    gchar *udn;
    GUPnPXMLDoc *xmlDoc;
} DlnaDeviceDescriptionPrivate;

G_DEFINE_TYPE_WITH_PRIVATE(DlnaDeviceDescription, dlna_device_description, G_TYPE_OBJECT)

namespace
{

// PROP_0 keeps id 0 unused, as GObject reserves it.
enum { PROP_0, PROP_PATH, PROP_UDN, PROP_NAME };

const char c_deviceNamespace[] = "urn:schemas-upnp-org:device-1-0";
const char c_deviceElement[] = "/devns:root/devns:device";
const char c_manufacturer[] = "Morvex";
const char c_manufacturerUrl[] = "http://www.morvex.com/";

DlnaDeviceDescriptionPrivate *privateOf(DlnaDeviceDescription *desc)
{
    return static_cast<DlnaDeviceDescriptionPrivate *>(dlna_device_description_get_instance_private(desc));
}

const xmlChar *xml(const char *text)
{
    return reinterpret_cast<const xmlChar *>(text);
}

// Swallows XPath errors reported through the context, so a failed lookup just finds nothing.
void ignoreXmlError(void *, xmlErrorPtr) {}

// The first element the expression selects, with the device namespace bound to devns.
xmlNodePtr findElement(xmlDocPtr doc, const std::string &expression)
{
    if (!doc)
        return nullptr;
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    context->error = ignoreXmlError;
    xmlXPathRegisterNs(context, xml("devns"), xml(c_deviceNamespace));
    xmlXPathObjectPtr result = xmlXPathEvalExpression(xml(expression.c_str()), context);
    xmlNodePtr found = nullptr;
    // Only a node set whose first node is an element counts; an empty set, another result type or
    // a non-element first node such as an attribute gives nullptr.
    if (result && result->type == XPATH_NODESET && result->nodesetval && result->nodesetval->nodeNr > 0 &&
        result->nodesetval->nodeTab[0]->type == XML_ELEMENT_NODE)
        found = result->nodesetval->nodeTab[0];
    // The node found belongs to the document, not to the result, so it stays valid after the
    // result and the context are freed.
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return found;
}

// Setting null content removes every child of the node before the new text node is added, so a
// second call replaces the text rather than appending to it.
void setText(xmlNodePtr node, const gchar *value)
{
    // Character data: the serialiser escapes it, so a reader gets the value back unchanged.
    xmlNodeSetContent(node, nullptr);
    xmlNodeAddContent(node, xml(value));
}

void setStandardElement(xmlDocPtr doc, const char *name, const gchar *value)
{
    // A null value, for instance a null UDN, leaves the template's element and its text untouched.
    if (!value)
        return;
    // [1] picks the first match, so when the template repeats an element only the first is
    // rewritten; for "UDN" the expression is /devns:root/devns:device/devns:UDN[1].
    if (xmlNodePtr element = findElement(doc, std::string(c_deviceElement) + "/devns:" + name + "[1]")) {
        setText(element, value);
        return;
    }
    // Without the element, a new one is appended at the end of the device's children; with a null
    // namespace xmlNewChild puts it in the device element's namespace, so the devns lookup above
    // finds it on the next call instead of appending a duplicate. A template with no device
    // element is left unchanged, silently.
    if (xmlNodePtr device = findElement(doc, c_deviceElement)) {
        xmlNodePtr element = xmlNewChild(device, nullptr, xml(name), nullptr);
        setText(element, value);
    }
}

// Appends, never replaces: each call adds another element, so it is called once per name, only
// from dlna_device_description_new.
void addVendorElement(xmlDocPtr doc, const char *name, guint value)
{
    xmlNodePtr device = findElement(doc, c_deviceElement);
    if (!device) {
        g_warning("device element missing from XML device-description ??");
        return;
    }
    xmlNodePtr root = xmlDocGetRootElement(doc);
    // The vendor namespace is looked up by prefix from the root and declared on the root element
    // when missing, so both vendor elements share one declaration.
    xmlNsPtr ns = xmlSearchNs(doc, root, xml(DLNA_VENDOR_PREFIX));
    if (!ns)
        ns = xmlNewNs(root, xml(DLNA_VENDOR_NAMESPACE), xml(DLNA_VENDOR_PREFIX));
    // 16 bytes hold any guint in decimal, at most ten digits (4294967295) plus the terminator;
    // DLNA_PROTOCOL_VERSION is written as "16351".
    gchar text[16];
    g_snprintf(text, sizeof text, "%u", value);
    xmlNodePtr element = xmlNewChild(device, ns, xml(name), nullptr);
    setText(element, text);
}

// Null when no GUPnP document is held; findElement then returns nothing and setStandardElement
// changes nothing.
xmlDocPtr docOf(DlnaDeviceDescriptionPrivate *priv)
{
    // GUPnP hands its document out read-only; this object owns it and changes it in place.
    return priv->xmlDoc ? const_cast<xmlDocPtr>(gupnp_xml_doc_get_doc(priv->xmlDoc)) : nullptr;
}

} // namespace

static void dlna_device_description_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    DlnaDeviceDescription *self = DLNA_DEVICE_DESCRIPTION(object);
    DlnaDeviceDescriptionPrivate *priv = privateOf(self);
    switch (id) {
    case PROP_PATH:
        // A null string is skipped, so g_object_new with a null udn leaves the field unset; a
        // second non-null value is refused by g_return_if_fail and the first one kept.
        if (!g_value_get_string(value))
            break;
        g_return_if_fail(priv->path == NULL);
        priv->path = g_value_dup_string(value);
        break;
    case PROP_UDN:
        if (!g_value_get_string(value))
            break;
        g_return_if_fail(priv->udn == NULL);
        priv->udn = g_value_dup_string(value);
        break;
    // Write-only and not a construct property: it only rewrites the friendlyName element and is
    // never read back. Passed to g_object_new it does nothing, because the document is attached
    // only after the object exists.
    case PROP_NAME:
        dlna_device_description_set_friendly_name(self, g_value_get_string(value));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void dlna_device_description_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    DlnaDeviceDescriptionPrivate *priv = privateOf(DLNA_DEVICE_DESCRIPTION(object));
    switch (id) {
    case PROP_PATH:
        g_value_set_string(value, priv->path);
        break;
    case PROP_UDN:
        g_value_set_string(value, priv->udn);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void dlna_device_description_finalize(GObject *object)
{
    DlnaDeviceDescriptionPrivate *priv = privateOf(DLNA_DEVICE_DESCRIPTION(object));
    g_free(priv->path);
    g_free(priv->udn);
    g_clear_object(&priv->xmlDoc);
    // Chains up last, so the parent finalizes after this class's fields are released.
    G_OBJECT_CLASS(dlna_device_description_parent_class)->finalize(object);
}

static void dlna_device_description_class_init(DlnaDeviceDescriptionClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = dlna_device_description_set_property;
    objectClass->get_property = dlna_device_description_get_property;
    objectClass->finalize = dlna_device_description_finalize;
    // path and udn may only be given at construction, which is why set_property refuses to replace
    // them.
    const auto construct =
        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(objectClass, PROP_PATH,
                                    g_param_spec_string("path", "path", "The template file", nullptr, construct));
    g_object_class_install_property(objectClass, PROP_UDN,
                                    g_param_spec_string("udn", "udn", "The device's UDN", nullptr, construct));
    g_object_class_install_property(
        objectClass, PROP_NAME,
        g_param_spec_string("name", "name", "The friendly name", nullptr,
                            static_cast<GParamFlags>(G_PARAM_WRITABLE | G_PARAM_STATIC_STRINGS)));
}

static void dlna_device_description_init(DlnaDeviceDescription *) {}

extern "C" {

DlnaDeviceDescription *dlna_device_description_new(const gchar *path, const gchar *udn, gboolean serial_from_system_id,
                                                   GError **error)
{
    g_return_val_if_fail(path != NULL, NULL);
    g_return_val_if_fail(error == NULL || *error == NULL, NULL);
    // NOBLANKS drops whitespace-only text nodes, so dumps carry no template indentation; NONET
    // stops the parser fetching anything over the network; the last two keep libxml2 from printing
    // parse problems, so a failure is reported only through error.
    xmlDocPtr doc =
        xmlReadFile(path, nullptr, XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        g_set_error(error, GUPNP_XML_ERROR, GUPNP_XML_ERROR_PARSE, "Failed to parse %s\n", path);
        return nullptr;
    }
    // Path and UDN go in here as construct properties; the XML document is attached right after,
    // before any element is written.
    auto *desc = DLNA_DEVICE_DESCRIPTION(g_object_new(DLNA_TYPE_DEVICE_DESCRIPTION, "path", path, "udn", udn, nullptr));
    DlnaDeviceDescriptionPrivate *priv = privateOf(desc);
    priv->xmlDoc = gupnp_xml_doc_new(doc);

    // Identity values overwrite whatever the template holds; a null value is skipped and the
    // template's text stays.
    setStandardElement(doc, "UDN", udn);
    setStandardElement(doc, "manufacturer", c_manufacturer);
    setStandardElement(doc, "manufacturerURL", c_manufacturerUrl);
    setStandardElement(doc, "modelName", sonavera_get_hardware_name());
    setStandardElement(doc, "modelNumber", sonavera_get_hardware_model_number());
    // With serial_from_system_id set but no system id available, the template's own serialNumber,
    // if any, stays as it is.
    if (!serial_from_system_id)
        setStandardElement(doc, "serialNumber", sonavera_get_device_id());
    else if (sonavera_is_system_id_available())
        setStandardElement(doc, "serialNumber", sonavera_get_system_id());

    // Vendor elements come last, so they follow every standard element in the device element; the
    // hardware type enum is written as its unsigned number.
    addVendorElement(doc, "protocolVersion", DLNA_PROTOCOL_VERSION);
    addVendorElement(doc, "hardwareType", static_cast<guint>(sonavera_get_hardware_type()));
    return desc;
}

const gchar *dlna_device_description_get_path(DlnaDeviceDescription *desc)
{
    g_return_val_if_fail(DLNA_IS_DEVICE_DESCRIPTION(desc), NULL);
    return privateOf(desc)->path;
}

const gchar *dlna_device_description_get_udn(DlnaDeviceDescription *desc)
{
    g_return_val_if_fail(DLNA_IS_DEVICE_DESCRIPTION(desc), NULL);
    return privateOf(desc)->udn;
}

void dlna_device_description_set_friendly_name(DlnaDeviceDescription *desc, const gchar *name)
{
    g_return_if_fail(DLNA_IS_DEVICE_DESCRIPTION(desc));
    g_return_if_fail(name != NULL);
    // Edits the document in place; a description without a document changes nothing.
    setStandardElement(docOf(privateOf(desc)), "friendlyName", name);
}

void dlna_device_description_dump(DlnaDeviceDescription *desc, xmlChar **mem, int *size)
{
    g_return_if_fail(DLNA_IS_DEVICE_DESCRIPTION(desc));
    g_return_if_fail(mem != NULL);
    g_return_if_fail(size != NULL);
    // Serialises the current document, so it includes the friendly name last set; libxml2
    // allocates *mem.
    xmlDocDumpMemory(docOf(privateOf(desc)), mem, size);
}

GUPnPXMLDoc *dlna_device_description_get_xml_doc(DlnaDeviceDescription *desc)
{
    g_return_val_if_fail(DLNA_IS_DEVICE_DESCRIPTION(desc), NULL);
    return privateOf(desc)->xmlDoc;
}

xmlDocPtr dlna_device_description_get_doc(DlnaDeviceDescription *desc)
{
    g_return_val_if_fail(DLNA_IS_DEVICE_DESCRIPTION(desc), NULL);
    // The document this object edits, not a copy: later friendly-name changes show up in it.
    return docOf(privateOf(desc));
}

} // extern "C"
