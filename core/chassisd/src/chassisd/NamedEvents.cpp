/*
 * Turns JSON event payloads into ints and delivers named events. emit looks up the entry that
 * subscribe created for the name, runs that entry's validator on the payload, and only then sends
 * it through the entry's signal. Each subscriber then converts the payload again to its own type.
 */
#include "NamedEvents.h"

#include <sonaveracpp/Tracer.h>

#include <climits>
#include <cmath>

namespace Morvex
{
namespace HW
{

using Tools::String;
using Tools::trace;
using Tools::Tracer;

namespace Detail
{

std::optional<int> readEventNumber(const Json &payload)
{
    // The unsigned case is tested first because the integer test also accepts unsigned JSON
    // numbers; this way a value such as 3000000000 is refused rather than wrapped into a negative
    // int.
    if (payload.is_number_unsigned()) {
        const auto value = payload.get<Json::number_unsigned_t>();
        if (value <= static_cast<Json::number_unsigned_t>(INT_MAX))
            return static_cast<int>(value);
    } else if (payload.is_number_integer()) {
        const auto value = payload.get<Json::number_integer_t>();
        if (value >= INT_MIN && value <= INT_MAX)
            return static_cast<int>(value);
    } else if (payload.is_number_float()) {
        // The whole part must fit before the cast: a wider double would be undefined behaviour.
        const double value = std::trunc(payload.get<double>());
        if (value >= static_cast<double>(INT_MIN) && value <= static_cast<double>(INT_MAX))
            return static_cast<int>(value);
    }
    // Strings, booleans, null, objects, arrays and out-of-range numbers all end here.
    return std::nullopt;
}

} // namespace Detail

void NamedEvents::emit(const String &name, const Json &payload)
{
    const auto found = m_events.find(name);
    // emit never creates an entry, so only names some subscriber asked for are delivered.
    if (found == m_events.end()) {
        trace(Tracer::Debug, "HardwareHandler: no subscriber for event", name);
        return;
    }
    // The validator is the entry's validate<T> and runs before send, so the subscribers'
    // conversion, which throws on a refused payload, never gets one.
    if (!found->second.validator(payload)) {
        // The replace handler swaps invalid UTF-8 in strings instead of throwing inside the trace.
        trace(Tracer::Debug, "HardwareHandler: dropping event", name, "with payload",
              payload.dump(-1, ' ', false, Json::error_handler_t::replace));
        return;
    }
    found->second.signal.send(payload);
}

} // namespace HW
} // namespace Morvex
