#include <sonaveraupnp/UpnpDeviceInfo.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace Morvex
{
namespace Upnp
{

using json = nlohmann::json;

namespace
{

[[noreturn]] void throwInvalidType(const std::string &number)
{
    throw std::invalid_argument("device type " + number + " is invalid.");
}

// The JSON library's conversion of a number (or boolean) to an int, except that a value outside
// the range of int is refused instead of being cut into some valid type.
int readTypeNumber(const json &value)
{
    constexpr std::int64_t c_min = std::numeric_limits<int>::min();
    constexpr std::int64_t c_max = std::numeric_limits<int>::max();
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(c_max)) {
            throwInvalidType(value.dump());
        }
    } else if (value.is_number_integer()) {
        const std::int64_t number = value.get<std::int64_t>();
        if (number < c_min || number > c_max) {
            throwInvalidType(value.dump());
        }
    } else if (value.is_number_float()) {
        const double number = value.get<double>();
        // Truncated toward zero like the library's conversion; only what fits is converted.
        if (!(number > static_cast<double>(c_min) - 1.0 && number < static_cast<double>(c_max) + 1.0)) {
            throwInvalidType(value.dump());
        }
    } else if (!value.is_boolean()) {
        throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
    }
    return value.get<int>();
}

} // namespace

Tools::String UpnpDeviceInfo::getUsn() const
{
    return udn + "::" + getStringForDeviceType(type);
}

bool operator==(const UpnpDeviceInfo &a, const UpnpDeviceInfo &b)
{
    return a.location == b.location && a.type == b.type && a.udn == b.udn && a.description == b.description &&
           a.name == b.name;
}

bool operator!=(const UpnpDeviceInfo &a, const UpnpDeviceInfo &b)
{
    return !(a == b);
}

void to_json(json &value, const UpnpDeviceInfo &info)
{
    value = json{{Discovery::Key::Id, info.location},   {"udn", info.udn},
                 {"type", static_cast<int>(info.type)}, {"location", info.location},
                 {"description", info.description},     {"name", info.name}};
}

void from_json(const json &value, UpnpDeviceInfo &info)
{
    if (!value.is_object()) {
        throw json::type_error::create(
            305, std::string("cannot use operator[] with a string argument with ") + value.type_name(), &value);
    }
    // Every key is read with at(): records come from any WAMP client, and one that lacks a key is
    // refused rather than read as null.
    const int type = readTypeNumber(value.at("type"));
    if (static_cast<unsigned>(type) > SonaveraDevice) {
        throwInvalidType(std::to_string(type));
    }
    info.udn = value.at("udn").get<Tools::String>();
    info.type = static_cast<DeviceType>(type);
    info.location = value.at("location").get<Tools::String>();
    info.description = value.at("description").get<Tools::String>();
    info.name = value.at("name").get<Tools::String>();
}

} // namespace Upnp
} // namespace Morvex
