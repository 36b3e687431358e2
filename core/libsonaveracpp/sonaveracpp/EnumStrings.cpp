/*
 * Holds the fixed "off" and "on" texts for two-valued enumerations.
 */
#include <sonaveracpp/EnumStrings.h>

namespace Morvex
{
namespace HW
{

const String &getBoolEnumString(bool value)
{
    static const String s_strings[2] = {"off", "on"};
    return s_strings[value ? 1 : 0];
}

} // namespace HW
} // namespace Morvex
