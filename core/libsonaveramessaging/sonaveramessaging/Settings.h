#pragma once

// Settings of a device as WAMP properties, one URI per device and setting:
// "com.sonavera.devices.<device id>.settings.<name>", both parts lower-cased with "_" for "-" and
// ":" (and for anything that would split or spoil a URI component: ".", "#", blanks and control
// characters). The device that owns a setting offers it (provideSetting) and announces its
// changes (notifySetting); any program of the household watches it (subscribeSetting) and asks
// for a new value (setSetting). Everything goes through the process's session,
// Messaging::getSession(). Main-loop thread only.

#include <sonaveramessaging/Session.h>

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/String.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <utility>

namespace Morvex
{
namespace DeviceSettings
{

using json = nlohmann::json;
// Returns the current value.
using Getter = std::function<json()>;
// Takes a new value; the device reports what it made of it with a later notifySetting.
using Setter = std::function<void(const json &)>;

// Lower case (UTF-8 aware), then "_" for every "-" and every ":". Dots stay.
Tools::String sanitize(Tools::String text);

namespace Detail
{
// Replaces how setting paths are made: the function's result, sanitized, is the path (dots kept).
// An empty function restores the default format. Settings offered already keep their paths.
void setPathFunction(std::function<Tools::String(const Tools::String &deviceId, const Tools::String &name)> function);
} // namespace Detail

// The setting's URI; empty when the device id or the name is empty (such settings are refused).
Tools::String getSettingPath(const Tools::String &deviceId, const Tools::String &name);

// Offers the setting while the Connection lives: "get" answers get(), "set" and "put" call set
// (without set the setting is read-only and changing it is answered with EOPNOTSUPP). get must
// not be empty.
Tools::Connection provideSetting(const Tools::String &deviceId, const Tools::String &name, Getter get, Setter set);
// Announces a new value to the watchers; while offline the latest value is sent after the next
// connect.
void notifySetting(const Tools::String &deviceId, const Tools::String &name, const json &value);
// callback gets the current value once known, then every changed value.
Tools::Connection subscribeSetting(const Tools::String &deviceId, const Tools::String &name,
                                   Messaging::Session::VoidFunction callback);
// Asks the device that offers the setting to take the value. True when the call went out (to a
// procedure of this process, or to the router while connected); its outcome is not reported.
bool setSetting(const Tools::String &deviceId, const Tools::String &name, const json &value);

// The settings of this device.
namespace CurrentDevice
{

// The UDN of this device's renderer, fixed for the life of the process.
const Tools::String &getDeviceId();

// provideSetting for this device; Name is anything a Tools::String is made from.
template <typename Name> Tools::Connection provideSetting(const Name &name, Getter get, Setter set)
{
    return DeviceSettings::provideSetting(getDeviceId(), Tools::String(name), std::move(get), std::move(set));
}

} // namespace CurrentDevice

} // namespace DeviceSettings
} // namespace Morvex
