// Arbitrary bytes as an Accept-Language header, as network peers send them to the UPnP layer.

#include <sonaveracpp/Http.h>

#include <cstdint>
#include <cstdlib>
#include <set>

using Morvex::Tools::Http;
using Morvex::Tools::String;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const String header(reinterpret_cast<const char *>(data), size);
    const std::list<String> &languages = Http::parseAcceptedLanguages(header);

    // What every result holds: nothing from a "-" on, no duplicates. (A piece "*-x" is not the
    // wildcard, so it is kept and cut to "*".)
    std::set<String> seen;
    for (const String &language : languages) {
        if (language.find('-') != String::npos || !seen.insert(language).second) {
            std::abort();
        }
    }
    // A second parse is answered from the cache with the same list.
    if (Http::parseAcceptedLanguages(header) != languages) {
        std::abort();
    }
    return 0;
}
