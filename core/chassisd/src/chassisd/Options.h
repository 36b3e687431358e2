#pragma once

// The hardware daemon's command-line options, read through static getters by the daemon object,
// the data model and the device handlers.

#include <sonaveracpp/String.h>

namespace Morvex
{
namespace HW
{

class Options
{
public:
    static constexpr int s_hardwareTypeNotSet = -1;

    Options() = delete;

    // True when the options parsed and no argument is left over. The parser removes what it
    // consumed from argv; errors and the help text go to standard error and output.
    static bool parseCommandLine(char **&argv, int &argc);

    static bool listHardwareTypes();
    // s_hardwareTypeNotSet unless given.
    static int getHardwareType();
    // The microcontroller's serial device: the option, or the default of the platform detected
    // at program start.
    static Tools::String getSerialDeviceName();
    static bool isPersistenceDisabled();
    // Switches persistence off for the rest of the process.
    static void deactivatePersistence();
    static bool isButtonRemappingDisabled();
    static bool isMenuDisabled();
    // "/var/sonavera-1.0/hardware-control-values.json", or the same name in "/tmp" in a program
    // that has initialised GLib's test framework.
    static Tools::String getHardwareValuesFile();

    // Every option back to its default: tests parse many command lines in one process.
    static void restoreDefaults();
};

} // namespace HW
} // namespace Morvex
