#pragma once

// What every kind of discoverable shares. A discoverable is one JSON object with a string "id"
// and whatever else its kind needs; players announce them (Publisher), the router's process keeps
// them (Broker) and others follow them (Subscriber). A kind has an endpoint base path (a WAMP URI
// prefix) below which its procedures and topics lie, a type name, and an info type that converts
// to and from JSON (to_json/from_json, found by argument-dependent lookup) and specialises
// getDiscoverableType.
//
// The wire protocol of one kind, each call and event carrying exactly one JSON value:
//   <base>.add      procedure  the discoverable object   -> null, or error 22 when refused
//   <base>.remove   procedure  {"id": id}                -> null (also for an unknown id), or 22
//   <base>.get      procedure  ignored (null)            -> array of all objects in id order
//   <base>.added    topic      the object as just stored
//   <base>.removed  topic      the object as it was stored (all its keys)
// Only the broker publishes on the two topics: the router refuses sessions' events there.
//
// Plain functions, callable from any thread.

#include <sonaveracpp/String.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <exception>

namespace Morvex
{
namespace Discovery
{

using json = nlohmann::json;

namespace Key
{
// The key of every discoverable's identity.
constexpr const char *Id = "id";
} // namespace Key

// What one kind may hold: a broker keeps at most this many discoverables, each at most this many
// bytes as compact JSON text, and a subscriber takes no more from anyone.
constexpr std::size_t c_maxDiscoverables = 256;
constexpr std::size_t c_maxDiscoverableSize = 4096;

// The procedures of a kind: the base path, a dot and "add", "remove" or "get".
namespace Function
{
Tools::String getEndpointForAddDiscoverable(const Tools::String &basePath);
Tools::String getEndpointForRemoveDiscoverable(const Tools::String &basePath);
Tools::String getEndpointForGetDiscoverables(const Tools::String &basePath);
} // namespace Function

// The topics of a kind: the base path, a dot and "added" or "removed".
namespace PubSub
{
Tools::String getEndpointForDiscoverableAdded(const Tools::String &basePath);
Tools::String getEndpointForDiscoverableRemoved(const Tools::String &basePath);
} // namespace PubSub

// The type name of a kind ("time-server", ...); each info type specialises it.
template <typename Discoverable> const char *getDiscoverableType();

// True when the kind's from_json reads the value without an exception. Info types are
// default-constructible.
template <typename Discoverable> bool isValidDiscoverable(const json &value)
{
    try {
        (void)value.get<Discoverable>();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// The string "id" of a discoverable, or nullptr when the value is no object or its "id" is
// missing or not a string. Never throws.
const json::string_t *findDiscoverableId(const json &value);

} // namespace Discovery
} // namespace Morvex
