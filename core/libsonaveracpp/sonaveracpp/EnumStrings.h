#pragma once

// Generic lookups between the hardware enumerations and their fixed string forms.
//
// Every enumeration with a name table offers an overload getEnumStrings(Tools::Reify<E>) that
// argument-dependent lookup finds in the enumeration's namespace; the two-valued settings
// declare isBoolEnum(Tools::Reify<E>) instead and are written "off" and "on".

#include <sonaveracpp/Reify.h>
#include <sonaveracpp/String.h>

#include <nlohmann/json.hpp>

#include <map>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>

namespace Morvex
{
namespace HW
{

using Tools::Reify;
using Tools::String;

template <typename E> using EnumStringMap = std::map<E, String>;

// The type of getEnumStrings(Reify<E>) where E has a name table; ill-formed otherwise.
template <typename E> using CheckEnumStringsT = decltype(getEnumStrings(Reify<E>()));

template <typename E, typename = void> struct HasEnumStrings : std::false_type {
};
template <typename E> struct HasEnumStrings<E, std::void_t<CheckEnumStringsT<E>>> : std::true_type {
};

template <typename E, typename = void> struct IsBoolEnum : std::false_type {
};
template <typename E> struct IsBoolEnum<E, std::void_t<decltype(isBoolEnum(Reify<E>()))>> : std::is_enum<E> {
};

// "off" for false, "on" for true.
const String &getBoolEnumString(bool value);

// Throws std::out_of_range "'<text>': unknown <type name> type"; an empty type name becomes
// the demangled name of E.
template <typename E> E handleMissingKey(const String &text, String typeName, Reify<E>)
{
    if (typeName.empty())
        typeName = String::demangle(typeid(E).name());
    throw std::out_of_range(buildString("'", text, "': unknown ", typeName, " type"));
}

// The string form of a value; std::out_of_range "map::at" for a value without one.
template <typename E, std::enable_if_t<HasEnumStrings<E>::value, int> = 0> const String &getStringFromValue(E value)
{
    return getEnumStrings(Reify<E>()).at(value);
}

template <typename E, std::enable_if_t<IsBoolEnum<E>::value && !HasEnumStrings<E>::value, int> = 0>
const String &getStringFromValue(E value)
{
    using U = std::underlying_type_t<E>;
    if (static_cast<U>(value) != 0 && static_cast<U>(value) != 1)
        throw std::out_of_range("map::at");
    return getBoolEnumString(static_cast<U>(value) != 0);
}

// The value whose string form equals text byte for byte; otherwise handleMissingKey throws.
template <typename E, std::enable_if_t<HasEnumStrings<E>::value, int> = 0> E getValueFromString(const String &text)
{
    for (const auto &entry : getEnumStrings(Reify<E>())) {
        if (static_cast<const std::string &>(entry.second) == static_cast<const std::string &>(text))
            return entry.first;
    }
    return handleMissingKey<E>(text, String(), Reify<E>());
}

template <typename E, std::enable_if_t<IsBoolEnum<E>::value && !HasEnumStrings<E>::value, int> = 0>
E getValueFromString(const String &text)
{
    const std::string &raw = text;
    if (raw == static_cast<const std::string &>(getBoolEnumString(false)))
        return static_cast<E>(0);
    if (raw == static_cast<const std::string &>(getBoolEnumString(true)))
        return static_cast<E>(1);
    return handleMissingKey<E>(text, String(), Reify<E>());
}

// JSON form of the two-valued settings: a boolean (true for anything but 0).
template <typename E, std::enable_if_t<IsBoolEnum<E>::value, int> = 0> void to_json(nlohmann::json &json, E value)
{
    json = static_cast<std::underlying_type_t<E>>(value) != 0;
}

template <typename E, std::enable_if_t<IsBoolEnum<E>::value, int> = 0>
void from_json(const nlohmann::json &json, E &value)
{
    value = static_cast<E>(json.get<bool>() ? 1 : 0);
}

// For log lines: the string form of a value, or its number where it has none (a number from
// outside); never throws.
template <typename E, std::enable_if_t<HasEnumStrings<E>::value, int> = 0> String describeValue(E value)
{
    const auto &table = getEnumStrings(Reify<E>());
    const auto found = table.find(value);
    if (found != table.end())
        return found->second;
    return String(std::to_string(static_cast<long long>(static_cast<std::underlying_type_t<E>>(value))));
}

} // namespace HW
} // namespace Morvex
