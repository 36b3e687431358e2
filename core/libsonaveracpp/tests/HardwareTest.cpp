// ctest: sandbox
#include <sonaveracpp/DeviceSecretGenerator.h>
#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/ScopedHardwareType.h>
#include <sonaveracpp/SystemSound.h>

#include "LogCatcher.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace Morvex;
using namespace Morvex::HW;
using LogLinesTesting::LogCatcher;
using Morvex::Tools::Hardware;
using Morvex::Tools::ScopedHardwareType;

namespace
{

// Number of hardware types the tables cover, 0 to 27; each per-type vector and array below must
// have exactly this many entries.
constexpr int c_types = 28;

// Turns a loop index into the Platform value that the overrides and explicit-platform overloads
// take.
Platform platform(int type)
{
    return static_cast<Platform>(type);
}

// Types from a list of numbers and inclusive ranges written as {first, -last}.
std::set<int> types(std::initializer_list<int> list)
{
    // A negative entry closes a range opened by the entry before it: types({9, -18, 20}) gives 9
    // to 18 and 20, with 9 inserted twice, which the set absorbs.
    std::set<int> result;
    // Starting at 0 means a list opening with a negative number is a range from 0.
    int previous = 0;
    for (int value : list) {
        if (value < 0) {
            for (int type = previous; type <= -value; ++type)
                result.insert(type);
        } else {
            result.insert(value);
        }
        // Remembers the last entry as the start of a following range.
        previous = value;
    }
    return result;
}

// The complement within 0 to c_types - 1, for capabilities held by nearly every type.
std::set<int> allBut(const std::set<int> &excluded)
{
    std::set<int> result;
    for (int type = 0; type < c_types; ++type)
        if (!excluded.count(type))
            result.insert(type);
    return result;
}

// A failed ASSERT inside this void helper returns from the helper only, not from the calling test.
void writeFile(const char *path, const char *text)
{
    // Length -1 lets GLib take the text up to its terminating NUL.
    ASSERT_TRUE(g_file_set_contents(path, text, -1, nullptr)) << path;
}

} // namespace

// For each type every family and category predicate is checked against the set of types where it
// must be true; it must be false on all others.
TEST(Hardware, FamiliesAndCategoriesPerType)
{
    const std::set<int> pxa300 = types({2, 3, 4, 6, 7, 8});
    // Reused below: hasFlashSafeStorage must match this family exactly.
    const std::set<int> q240 = types({9, -18, 20, 25, 26});
    const std::set<int> q250 = types({19, 21, -24, 27});
    const struct {
        const char *name;
        bool (*predicate)();
        std::set<int> trueFor;
    } rows[] = {
        {"isPersonalComputer", Hardware::isPersonalComputer, {0}},
        {"isPxa300", Hardware::isPxa300, pxa300},
        {"isGeode", Hardware::isGeode, {5}},
        {"isQ240", Hardware::isQ240, q240},
        {"isQ250", Hardware::isQ250, q250},
        {"isAudioRenderer", Hardware::isAudioRenderer, types({3, 4, 6, -14, 16, -27})},
        {"isSpeaker", Hardware::isSpeaker, types({4, 6, 7, 8, 10, -14, 16, 17, 18, 21, -27})},
        {"isStreambox", Hardware::isStreambox, {3, 9, 19, 20}},
        {"isStereoSpeakerPair", Hardware::isStereoSpeakerPair, {4, 6, 7, 10, 12, 14, 18, 22, 24}},
        {"isActivePassiveSpeakerPair", Hardware::isActivePassiveSpeakerPair, {4, 6, 7, 10, 12, 14, 22, 24}},
        {"isMonoSpeaker", Hardware::isMonoSpeaker, {13, 23}},
        {"isSoundbarOrSoundbase", [] { return Hardware::isSoundbarOrSoundbase(); }, {16, 17, 25, 26, 27}},
        {"isQ240basedSoundbar", Hardware::isQ240basedSoundbar, {16, 17, 25, 26}},
        {"isQ250basedSoundbar", Hardware::isQ250basedSoundbar, {27}},
        {"isMediahost", Hardware::isMediahost, {5, 15}},
        {"isAccessPoint", Hardware::isAccessPoint, {5, 15}},
        {"hasFlashSafeStorage", Hardware::hasFlashSafeStorage, q240},
    };
    for (int type = 0; type < c_types; ++type) {
        ScopedHardwareType scoped(platform(type));
        // Confirms the override took effect before any predicate result is trusted; ASSERT stops
        // the test if not.
        ASSERT_EQ(Hardware::getType(), type);
        for (const auto &row : rows)
            EXPECT_EQ(row.predicate(), row.trueFor.count(type) == 1) << row.name << " on type " << type;
        // The overloads taking an explicit platform must agree with those reading the current
        // type.
        EXPECT_EQ(Hardware::isSoundbarOrSoundbase(platform(type)), Hardware::isSoundbarOrSoundbase());
        EXPECT_EQ(Hardware::isQ250(platform(type)), Hardware::isQ250());
        EXPECT_EQ(Hardware::isQ240basedSoundbar(platform(type)), Hardware::isQ240basedSoundbar());
    }
}

// Same scheme for capabilities: each row lists the types where the predicate holds.
TEST(Hardware, CapabilitiesPerType)
{
    const struct {
        const char *name;
        bool (*predicate)();
        std::set<int> trueFor;
    } rows[] = {
        {"hasDisplay", Hardware::hasDisplay, {27}},
        {"hasRears", Hardware::hasRears, {27}},
        {"hasVolumeKnob", Hardware::hasVolumeKnob, {4, 6, 7, 8, 11, 12, 14, 21, 22, 24}},
        {"hasVolumeButtons", Hardware::hasVolumeButtons, {10, 13, 16, 17, 18, 19, 23, 25, 26, 27}},
        {"hasTouchButtons", Hardware::hasTouchButtons, {18, 19, 23}},
        {"hasHardwareEqualizer", Hardware::hasHardwareEqualizer, {21, 22, 23, 24, 27}},
        {"hasStereoWideningOption", Hardware::hasStereoWideningOption, {11, 21}},
        {"hasExternalSubwoofer", Hardware::hasExternalSubwoofer, {16, 25, 27}},
        {"needsSubwooferPairing", Hardware::needsSubwooferPairing, {16, 25, 27}},
        {"isSubwooferCrossoverFrequencyAdjustable", Hardware::isSubwooferCrossoverFrequencyAdjustable, {16, 25}},
        {"hasRemoteControl", Hardware::hasRemoteControl, {16, 17, 25, 26, 27}},
        {"needsRemoteControlPairing", Hardware::needsRemoteControlPairing, {16, 17, 25, 26, 27}},
        {"hasDigitalInput", Hardware::hasDigitalInput, {16, 17, 25, 26, 27}},
        {"hasManualInputSourceSelection", Hardware::hasManualInputSourceSelection, {16, 17, 25, 26, 27}},
        {"hasMcu", Hardware::hasMcu, types({16, 17, 19, 21, -27})},
        {"hasBluetooth", Hardware::hasBluetooth, {19, 21, 22, 23, 24, 27}},
        {"hasBluetoothIndication", Hardware::hasBluetoothIndication, {19, 21, 22, 23, 24, 27}},
        {"hasLedBrightness", Hardware::hasLedBrightness, {19, 21, 22, 23, 24, 27}},
        {"hasSystemSounds", Hardware::hasSystemSounds, types({9, -14, 16, -27})},
        {"hasAlsaDspPlugin", Hardware::hasAlsaDspPlugin, types({9, -14, 16, -27})},
        {"isGoogleCastSupported", Hardware::isGoogleCastSupported, types({9, -14, 16, 17, 18, 20, 25, 26})},
        {"isStandbySupported", Hardware::isStandbySupported, types({9, -14, 16, -27})},
        {"shouldSuspend", Hardware::shouldSuspend, types({1, -4, 6, -14, 18, 20})},
        {"ethernetConnectionStaysAliveOverSuspend",
         Hardware::ethernetConnectionStaysAliveOverSuspend,
         {2, 3, 4, 6, 7, 8}},
        {"hasEthernetLed", Hardware::hasEthernetLed, types({2, -18, 20, 25, 26})},
        {"hasOverheatSensor", Hardware::hasOverheatSensor, {10, 11, 12, 14, 18}},
        {"hasLineInBoost", Hardware::hasLineInBoost, types({3, 4, 6, -12, 14, 18, 20})},
        {"hasDigitalOutput", Hardware::hasDigitalOutput, {3, 9, 19, 20}},
        {"hasSeparateDigitalOutput", Hardware::hasSeparateDigitalOutput, {3, 19}},
        {"hasAnalogInput", Hardware::hasAnalogInput, types({3, 4, 6, -12, 14, 16, -27})},
        {"canRestreamLineIn", Hardware::canRestreamLineIn, types({3, 4, 6, -12, 14, 16, -26})},
        {"hasAnalogOutput", Hardware::hasAnalogOutput, types({0, 3, 4, 6, -14, 16, -27})},
        {"isBalanceable", Hardware::isBalanceable, {4, 6, 7, 10, 12, 14, 18, 22, 24}},
        {"supportsChannelConfiguration", Hardware::supportsChannelConfiguration, {4, 6, 7, 10, 12, 13, 14, 22, 23, 24}},
        {"isApModeSupported", Hardware::isApModeSupported, allBut(types({0, 1, 2, 3, 4, 6, 7, 8}))},
        {"hasAutoOn(aux)", [] { return Hardware::hasAutoOn(AudioInputSource::Aux); }, {27}},
        {"hasAutoOn(optical)", [] { return Hardware::hasAutoOn(AudioInputSource::Optical); }, {27}},
        {"hasAutoOn(arc)", [] { return Hardware::hasAutoOn(AudioInputSource::Arc); }, {}},
    };
    // One override per type, shared by all rows and ended with each iteration.
    for (int type = 0; type < c_types; ++type) {
        ScopedHardwareType scoped(platform(type));
        for (const auto &row : rows)
            EXPECT_EQ(row.predicate(), row.trueFor.count(type) == 1) << row.name << " on type " << type;
    }
}

// Numeric properties per type; wrapped values are read with getValue() and enumerations cast, so
// every row compares as long long.
TEST(Hardware, NumbersPerType)
{
    using Values = std::vector<long long>;
    const struct {
        const char *name;
        std::function<long long()> value;
        Values perType; // types 0 to 27
    } rows[] = {
        {"getDefaultVolume",
         [] { return Hardware::getDefaultVolume().getValue(); },
         {80, 0, 0, 80, 50, 0, 50, 50, 50, 80, 50, 50, 50, 50, 50, 0, 50, 50, 50, 80, 80, 40, 40, 40, 40, 50, 50, 40}},
        {"getWakeupVolumeLimit",
         [] { return Hardware::getWakeupVolumeLimit().getValue(); },
         {80, 0, 0,   100, 50, 0,   50,  50, 50, 100, 50, 50,  50,  50,
          50, 0, 100, 100, 50, 100, 100, 40, 40, 40,  40, 100, 100, 40}},
        {"getVolumeStepSize", Hardware::getVolumeStepSize, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                                            2, 2, 2, 2, 2, 3, 2, 1, 1, 3, 1, 2, 2, 1}},
        {"getAudioSampleWidthInBits",
         Hardware::getAudioSampleWidthInBits,
         {16, 0, 0, 16, 16, 0, 16, 16, 16, 32, 24, 16, 24, 32, 24, 0, 32, 32, 24, 32, 32, 32, 32, 32, 32, 32, 32, 32}},
        {"getDefaultInBits", Hardware::getDefaultInBits, {32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 24, 16, 24, 32,
                                                          24, 32, 32, 32, 24, 32, 32, 32, 32, 32, 32, 32, 32, 32}},
        {"getNumberOfStationButtons", Hardware::getNumberOfStationButtons, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4,
                                                                            4, 0, 4, 4, 4, 3, 0, 3, 3, 3, 3, 4, 4, 3}},
        {"getAlsaCheckCloseTimeoutOffsetInMs",
         Hardware::getAlsaCheckCloseTimeoutOffsetInMs,
         {800, 800, 800, 800, 800, 800, 800, 800, 800, 800, 800, 1500, 800, 800,
          800, 800, 800, 800, 800, 800, 800, 800, 800, 800, 800, 800,  800, 800}},
        {"getDriftCompensatorType", Hardware::getDriftCompensatorType, {2, 4, 0, 0, 0, 4, 0, 0, 2, 1, 1, 1, 1, 1,
                                                                        1, 4, 2, 2, 1, 1, 1, 1, 1, 1, 1, 2, 2, 1}},
        {"getRealtimeSchedulerPriority",
         Hardware::getRealtimeSchedulerPriority,
         {0,  50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50,
          50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50}},
        {"getMcuBaudrateSpecifier",
         Hardware::getMcuBaudrateSpecifier,
         {0, 0, 0,    0,    0, 0,    0, 0,    0,    0,    0,    0,    0,    0,
          0, 0, 4100, 4100, 0, 4098, 0, 4098, 4098, 4098, 4098, 4100, 4100, 4100}},
        {"getDefaultSubwooferCrossoverFrequency",
         [] { return Hardware::getDefaultSubwooferCrossoverFrequency().getValue(); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 140, 140, 0, 0, 0, 0, 0, 0, 0, 140, 140, 0}},
        {"getDefaultAutoStandbyDelay",
         [] { return Hardware::getDefaultAutoStandbyDelay().getValue(); },
         {0,   0, 0,   0,   0,   0,   0,   0,   0,   300, 300, 300, 300, 300,
          300, 0, 900, 900, 300, 300, 300, 300, 300, 300, 300, 900, 900, 900}},
        {"getDefaultLedBrightness",
         [] { return Hardware::getDefaultLedBrightness().getValue(); },
         {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100,
          100, 100, 100, 100, 100, 60,  100, 60,  60,  60,  60,  100, 100, 60}},
        {"getDefaultDisplayMaxBrightness", [] { return Hardware::getDefaultDisplayMaxBrightness().getValue(); },
         Values(c_types, 60)},
        {"getDefaultDisplayMinBrightness", [] { return Hardware::getDefaultDisplayMinBrightness().getValue(); },
         Values(c_types, 20)},
        {"getDefaultAudioInputSource",
         [] { return static_cast<long long>(Hardware::getDefaultAudioInputSource()); },
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 3, 3, 0}},
        {"getDefaultChannelConfiguration",
         [] { return static_cast<long long>(Hardware::getDefaultChannelConfiguration()); },
         {5, 5, 5, 5, 0, 5, 0, 0, 5, 5, 0, 5, 0, 4, 0, 5, 5, 5, 5, 5, 5, 5, 0, 4, 0, 5, 5, 5}},
        {"getMaximumSupportedSampleRate",
         [] { return Hardware::getMaximumSupportedSampleRate().getValue(); },
         {192000, 0, 0,     44100, 44100, 0,      44100,  44100, 44100, 192000, 48000, 48000, 96000, 48000,
          48000,  0, 48000, 48000, 48000, 192000, 192000, 48000, 48000, 48000,  48000, 48000, 48000, 48000}},
        {"getSupportedSampleRates.size",
         [] { return static_cast<long long>(Hardware::getSupportedSampleRates().size()); },
         {6, 0, 0, 1, 1, 0, 1, 1, 1, 6, 2, 2, 4, 2, 2, 0, 2, 2, 2, 6, 6, 2, 2, 2, 2, 2, 2, 2}},
        {"getSubwooferCrossoverFrequencies.size",
         [] { return static_cast<long long>(Hardware::getSubwooferCrossoverFrequencies().size()); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 0, 0, 0, 0, 0, 0, 0, 4, 4, 0}},
        {"getAnalogAutoOnThresholds.size",
         [] { return static_cast<long long>(Hardware::getAnalogAutoOnThresholds().size()); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}},
        {"getInputDeviceTypes (bits)",
         [] {
             // Folds the input device types into a bit mask: a set holding types 0 and 1 gives 1 |
             // 2 = 3.
             long long bits = 0;
             for (auto type : Hardware::getInputDeviceTypes())
                 bits |= 1 << type;
             return bits;
         },
         {0, 0, 1, 1, 3, 1, 3, 3, 3, 1, 1, 3, 3, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (int type = 0; type < c_types; ++type) {
        ScopedHardwareType scoped(platform(type));
        for (const auto &row : rows) {
            // A row of the wrong length would make perType[type] read past its end, so the length
            // is asserted before indexing.
            ASSERT_EQ(row.perType.size(), static_cast<size_t>(c_types)) << row.name;
            EXPECT_EQ(row.value(), row.perType[type]) << row.name << " on type " << type;
        }
    }
}

// Volume range per type as a (lower, upper) pair compared with getVolumeConfig() directly.
TEST(Hardware, VolumeRangePerType)
{
    const std::pair<float, float> ranges[c_types] = {
        {-70.0f, 0.0f},  {0.0f, 0.0f},     {0.0f, 0.0f},     {-52.5f, 0.0f},  {-57.5f, 0.0f},   {0.0f, 0.0f},
        {-65.5f, 0.0f},  {-65.0f, 0.0f},   {-60.5f, 0.0f},   {-59.0f, 0.0f},  {-36.0f, 24.0f},  {-50.0f, 24.0f},
        {-43.5f, 24.0f}, {-66.0f, 0.0f},   {-41.0f, 24.0f},  {0.0f, 0.0f},    {-67.5f, 17.75f}, {-67.5f, 17.75f},
        {-39.0f, 24.0f}, {-41.0f, 24.0f},  {-59.0f, 0.0f},   {-41.0f, 24.0f}, {-41.0f, 24.0f},  {-41.0f, 24.0f},
        {-41.0f, 24.0f}, {-67.5f, 17.75f}, {-67.5f, 17.75f}, {-41.0f, 24.0f},
    };
    // One override created once and then reassigned, so the walk switches types in place.
    ScopedHardwareType scoped(platform(0));
    // Walk up and down, so that every switch recomputes the cached range.
    for (int step = 0; step < 2 * c_types; ++step) {
        // Steps 0 to 27 go up, steps 28 to 55 come back: step 28 gives 2*28-1-28 = 27 and step 55
        // gives 0, so each type is visited twice, reached from a different neighbour each time.
        const int type = step < c_types ? step : 2 * c_types - 1 - step;
        scoped = platform(type);
        EXPECT_EQ(Hardware::getVolumeConfig(), ranges[type]) << "type " << type;
    }
}

// Exact lists and set-membership checks for a few types with distinctive values.
TEST(Hardware, SampleRatesAndAcceptedValues)
{
    {
        ScopedHardwareType scoped(platform(0));
        // Type 0 has the widest list, six rates from 44100 to 192000.
        EXPECT_EQ(Hardware::getSupportedSampleRates(),
                  (std::vector<uint32_t>{44100, 48000, 88200, 96000, 176400, 192000}));
    }
    {
        ScopedHardwareType scoped(platform(12));
        EXPECT_EQ(Hardware::getSupportedSampleRates(), (std::vector<uint32_t>{44100, 48000, 88200, 96000}));
        // 88200 is in type 12's four-rate list, 192000 is not.
        EXPECT_TRUE(Hardware::isSupportedValue(SampleRate(88200)));
        EXPECT_FALSE(Hardware::isSupportedValue(SampleRate(192000)));
    }
    {
        ScopedHardwareType scoped(platform(9));
        // MaxSampleRate(200000) is expected to be accepted although type 9's maximum rate in
        // NumbersPerType is 192000, while SampleRate(32000), absent from its list, is refused.
        EXPECT_TRUE(Hardware::isSupportedValue(MaxSampleRate(200000)));
        EXPECT_FALSE(Hardware::isSupportedValue(SampleRate(32000)));
    }
    {
        ScopedHardwareType scoped(platform(16));
        // Only these four crossover values: 120 is accepted, 130 between two of them is not.
        EXPECT_EQ(Hardware::getSubwooferCrossoverFrequencies(), (std::set<uint32_t>{80, 100, 120, 140}));
        EXPECT_TRUE(Hardware::isSupportedValue(SubwooferCrossoverFreq(120)));
        EXPECT_FALSE(Hardware::isSupportedValue(SubwooferCrossoverFreq(130)));
    }
    {
        ScopedHardwareType scoped(platform(27));
        // Thresholds per auto-on level, each 3 lower than the one before from Lowest to Highest,
        // with Off at 0.
        const std::map<AutoOnAux, int> expected{{AutoOnAux::Off, 0},    {AutoOnAux::Lowest, -54},
                                                {AutoOnAux::Low, -57},  {AutoOnAux::Default, -60},
                                                {AutoOnAux::High, -63}, {AutoOnAux::Highest, -66}};
        std::map<AutoOnAux, int> thresholds;
        for (const auto &[level, threshold] : Hardware::getAnalogAutoOnThresholds())
            thresholds[level] = threshold.getValue();
        EXPECT_EQ(thresholds, expected);
        // On this type a phase of 180 passes and 90 does not; a test tone of 63 passes and 64 does
        // not.
        EXPECT_TRUE(Hardware::isSupportedValue(SubwooferPhase(180)));
        EXPECT_FALSE(Hardware::isSupportedValue(SubwooferPhase(90)));
        EXPECT_TRUE(Hardware::isSupportedValue(TestTone(63)));
        EXPECT_FALSE(Hardware::isSupportedValue(TestTone(64)));
        // A brightness like 37 is accepted here but refused on type 14 below, where only 0 and 100
        // pass.
        EXPECT_TRUE(Hardware::isSupportedValue(LedBrightness(37)));
    }
    {
        ScopedHardwareType scoped(platform(14));
        // Type 14 accepts no subwoofer phase and no test tone, not even 0.
        EXPECT_FALSE(Hardware::isSupportedValue(SubwooferPhase(0)));
        EXPECT_FALSE(Hardware::isSupportedValue(TestTone(0)));
        EXPECT_TRUE(Hardware::isSupportedValue(LedBrightness(0)));
        EXPECT_TRUE(Hardware::isSupportedValue(LedBrightness(100)));
        EXPECT_FALSE(Hardware::isSupportedValue(LedBrightness(37)));
    }
}

// For each type and enumeration the accepted values are packed into bits, value v setting 1 << v:
// 15 means values 0 to 3, 63 means 0 to 5.
TEST(Hardware, AcceptedEnumerationValuesPerType)
{
    // Per type, the accepted values as bits of the enumeration's numbers.
    const struct {
        const char *name;
        std::function<bool(int)> accepts;
        int values; // numbers 0 .. values-1 are tried, plus two outside the enumeration
        std::vector<int> perType;
    } rows[] = {
        {"AudioInputSource",
         [](int v) { return Hardware::isSupportedValue(static_cast<AudioInputSource>(v)); },
         7,
         {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 15, 15, 2, 2, 2, 2, 2, 2, 2, 15, 15, 63}},
        {"ChannelConfiguration",
         [](int v) { return Hardware::isSupportedValue(static_cast<ChannelConfiguration>(v)); },
         6,
         {0, 0, 0, 1, 31, 0, 31, 31, 1, 1, 31, 1, 31, 28, 31, 0, 1, 1, 1, 1, 1, 1, 31, 28, 31, 1, 1, 1}},
        {"BluetoothIndication",
         [](int v) { return Hardware::isSupportedValue(static_cast<BluetoothIndication>(v)); },
         6,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 7, 7, 7, 7, 0, 0, 63}},
        {"PowerButtonMode",
         [](int v) { return Hardware::isSupportedValue(static_cast<PowerButtonMode>(v)); },
         3,
         {0, 2, 2, 2, 2, 0, 2, 2, 2, 3, 3, 3, 3, 3, 3, 0, 1, 1, 3, 1, 3, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (int type = 0; type < c_types; ++type) {
        ScopedHardwareType scoped(platform(type));
        for (const auto &row : rows) {
            // Rebuilt from zero for each row and type; on type 13 ChannelConfiguration expects 28
            // = 4 + 8 + 16, values 2, 3 and 4.
            int bits = 0;
            for (int value = 0; value < row.values; ++value)
                bits |= row.accepts(value) ? 1 << value : 0;
            EXPECT_EQ(bits, row.perType[type]) << row.name << " on type " << type;
            // Values from outside the enumeration are refused, not asserted on.
            EXPECT_FALSE(row.accepts(-1)) << row.name;
            EXPECT_FALSE(row.accepts(200)) << row.name;
        }
    }
}

// Button numbers per type; every number 0 to 42 is then checked with hasButton, which must agree
// with the set getHardwareButtons returns.
TEST(Hardware, ButtonSetsPerType)
{
    // Written with the range helper: types({0, -2, 4, -9, 13}) is 0 to 2, 4 to 9 and 13.
    const std::set<int> expected[c_types] = {
        {},
        {},
        {12},
        {8, 9, 12},
        {8, 9, 12},
        {8, 9},
        {8, 9, 12},
        {8, 9, 12},
        {8, 9, 12},
        {8, 9, 12},
        types({8, -12}),
        {0, 1, 2, 3, 8, 9, 12},
        {8, 9, 12},
        types({0, -3, 8, -12}),
        {0, 1, 2, 3, 8, 9, 12},
        {8, 9},
        types({8, -12, 14, -17, 22, 26, -34}),
        types({8, -12, 14, -17, 22, 26, -34}),
        types({0, -3, 8, -12}),
        types({0, -2, 4, -11, 13}),
        {8, 9, 12},
        types({0, -2, 4, -9, 13}),
        types({0, -2, 4, -9, 13}),
        types({0, -2, 4, -11, 13}),
        types({0, -2, 4, -9, 13}),
        types({8, -12, 14, -17, 22, 26, -34}),
        types({8, -12, 14, -17, 22, 26, -34}),
        types({4, -11, 17, -23, 25, -29, 31, -38}),
    };
    // Same up-and-down walk as the volume range test.
    ScopedHardwareType scoped(platform(0));
    // Up and down, so that every switch rebuilds the cached set.
    for (int step = 0; step < 2 * c_types; ++step) {
        const int type = step < c_types ? step : 2 * c_types - 1 - step;
        scoped = platform(type);
        std::set<int> buttons;
        // Converting each Button to int lets the result be compared with the number sets.
        for (Button button : Hardware::getHardwareButtons())
            buttons.insert(static_cast<int>(button));
        EXPECT_EQ(buttons, expected[type]) << "type " << type;
        // Goes beyond the largest listed number, 38, so an unexpected button above the sets is
        // caught too.
        for (int button = 0; button <= 42; ++button)
            EXPECT_EQ(Hardware::hasButton(static_cast<Button>(button)), expected[type].count(button) == 1);
    }
    // Switching between two types with different Power answers checks that hasButton follows the
    // current type each time.
    scoped = platform(16);
    EXPECT_TRUE(Hardware::hasButton(Button::Power));
    scoped = platform(27);
    EXPECT_FALSE(Hardware::hasButton(Button::Power));
    scoped = platform(16);
    EXPECT_TRUE(Hardware::hasButton(Button::Power));
}

// Text properties per type; an empty perType vector means the expected text is derived from the
// type number.
TEST(Hardware, DeviceNamesAndPathsPerType)
{
    const struct {
        const char *name;
        std::function<std::string()> value;
        std::vector<std::string> perType;
    } rows[] = {
        {"getAnalogOutputDeviceName(24)",
         [] { return Hardware::getAnalogOutputDeviceName(24); },
         {"default",
          "",
          "",
          "hw:0,0",
          "hw:0,0",
          "",
          "hw:0,0",
          "hw:0,0",
          "hw:0,0",
          "sonavera:24,32,2,0,0,0",
          "sonavera:24,24,4,0,0,0",
          "sonavera:24,16,2,0,0,0",
          "sonavera:24,24,2,0,0,0",
          "sonavera:24,32,2,0,0,0",
          "sonavera:24,24,2,0,0,0",
          "",
          "sonavera:24,32,2,0,1,22",
          "sonavera:24,32,2,0,1,22",
          "sonavera:24,24,4,0,0,0",
          "sonavera:24,32,2,0,1,0",
          "sonavera:24,32,2,0,0,0",
          "sonavera:24,32,2,0,1,0",
          "sonavera:24,32,2,0,1,0",
          "sonavera:24,32,2,0,1,0",
          "sonavera:24,32,2,0,1,0",
          "sonavera:24,32,2,0,1,22",
          "sonavera:24,32,2,0,1,22",
          "sonavera:24,32,2,0,1,0"}},
        {"getAnalogInputDeviceName",
         Hardware::getAnalogInputDeviceName,
         {"",       "",       "",       "hw:0,0", "hw:0,0", "",       "hw:0,0", "hw:0,0", "hw:0,1", "hw:0,0",
          "hw:0,1", "hw:0,1", "hw:0,1", "",       "hw:0,1", "",       "hw:0,0", "hw:0,0", "hw:0,1", "hw:0,0",
          "hw:0,0", "hw:0,0", "hw:0,0", "hw:0,0", "hw:0,0", "hw:0,0", "hw:0,0", "hw:0,0"}},
        {"getDigitalOutputDeviceName",
         Hardware::getDigitalOutputDeviceName,
         {"", "", "", "hw:0,1", "", "",       "", "", "", "", "", "", "", "",
          "", "", "", "",       "", "hw:0,3", "", "", "", "", "", "", "", ""}},
        {"getAudioProcessorConfigFileName",
         Hardware::getAudioProcessorConfigFileName,
         {"", "", "", "", "", "", "", "", "sonavera-monobox.apc", "", "", "", "", "", "", "", "", "", "", "",
          "", "", "", "", "", "", "", ""}},
        {"getMcuSerialDevice",
         [] { return std::string(Hardware::getMcuSerialDevice()); },
         {"",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "/dev/ttyO5",
          "/dev/ttyO5",
          "",
          "/dev/ttymxc2",
          "",
          "/dev/ttymxc2",
          "/dev/ttymxc2",
          "/dev/ttymxc2",
          "/dev/ttymxc2",
          "/dev/ttyO5",
          "/dev/ttyO5",
          "/dev/ttymxc2"}},
        {"getApInterfaceName",
         Hardware::getApInterfaceName,
         {"",     "",     "",     "",     "",     "wlan0", "",     "",     "",     "uap0",
          "uap0", "uap0", "uap0", "uap0", "uap0", "wlan0", "uap0", "uap0", "uap0", "uap0",
          "uap0", "uap0", "uap0", "uap0", "uap0", "uap0",  "uap0", "uap0"}},
        {"getModel", Hardware::getModel, {}},
    };
    for (int type = 0; type < c_types; ++type) {
        ScopedHardwareType scoped(platform(type));
        for (const auto &row : rows) {
            // For getModel, type 12 expects the prefix followed by "12".
            const std::string expected = row.perType.empty() ? "Sonavera_" + std::to_string(type) : row.perType[type];
            EXPECT_EQ(row.value(), expected) << row.name << " on type " << type;
        }
        // Read for every type and checked against whether the type has the DSP plugin.
        const std::string dspConfig = Hardware::getAlsaDspPluginConfigurationFile();
        // Where the plugin exists the path is built from the canonical name; elsewhere it must be
        // empty.
        if (Hardware::hasAlsaDspPlugin()) {
            EXPECT_EQ(dspConfig,
                      "/sonavera/chassisd/dsp-config/" + std::string(Hardware::getCanonicalName()) + "-alsa.xml");
        } else {
            EXPECT_EQ(dspConfig, "");
        }
        // The Wi-Fi interface name is the same for every type.
        EXPECT_EQ(std::string(Hardware::getWifiInterfaceName()), "wlan0");
    }
    // Button and rotary-encoder device names do not depend on the type.
    EXPECT_EQ(std::string(Hardware::getInputDeviceName(Hardware::Buttons)), "gpio-keys");
    EXPECT_EQ(std::string(Hardware::getInputDeviceName(Hardware::RotaryEncoder)), "rotary");
    // Counts critical messages in the library's log domain from here on, so only the out-of-range
    // call below is measured.
    LogCatcher criticals("Sonaveracpp", G_LOG_LEVEL_CRITICAL);
    EXPECT_EQ(std::string(Hardware::getInputDeviceName(static_cast<Hardware::InputDeviceType>(5))), "");
    // Input device type 5 is outside the known ones: it gives an empty name and exactly one
    // critical message.
    EXPECT_EQ(static_cast<int>(criticals.messages().size()), 1);
}

// Estimated update and reboot times for one type per family; types 0 and 1 also log two critical
// messages over the two calls, the others none.
TEST(Hardware, EstimatedTimesPerFamily)
{
    const struct {
        int type;
        unsigned update;
        unsigned reboot;
        int criticals;
    } rows[] = {
        {0, 60, 60, 2},   {1, 60, 60, 2},   {3, 70, 60, 0},  {5, 50, 40, 0},  {9, 50, 40, 0},
        {16, 110, 40, 0}, {17, 110, 40, 0}, {15, 50, 40, 0}, {19, 70, 30, 0}, {27, 70, 30, 0},
    };
    for (const auto &row : rows) {
        ScopedHardwareType scoped(platform(row.type));
        // A new catcher per row, so counts never carry over from one type to the next.
        LogCatcher criticals("Sonaveracpp", G_LOG_LEVEL_CRITICAL);
        EXPECT_EQ(Hardware::getEstimatedTimeForSoftwareUpdateInstallationInSeconds(), row.update) << row.type;
        EXPECT_EQ(Hardware::getEstimatedTimeForRebootInSeconds(), row.reboot) << row.type;
        EXPECT_EQ(static_cast<int>(criticals.messages().size()), row.criticals) << row.type;
    }
}

// Overriding the type changes type and family answers but not the key codes, which stay those of
// the real platform; the real type and revision return when each override ends.
TEST(Hardware, OverrideAndKeys)
{
    const int realType = Hardware::getType();
    // Taken before any override, as the reference for the real platform's keys.
    const auto realKeys = Hardware::getKey();
    {
        ScopedHardwareType scoped(platform(19));
        EXPECT_EQ(Hardware::getType(), 19);
        EXPECT_TRUE(Hardware::isQ250());
        // The keys stay those of the real platform.
        EXPECT_EQ(Hardware::getKey().setupKey, realKeys.setupKey);
        EXPECT_EQ(Hardware::getKey().powerKey, realKeys.powerKey);
        EXPECT_EQ(Hardware::getKey().resetKey, realKeys.resetKey);
    }
    EXPECT_EQ(Hardware::getType(), realType);

    const int realRevision = Hardware::getRevision();
    {
        // The second argument overrides the revision as well, and the canonical name then reflects
        // it.
        ScopedHardwareType scoped(platform(21), 3);
        EXPECT_EQ(Hardware::getRevision(), 3);
        EXPECT_EQ(std::string(Hardware::getCanonicalName()), "one-mk3-r2");
    }
    {
        ScopedHardwareType scoped(platform(21));
        // Without a revision argument the real revision is kept, during and after the override.
        EXPECT_EQ(Hardware::getRevision(), realRevision);
    }
    EXPECT_EQ(Hardware::getRevision(), realRevision);

    const struct {
        int type;
        int setup, power, reset;
    } keys[] = {{0, 0, 0, 0},      {1, 0, 0, 0},     {2, 61, 64, 62},    {8, 61, 64, 62}, {5, 408, 0, 0},
                {9, 141, 116, 61}, {15, 141, 0, 61}, {26, 141, 116, 61}, {19, 0, 0, 61},  {27, 0, 0, 61}};
    for (const auto &row : keys) {
        // createKey builds the codes for any platform directly, without an override.
        const auto codes = Hardware::createKey(platform(row.type));
        EXPECT_EQ(codes.setupKey, row.setup) << row.type;
        EXPECT_EQ(codes.powerKey, row.power) << row.type;
        EXPECT_EQ(codes.resetKey, row.reset) << row.type;
    }
}

// Name texts for a few types, the brand of every type and the text listing of all types.
TEST(Hardware, IdentityTexts)
{
    // Revision 0 here; type 12's full name gets the " rev4" suffix only inside the revision-4
    // override.
    ScopedHardwareType scoped(platform(0), 0);
    EXPECT_EQ(std::string(Hardware::getName()), "Sonavera");
    EXPECT_EQ(std::string(Hardware::getModel()), "Sonavera_0");
    EXPECT_EQ(std::string(Hardware::getFullName()), "Sonavera");
    EXPECT_EQ(std::string(Hardware::getCanonicalName()), "development-pc");
    EXPECT_EQ(std::string(Hardware::getModelNumber()), "");
    // Only requires that some image file name exists for type 0.
    EXPECT_FALSE(std::string(Hardware::getImageFilename()).empty());

    scoped = platform(12);
    EXPECT_EQ(std::string(Hardware::getModelNumber()), "2");
    // Full name is the name, a space and the model number.
    EXPECT_EQ(std::string(Hardware::getFullName()), std::string(Hardware::getName()) + " 2");
    // Must equal the C-level lookup for the same type.
    EXPECT_EQ(std::string(Hardware::getImageFilename()), sonavera_get_device_image_filename(12));
    {
        ScopedHardwareType revised(platform(12), 4);
        EXPECT_EQ(std::string(Hardware::getFullName()), std::string(Hardware::getName()) + " 2 rev4");
    }
    scoped = platform(3);
    // For type 3 the full name is the bare hardware name, with no model number.
    EXPECT_EQ(std::string(Hardware::getFullName()), std::string(sonavera_hardware_name_from_type(3)));

    std::set<std::string> brands;
    for (int type = 0; type < c_types; ++type) {
        brands.insert(Hardware::getBrandName(platform(type)));
        // Types 0 to 17 share type 0's brand and 18 to 27 share type 27's; the size check of 2
        // then shows those two brands differ.
        EXPECT_EQ(Hardware::getBrandName(platform(type)), Hardware::getBrandName(platform(type <= 17 ? 0 : 27)));
    }
    EXPECT_EQ(brands.size(), 2u);

    // One line per type, a tab first, no newline at the end.
    const std::string list = Hardware::getListOfTypes();
    std::vector<std::string> lines;
    // Splitting on newlines gives exactly c_types pieces only because the listing has no trailing
    // newline.
    for (auto &line : Morvex::Tools::String(list).split("\n"))
        lines.push_back(line);
    ASSERT_EQ(lines.size(), static_cast<size_t>(c_types));
    EXPECT_EQ(lines[0], "\t0 = Sonavera");
    // Type 12's entry carries the model number " 2", as its full name does.
    EXPECT_EQ(lines[12], "\t12 = " + std::string(sonavera_hardware_name_from_type(12)) + " 2");
    // Building the listing leaves the active override at type 3.
    EXPECT_EQ(Hardware::getType(), 3);
}

// Version, user agent, hardware addresses, device ID and system ID, each read first with no file
// and then from files written here.
TEST(Hardware, VersionsIdentifiersAndAddresses)
{
    // The sandbox starts without a software-version file and with an empty /sys/class/net.
    ASSERT_EQ(std::string(Hardware::getFirmwareVersion()), "");
    EXPECT_EQ(std::string(Hardware::getUserAgent()), "");
    writeFile("/etc/sonavera-version", "1.2.3-test\n");
    // The trailing newline is stripped from the version.
    EXPECT_EQ(std::string(Hardware::getFirmwareVersion()), "1.2.3-test");
    // The user agent is the name, a slash and the version; with no version it is empty.
    EXPECT_EQ(std::string(Hardware::getUserAgent()), std::string(Hardware::getName()) + "/1.2.3-test");

    // Both addresses are empty while no address file exists.
    EXPECT_EQ(std::string(Hardware::getEthernetHardwareAddress()), "");
    EXPECT_EQ(std::string(Hardware::getWifiHardwareAddress()), "");
    // The interface folders must exist before the address files can be written into them.
    g_mkdir_with_parents("/sys/class/net/eth0", 0755);
    g_mkdir_with_parents("/sys/class/net/wlan0", 0755);
    writeFile("/sys/class/net/eth0/address", "00:11:22:33:44:55\n");
    // A leading tab and trailing blank lines are stripped as well.
    writeFile("/sys/class/net/wlan0/address", "\t00:11:22:33:44:66\n\n");
    EXPECT_EQ(std::string(Hardware::getEthernetHardwareAddress()), "00:11:22:33:44:55");
    EXPECT_EQ(std::string(Hardware::getWifiHardwareAddress()), "00:11:22:33:44:66");
    // Here the device ID equals the Ethernet address.
    EXPECT_EQ(std::string(Hardware::getDeviceId()), "00:11:22:33:44:55");
    // The derived secret reads the same addresses.
    Morvex::Tools::DeviceSecretGenerator generator;
    EXPECT_EQ(generator.generateNonVolatileSecret(),
              generator.generateNonVolatileSecret("00:11:22:33:44:55", "00:11:22:33:44:66"));

    // Without a stored system ID, getSystemId returns the same text as getEmptySystemId and
    // availability is false.
    EXPECT_EQ(std::string(Hardware::getEmptySystemId()), "00:00:00:00:00:00");
    EXPECT_FALSE(Hardware::systemIdIsAvailable());
    EXPECT_EQ(std::string(Hardware::getSystemId()), "00:00:00:00:00:00");
    // Removes any leftover file, so setSystemId starts from nothing.
    g_remove("/var/sonavera-1.0/system-id");
    // Writes the file and changes what getSystemId and systemIdIsAvailable return.
    Hardware::setSystemId("ab:cd");
    EXPECT_EQ(std::string(Hardware::getSystemId()), "ab:cd");
    EXPECT_TRUE(Hardware::systemIdIsAvailable());
    gchar *contents = nullptr;
    ASSERT_TRUE(g_file_get_contents("/var/sonavera-1.0/system-id", &contents, nullptr, nullptr));
    // The stored file holds the ID followed by a newline.
    EXPECT_STREQ(contents, "ab:cd\n");
    g_free(contents);
}

// A folder in place of the system-ID file makes the write fail; setSystemId must then throw
// std::runtime_error whose message begins with the fixed prefix, the error detail following it.
TEST(Hardware, FailedSystemIdWriteThrows)
{
    g_remove("/var/sonavera-1.0/system-id");
    g_mkdir_with_parents("/var/sonavera-1.0/system-id", 0755);
    try {
        Hardware::setSystemId("ab:cd");
        ADD_FAILURE();
    } catch (const std::runtime_error &error) {
        // rfind starting at position 0 returns 0 only when the message begins with that text.
        EXPECT_EQ(
            std::string(error.what())
                .rfind("ConfigFile::write(): unable to write system-ID to file /var/sonavera-1.0/system-id, error: ",
                       0),
            0u)
            << error.what();
    }
}

// Type 3 has no AP mode of its own; setting the global AP interface name makes getApInterfaceName
// return it and turns AP mode on.
TEST(Hardware, ApInterfaceOverride)
{
    ScopedHardwareType scoped(platform(3));
    EXPECT_FALSE(Hardware::isApModeSupported());
    Morvex::Tools::g_apInterfaceName = "ap7";
    EXPECT_EQ(std::string(Hardware::getApInterfaceName()), "ap7");
    EXPECT_TRUE(Hardware::isApModeSupported());
    // The global outlives the test, so it is cleared to leave later tests with the per-type names.
    Morvex::Tools::g_apInterfaceName.clear();
}

TEST(Hardware, SystemSoundsPerFamily)
{
    // Every enumerator's string maps back to the same value.
    for (const auto &[sound, name] : getEnumStrings(Morvex::Tools::Reify<SystemSound>()))
        EXPECT_EQ(getValueFromString<SystemSound>(name), sound);
    EXPECT_EQ(getEnumStrings(Morvex::Tools::Reify<SystemSound>()).size(), 10u);
    EXPECT_EQ(std::string(getStringFromValue(SystemSound::Welcome)), "Welcome");
    EXPECT_EQ(std::string(getStringFromValue(SystemSound::DirectLineInPlayback)), "DirectLineInPlayback");

    // Valid sound numbers per family: none on types 0 and 3, four on 9 and 16, every number 0 to 9
    // on 19 and 27.
    const struct {
        int type;
        std::set<int> valid;
    } rows[] = {{0, {}}, {3, {}}, {9, {2, 3, 4, 9}}, {16, {2, 3, 4, 9}}, {19, types({0, -9})}, {27, types({0, -9})}};
    for (const auto &row : rows) {
        ScopedHardwareType scoped(platform(row.type));
        // -1 and 10 lie outside every set, so they must be invalid on every type.
        for (int sound = -1; sound <= 10; ++sound)
            EXPECT_EQ(isValidSystemSound(sound), row.valid.count(sound) == 1) << row.type << " " << sound;
    }
}
