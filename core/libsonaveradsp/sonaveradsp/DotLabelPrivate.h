#pragma once

#include <sonaveracpp/String.h>

namespace Morvex
{

// Text for a Graphviz record label inside double quotes: the quote and the backslash would end
// or bend the quoted string, braces, bars and angle brackets would split the record into fields.
// Each gets a backslash, so the label shows the text as it is.
inline Tools::String escapeForDotLabel(const Tools::String &text)
{
    Tools::String escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '"':
        case '\\':
        case '{':
        case '}':
        case '|':
        case '<':
        case '>':
            escaped += '\\';
            break;
        default:
            break;
        }
        escaped += c;
    }
    return escaped;
}

} // namespace Morvex
