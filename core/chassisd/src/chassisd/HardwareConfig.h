#pragma once

// Per-platform hardware facts the device handlers and the daemon core share, decided by the
// hardware type: the ALSA device and mixer elements of the legacy handler, the DSP filters a
// platform exports as properties, when the balance is swapped for a channel configuration,
// whether a button press gets a feedback sound, and the LED brightness gamma.

#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/NumericProperty.h>
#include <sonaveracpp/String.h>

#include <list>
#include <set>

namespace Morvex
{
namespace HW
{

class HardwareConfig
{
public:
    struct ExportedAlsaControl {
        Tools::String device;
        Tools::String alsaControl;
    };

    struct Filter {
        Tools::String name;        // the property name of the filter
        Tools::String alsaControl; // its ALSA element; empty: none
    };

    struct AudioControlConfig {
        Tools::String device; // the ALSA device whose controls the handler uses
        Tools::String masterVolumeControl;
        Tools::String masterSwitchControl;
        Tools::String balanceControl; // empty: the platform has none
        std::set<Tools::String> volumeControls;
        std::list<ExportedAlsaControl> exportedControls;
        std::list<Filter> filters;
    };

    // The configuration of the current hardware type, built on first use and again whenever the
    // type differs from the one it was built for: do not keep the reference across such a change.
    static const AudioControlConfig &getAudioControlConfig();
    // 1 (on) for "stereo-widening" on hardware type 21, 0 (off) otherwise.
    static int getDefaultValueForExportedFilter(const Tools::String &name);
    static bool balanceNeedsToBeSwappedForChannelConfiguration(ChannelConfiguration configuration);
    static bool shouldPlayAudioFeedbackOnButtonPress();

    // The LED gamma of 2.3: a brightness percentage to the device's value and back (0..100).
    static int convertLedBrightnessToDeviceValue(LedBrightness brightness);
    static int convertLedBrightnessFromDeviceValue(int deviceValue);

    // The configuration of any hardware type, as getAudioControlConfig builds it.
    static AudioControlConfig createAudioControlConfig(int type);
};

} // namespace HW
} // namespace Morvex
