#include "WampDeviceSettingsLink.h"

#include <sonaveramessaging/Settings.h>

namespace Morvex
{
namespace HW
{

Tools::Connection WampDeviceSettingsLink::provideSetting(const Tools::String &name, Getter getter, Setter setter)
{
    // A setter that throws is answered to the remote writer as an invalid argument.
    return DeviceSettings::CurrentDevice::provideSetting(name, std::move(getter), std::move(setter));
}

void WampDeviceSettingsLink::notifySetting(const Tools::String &name, const nlohmann::json &value)
{
    DeviceSettings::notifySetting(DeviceSettings::CurrentDevice::getDeviceId(), name, value);
}

} // namespace HW
} // namespace Morvex
