#pragma once

// Who the running device is, derived from the hardware type that the platform library detects.

#include <sonaveracpp/String.h>

namespace Morvex
{
namespace Tools
{

class Hardware
{
public:
    // The hardware type in force (the platform library's Platform value; 0 on a development computer).
    static int getType();

    static bool isPxa300();
    static bool isQ240();
    static bool isRunningVirtualised();
    // Where the flash record store may live: a Q240-family device that is not virtualised.
    static bool hasFlashSafeStorage();

    // The MAC address the kernel shows for eth0 / wlan0; empty when it cannot be read.
    static String getEthernetHardwareAddress();
    static String getWifiHardwareAddress();
};

} // namespace Tools
} // namespace Morvex
