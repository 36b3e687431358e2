/*
 * Parses a text with GLib's URI parser and keeps the GUri together with a table of its unescaped
 * query parameters; the getters read the GUri. A failed parse leaves both empty, so the getters
 * return empty values and exchanging a parameter does nothing. Exchanging edits the table and
 * builds a new GUri from it.
 */
#include <sonaveracpp/URIParser.h>

#include <sonaveracpp/Tracer.h>

#include <libsoup/soup.h>

namespace Morvex
{
namespace Tools
{

namespace
{

// libsoup's flag set for HTTP URIs, used for every parse.
const GUriFlags c_flags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

} // namespace

URIParser::URIParser(const String &text)
{
    parse(text);
}

URIParser &URIParser::operator=(const String &text)
{
    parse(text);
    return *this;
}

void URIParser::parse(const String &text)
{
    // Cleared first, so a failed parse leaves no part or parameter of the previous text behind.
    m_uri.reset();
    m_query.clear();
    m_uri.reset(g_uri_parse(text.c_str(), c_flags, nullptr));
    // Without a host, a path beginning with "//" ("x:/.//y" once its dot segment is gone) cannot be
    // written back as a URI: such a text is no usable URI either.
    if (m_uri && !g_uri_get_host(m_uri.get()) && g_str_has_prefix(g_uri_get_path(m_uri.get()), "//")) {
        m_uri.reset();
    }
    if (!m_uri) {
        trace(Tracer::Warning, "URIParser: Invalid URI:", text);
        return;
    }
    const char *query = g_uri_get_query(m_uri.get());
    if (!query) {
        return;
    }
    for (const String &piece : String(query).split("&")) {
        const std::vector<String> parts = piece.split("=");
        // A piece without "=", such as "flag", is skipped; a name given twice keeps its last
        // value.
        if (parts.size() >= 2) {
            m_query[String::uri_unescape(parts[0])] = String::uri_unescape(parts[1]);
        }
    }
}

String URIParser::getScheme() const
{
    return m_uri ? String(g_uri_get_scheme(m_uri.get())) : String();
}

String URIParser::getHost() const
{
    return m_uri ? String(g_uri_get_host(m_uri.get())) : String();
}

String URIParser::getPath() const
{
    return m_uri ? String(g_uri_get_path(m_uri.get())) : String();
}

int URIParser::getPort() const
{
    // A scheme without a default port has none.
    const int port = m_uri ? g_uri_get_port(m_uri.get()) : 0;
    // GLib reports a missing port as -1; that becomes 0, as for an invalid text.
    return port > 0 ? port : 0;
}

String URIParser::getQueryValue(const String &name, const String &defaultValue) const
{
    auto it = m_query.find(name);
    return it != m_query.end() ? it->second : defaultValue;
}

String URIParser::getURIString() const
{
    return String(m_uri.get(), false);
}

void URIParser::exchangeQueryValue(const String &name, const String &value)
{
    if (!m_uri) {
        return;
    }
    if (value.empty()) {
        m_query.erase(name);
    } else {
        m_query[name] = value;
    }
    const String query = String::createURLParameters(m_query);
    GUri *old = m_uri.get();
    // All arguments are read from the old GUri before reset is entered; an empty table passes no
    // query at all.
    m_uri.reset(g_uri_build(g_uri_get_flags(old), g_uri_get_scheme(old), nullptr, g_uri_get_host(old),
                            g_uri_get_port(old), g_uri_get_path(old), query.empty() ? nullptr : query.c_str(),
                            nullptr));
}

} // namespace Tools
} // namespace Morvex
