#pragma once

// The link the daemon installs to offer its device settings to the household: each setting of
// this device becomes a WAMP property of the process's session ("com.sonavera.devices.<renderer
// UDN>.settings.<name>"), and committed values are published on it.

#include "DeviceSettingsLink.h"

namespace Morvex
{
namespace HW
{

class WampDeviceSettingsLink : public DeviceSettingsLink
{
public:
    Tools::Connection provideSetting(const Tools::String &name, Getter getter, Setter setter) override;
    void notifySetting(const Tools::String &name, const nlohmann::json &value) override;
};

} // namespace HW
} // namespace Morvex
