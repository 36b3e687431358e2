#include <sonaveracpp/Hardware.h>

#include <sonaveracpp/ConfigFile.h>

#include <sonavera/systems/sonavera_platform.h>

#include <exception>

namespace Morvex
{
namespace Tools
{

namespace
{

const char *const c_ethernetAddressPath = "/sys/class/net/eth0/address";
const char *const c_wifiAddressPath = "/sys/class/net/wlan0/address";

// The type in force, -1 until first asked.
int g_hardwareType = -1;

String readHardwareAddress(const char *path)
{
    try {
        return ConfigFile::read(path).getStripped();
    } catch (const std::exception &) {
        return String();
    }
}

} // namespace

int Hardware::getType()
{
    if (g_hardwareType < 0) {
        g_hardwareType = sonavera_get_hardware_type();
    }
    return g_hardwareType;
}

bool Hardware::isPxa300()
{
    return sonavera_hardware_type_is_pxa300(getType());
}

bool Hardware::isQ240()
{
    return sonavera_hardware_type_is_sue_q240(getType());
}

bool Hardware::isRunningVirtualised()
{
    return sonavera_is_virtualised_environment();
}

bool Hardware::hasFlashSafeStorage()
{
    return isQ240() && !isRunningVirtualised();
}

String Hardware::getEthernetHardwareAddress()
{
    return readHardwareAddress(c_ethernetAddressPath);
}

String Hardware::getWifiHardwareAddress()
{
    return readHardwareAddress(c_wifiAddressPath);
}

} // namespace Tools
} // namespace Morvex
