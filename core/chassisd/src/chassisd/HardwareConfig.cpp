/*
 * Derives each platform's audio, balance, feedback and LED facts from the numeric hardware type.
 * The ALSA layout is built per type and cached until the type changes. The other queries read the
 * type again on every call.
 */
#include "HardwareConfig.h"

#include <sonaveracpp/Hardware.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace Morvex
{
namespace HW
{

using Tools::Hardware;

namespace
{

constexpr const char *c_stereoWidening = "stereo-widening";
// The same exponent serves both directions, so a conversion followed by its inverse comes back to
// about the percentage it started from.
constexpr float c_ledGamma = 2.3f;

bool typeIn(int type, std::initializer_list<int> types)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

} // namespace

HardwareConfig::AudioControlConfig HardwareConfig::createAudioControlConfig(int type)
{
    AudioControlConfig config;
    config.device = "default";
    config.masterVolumeControl = "Master Playback Volume";
    config.masterSwitchControl = "Master Playback Switch";
    config.balanceControl = "Master Playback Balance";

    // The platform family fills in the volume controls first; a type branch below may replace them
    // or clear the whole configuration.
    const Platform platform = static_cast<Platform>(type);
    if (sonavera_hardware_type_is_pxa300(platform))
        config.volumeControls = {"Master Playback Volume"};
    else if (sonavera_hardware_type_is_sue_q240(platform))
        config.volumeControls = {"Channel 1/2 Playback Volume"};

    // Only the first matching branch applies; types 10 and 18 replace the family's volume controls
    // with two channel pairs.
    if (type == 0) {
        config.exportedControls = {{"default", "Master Playback Volume"}};
    } else if (typeIn(type, {3, 9, 20})) {
        config.balanceControl.clear();
    } else if (typeIn(type, {8, 13})) {
        config.masterVolumeControl = "Master Volume";
        config.masterSwitchControl = "Master Switch";
        config.balanceControl.clear();
    } else if (typeIn(type, {10, 18})) {
        config.volumeControls = {"Channel 1/2 Playback Volume", "Channel 3/4 Playback Volume"};
    } else if (type == 11) {
        config.balanceControl.clear();
        config.filters = {{c_stereoWidening, "Nx2-1 StMuxSwSlew1coeffname"}};
    } else if (type == 21) {
        // Starts from an empty configuration, so no device and no mixer controls; only the
        // widening filter is left, with no ALSA element.
        config = AudioControlConfig();
        config.filters = {{c_stereoWidening, ""}};
    } else if (!typeIn(type, {4, 6, 7, 12, 14})) {
        // Types without an ALSA mixer of their own (microcontroller platforms, media hosts).
        config = AudioControlConfig();
    }
    return config;
}

const HardwareConfig::AudioControlConfig &HardwareConfig::getAudioControlConfig()
{
    // s_type starts at -1, so the first call with a real type builds the configuration. The
    // returned reference always names the same static object, but its contents are reassigned on a
    // type change.
    static int s_type = -1;
    static AudioControlConfig s_config;
    const int type = Hardware::getType();
    if (type != s_type) {
        s_config = createAudioControlConfig(type);
        s_type = type;
    }
    return s_config;
}

int HardwareConfig::getDefaultValueForExportedFilter(const Tools::String &name)
{
    // Both comparisons are evaluated before the conditional, so any other name or type gives 0.
    return Hardware::getType() == 21 && name == c_stereoWidening ? 1 : 0;
}

bool HardwareConfig::balanceNeedsToBeSwappedForChannelConfiguration(ChannelConfiguration configuration)
{
    const int type = Hardware::getType();
    // Which active side needs the swap depends on the type set; types in neither set never swap.
    if (typeIn(type, {4, 16, 17, 18, 25, 26, 27}))
        return configuration == ChannelConfiguration::StereoActiveRight;
    if (typeIn(type, {6, 7, 10, 12, 14, 22, 24}))
        return configuration == ChannelConfiguration::StereoActiveLeft;
    return false;
}

bool HardwareConfig::shouldPlayAudioFeedbackOnButtonPress()
{
    return Hardware::hasTouchButtons() && Hardware::hasSystemSounds();
}

int HardwareConfig::convertLedBrightnessToDeviceValue(LedBrightness brightness)
{
    // For example, 50 % becomes 0.5 ^ 2.3 ≈ 0.203, which is sent as 20.
    const float fraction = static_cast<float>(brightness.getValue()) / 100.0f;
    const float scaled = static_cast<float>(std::pow(static_cast<double>(fraction), static_cast<double>(c_ledGamma)));
    return static_cast<int>(std::roundf(scaled * 100.0f));
}

int HardwareConfig::convertLedBrightnessFromDeviceValue(int deviceValue)
{
    const float exponent = 1.0f / c_ledGamma;
    const float fraction = static_cast<float>(deviceValue) / 100.0f;
    // The inverse of the example: 20 becomes 0.2 ^ (1 / 2.3) ≈ 0.497, which is 50.
    const float scaled = static_cast<float>(std::pow(static_cast<double>(fraction), static_cast<double>(exponent)));
    const float percent = std::roundf(scaled * 100.0f);
    // Clamped before the conversion: a negative device value gives no number at all.
    if (!(percent > 0.0f))
        return 0;
    // A device value above 100 gives more than 100 % and is capped at 100.
    return percent > 100.0f ? 100 : static_cast<int>(percent);
}

} // namespace HW
} // namespace Morvex
