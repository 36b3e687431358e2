#pragma once

// Log lines name a value of the hardware vocabulary by its string form, or by its number where it
// has none (a button number from outside, Button::None): naming never throws.

#include <sonaveracpp/EnumStrings.h>
#include <sonaveracpp/String.h>

#include <type_traits>

namespace Morvex
{
namespace HW
{

template <typename E> Tools::String describeValue(E value)
{
    const auto &table = getEnumStrings(Tools::Reify<E>());
    const auto found = table.find(value);
    if (found != table.end())
        return found->second;
    return Tools::String(std::to_string(static_cast<long long>(static_cast<std::underlying_type_t<E>>(value))));
}

} // namespace HW
} // namespace Morvex
