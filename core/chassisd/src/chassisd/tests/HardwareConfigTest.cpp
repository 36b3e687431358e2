// The per-platform hardware facts: ALSA elements and exported filters per hardware type, the
// balance-swap rule, the button feedback rule and the LED gamma.

#include "HardwareConfig.h"

#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/ScopedHardwareType.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{

using Morvex::HW::ChannelConfiguration;
using Morvex::HW::HardwareConfig;
using Morvex::Tools::ScopedHardwareType;

// Flattens a config into seven '|'-separated fields: device, master volume, master switch,
// balance, then volume controls, exported controls as device:control, and filters as name:control,
// each list entry ending with a comma. An empty config therefore gives "||||||", six bars.
std::string describe(const HardwareConfig::AudioControlConfig &config)
{
    std::string text = config.device + "|" + config.masterVolumeControl + "|" + config.masterSwitchControl + "|" +
                       config.balanceControl + "|";
    for (const auto &control : config.volumeControls)
        text += control + ",";
    text += "|";
    for (const auto &exported : config.exportedControls)
        text += exported.device + ":" + exported.alsaControl + ",";
    text += "|";
    for (const auto &filter : config.filters)
        text += filter.name + ":" + filter.alsaControl + ",";
    return text;
}

TEST(HardwareConfigTest, AudioControlsPerType)
{
    const std::string none = "||||||";
    // Shared by types 4, 6 and 7: balance present, one volume control, no exported control and no
    // filter.
    const std::string pxa = "default|Master Playback Volume|Master Playback Switch|Master Playback Balance|"
                            "Master Playback Volume,||";
    const std::string q240 = "default|Master Playback Volume|Master Playback Switch|Master Playback Balance|"
                             "Channel 1/2 Playback Volume,||";
    // Same as q240 with an empty balance field, used by types 9 and 20.
    const std::string q240NoBalance = "default|Master Playback Volume|Master Playback Switch||"
                                      "Channel 1/2 Playback Volume,||";
    const std::string q240Two = "default|Master Playback Volume|Master Playback Switch|Master Playback Balance|"
                                "Channel 1/2 Playback Volume,Channel 3/4 Playback Volume,||";
    // Every type from 0 to 27 is listed. Type 0 is the only one with an exported control, and 11
    // and 21 the only ones with a filter; 21's filter has an empty ALSA control.
    const std::map<int, std::string> expected = {
        {0, "default|Master Playback Volume|Master Playback Switch|Master Playback Balance||"
            "default:Master Playback Volume,|"},
        {1, none},
        {2, none},
        {3, "default|Master Playback Volume|Master Playback Switch||Master Playback Volume,||"},
        {4, pxa},
        {5, none},
        {6, pxa},
        {7, pxa},
        {8, "default|Master Volume|Master Switch||Master Playback Volume,||"},
        {9, q240NoBalance},
        {10, q240Two},
        {11, "default|Master Playback Volume|Master Playback Switch||Channel 1/2 Playback Volume,|"
             "|stereo-widening:Nx2-1 StMuxSwSlew1coeffname,"},
        {12, q240},
        {13, "default|Master Volume|Master Switch||Channel 1/2 Playback Volume,||"},
        {14, q240},
        {15, none},
        {16, none},
        {17, none},
        {18, q240Two},
        {19, none},
        {20, q240NoBalance},
        {21, "||||||stereo-widening:,"},
        {22, none},
        {23, none},
        {24, none},
        {25, none},
        {26, none},
        {27, none},
    };
    for (const auto &[type, text] : expected) {
        // Adds the type to any failure inside this iteration, since the EXPECT_EQ message alone
        // would not name it.
        SCOPED_TRACE(testing::Message() << "type " << type);
        // A new ScopedHardwareType per iteration, destroyed at its end, so each type is checked
        // apart from the others.
        ScopedHardwareType scoped(static_cast<Platform>(type));
        EXPECT_EQ(describe(HardwareConfig::getAudioControlConfig()), text);
    }
}

TEST(HardwareConfigTest, TheCacheFollowsTheHardwareType)
{
    ScopedHardwareType scoped(static_cast<Platform>(8));
    EXPECT_EQ(HardwareConfig::getAudioControlConfig().masterVolumeControl, "Master Volume");
    // Assigning a new type to the same object must change what getAudioControlConfig returns. A
    // config cached for type 8 ("Master Volume") must not survive the change.
    scoped = static_cast<Platform>(4);
    EXPECT_EQ(HardwareConfig::getAudioControlConfig().masterVolumeControl, "Master Playback Volume");
}

TEST(HardwareConfigTest, StereoWideningDefault)
{
    for (int type = 0; type <= 27; ++type) {
        ScopedHardwareType scoped(static_cast<Platform>(type));
        // Only type 21 defaults stereo-widening to 1; an unknown filter name gives 0 on every
        // type.
        EXPECT_EQ(HardwareConfig::getDefaultValueForExportedFilter("stereo-widening"), type == 21 ? 1 : 0) << type;
        EXPECT_EQ(HardwareConfig::getDefaultValueForExportedFilter("other"), 0) << type;
    }
}

TEST(HardwareConfigTest, BalanceSwap)
{
    // Which configuration swaps, per type; -1: none does.
    std::map<int, int> swapped;
    // Starts every type at -1, which no configuration 0..4 equals, so by default no configuration
    // swaps.
    for (int type = 0; type <= 27; ++type)
        swapped[type] = -1;
    // Seven types swap balance for configuration 1 only, and the seven below for configuration 0
    // only.
    for (int type : {4, 16, 17, 18, 25, 26, 27})
        swapped[type] = 1;
    for (int type : {6, 7, 10, 12, 14, 22, 24})
        swapped[type] = 0;
    for (const auto &[type, configuration] : swapped) {
        ScopedHardwareType scoped(static_cast<Platform>(type));
        for (int value = 0; value <= 4; ++value) {
            // For each type, exactly the one listed configuration must swap and the other four
            // must not.
            EXPECT_EQ(HardwareConfig::balanceNeedsToBeSwappedForChannelConfiguration(
                          static_cast<ChannelConfiguration>(value)),
                      value == configuration)
                << "type " << type << ", configuration " << value;
        }
    }
}

TEST(HardwareConfigTest, ButtonFeedback)
{
    for (int type = 0; type <= 27; ++type) {
        ScopedHardwareType scoped(static_cast<Platform>(type));
        // The expected value is derived from the Hardware capability queries rather than listed
        // per type.
        EXPECT_EQ(HardwareConfig::shouldPlayAudioFeedbackOnButtonPress(),
                  Morvex::Tools::Hardware::hasTouchButtons() && Morvex::Tools::Hardware::hasSystemSounds())
            << type;
    }
}

TEST(HardwareConfigTest, LedGamma)
{
    // Percent to device: 1 and 9 become 0, 10 becomes 1, 50 becomes 20, and the ends map to
    // themselves.
    const std::pair<int, int> toDevice[] = {{0, 0}, {1, 0}, {9, 0}, {10, 1}, {50, 20}, {100, 100}};
    for (const auto &[percent, device] : toDevice)
        EXPECT_EQ(HardwareConfig::convertLedBrightnessToDeviceValue(percent), device) << percent;
    // Device to percent: 1 gives 14 and 20 gives 50; out-of-range input clamps, 1000 to 100 and -5
    // to 0.
    const std::pair<int, int> fromDevice[] = {{0, 0}, {1, 14}, {20, 50}, {100, 100}, {1000, 100}, {-5, 0}};
    for (const auto &[device, percent] : fromDevice)
        EXPECT_EQ(HardwareConfig::convertLedBrightnessFromDeviceValue(device), percent) << device;
}

} // namespace
