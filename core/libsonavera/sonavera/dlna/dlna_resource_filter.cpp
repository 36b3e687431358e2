// Matches resource protocol info strings against a renderer's sink list. Construction splits the
// list at commas and turns each entry's four colon-separated fields into patterns once. Matching
// splits the resource's protocol info and accepts it when any entry's patterns all agree.
// Protocol, network and content format compare case-insensitively, with "*" as a wildcard. The
// fourth field compares only DLNA.ORG_PN profiles, where the resource's profile may be a prefix of
// the sink's.
#define G_LOG_DOMAIN "Sonavera:DLNA"

#include "dlna/dlna_resource_filter.h"

#include <cstring>
#include <string_view>

namespace
{

// NOTHING rejects every value and ANYTHING is "*". TEXT holds an owned copy. INTERNAL marks an
// "INTERNAL" protocol, which moves the match to the network field.
enum PatternKind { NOTHING = 0, ANYTHING = 1, TEXT = 2, INTERNAL = 3 };

const size_t c_fields = 4;
const std::string_view c_profileParameter = "DLNA.ORG_PN=";

struct Pattern {
    PatternKind kind;
    // Owned and set only for TEXT; NULL otherwise.
    gchar *text;
};

// The value of the first DLNA.ORG_PN parameter that has one, in ";"-separated parameters.
bool findProfile(std::string_view parameters, std::string_view &profile)
{
    // A bare "DLNA.ORG_PN=" with no value is passed over. For example,
    // "DLNA.ORG_OP=01;DLNA.ORG_PN=MP3" gives "MP3".
    while (true) {
        const size_t end = parameters.find(';');
        const std::string_view parameter = parameters.substr(0, end);
        if (parameter.size() > c_profileParameter.size() &&
            parameter.compare(0, c_profileParameter.size(), c_profileParameter) == 0) {
            profile = parameter.substr(c_profileParameter.size());
            return true;
        }
        if (end == std::string_view::npos)
            return false;
        parameters.remove_prefix(end + 1);
    }
}

gchar *lowerCopy(std::string_view field)
{
    gchar *copy = g_strndup(field.data(), field.size());
    for (gchar *c = copy; *c; ++c)
        *c = g_ascii_tolower(*c);
    return copy;
}

// A sink entry read field by field; a field the entry does not have matches nothing.
void buildPatterns(std::string_view entry, Pattern *patterns)
{
    // Fields past the entry's end stay NOTHING; for example, "http-get:*" gives TEXT, ANYTHING,
    // NOTHING, NOTHING.
    for (size_t i = 0; i < c_fields; ++i)
        patterns[i] = {NOTHING, nullptr};
    for (size_t i = 0; i < c_fields; ++i) {
        const size_t end = entry.find(':');
        const std::string_view field = entry.substr(0, end);
        if (field == "*") {
            patterns[i].kind = ANYTHING;
        } else if (field.empty()) {
            patterns[i].kind = NOTHING;
        } else if (i == 0 && field == "INTERNAL") {
            patterns[i].kind = INTERNAL;
        } else if (i < c_fields - 1) {
            // The first three fields are stored lowered, so matching lowers only the resource
            // side.
            patterns[i] = {TEXT, lowerCopy(field)};
        } else {
            // The additional information runs to the end of the entry.
            std::string_view profile;
            // The rest of the entry, further colons included, is searched. With no profile the
            // field stays NOTHING, so this entry accepts no resource unless the resource's fourth
            // field is ANYTHING-like.
            if (findProfile(entry, profile))
                patterns[i] = {TEXT, g_strndup(profile.data(), profile.size())};
        }
        if (end == std::string_view::npos)
            return;
        entry.remove_prefix(end + 1);
    }
}

bool equalsLowered(std::string_view field, const gchar *pattern)
{
    // pattern must already be lowercase; only field is lowered.
    if (field.size() != strlen(pattern))
        return false;
    for (size_t i = 0; i < field.size(); ++i) {
        if (g_ascii_tolower(field[i]) != pattern[i])
            return false;
    }
    return true;
}

struct ProtocolInfo {
    std::string_view protocol, network, contentFormat, additional;
};

// Needs three colons, and the fourth field keeps any further colons. With fewer than three, the
// resource is rejected outright.
bool splitProtocolInfo(std::string_view text, ProtocolInfo &info)
{
    std::string_view *fields[] = {&info.protocol, &info.network, &info.contentFormat};
    for (std::string_view *field : fields) {
        const size_t end = text.find(':');
        if (end == std::string_view::npos)
            return false;
        *field = text.substr(0, end);
        text.remove_prefix(end + 1);
    }
    info.additional = text;
    return true;
}

bool accepts(const Pattern *patterns, const ProtocolInfo &info)
{
    const Pattern &protocol = patterns[0], &network = patterns[1], &format = patterns[2], &additional = patterns[3];
    switch (protocol.kind) {
    case ANYTHING:
        break;
    case TEXT:
        if (!equalsLowered(info.protocol, protocol.text))
            return false;
        break;
    case INTERNAL:
        // For an INTERNAL sink the resource's protocol is not compared; its network must equal the
        // sink's network text.
        if (network.kind != TEXT || !equalsLowered(info.network, network.text))
            return false;
        break;
    default:
        return false;
    }
    // The format must equal a TEXT pattern or the pattern must be ANYTHING; NOTHING rejects.
    if (format.kind == TEXT ? !equalsLowered(info.contentFormat, format.text) : format.kind != ANYTHING)
        return false;
    switch (additional.kind) {
    case ANYTHING:
        return true;
    case TEXT: {
        // A resource whose fourth field is "*" accepts any sink profile.
        if (info.additional == "*")
            return true;
        // The resource's profile may be a leading part of the sink's.
        std::string_view profile;
        const std::string_view sink(additional.text);
        // For example, resource "AVC_MP4" is accepted by sink "AVC_MP4_BL_CIF15". Profiles are
        // compared with case kept.
        return findProfile(info.additional, profile) && profile.size() <= sink.size() &&
               sink.compare(0, profile.size(), profile) == 0;
    }
    default:
        return false;
    }
}

} // namespace

struct _DlnaResourceFilter {
    GObject parent_instance;
    gchar **entries;
    guint count;
    // One row of four patterns per entry, in the same order as entries; only count rows are used.
    Pattern (*patterns)[c_fields];
};

G_DEFINE_TYPE(DlnaResourceFilter, dlna_resource_filter, G_TYPE_OBJECT)

static void dlna_resource_filter_finalize(GObject *object)
{
    DlnaResourceFilter *self = DLNA_RESOURCE_FILTER(object);
    for (guint i = 0; i < self->count; ++i) {
        // Every pattern's text is freed; non-TEXT patterns hold NULL, which g_free ignores.
        for (Pattern &pattern : self->patterns[i])
            g_free(pattern.text);
    }
    g_free(self->patterns);
    g_strfreev(self->entries);
    G_OBJECT_CLASS(dlna_resource_filter_parent_class)->finalize(object);
}

static void dlna_resource_filter_class_init(DlnaResourceFilterClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = dlna_resource_filter_finalize;
}

static void dlna_resource_filter_init(DlnaResourceFilter *self)
{
    self->entries = nullptr;
    self->count = 0;
    self->patterns = nullptr;
}

extern "C" {

DlnaResourceFilter *dlna_resource_filter_new(const gchar *sink_protocols)
{
    auto *self = DLNA_RESOURCE_FILTER(g_object_new(DLNA_TYPE_RESOURCE_FILTER, nullptr));
    // A NULL list leaves count at 0, so match and get_res accept nothing.
    if (!sink_protocols)
        return self;
    self->entries = g_strsplit(sink_protocols, ",", -1);
    self->count = g_strv_length(self->entries);
    // At least one row is allocated, so an empty list still gets a block; g_malloc0_n zeroes every
    // pattern to NOTHING.
    self->patterns = static_cast<Pattern(*)[c_fields]>(g_malloc0_n(MAX(self->count, 1u), sizeof(Pattern[c_fields])));
    for (guint i = 0; i < self->count; ++i)
        buildPatterns(self->entries[i], self->patterns[i]);
    return self;
}

gchar *dlna_resource_filter_get_sink_protocols(DlnaResourceFilter *filter)
{
    g_return_val_if_fail(DLNA_IS_RESOURCE_FILTER(filter), NULL);
    // Rejoins the split entries, giving back the text as it was passed in.
    return filter->entries ? g_strjoinv(",", filter->entries) : nullptr;
}

gboolean dlna_resource_filter_match(DlnaResourceFilter *filter, const gchar *protocol_infos)
{
    g_return_val_if_fail(DLNA_IS_RESOURCE_FILTER(filter), FALSE);
    g_return_val_if_fail(protocol_infos != NULL, FALSE);
    ProtocolInfo info;
    if (!splitProtocolInfo(protocol_infos, info))
        return FALSE;
    for (guint i = 0; i < filter->count; ++i) {
        if (accepts(filter->patterns[i], info))
            return TRUE;
    }
    return FALSE;
}

xmlNode *dlna_resource_filter_get_res(DlnaResourceFilter *filter, xmlNode *node)
{
    g_return_val_if_fail(DLNA_IS_RESOURCE_FILTER(filter), NULL);
    g_return_val_if_fail(node != NULL, NULL);
    // An empty filter returns without walking the children.
    if (filter->count == 0)
        return nullptr;
    for (xmlNode *child = node->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE || xmlStrcmp(child->name, reinterpret_cast<const xmlChar *>("res")) != 0)
            continue;
        xmlChar *protocolInfo = xmlGetProp(child, reinterpret_cast<const xmlChar *>("protocolInfo"));
        // A res with no protocolInfo gives NULL here, which fails match's check with a critical
        // and is skipped.
        const gboolean accepted = dlna_resource_filter_match(filter, reinterpret_cast<const gchar *>(protocolInfo));
        xmlFree(protocolInfo);
        if (accepted)
            return child;
    }
    return nullptr;
}

gchar *dlna_resource_filter_get_uri(DlnaResourceFilter *filter, xmlNode *node)
{
    g_return_val_if_fail(DLNA_IS_RESOURCE_FILTER(filter), NULL);
    g_return_val_if_fail(node != NULL, NULL);
    xmlNode *res = dlna_resource_filter_get_res(filter, node);
    if (!res)
        return nullptr;
    xmlChar *content = xmlNodeGetContent(res);
    // The URI is the element's whole text content, not trimmed.
    gchar *uri = g_strdup(reinterpret_cast<const gchar *>(content));
    xmlFree(content);
    return uri;
}

} // extern "C"
