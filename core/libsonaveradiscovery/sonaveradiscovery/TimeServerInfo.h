#pragma once

// A time server (network time over UDP) as the household announces it: the kind "time-server"
// below BasePath::TimeServer. Its JSON form is {"id": "<ip>:<port>", "deviceId": ..., "ip": ...,
// "port": <number>}; reading it ignores "id" and accepts only a "port" that is an integer from 1
// to 65535 (anything else is refused, never narrowed).

#include <sonaveradiscovery/Discoverable.h>

#include <sonaveracpp/String.h>

#include <nlohmann/json.hpp>

#include <cstdint>

namespace Morvex
{
namespace Discovery
{

struct TimeServerInfo {
    Tools::String deviceId;
    Tools::String ip;
    std::uint16_t port = 0;
};

// By deviceId, then ip (byte-wise), then port.
bool operator<(const TimeServerInfo &a, const TimeServerInfo &b);
bool operator==(const TimeServerInfo &a, const TimeServerInfo &b);
bool operator!=(const TimeServerInfo &a, const TimeServerInfo &b);

void to_json(nlohmann::json &value, const TimeServerInfo &info);
// Throws a JSON library exception for a missing key or a key of another type, and
// std::invalid_argument for a port outside 1..65535; info is then unchanged.
void from_json(const nlohmann::json &value, TimeServerInfo &info);

template <> inline const char *getDiscoverableType<TimeServerInfo>()
{
    return "time-server";
}

} // namespace Discovery
} // namespace Morvex
