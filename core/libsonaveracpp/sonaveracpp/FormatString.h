#pragma once

// Messages built from patterns with numbered placeholders ("%0", "%1", ...), the form the
// configuration errors of the ALSA controls and the DSP chain use.

#include <string>
#include <type_traits>
#include <vector>

namespace Morvex
{
namespace Tools
{

// Copies the pattern, replacing "%%" by "%" and "%N" (a run of decimal digits) by argument N
// (nothing when there is no such argument). Any other use of "%" makes the whole result a
// warning text followed by the pattern; that text is also logged.
std::string formatString(const std::string &pattern, const std::vector<std::string> &arguments);

namespace Detail
{
inline std::string formatArgument(const std::string &text)
{
    return text;
}
inline std::string formatArgument(const char *text)
{
    return text ? text : "";
}
template <typename T, typename = std::enable_if_t<std::is_integral<T>::value>> std::string formatArgument(T number)
{
    return std::to_string(number);
}
} // namespace Detail

template <typename... Arguments> std::string formatString(const std::string &pattern, const Arguments &...arguments)
{
    return formatString(pattern, std::vector<std::string>{Detail::formatArgument(arguments)...});
}

} // namespace Tools
} // namespace Morvex
