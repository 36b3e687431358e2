#pragma once

#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/String.h>

namespace Morvex::HW::MCU
{

// The flasher's command line: one parse per process, the values kept in statics for the rest
// of the run.
class Options
{
public:
    // False when the program must end (status 1): a parse error, or no firmware file name.
    static bool parseCommandLine(char **argv, int argc);

    static bool isTestModeActive() { return s_testMode; }
    static bool shouldForce() { return s_force; }
    static bool listHardwareTypes() { return s_listHardwareTypes; }
    static bool shouldChangeGlobalTimeout() { return s_testTimeoutSeconds != 0; }
    static unsigned getTestTimeoutSeconds() { return static_cast<unsigned>(s_testTimeoutSeconds); }
    static bool shouldChangeChunkSize() { return s_testChunkSize != 0; }
    static unsigned getTestChunkSize() { return static_cast<unsigned>(s_testChunkSize); }
    static const Tools::String &getDeviceName() { return s_deviceName; }
    static const Tools::String &getDisplayText() { return s_displayText; }
    static Component getComponent() { return s_component; }
    static bool hasHardwareType() { return s_hardwareType != -1; }
    static int getHardwareType() { return s_hardwareType; }

    // The -f value, or the running hardware type's image for the component; empty when there is
    // none.
    static Tools::String firmwareFile();
    // With -p, the directory and the file name joined.
    static Tools::String getFirmwareFileWithPath();

    // Back to the defaults, as before any parse (for tests, which parse more than once).
    static void reset();

    // The DSP images of the soundbars and soundbases whose names the platform library does not
    // give.
    static constexpr const char *c_soundbarDspImage = "dsp-bar.bin";
    static constexpr const char *c_soundbaseDspImage = "dsp-base.bin";
    // The longest test chunk a packet's length field carries; the display text's length travels
    // in eight bits.
    static constexpr int c_maxTestChunkSize = 0xFFFF;
    static constexpr size_t c_maxDisplayTextLength = 0xFF;

private:
    static Tools::String s_deviceName;
    static Component s_component;
    static Tools::String s_firmwareFile;
    static int s_hardwareType;
    static bool s_listHardwareTypes;
    static Tools::String s_path;
    static bool s_force;
    static bool s_testMode;
    static int s_testTimeoutSeconds;
    static int s_testChunkSize;
    static Tools::String s_displayText;
};

} // namespace Morvex::HW::MCU
