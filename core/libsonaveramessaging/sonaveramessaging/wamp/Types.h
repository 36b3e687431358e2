#pragma once

// Value types shared by both ends of our WAMP v2 layer (basic profile, JSON serialisation over
// WebSocket with the subprotocol "wamp.2.json").

#include <nlohmann/json.hpp>

#include <cstdint>

namespace Morvex
{
namespace Messaging
{
namespace Wamp
{

// Session, request, registration, subscription and publication ids: integers 1 to 2^53, so that
// they survive a trip through peers that keep numbers as doubles.
using Id = std::uint64_t;
constexpr Id c_maxId = Id(1) << 53;

// The WebSocket subprotocol both ends agree on.
constexpr const char *c_subprotocol = "wamp.2.json";

// The payload of CALL, RESULT, INVOCATION, YIELD, PUBLISH, EVENT and ERROR: a positional list
// and a keyword dictionary, both possibly empty. An empty list and an empty dictionary are
// left out of the message text.
struct Arguments {
    nlohmann::json args = nlohmann::json::array();
    nlohmann::json kwargs = nlohmann::json::object();

    Arguments() = default;
    Arguments(nlohmann::json list, nlohmann::json dictionary) : args(std::move(list)), kwargs(std::move(dictionary)) {}

    // One positional argument: how this system's payloads travel.
    static Arguments single(nlohmann::json value)
    {
        Arguments result;
        result.args.push_back(std::move(value));
        return result;
    }

    bool empty() const { return args.empty() && kwargs.empty(); }
    bool operator==(const Arguments &other) const { return args == other.args && kwargs == other.kwargs; }
};

} // namespace Wamp
} // namespace Messaging
} // namespace Morvex
