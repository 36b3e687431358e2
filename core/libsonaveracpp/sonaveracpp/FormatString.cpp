/*
 * Expands a pattern's numbered placeholders into the given arguments and otherwise copies the
 * pattern one character at a time. A malformed "%" does not fail: the whole result becomes the
 * warning text followed by the pattern, which warn also logs.
 */
#include <sonaveracpp/FormatString.h>

#include <glib.h>

namespace Morvex
{
namespace Tools
{

namespace
{
const char c_printfLikeWarning[] =
    "do not use printf like patterns, instead use %0, %1, %2... and %% for the % itself -> ";
const char c_lonePercentWarning[] = "last character is a single % -> probably you meant %%? ->";

std::string warn(const char *warning, const std::string &pattern)
{
    std::string text = warning + pattern;
    g_log("SonaveraDSP", G_LOG_LEVEL_MESSAGE, "%s", text.c_str());
    return text;
}
} // namespace

std::string formatString(const std::string &pattern, const std::vector<std::string> &arguments)
{
    std::string result;
    result.reserve(pattern.size());
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c != '%') {
            result += c;
            continue;
        }
        // A "%" as the last character has nothing to pair with.
        if (i + 1 == pattern.size())
            return warn(c_lonePercentWarning, pattern);
        const char next = pattern[i + 1];
        if (next == '%') {
            result += '%';
            ++i;
            continue;
        }
        // A "%" followed by anything other than "%" or a digit, such as "%s", is taken for a
        // printf pattern.
        if (next < '0' || next > '9')
            return warn(c_printfLikeWarning, pattern);
        size_t end = i + 1;
        size_t index = 0;
        bool tooLarge = false;
        while (end < pattern.size() && pattern[end] >= '0' && pattern[end] <= '9') {
            // An index beyond any argument list names no argument; stop counting before it wraps.
            if (index > arguments.size())
                tooLarge = true;
            else
                index = index * 10 + static_cast<size_t>(pattern[end] - '0');
            ++end;
        }
        if (!tooLarge && index < arguments.size())
            result += arguments[index];
        // The loop's ++i then lands on the first character after the digits: for "%12x", i is 0
        // and end is 3, so i becomes 2 and the next pass reads "x".
        i = end - 1;
    }
    return result;
}

} // namespace Tools
} // namespace Morvex
