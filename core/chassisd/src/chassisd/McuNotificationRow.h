#pragma once

// The rows of the microcontroller handlers' notification tables. Every handler class keeps one
// table of the notifications it consumes: the command id and the member that decodes the value.
// Most rows name a generic member of McuHardwareHandler that takes the datum from fixed bits,
// checks it against the values of the property's own type and commits it; the rest name a
// reaction of the handler. A class decodes with its own table first and hands what it has no
// row for to its base, so a new handler adds rows, not branches.
//
// Which ids reach the handlers at all is the packet handler's table: every row's id must be one
// it passes on as data, which rowsArePassedOn checks when the table is compiled.

#include "PacketHandlerChassisd.h"

#include <sonaveracpp/EnumStrings.h>
#include <sonaveracpp/NumericProperty.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Morvex::HW::MCU
{

// Which bits of a notification value carry the datum.
enum class ValueBits { Low8, SignedLow8, Low16 };

constexpr long long extractDatum(ValueBits bits, unsigned value)
{
    switch (bits) {
    case ValueBits::Low8:
        return value & 0xFFu;
    case ValueBits::SignedLow8:
        return static_cast<int8_t>(static_cast<uint8_t>(value & 0xFFu));
    case ValueBits::Low16:
        return value & 0xFFFFu;
    }
    return 0;
}

namespace Detail
{

template <typename T, typename = void> struct IsNumericProperty : std::false_type {
};
template <typename T>
struct IsNumericProperty<T, std::void_t<decltype(T::c_min), decltype(T::c_max)>> : std::true_type {
};

} // namespace Detail

// Whether a datum is a value of T: a number within a NumericProperty's range, 0 or 1 for a
// two-valued setting, 0 up to the highest named value of another enumeration.
template <typename T> bool isValueOf(long long datum)
{
    if constexpr (Detail::IsNumericProperty<T>::value) {
        return datum >= T::c_min && datum <= T::c_max;
    } else if constexpr (IsBoolEnum<T>::value && !HasEnumStrings<T>::value) {
        return datum == 0 || datum == 1;
    } else {
        static_assert(HasEnumStrings<T>::value, "a notification row needs the values of its type");
        const auto &names = getEnumStrings(Reify<T>());
        return !names.empty() && datum >= 0 && datum <= static_cast<long long>(names.rbegin()->first);
    }
}

// One row of handler H's table.
template <typename H> struct NotificationRow {
    CommandId id;
    void (H::*decode)(unsigned value);
};

// Decodes with the row of the id; false when the table has none.
template <typename H, size_t N>
bool decodeWith(H &handler, const NotificationRow<H> (&rows)[N], CommandId id, unsigned value)
{
    for (const NotificationRow<H> &row : rows) {
        if (row.id == id) {
            (handler.*row.decode)(value);
            return true;
        }
    }
    return false;
}

// Every id once, and each one the packet handler passes on as data.
template <typename H, size_t N> constexpr bool rowsArePassedOn(const NotificationRow<H> (&rows)[N])
{
    for (size_t i = 0; i < N; ++i) {
        if (PacketHandlerChassisd::kindOf(rows[i].id) != PacketHandlerChassisd::NotifyKind::Data)
            return false;
        for (size_t j = i + 1; j < N; ++j) {
            if (rows[i].id == rows[j].id)
                return false;
        }
    }
    return true;
}

} // namespace Morvex::HW::MCU
