/*
 * Converts nlohmann JSON values between the messaging library and the WAMP layer with one
 * recursive copy used in both directions, and folds received positional and keyword WAMP arguments
 * into a single value.
 */
#include <sonaveramessaging/JsonConversion.h>

namespace Morvex
{
namespace Messaging
{
namespace Detail
{

using json = nlohmann::json;

namespace
{

// Both directions keep every kind the two sides share, and turn the rest (the parser's discarded
// marker, binary data) into null: with nlohmann values on both sides that is one copy.
json copyKeepingKinds(const json &value)
{
    // Each container is rebuilt element by element, so a discarded marker or binary value nested
    // at any depth becomes null in place rather than dropping its parent.
    switch (value.type()) {
    case json::value_t::object: {
        json result = json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            result[it.key()] = copyKeepingKinds(it.value());
        }
        return result;
    }
    case json::value_t::array: {
        json result = json::array();
        for (const json &element : value) {
            result.push_back(copyKeepingKinds(element));
        }
        return result;
    }
    case json::value_t::string:
        return value.get_ref<const std::string &>();
    case json::value_t::boolean:
        return value.get<bool>();
    case json::value_t::number_float:
        return value.get<double>();
    case json::value_t::number_unsigned:
        return value.get<std::uint64_t>();
    case json::value_t::number_integer:
        return value.get<std::int64_t>();
    default:
        return nullptr;
    }
}

} // namespace

json toTheirJson(const json &value)
{
    return copyKeepingKinds(value);
}

json toOurJson(const json &value)
{
    return copyKeepingKinds(value);
}

json toOurJson(const Wamp::Arguments &arguments)
{
    // An args that is not an array, or a kwargs that is not an object, counts as absent.
    json list = arguments.args.is_array() ? copyKeepingKinds(arguments.args) : json::array();
    json dictionary = arguments.kwargs.is_object() ? copyKeepingKinds(arguments.kwargs) : json::object();
    if (list.empty() && dictionary.empty()) {
        return nullptr;
    }
    if (dictionary.empty()) {
        // Example: args [5] alone gives 5, while args [1, 2] alone gives [1, 2].
        return list.size() == 1 ? list[0] : list;
    }
    if (list.empty()) {
        // Example: kwargs {"a": 1} alone gives 1, while kwargs {"a": 1, "b": 2} gives the whole
        // object.
        return dictionary.size() == 1 ? dictionary.begin().value() : dictionary;
    }
    // Example: args [1] with kwargs {"k": 2} gives {"args": [1], "kwargs": {"k": 2}}; a single
    // element on each side is not unwrapped here.
    return json{{"args", std::move(list)}, {"kwargs", std::move(dictionary)}};
}

Wamp::Arguments toTheirArguments(const json &value)
{
    return Wamp::Arguments::single(toTheirJson(value));
}

} // namespace Detail
} // namespace Messaging
} // namespace Morvex
