// Reads and writes the product's metadata elements and a few UPnP ones directly in the libxml2
// node behind a GUPnP DIDL-Lite object. Setters escape the text and either overwrite the first
// matching child element or append a new one. They use the product namespace declared on the
// document's root, looked up once and cached on the object, or the UPnP namespace GUPnP provides.
// Getters scan the object's direct children and return text borrowed from the document or a
// clamped number.
#define G_LOG_DOMAIN "Sonavera:DLNA"

#include "dlna/dlna_didl_lite_object.h"

#include <cstdlib>
#include <string>

namespace
{

const xmlChar *xml(const char *text)
{
    return reinterpret_cast<const xmlChar *>(text);
}

const char *text(const xmlChar *xmlText)
{
    return reinterpret_cast<const char *>(xmlText);
}

xmlNsPtr findSonaveraNamespace(GUPnPDIDLLiteObject *object)
{
    // The lookup is cached as object data keyed by the namespace URI, and the href match ignores
    // case. When the root does not declare it, a critical message is logged, nothing is cached so
    // the next call searches again, and NULL goes back; setElement then matches only unqualified
    // elements and appends new ones with no namespace.
    auto *cached = static_cast<xmlNsPtr>(g_object_get_data(G_OBJECT(object), DLNA_DIDL_LITE_SONAVERA_NAMESPACE));
    if (cached)
        return cached;
    xmlNode *node = gupnp_didl_lite_object_get_xml_node(object);
    xmlNode *root = node && node->doc ? xmlDocGetRootElement(node->doc) : nullptr;
    xmlNsPtr *list = root ? xmlGetNsList(root->doc, root) : nullptr;
    xmlNsPtr found = nullptr;
    for (int i = 0; list && list[i] && !found; ++i) {
        if (list[i]->href && g_ascii_strcasecmp(text(list[i]->href), DLNA_DIDL_LITE_SONAVERA_NAMESPACE) == 0)
            found = list[i];
    }
    // Only the array from xmlGetNsList is freed; the declarations it points to stay in the tree.
    xmlFree(list);
    if (found) {
        // The object keeps its document alive, and with it the declaration.
        g_object_set_data(G_OBJECT(object), DLNA_DIDL_LITE_SONAVERA_NAMESPACE, found);
    } else {
        g_return_if_fail_warning(G_LOG_DOMAIN, "dlna_didl_lite_object_get_namespace", "ns != NULL");
    }
    return found;
}

// Replaces the text of the first child element of that name in ns (or in none), or appends one.
void setElement(GUPnPDIDLLiteObject *object, xmlNsPtr ns, const char *name, const std::string &value)
{
    xmlNode *node = gupnp_didl_lite_object_get_xml_node(object);
    if (!node)
        return;
    // Escaped first because xmlNodeSetContent and xmlNewDocNode read their text as markup with
    // entity references: "R&B" is stored as R&amp;B and reads back as R&B.
    xmlChar *escaped = xmlEncodeSpecialChars(node->doc, xml(value.c_str()));
    for (xmlNode *child = node->children; child; child = child->next) {
        // An unqualified element of the same name also matches and is overwritten in place,
        // keeping its missing namespace.
        if (child->type == XML_ELEMENT_NODE && xmlStrcmp(child->name, xml(name)) == 0 &&
            (child->ns == nullptr || child->ns == ns)) {
            xmlNodeSetContent(child, escaped);
            xmlFree(escaped);
            return;
        }
    }
    // Not xmlNewChild(): without ns it would put the element in the parent's namespace (the DIDL-Lite
    // one in a parsed document), where the next call would not find it again.
    xmlAddChild(node, xmlNewDocNode(node->doc, ns, xml(name), escaped));
    xmlFree(escaped);
}

void setSonaveraElement(GUPnPDIDLLiteObject *object, const char *name, const std::string &value)
{
    setElement(object, findSonaveraNamespace(object), name, value);
}

void setUpnpElement(GUPnPDIDLLiteObject *object, const char *name, const std::string &value)
{
    setElement(object, gupnp_didl_lite_object_get_upnp_namespace(object), name, value);
}

// The text node an element's content is held in, or none.
const xmlChar *contentOf(xmlNode *element)
{
    // Only direct text or CDATA children count, the first non-empty one; text in nested elements
    // is ignored, and the pointer is into the document.
    for (xmlNode *child = element->children; child; child = child->next) {
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content &&
            child->content[0])
            return child->content;
    }
    return nullptr;
}

} // namespace

extern "C" {

void dlna_didl_lite_object_set_sonavera_section(GUPnPDIDLLiteObject *object, const gchar *section)
{
    g_return_if_fail(GUPNP_IS_DIDL_LITE_OBJECT(object));
    g_return_if_fail(section != NULL);
    setSonaveraElement(object, "section", section);
}

void dlna_didl_lite_object_set_sonavera_ebrowse_url(GUPnPDIDLLiteObject *object, const gchar *url)
{
    g_return_if_fail(GUPNP_IS_DIDL_LITE_OBJECT(object));
    g_return_if_fail(url != NULL);
    setSonaveraElement(object, "ebrowse", url);
}

void dlna_didl_lite_object_set_sonavera_duration(GUPnPDIDLLiteObject *object, gint duration)
{
    g_return_if_fail(GUPNP_IS_DIDL_LITE_OBJECT(object));
    // Written in decimal; negative values are accepted, -5 becoming "-5".
    setSonaveraElement(object, "duration", std::to_string(duration));
}

void dlna_didl_lite_object_set_sonavera_button(GUPnPDIDLLiteObject *object, gint button)
{
    g_return_if_fail(GUPNP_IS_DIDL_LITE_OBJECT(object));
    setSonaveraElement(object, "button", std::to_string(button));
}

void dlna_didl_lite_object_set_sonavera_name(GUPnPDIDLLiteObject *object, const gchar *name)
{
    g_return_if_fail(GUPNP_IS_DIDL_LITE_OBJECT(object));
    g_return_if_fail(name != NULL);
    setSonaveraElement(object, "name", name);
}

void dlna_didl_lite_object_set_sonavera_source_id(GUPnPDIDLLiteObject *object, const gchar *containerID)
{
    g_return_if_fail(GUPNP_IS_DIDL_LITE_OBJECT(object));
    g_return_if_fail(containerID != NULL);
    setSonaveraElement(object, "sourceID", containerID);
}

void dlna_didl_lite_object_set_sonavera_durability(GUPnPDIDLLiteObject *object, gint seconds)
{
    g_return_if_fail(GUPNP_IS_DIDL_LITE_OBJECT(object));
    g_return_if_fail(seconds > 0);
    setSonaveraElement(object, "durability", std::to_string(seconds));
}

void dlna_didl_lite_object_set_sonavera_total_playtime(GUPnPDIDLLiteObject *object, gulong total_playtime_in_seconds)
{
    g_return_if_fail(GUPNP_IS_DIDL_LITE_OBJECT(object));
    g_return_if_fail(total_playtime_in_seconds > 0);
    // 3725 seconds gives 1:02:05; hours do not wrap, so 90000 seconds gives 25:00:00.
    gchar *value = g_strdup_printf("%lu:%02lu:%02lu", total_playtime_in_seconds / 3600,
                                   total_playtime_in_seconds % 3600 / 60, total_playtime_in_seconds % 60);
    setSonaveraElement(object, "totalPlaytime", value);
    g_free(value);
}

void dlna_didl_lite_object_set_sonavera_waveform_uri(GUPnPDIDLLiteObject *object, const gchar *uri)
{
    g_return_if_fail(GUPNP_IS_DIDL_LITE_OBJECT(object));
    g_return_if_fail(uri != NULL);
    setSonaveraElement(object, "waveformURI", uri);
}

void dlna_didl_lite_object_set_upnp_playback_count(GUPnPDIDLLiteObject *object, gint count)
{
    g_return_if_fail(GUPNP_IS_DIDL_LITE_OBJECT(object));
    // Uses the upnp namespace GUPnP reports for this object, so an existing upnp:playbackCount is
    // found and overwritten.
    setUpnpElement(object, "playbackCount", std::to_string(count));
}

void dlna_didl_lite_object_set_upnp_region(GUPnPDIDLLiteObject *object, const gchar *region)
{
    g_return_if_fail(GUPNP_IS_DIDL_LITE_OBJECT(object));
    g_return_if_fail(region != NULL);
    setUpnpElement(object, "region", region);
}

void dlna_didl_lite_container_set_ref_id(GUPnPDIDLLiteContainer *c, const gchar *referencedContainerID)
{
    g_return_if_fail(GUPNP_IS_DIDL_LITE_CONTAINER(c));
    g_return_if_fail(referencedContainerID != NULL);
    xmlNode *node = gupnp_didl_lite_object_get_xml_node(GUPNP_DIDL_LITE_OBJECT(c));
    // refID is set as an unqualified attribute on the container element, replacing any earlier
    // value; an object with no node is left alone.
    if (node)
        xmlSetProp(node, xml("refID"), xml(referencedContainerID));
}

const gchar *dlna_didl_lite_object_get_sonavera_source_id(GUPnPDIDLLiteObject *object)
{
    g_return_val_if_fail(GUPNP_IS_DIDL_LITE_OBJECT(object), NULL);
    xmlNode *node = gupnp_didl_lite_object_get_xml_node(object);
    for (xmlNode *child = node ? node->children : nullptr; child; child = child->next) {
        // Matches sourceID in any letter case and any namespace; an element with no non-empty text
        // is skipped and the search goes on to the next one.
        if (child->type != XML_ELEMENT_NODE || g_ascii_strcasecmp(text(child->name), "sourceID") != 0)
            continue;
        if (const xmlChar *content = contentOf(child))
            return text(content);
    }
    return nullptr;
}

gint dlna_didl_lite_object_get_upnp_playback_count(GUPnPDIDLLiteObject *object)
{
    g_return_val_if_fail(GUPNP_IS_DIDL_LITE_OBJECT(object), 0);
    xmlNode *node = gupnp_didl_lite_object_get_xml_node(object);
    for (xmlNode *child = node ? node->children : nullptr; child; child = child->next) {
        // Unlike the source id, the name must match exactly; only the first playbackCount element
        // is read, and content that is not a number gives 0.
        if (child->type != XML_ELEMENT_NODE || xmlStrcmp(child->name, xml("playbackCount")) != 0)
            continue;
        xmlChar *content = xmlNodeGetContent(child);
        // The document comes from a media server: out-of-range numbers are clamped, not wrapped.
        const long count = content ? strtol(text(content), nullptr, 10) : 0;
        xmlFree(content);
        // strtol itself saturates at LONG_MAX or LONG_MIN; with a 64-bit long, "99999999999"
        // parses whole and is clamped to G_MAXINT.
        return static_cast<gint>(CLAMP(count, static_cast<long>(G_MININT), static_cast<long>(G_MAXINT)));
    }
    return 0;
}

xmlNsPtr dlna_didl_lite_object_get_sonavera_namespace(GUPnPDIDLLiteObject *object)
{
    g_return_val_if_fail(GUPNP_IS_DIDL_LITE_OBJECT(object), NULL);
    // Calls after the first successful lookup return the cached declaration.
    return findSonaveraNamespace(object);
}

} // extern "C"
