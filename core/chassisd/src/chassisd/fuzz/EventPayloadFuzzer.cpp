// The payload of EmitEvent as the device handler meets it: the first byte picks the event type,
// the rest is the JSON text a D-Bus caller sent. Whatever it holds, the check and the conversion
// agree, a payload that passes converts without throwing and without undefined behaviour, and
// the value can be named in a log line.

#include "HardwareHandler.h"

#include <sonaveracpp/Tracer.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

using namespace Morvex::HW;

template <typename T> void checkEvent(const Json &payload)
{
    const bool valid = HardwareHandler::validateEvent<T>(payload);
    try {
        const T value = Detail::EventConversion<T>::convert(payload);
        if (!valid)
            std::abort();
        if constexpr (std::is_enum_v<T>) {
            // The whole part of the number, never a wrapped one.
            if (static_cast<double>(static_cast<int>(value)) != std::trunc(payload.get<double>()))
                std::abort();
            (void)HardwareHandler::describe(value);
        } else {
            if (static_cast<double>(value.id) != std::trunc(payload.at("id").get<double>()))
                std::abort();
        }
    } catch (const std::exception &) {
        if (valid)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Morvex::Tools::Tracer::s_minLevel = Morvex::Tools::Tracer::Fatal;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const Json payload = Json::parse(text, nullptr, false);
    if (payload.is_discarded())
        return 0;
    switch (data[0] % 3) {
    case 0:
        checkEvent<SetupEvent>(payload);
        break;
    case 1:
        checkEvent<SonaveraSourceChange>(payload);
        break;
    default:
        checkEvent<TransportButtonEvent>(payload);
        break;
    }
    return 0;
}
