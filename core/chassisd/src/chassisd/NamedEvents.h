#pragma once

// The named events a device handler takes with EmitEvent: one entry per event name that some
// subscriber asked for, holding the subscribers and the check that a payload converts to the
// event's type. A name stays once it was asked for; a name nobody asked for, and a payload that
// does not convert, are dropped.
//
// Main thread only; subscribers are called inside emit, the newest first.

#include "PropertyValue.h"

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/Signal.h>
#include <sonaveracpp/String.h>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>

namespace Morvex
{
namespace HW
{

namespace Detail
{

// The whole part of a JSON number when it fits an int (a fraction is cut off); empty for other
// JSON and for numbers outside int, which are no event value of any kind.
std::optional<int> readEventNumber(const Json &payload);

// How a named event's payload becomes its type. The conversion throws for a payload the check
// refuses; the registry converts only checked payloads.
template <typename T> struct EventConversion {
    // Enumerations: any number within int, also one outside the value table.
    static T convert(const Json &payload)
    {
        const std::optional<int> number = readEventNumber(payload);
        if (!number)
            throw std::out_of_range("event value is no number within int");
        return static_cast<T>(*number);
    }
};

template <> struct EventConversion<TransportButtonEvent> {
    static TransportButtonEvent convert(const Json &payload) { return payload.get<TransportButtonEvent>(); }
};

} // namespace Detail

class NamedEvents
{
public:
    // Subscribes for as long as the returned Connection lives.
    template <typename T> Tools::Connection subscribe(const std::function<void(const T &)> &subscriber);
    // Delivers the payload when the name was asked for and the payload converts to its type.
    void emit(const Tools::String &name, const Json &payload);
    // Whether the payload converts to T.
    template <typename T> static bool validate(const Json &payload);

private:
    struct EventWrapper {
        explicit EventWrapper(bool (*check)(const Json &)) : validator(check) {}
        Tools::Signal<void(const Json &)> signal;
        bool (*validator)(const Json &);
    };

    std::map<Tools::String, EventWrapper> m_events;
};

template <typename T> bool NamedEvents::validate(const Json &payload)
{
    try {
        Detail::EventConversion<T>::convert(payload);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

template <typename T> Tools::Connection NamedEvents::subscribe(const std::function<void(const T &)> &subscriber)
{
    auto found = m_events.find(ChassisdEvent<T>::c_name);
    if (found == m_events.end())
        found = m_events
                    .emplace(std::piecewise_construct, std::forward_as_tuple(ChassisdEvent<T>::c_name),
                             std::forward_as_tuple(&validate<T>))
                    .first;
    return found->second.signal.connect(
        [subscriber](const Json &payload) { subscriber(Detail::EventConversion<T>::convert(payload)); });
}

} // namespace HW
} // namespace Morvex
