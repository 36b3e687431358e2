/*
 * Holds one process-wide settings link that starts as a no-op, can be swapped at runtime, and
 * hands back the link it replaces.
 */
#include "DeviceSettingsLink.h"

namespace Morvex
{
namespace HW
{

namespace
{

class UnlinkedDeviceSettings : public DeviceSettingsLink
{
public:
    Tools::Connection provideSetting(const Tools::String &, Getter, Setter) override { return Tools::Connection(); }
    void notifySetting(const Tools::String &, const nlohmann::json &) override {}
};

std::unique_ptr<DeviceSettingsLink> &theLink()
{
    // The no-op default is created on first use, so get() works before anything is installed.
    static std::unique_ptr<DeviceSettingsLink> s_link = std::make_unique<UnlinkedDeviceSettings>();
    return s_link;
}

} // namespace

DeviceSettingsLink &DeviceSettingsLink::get()
{
    return *theLink();
}

std::unique_ptr<DeviceSettingsLink> DeviceSettingsLink::install(std::unique_ptr<DeviceSettingsLink> link)
{
    // A null argument restores the no-op, so get() never dereferences null.
    if (!link)
        link = std::make_unique<UnlinkedDeviceSettings>();
    theLink().swap(link);
    // After the swap, link holds the previous link, which goes back to the caller.
    return link;
}

} // namespace HW
} // namespace Morvex
