/*
 * Gives TimeServerInfo value comparisons and its JSON form. Comparisons cover all three fields.
 * Writing adds an "id" built from ip and port. Reading checks the port strictly and fills a local
 * copy that replaces info only when every field was read.
 */
#include <sonaveradiscovery/TimeServerInfo.h>

#include <stdexcept>
#include <tuple>

namespace Morvex
{
namespace Discovery
{

bool operator<(const TimeServerInfo &a, const TimeServerInfo &b)
{
    // Lexicographic via std::tie: deviceId decides first, then ip, and port only when deviceId and
    // ip are equal.
    return std::tie(a.deviceId, a.ip, a.port) < std::tie(b.deviceId, b.ip, b.port);
}

bool operator==(const TimeServerInfo &a, const TimeServerInfo &b)
{
    return a.deviceId == b.deviceId && a.ip == b.ip && a.port == b.port;
}

bool operator!=(const TimeServerInfo &a, const TimeServerInfo &b)
{
    return !(a == b);
}

void to_json(nlohmann::json &value, const TimeServerInfo &info)
{
    value = nlohmann::json{{Key::Id, info.ip + ":" + std::to_string(info.port)},
                           {"deviceId", info.deviceId},
                           {"ip", info.ip},
                           {"port", static_cast<unsigned>(info.port)}};
}

void from_json(const nlohmann::json &value, TimeServerInfo &info)
{
    // Filled apart from info, so any throw below leaves the caller's record unchanged.
    TimeServerInfo read;
    read.deviceId = value.at("deviceId").get<Tools::String>();
    read.ip = value.at("ip").get<Tools::String>();
    // Announcements come from any WAMP client: a port that is no integer of 1..65535 is refused
    // rather than narrowed into some other port.
    const nlohmann::json &port = value.at("port");
    if (!port.is_number_integer()) {
        throw std::invalid_argument(std::string("time-server port must be an integer, but is ") + port.type_name());
    }
    // For unsigned values, subtracting 1 wraps 0 to 2^64-1, so only 1..65535 fall below 65535u;
    // e.g. 65536 gives 65535 and is refused. Signed values are checked against both bounds.
    const bool inRange = port.is_number_unsigned() ? port.get<std::uint64_t>() - 1 < 65535u
                                                   : port.get<std::int64_t>() >= 1 && port.get<std::int64_t>() <= 65535;
    if (!inRange) {
        throw std::invalid_argument("time-server port " + port.dump() + " is out of range");
    }
    // The value is known to be 1..65535 here, so reading it as unsigned and narrowing loses
    // nothing.
    read.port = static_cast<std::uint16_t>(port.get<std::uint64_t>());
    info = std::move(read);
}

} // namespace Discovery
} // namespace Morvex
