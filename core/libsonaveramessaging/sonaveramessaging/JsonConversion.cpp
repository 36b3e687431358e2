#include <sonaveramessaging/JsonConversion.h>

namespace Morvex
{
namespace Messaging
{
namespace Detail
{

using json = nlohmann::json;

json toTheirJson(const json &value)
{
    switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
    case json::value_t::binary:
        return nullptr;
    case json::value_t::boolean:
        return value.get<bool>();
    case json::value_t::string:
        return value.get_ref<const std::string &>();
    case json::value_t::number_integer:
        return value.get<std::int64_t>();
    case json::value_t::number_unsigned:
        return value.get<std::uint64_t>();
    case json::value_t::number_float:
        return value.get<double>();
    case json::value_t::object: {
        json result = json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            result[it.key()] = toTheirJson(it.value());
        }
        return result;
    }
    case json::value_t::array: {
        json result = json::array();
        for (const json &element : value) {
            result.push_back(toTheirJson(element));
        }
        return result;
    }
    }
    return nullptr;
}

json toOurJson(const json &value)
{
    switch (value.type()) {
    case json::value_t::object: {
        json result = json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            result[it.key()] = toOurJson(it.value());
        }
        return result;
    }
    case json::value_t::array: {
        json result = json::array();
        for (const json &element : value) {
            result.push_back(toOurJson(element));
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

json toOurJson(const Wamp::Arguments &arguments)
{
    json list = json::array();
    if (arguments.args.is_array()) {
        for (const json &element : arguments.args) {
            list.push_back(toOurJson(element));
        }
    }
    json dictionary = json::object();
    if (arguments.kwargs.is_object()) {
        for (auto it = arguments.kwargs.begin(); it != arguments.kwargs.end(); ++it) {
            dictionary[it.key()] = toOurJson(it.value());
        }
    }
    if (list.empty() && dictionary.empty()) {
        return nullptr;
    }
    if (dictionary.empty()) {
        return list.size() == 1 ? list[0] : list;
    }
    if (list.empty()) {
        return dictionary.size() == 1 ? dictionary.begin().value() : dictionary;
    }
    return json{{"args", std::move(list)}, {"kwargs", std::move(dictionary)}};
}

Wamp::Arguments toTheirArguments(const json &value)
{
    return Wamp::Arguments::single(toTheirJson(value));
}

} // namespace Detail
} // namespace Messaging
} // namespace Morvex
