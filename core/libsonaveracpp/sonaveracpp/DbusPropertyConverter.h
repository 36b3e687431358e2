#pragma once

#include <sonaveracpp/String.h>

#include <glib-object.h>

#include <string>
#include <type_traits>

namespace Morvex
{
namespace Tools
{

// How a watcher turns a proxy's GObject property value into T. The default covers numbers,
// enumerations, types built from a number (such as a NumericProperty, which limits it to its
// range) and texts; other value types specialise it with the same two functions.
template <typename T, typename = void> struct DbusPropertyConverter {
    // What a read gives without a proxy or without such a property.
    static T neutral() { return T{}; }

    static T fromGValue(const GValue &value)
    {
        if constexpr (std::is_same_v<T, String> || std::is_same_v<T, std::string>) {
            if (!G_VALUE_HOLDS_STRING(&value)) {
                return neutral();
            }
            const char *text = g_value_get_string(&value);
            return T(text ? text : "");
        } else if constexpr (std::is_floating_point_v<T>) {
            return static_cast<T>(readDouble(value));
        } else if constexpr (std::is_same_v<T, bool>) {
            return readInteger(value) != 0;
        } else if constexpr (std::is_enum_v<T>) {
            return static_cast<T>(static_cast<std::underlying_type_t<T>>(readInteger(value)));
        } else if constexpr (std::is_arithmetic_v<T>) {
            return static_cast<T>(readInteger(value));
        } else {
            static_assert(std::is_constructible_v<T, long long>,
                          "specialise DbusPropertyConverter for this property type");
            return T(readInteger(value));
        }
    }

private:
    static long long readInteger(const GValue &value)
    {
        switch (G_TYPE_FUNDAMENTAL(G_VALUE_TYPE(&value))) {
        case G_TYPE_BOOLEAN:
            return g_value_get_boolean(&value) ? 1 : 0;
        case G_TYPE_CHAR:
            return g_value_get_schar(&value);
        case G_TYPE_UCHAR:
            return g_value_get_uchar(&value);
        case G_TYPE_INT:
            return g_value_get_int(&value);
        case G_TYPE_UINT:
            return g_value_get_uint(&value);
        case G_TYPE_LONG:
            return g_value_get_long(&value);
        case G_TYPE_ULONG:
            return static_cast<long long>(g_value_get_ulong(&value));
        case G_TYPE_INT64:
            return g_value_get_int64(&value);
        case G_TYPE_UINT64:
            return static_cast<long long>(g_value_get_uint64(&value));
        case G_TYPE_ENUM:
            return g_value_get_enum(&value);
        case G_TYPE_DOUBLE:
            return static_cast<long long>(g_value_get_double(&value));
        default:
            return 0;
        }
    }

    static double readDouble(const GValue &value)
    {
        if (G_VALUE_HOLDS_DOUBLE(&value)) {
            return g_value_get_double(&value);
        }
        if (G_VALUE_HOLDS_FLOAT(&value)) {
            return g_value_get_float(&value);
        }
        return static_cast<double>(readInteger(value));
    }
};

} // namespace Tools
} // namespace Morvex
