// Arbitrary bytes as the JSON answers of sonavera-cifs, an outside program: both readers either
// give a result or throw, and a share list only ever holds texts.

#include <sonaveracpp/CifsUtils.h>
#include <sonaveracpp/Tracer.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

using Morvex::Tools::CifsUtils;
using Morvex::Tools::String;
using Morvex::Tools::Tracer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = [] {
        Tracer::setExternalEntryHandler([](Tracer::Level, const Morvex::Tools::LogBufferEntry &) {});
        return true;
    }();
    (void)quiet;

    const String answer(reinterpret_cast<const char *>(data), size);
    try {
        (void)CifsUtils::parseIpAnswer(answer);
    } catch (const std::exception &) {
    }
    std::vector<String> names{"before"};
    try {
        const CifsUtils::Result result = CifsUtils::parseSharesAnswer(answer, names);
        // Names come only with success.
        if (result != CifsUtils::Success && !names.empty()) {
            abort();
        }
        if (CifsUtils::getResultAsString(result) == "<unknown>") {
            abort();
        }
    } catch (const std::exception &) {
    }
    return 0;
}
