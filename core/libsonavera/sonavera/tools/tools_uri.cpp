#define G_LOG_DOMAIN "Sonavera:Tools"

#include "tools/tools_uri.h"

#include <libsoup/soup.h>
#include <string>
#include <vector>

namespace
{

GUri *parse(const gchar *uri)
{
    return g_uri_parse(uri, static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
}

// A segment that means "." or "..", also when its dots are percent-encoded ("%2e%2E"): whoever
// unescapes the URI later would see the dots.
std::string dotsOf(const std::string &segment)
{
    std::string dots;
    for (size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] == '.') {
            dots += '.';
        } else if (segment[i] == '%' && i + 2 < segment.size() && segment[i + 1] == '2' &&
                   (segment[i + 2] == 'e' || segment[i + 2] == 'E')) {
            dots += '.';
            i += 2;
        } else {
            return std::string();
        }
    }
    return dots;
}

// The path with its encoded separators ("%2f", and for SMB "%5c" and "\\") made plain "/": a
// server that decodes them before it splits the path would otherwise see ".." segments that
// the root test never saw.
std::string withPlainSeparators(const std::string &path, bool backslashes)
{
    std::string result;
    result.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size()) {
            const char high = path[i + 1];
            const char low = static_cast<char>(g_ascii_tolower(path[i + 2]));
            if ((high == '2' && low == 'f') || (backslashes && high == '5' && low == 'c')) {
                result += '/';
                i += 2;
                continue;
            }
        }
        result += backslashes && path[i] == '\\' ? '/' : path[i];
    }
    return result;
}

// Resolves "." and ".." path segments, so that a URI cannot climb out of a root that its text
// begins with. The scheme and authority ("smb://host") stay as they are; a "://" after the
// start of the path (in a query, say) is no scheme.
std::string withoutDotSegments(const std::string &text, bool backslashes)
{
    size_t pathStart = 0;
    size_t scheme = text.find("://");
    if (scheme != std::string::npos && text.find_first_of("/?#") < scheme)
        scheme = std::string::npos;
    if (scheme != std::string::npos) {
        pathStart = text.find('/', scheme + 3);
        if (pathStart == std::string::npos)
            return text;
    }
    std::string path = text.substr(pathStart);
    size_t queryStart = path.find_first_of("?#");
    std::string tail = queryStart == std::string::npos ? std::string() : path.substr(queryStart);
    path = withPlainSeparators(path.substr(0, queryStart), backslashes);

    std::vector<std::string> segments;
    bool absolute = !path.empty() && path[0] == '/';
    size_t start = absolute ? 1 : 0;
    bool trailingSlash = false;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        std::string segment = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        trailingSlash = false;
        const std::string dots = dotsOf(segment);
        if (dots == "..") {
            if (!segments.empty())
                segments.pop_back();
            trailingSlash = true;
        } else if (dots == ".") {
            trailingSlash = true;
        } else {
            segments.push_back(segment);
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    std::string result = text.substr(0, pathStart) + (absolute ? "/" : "");
    for (size_t i = 0; i < segments.size(); ++i)
        result += (i ? "/" : "") + segments[i];
    if (trailingSlash && !segments.empty())
        result += "/";
    return result + tail;
}

bool beginsWithRoot(const std::string &uri, const std::string &root)
{
    if (uri.compare(0, root.size(), root) != 0)
        return false;
    return uri.size() == root.size() || (!root.empty() && root.back() == '/') || uri[root.size()] == '/';
}

} // namespace

extern "C" {

gchar *tools_uri_get_host(const gchar *uri)
{
    g_return_val_if_fail(uri != NULL, NULL);
    GUri *parsed = parse(uri);
    if (!parsed)
        return nullptr;
    const gchar *host = g_uri_get_host(parsed);
    gchar *result = host && *host ? g_strdup(host) : nullptr;
    g_uri_unref(parsed);
    return result;
}

gchar *tools_uri_get_basename(const gchar *uri)
{
    g_return_val_if_fail(uri != NULL, NULL);
    GUri *parsed = parse(uri);
    if (!parsed)
        return nullptr;
    gchar *result = g_path_get_basename(g_uri_get_path(parsed));
    g_uri_unref(parsed);
    return result;
}

gboolean tools_uri_is_in_root(const gchar *uri, const gchar *root)
{
    g_return_val_if_fail(uri != NULL, FALSE);
    g_return_val_if_fail(root != NULL, FALSE);
    const bool smb = g_ascii_strncasecmp(uri, "smb://", 6) == 0 || g_ascii_strncasecmp(root, "smb://", 6) == 0;
    std::string normalised = withoutDotSegments(uri, smb);
    if (beginsWithRoot(normalised, root))
        return TRUE;
    if (g_str_has_prefix(root, "smb://")) {
        gchar *lowerUri = g_ascii_strdown(normalised.c_str(), -1);
        gchar *lowerRoot = g_ascii_strdown(root, -1);
        bool inside = beginsWithRoot(lowerUri, lowerRoot);
        g_free(lowerUri);
        g_free(lowerRoot);
        return inside;
    }
    return FALSE;
}

} // extern "C"
