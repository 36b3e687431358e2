#pragma once

// How one JSON value of the messaging library travels as WAMP arguments: sent as the single
// positional argument, and received from whatever arguments a peer sent.

#include <sonaveramessaging/wamp/Types.h>

#include <nlohmann/json.hpp>

namespace Morvex
{
namespace Messaging
{
namespace Detail
{

// The value as the WAMP layer sends it: kinds kept (signed, unsigned, double), objects and arrays
// converted member by member, the parser's discarded marker as null.
nlohmann::json toTheirJson(const nlohmann::json &value);

// One received WAMP value: objects, arrays, strings, booleans and numbers keep their kind;
// anything else (binary data, a discarded marker) becomes null.
nlohmann::json toOurJson(const nlohmann::json &value);

// Received arguments as one value: null without arguments; the argument itself when there is
// exactly one positional or exactly one keyword argument (its key dropped); the list for two or
// more positional arguments alone; the dictionary for two or more keyword arguments alone; and
// {"args": list, "kwargs": dictionary} when both kinds are there.
nlohmann::json toOurJson(const Wamp::Arguments &arguments);

// The value sent as WAMP arguments: a list of one element, the value, and no keyword arguments.
Wamp::Arguments toTheirArguments(const nlohmann::json &value);

} // namespace Detail
} // namespace Messaging
} // namespace Morvex
