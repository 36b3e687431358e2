// A renderer's sink protocol list (first line), a resource protocol info (second line) and a
// DIDL-Lite item from a media server (the rest), through the resource filter.
#include "sonavera/dlna/dlna_resource_filter.h"

#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{

std::string takeLine(std::string &rest)
{
    const size_t end = rest.find('\n');
    std::string line = rest.substr(0, end);
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
    return line;
}

void quiet(void *, const char *, ...) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool s_quiet = [] {
        xmlSetGenericErrorFunc(nullptr, quiet);
        return true;
    }();
    (void)s_quiet;
    std::string rest(reinterpret_cast<const char *>(data), size);
    const std::string sinks = takeLine(rest);
    const std::string protocolInfo = takeLine(rest);
    DlnaResourceFilter *filter = dlna_resource_filter_new(sinks.c_str());
    dlna_resource_filter_match(filter, protocolInfo.c_str());
    gchar *joined = dlna_resource_filter_get_sink_protocols(filter);
    // The entries come back as they were given, as long as the text has no NUL.
    if (sinks.find('\0') == std::string::npos && sinks != joined)
        __builtin_trap();
    g_free(joined);
    xmlDocPtr doc = xmlReadMemory(rest.data(), static_cast<int>(rest.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc) {
        if (xmlNode *root = xmlDocGetRootElement(doc))
            g_free(dlna_resource_filter_get_uri(filter, root));
        xmlFreeDoc(doc);
    }
    g_object_unref(filter);
    return 0;
}
