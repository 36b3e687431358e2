// DIDL-Lite as a media server answers a Browse: any bytes parsed with GUPnP-AV, and every object it
// yields read for the product's elements, given new ones, searched for a playable resource, and
// written out again. A setter stores its text exactly, whatever the document held before.
#include "sonavera/dlna/dlna_didl_lite_object.h"
#include "sonavera/dlna/dlna_resource_filter.h"

#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace
{

void quietXml(void *, const char *, ...) {}

void quietLog(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

// The text of the first child of the object's element with that name in the namespace (or none).
std::string childText(GUPnPDIDLLiteObject *object, xmlNsPtr ns, const char *name)
{
    xmlNode *node = gupnp_didl_lite_object_get_xml_node(object);
    for (xmlNode *child = node ? node->children : nullptr; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && xmlStrcmp(child->name, reinterpret_cast<const xmlChar *>(name)) == 0 &&
            (child->ns == nullptr || child->ns == ns)) {
            xmlChar *content = xmlNodeGetContent(child);
            std::string text = content ? reinterpret_cast<const char *>(content) : "";
            xmlFree(content);
            return text;
        }
    }
    return "<missing>";
}

struct Run {
    DlnaResourceFilter *filter;
    std::string section;
};

void onObject(GUPnPDIDLLiteParser *, GUPnPDIDLLiteObject *object, gpointer data)
{
    auto *run = static_cast<Run *>(data);
    dlna_didl_lite_object_get_sonavera_source_id(object);
    dlna_didl_lite_object_get_upnp_playback_count(object);
    xmlNsPtr ns = dlna_didl_lite_object_get_sonavera_namespace(object);

    dlna_didl_lite_object_set_sonavera_section(object, run->section.c_str());
    dlna_didl_lite_object_set_sonavera_total_playtime(object, 3725);
    dlna_didl_lite_object_set_upnp_playback_count(object, 7);
    dlna_didl_lite_object_set_upnp_region(object, run->section.c_str());
    if (GUPNP_IS_DIDL_LITE_CONTAINER(object))
        dlna_didl_lite_container_set_ref_id(GUPNP_DIDL_LITE_CONTAINER(object), run->section.c_str());
    if (gupnp_didl_lite_object_get_xml_node(object)) {
        if (childText(object, ns, "section") != run->section || childText(object, ns, "totalPlaytime") != "1:02:05")
            __builtin_trap();
        g_free(dlna_resource_filter_get_uri(run->filter, gupnp_didl_lite_object_get_xml_node(object)));
    }
    xmlChar *written = nullptr;
    int length = 0;
    xmlNode *node = gupnp_didl_lite_object_get_xml_node(object);
    if (node && node->doc)
        xmlDocDumpMemory(node->doc, &written, &length);
    xmlFree(written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static DlnaResourceFilter *s_filter = [] {
        xmlSetGenericErrorFunc(nullptr, quietXml);
        // The setters log a critical message for documents without the product namespace.
        g_log_set_default_handler(quietLog, nullptr);
        return dlna_resource_filter_new("http-get:*:audio/mpeg:DLNA.ORG_PN=MP3,INTERNAL:abc:*:*,http-get:*:*:*");
    }();
    if (size > 1 << 16)
        return 0;
    const std::string input(reinterpret_cast<const char *>(data), size);
    // The first line is the text the setters store, the rest the document.
    const size_t end = input.find('\n');
    if (end == std::string::npos)
        return 0;
    Run run{s_filter, input.substr(0, end)};
    const std::string document = input.substr(end + 1);
    // Only text libxml2 can hold makes a sensible element text.
    if (run.section.find('\0') != std::string::npos || !g_utf8_validate(run.section.data(), -1, nullptr))
        return 0;
    for (const char *c = run.section.c_str(); *c; ++c) {
        if (static_cast<unsigned char>(*c) < 0x20 && *c != '\t' && *c != '\n' && *c != '\r')
            return 0;
    }
    if (document.find('\0') != std::string::npos)
        return 0;

    GUPnPDIDLLiteParser *parser = gupnp_didl_lite_parser_new();
    g_signal_connect(parser, "object-available", G_CALLBACK(onObject), &run);
    GError *error = nullptr;
    gupnp_didl_lite_parser_parse_didl(parser, document.c_str(), &error);
    g_clear_error(&error);
    g_object_unref(parser);
    return 0;
}
