// Change-log values and attribute values (two texts separated by a NUL byte) as a hosted service
// may be handed them from outside (track metadata, names): the LastChange document must always
// parse, and text that had to be escaped must read back as it was given.
#include "sonavera/dlna/dlna_change_log.h"
#include "sonavera/dlna/dlna_change_log_private.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace
{

void quiet(void *, const char *, ...) {}

// Only text made of characters XML allows can make a well-formed document at all.
bool isXmlText(const std::string &text)
{
    if (text.find('\0') != std::string::npos || !g_utf8_validate(text.data(), text.size(), nullptr))
        return false;
    for (const char *c = text.c_str(); *c; c = g_utf8_next_char(c)) {
        const gunichar u = g_utf8_get_char(c);
        if (!(u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD) ||
              (u >= 0x10000 && u <= 0x10FFFF)))
            return false;
    }
    return true;
}

// What a parser reports for an attribute written from raw text: line ends and white space
// normalised to blanks.
std::string normalised(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
        out += c;
    }
    return out;
}

bool escaped(const std::string &text)
{
    GString *out = g_string_new(nullptr);
    _dlna_change_log_append_attribute_text(out, text.c_str());
    const bool changed = text != out->str;
    g_string_free(out, TRUE);
    return changed;
}

std::string attribute(xmlNode *node, const char *name)
{
    xmlChar *value = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    std::string text = value ? reinterpret_cast<const char *>(value) : "<missing>";
    xmlFree(value);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool s_quiet = [] {
        xmlSetGenericErrorFunc(nullptr, quiet);
        return true;
    }();
    (void)s_quiet;
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t split = input.find('\0');
    const std::string value = input.substr(0, split);
    const std::string attributeValue = split == std::string::npos ? std::string() : input.substr(split + 1);
    if (attributeValue.find('\0') != std::string::npos)
        return 0;

    DlnaChangeLog *log = dlna_change_log_new(nullptr, "urn:schemas-upnp-org:metadata-1-0/AVT/");
    dlna_change_log_add_literal(log, "Meta", value.c_str());
    dlna_change_log_add_with_attribute(log, "Volume", "channel", attributeValue.c_str(), "%s", value.c_str());
    GValue document = G_VALUE_INIT;
    if (!dlna_change_log_finish(log, &document))
        __builtin_trap();
    const char *text = g_value_get_string(&document);
    if (isXmlText(value) && isXmlText(attributeValue)) {
        xmlDocPtr doc = xmlReadMemory(text, static_cast<int>(strlen(text)), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (!doc)
            __builtin_trap();
        xmlNode *instance = xmlDocGetRootElement(doc)->children;
        for (xmlNode *entry = instance ? instance->children : nullptr; entry; entry = entry->next) {
            const bool isVolume = xmlStrcmp(entry->name, reinterpret_cast<const xmlChar *>("Volume")) == 0;
            if (escaped(value) && attribute(entry, "val") != normalised(value))
                __builtin_trap();
            if (isVolume && escaped(attributeValue) && attribute(entry, "channel") != normalised(attributeValue))
                __builtin_trap();
        }
        xmlFreeDoc(doc);
    }
    g_value_unset(&document);
    g_object_unref(log);
    return 0;
}
