// SONAVERA_DEBUG_HTTP: the client's libsoup logger, and the masking that keeps credentials out
// of every HTTP log line (the server's too).

#include <sonaveracpp/Http.h>

#include <libsoup/soup.h>

#include <cstdio>

namespace Morvex
{
namespace Tools
{

namespace
{

// Matched without regard to case by isOneOf; the whole value of such a header is replaced by
// c_logMask.
const char *const c_secretHeaders[] = {
    "Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie", "X-DeviceSecret", "X-Sact", "X-AuthKey",
};

// Headers whose value is a URI that may carry a token in its query.
const char *const c_uriHeaders[] = {"Location", "Content-Location", "Referer"};

bool isOneOf(const String &name, const char *const *names, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        // An ASCII case-insensitive comparison, so "x-authkey" matches "X-AuthKey".
        if (g_ascii_strcasecmp(name.c_str(), names[i]) == 0) {
            return true;
        }
    }
    return false;
}

// An HTTP token: the name of a header or a method.
bool isToken(const String &text)
{
    // Rejecting the empty name stops a line that begins with ": " from being read as a header.
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!g_ascii_isalnum(c) && !strchr("!#$%&'*+-.^_`|~", c)) {
            return false;
        }
    }
    return true;
}

// The printer libsoup calls for every log line. Each line is masked before it reaches stdout, and
// stdout is flushed so log lines appear as they happen.
void printMaskedLine(SoupLogger *, SoupLoggerLogLevel, char direction, const char *data, gpointer)
{
    const String line = Http::maskLogLine(String(data));
    std::fprintf(stdout, "%c %s\n", direction, line.c_str());
    std::fflush(stdout);
}

} // namespace

int Http::parseLogLevel(const char *text)
{
    // An unset variable and any unknown word both give LogNone; the known words are matched
    // without regard to case.
    if (!text) {
        return LogNone;
    }
    if (g_ascii_strcasecmp(text, "minimal") == 0) {
        return LogMinimal;
    }
    if (g_ascii_strcasecmp(text, "headers") == 0) {
        return LogHeaders;
    }
    if (g_ascii_strcasecmp(text, "body") == 0) {
        return LogBody;
    }
    return LogNone;
}

int Http::getLogLevel()
{
    return parseLogLevel(g_getenv(c_debugEnvironmentVariable));
}

SoupLogger *Http::createLogger(int level)
{
    SoupLoggerLogLevel soupLevel;
    switch (level) {
    case LogMinimal:
        soupLevel = SOUP_LOGGER_LOG_MINIMAL;
        break;
    case LogHeaders:
        soupLevel = SOUP_LOGGER_LOG_HEADERS;
        break;
    case LogBody:
        soupLevel = SOUP_LOGGER_LOG_BODY;
        break;
    default:
        // LogNone and unknown levels yield no logger, which makes addLogger a no-op.
        return nullptr;
    }
    SoupLogger *logger = soup_logger_new(soupLevel);
    // Bodies are logged only up to c_logBodyLimit bytes.
    soup_logger_set_max_body_size(logger, c_logBodyLimit);
    soup_logger_set_printer(logger, printMaskedLine, nullptr, nullptr);
    return logger;
}

void Http::addLogger(SoupSession *session)
{
    SoupLogger *logger = createLogger(getLogLevel());
    if (!logger) {
        return;
    }
    soup_session_add_feature(session, SOUP_SESSION_FEATURE(logger));
    // The session keeps its own reference once the feature is added, so the one from
    // soup_logger_new is dropped here.
    g_object_unref(logger);
}

bool Http::isSecretHeader(const String &name)
{
    return isOneOf(name, c_secretHeaders, G_N_ELEMENTS(c_secretHeaders));
}

String Http::maskHeaderValue(const String &name, const String &value)
{
    // Secret headers lose the whole value, URI headers lose only their password and query values,
    // and all other headers pass unchanged.
    if (isSecretHeader(name)) {
        return String(c_logMask);
    }
    if (isOneOf(name, c_uriHeaders, G_N_ELEMENTS(c_uriHeaders))) {
        return maskUri(value);
    }
    return value;
}

String Http::maskQuery(const String &query)
{
    String masked;
    size_t start = 0;
    for (;;) {
        const size_t end = query.find('&', start);
        const String piece = query.substr(start, end == String::npos ? String::npos : end - start);
        const size_t equals = piece.find('=');
        if (equals != String::npos) {
            masked += piece.substr(0, equals + 1);
            if (equals + 1 < piece.size()) {
                masked += c_logMask;
            }
        } else if (!piece.empty()) {
            // A bare piece may be a token in its own right.
            masked += c_logMask;
        }
        if (end == String::npos) {
            break;
        }
        masked += '&';
        start = end + 1;
    }
    return masked;
}

String Http::maskUri(const String &uri)
{
    String masked = uri;
    // A password in the user information.
    const size_t scheme = masked.find("://");
    if (scheme != String::npos) {
        const size_t authority = scheme + 3;
        size_t authorityEnd = masked.find_first_of("/?#", authority);
        if (authorityEnd == String::npos) {
            authorityEnd = masked.size();
        }
        const size_t at = masked.rfind('@', authorityEnd - 1);
        if (at != String::npos && at >= authority) {
            const size_t colon = masked.find(':', authority);
            if (colon != String::npos && colon < at) {
                masked.replace(colon + 1, at - colon - 1, c_logMask);
            }
        }
    }
    const size_t question = masked.find('?');
    if (question == String::npos) {
        return masked;
    }
    // Only the part between the first '?' and the next '#' is masked; the fragment is kept as is.
    const size_t fragment = masked.find('#', question);
    const size_t queryEnd = fragment == String::npos ? masked.size() : fragment;
    const String query = masked.substr(question + 1, queryEnd - question - 1);
    masked.replace(question + 1, queryEnd - question - 1, maskQuery(query));
    return masked;
}

String Http::maskLogLine(const String &line)
{
    // "Name: value"
    const size_t colon = line.find(": ");
    if (colon != String::npos) {
        const String name = line.substr(0, colon);
        // Only a token name counts as a header, so a body line that happens to contain ": " passes
        // through unmasked.
        if (isToken(name)) {
            return name + ": " + maskHeaderValue(name, line.substr(colon + 2));
        }
    }
    // "METHOD target HTTP/1.x"
    const size_t firstBlank = line.find(' ');
    if (firstBlank != String::npos && isToken(line.substr(0, firstBlank))) {
        const size_t secondBlank = line.find(' ', firstBlank + 1);
        // Only request lines match here. A status line such as "HTTP/1.1 200 OK" starts with
        // "HTTP/1.1", which is no token because of the '/', so it falls through unchanged.
        if (secondBlank != String::npos && line.compare(secondBlank + 1, 5, "HTTP/") == 0) {
            return line.substr(0, firstBlank + 1) + maskUri(line.substr(firstBlank + 1, secondBlank - firstBlank - 1)) +
                   line.substr(secondBlank);
        }
    }
    // Any other line, body text included, is printed as it is.
    return line;
}

} // namespace Tools
} // namespace Morvex
