// The Accept-Language parser and its cache.

#include <sonaveracpp/Http.h>

#include <libsoup/soup.h>

#include <algorithm>
#include <map>
#include <set>

namespace Morvex
{
namespace Tools
{

namespace
{

std::map<String, std::list<String>> &languageCache()
{
    static auto *s_cache = new std::map<String, std::list<String>>;
    return *s_cache;
}

// The decimal number at the start of text (blanks first allowed), 0 when there is none. Only
// digits, a point, a sign and an exponent are read, so texts like "nan" or "0x1p3" give no
// number that cannot be ordered.
double readQuality(const char *text)
{
    const char *p = text;
    while (g_ascii_isspace(*p)) {
        ++p;
    }
    const char *start = p;
    if (*p == '+' || *p == '-') {
        ++p;
    }
    bool digits = false;
    while (g_ascii_isdigit(*p)) {
        ++p;
        digits = true;
    }
    if (*p == '.') {
        ++p;
        while (g_ascii_isdigit(*p)) {
            ++p;
            digits = true;
        }
    }
    if (!digits) {
        return 0.0;
    }
    if (*p == 'e' || *p == 'E') {
        const char *exponent = p + 1;
        if (*exponent == '+' || *exponent == '-') {
            ++exponent;
        }
        if (g_ascii_isdigit(*exponent)) {
            p = exponent;
            while (g_ascii_isdigit(*p)) {
                ++p;
            }
        }
    }
    const std::string number(start, p);
    return g_ascii_strtod(number.c_str(), nullptr);
}

double qualityOf(const String &piece)
{
    const size_t q = piece.find(";q=");
    if (q == String::npos) {
        return 1.0;
    }
    return readQuality(piece.c_str() + q + 3);
}

} // namespace

const std::list<String> &Http::parseAcceptedLanguages(const String &header)
{
    auto &cache = languageCache();
    auto cached = cache.find(header);
    if (cached != cache.end()) {
        return cached->second;
    }

    // Split at every "," without trimming, empty pieces kept; an empty text has no piece.
    std::vector<std::pair<double, String>> pieces;
    for (size_t start = 0; !header.empty();) {
        const size_t comma = header.find(',', start);
        String piece = header.substr(start, comma == String::npos ? String::npos : comma - start);
        if (piece != "*") {
            const double quality = qualityOf(piece);
            pieces.emplace_back(quality, std::move(piece));
        }
        if (comma == String::npos) {
            break;
        }
        start = comma + 1;
    }
    std::stable_sort(
        pieces.begin(), pieces.end(),
        [](const std::pair<double, String> &a, const std::pair<double, String> &b) { return a.first > b.first; });
    std::list<String> languages;
    std::set<String> seen;
    for (auto &piece : pieces) {
        String language = std::move(piece.second);
        const size_t dash = language.find('-');
        if (dash != String::npos) {
            language.erase(dash);
        }
        if (seen.insert(language).second) {
            languages.push_back(std::move(language));
        }
    }

    // Peers choose these texts; a full cache starts over rather than grow without end.
    if (cache.size() >= c_maxCachedLanguageHeaders) {
        cache.clear();
    }
    return cache.emplace(header, std::move(languages)).first->second;
}

const std::list<String> &Http::parseAcceptedLanguages(SoupMessageHeaders *headers)
{
    static const std::list<String> s_empty;
    const char *value = headers ? soup_message_headers_get_list(headers, "Accept-Language") : nullptr;
    if (!value) {
        return s_empty;
    }
    return parseAcceptedLanguages(String(value));
}

} // namespace Tools
} // namespace Morvex
