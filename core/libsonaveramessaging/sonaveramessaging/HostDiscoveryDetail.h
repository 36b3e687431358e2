#pragma once

// The datagram formats of UDP host discovery: a request a client broadcasts, and the response
// of the host with the household's system id and its own device id. Each datagram is one JSON
// object, written with an indent of two blanks and keys in ascending order.

#include <sonaveracpp/String.h>

#include <nlohmann/json.hpp>

namespace Morvex
{
namespace Messaging
{
namespace Detail
{

namespace HostConstants
{
constexpr const char *c_keyDiscoveryVersion = "hostDiscoveryVersion";
constexpr const char *c_keyDiscoveryRequestType = "hostDiscoveryRequestType";
constexpr const char *c_keyDiscoveryResponseType = "hostDiscoveryResponseType";
constexpr const char *c_keySystemId = "systemId";
constexpr const char *c_keyDeviceId = "deviceId";
constexpr const char *c_discoveryTypeHost = "host";
} // namespace HostConstants

enum HostDiscoveryStatus {
    Ok = 0,                 // accepted
    BadFormat = 1,          // not JSON, not an object, a required key missing or of the wrong type
    UnsupportedVersion = 2, // "hostDiscoveryVersion" is not the number 1
    UnsupportedType = 3,    // the request or response type is not "host"
};

// A receiver reads at most this many bytes of a datagram.
constexpr unsigned c_maxDatagramSize = 1024;

// {"hostDiscoveryRequestType": "host", "hostDiscoveryVersion": 1}
nlohmann::json createRequest();

// The datagram text of a JSON value: indent 2; text that is not valid UTF-8 (a system id file
// may hold anything) is written with U+FFFD in its place instead of failing.
Tools::String serializeDatagram(const nlohmann::json &value);

} // namespace Detail
} // namespace Messaging
} // namespace Morvex
