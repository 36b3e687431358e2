// URIs from outside (streaming URLs, share locations): any bytes parsed, a parameter exchanged,
// and the rebuilt URI parsed again with the parameter still there.
#include <sonaveracpp/Tracer.h>
#include <sonaveracpp/URIParser.h>

#include <cstdint>
#include <cstdlib>

using namespace Morvex::Tools;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Tracer::s_minLevel = Tracer::None;
    // A critical from GLib is a fault found.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
    URIParser parser{String(reinterpret_cast<const char *>(data), size)};
    parser.getScheme();
    parser.getHost();
    parser.getPath();
    parser.getPort();
    const String before = parser.getURIString();
    parser.exchangeQueryValue("token", "a b&c=d");
    parser.exchangeQueryValue("gone", "");
    if (before.empty()) {
        if (!parser.getURIString().empty())
            std::abort();
        return 0;
    }
    if (parser.getQueryValue("token", "-") != "a b&c=d")
        std::abort();
    URIParser again{parser.getURIString()};
    if (again.getQueryValue("token", "-") != "a b&c=d" || again.getHost() != parser.getHost())
        std::abort();
    return 0;
}
