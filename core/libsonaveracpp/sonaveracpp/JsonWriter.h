#pragma once

// Builds a JSON document from a stream of tokens and texts written with <<, for code that
// produces JSON step by step. Carries text values only. Inside an object, texts alternate
// between member name and value.

#include <sonaveracpp/String.h>

#include <nlohmann/json.hpp>

#include <stack>

namespace Morvex
{
namespace JSON
{

struct StartObjectT {
};
struct EndObjectT {
};
struct StartArrayT {
};
struct EndArrayT {
};

constexpr StartObjectT startObject{};
constexpr EndObjectT endObject{};
constexpr StartArrayT startArray{};
constexpr EndArrayT endArray{};

class Writer
{
public:
    // What the writer opens as its root.
    enum AutoWrap {
        WrapInObject = 0,
        WrapInArray = 1,
        NoWrap = 2, // any value but 0 and 1 opens nothing
    };

    explicit Writer(AutoWrap autoWrap);

    Writer &operator<<(const Tools::String &text);
    Writer &operator<<(const char *text);
    Writer &operator<<(char *text);
    Writer &operator<<(const StartObjectT &);
    Writer &operator<<(const EndObjectT &);
    Writer &operator<<(const StartArrayT &);
    Writer &operator<<(const EndArrayT &);

    // Closes whatever is still open, innermost first, and returns the document indented by two
    // blanks; the writer is empty afterwards. With nothing open the result is the empty text.
    // Text that is not valid UTF-8 throws nlohmann::json::type_error.
    Tools::String finalize();

private:
    void closeInto(nlohmann::json &&value);

    // The open containers, the root at the bottom.
    std::stack<nlohmann::json> m_jsonValues;
    // One entry per open object: the member name waiting for its value, empty when none.
    std::stack<Tools::String> m_pendingKeys;
};

} // namespace JSON
} // namespace Morvex
