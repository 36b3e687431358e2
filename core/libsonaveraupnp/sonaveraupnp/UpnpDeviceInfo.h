#pragma once

// One UPnP root device as the household's discovery brokers keep it (the discoverable kind
// "upnp-device"). Its JSON form has exactly six keys:
//   {"id": location, "udn": udn, "type": <0..4>, "location": location, "description": ..., "name": ...}
// so a device is known to the household by its description URL. Reading it ignores "id" and any
// key not listed; every other key must be there with its JSON type, and "type" must lie in 0..4,
// or from_json throws (a JSON library exception, or std::invalid_argument "device type <n> is
// invalid.") and the record is invalid for the brokers.

#include <sonaveraupnp/DeviceType.h>

#include <sonaveradiscovery/Discoverable.h>

#include <sonaveracpp/String.h>

#include <nlohmann/json.hpp>

namespace Morvex
{
namespace Upnp
{

struct UpnpDeviceInfo {
    // URL of the device description; also the discoverable's id.
    Tools::String location;
    DeviceType type = AnyRootDevice;
    // "uuid:" and the device's UUID, as its description gives it.
    Tools::String udn;
    Tools::String description;
    Tools::String name;

    // udn, "::" and the URN of type (std::out_of_range for a type outside the table).
    Tools::String getUsn() const;
};

bool operator==(const UpnpDeviceInfo &a, const UpnpDeviceInfo &b);
bool operator!=(const UpnpDeviceInfo &a, const UpnpDeviceInfo &b);

void to_json(nlohmann::json &value, const UpnpDeviceInfo &info);
// Reads "type" first, then "udn", "location", "description" and "name", assigning udn, type,
// location, description and name as it goes: a failure at a later key leaves the fields assigned
// before it changed.
void from_json(const nlohmann::json &value, UpnpDeviceInfo &info);

} // namespace Upnp

namespace Discovery
{
template <> inline const char *getDiscoverableType<Upnp::UpnpDeviceInfo>()
{
    return "upnp-device";
}
} // namespace Discovery
} // namespace Morvex
