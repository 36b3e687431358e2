#pragma once

// Who the running device is and what it can do, derived from the hardware type that the
// platform library detects once per process. Every type-dependent answer follows a
// ScopedHardwareType override.

#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/NumericProperty.h>
#include <sonaveracpp/String.h>

#include <sonavera/systems/sonavera_platform.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace Morvex
{
namespace Tools
{

// Overrides the access-point interface name when not empty.
extern String g_apInterfaceName;

class Hardware
{
public:
    // Linux input key codes of the platform's keys; 0 where the platform lacks the key.
    struct KeyCodes {
        int setupKey;
        int powerKey;
        int resetKey;
    };

    // The Linux input devices of the front panel.
    enum InputDeviceType { Buttons = 0, RotaryEncoder = 1 };

    // The audio clock drift compensation that the DSP chain creates.
    enum DriftCompensatorType {
        HardwareClockDac = 0,
        AlsaControl = 1,
        TimeStretching = 2,
        LineInTimeStretching = 3,
        NoDriftCompensation = 4,
    };

    // Minimum and maximum volume in dB: 1 % maps to the first, 100 % to the second.
    using VolumeConfig = std::pair<float, float>;

    // ---- type, revision ----

    // The hardware type in force (the platform library's Platform value; 0 on a development computer).
    static int getType();
    static int getRevision();

    // ---- families and categories ----

    static bool isPersonalComputer();
    static bool isPxa300();
    static bool isGeode();
    static bool isQ240();
    static bool isQ250();
    static bool isQ250(Platform type);
    static bool isAudioRenderer();
    static bool isSpeaker();
    static bool isStreambox();
    static bool isStereoSpeakerPair();
    static bool isActivePassiveSpeakerPair();
    static bool isMonoSpeaker();
    static bool isSoundbarOrSoundbase(Platform type);
    static bool isSoundbarOrSoundbase();
    static bool isQ240basedSoundbar();
    static bool isQ240basedSoundbar(Platform type);
    static bool isQ250basedSoundbar();
    static bool isMediahost();
    static bool isAccessPoint();

    // ---- environment ----

    static bool isRunningVirtualised();
    // Where the flash record store may live: a Q240-family device that is not virtualised.
    static bool hasFlashSafeStorage();

    // ---- identity texts ----

    static String getName();
    static String getBrandName(Platform type);
    static String getBrandName();
    static String getModelNumber();
    static String getFullName();
    // One line per type 0..27: a tab, the number, " = " and the full name.
    static String getListOfTypes();
    static String getCanonicalName();
    static String getModel();
    static String getImageFilename();
    static String getFirmwareVersion();
    static String getUserAgent();

    // ---- identifiers ----

    static String getDeviceId();
    static String getSystemId();
    static String getEmptySystemId();
    static bool systemIdIsAvailable();
    // Throws std::runtime_error when the system-id file cannot be written.
    static void setSystemId(const String &id);
    // The MAC address the kernel shows for eth0 / wlan0; empty when it cannot be read.
    static String getEthernetHardwareAddress();
    static String getWifiHardwareAddress();

    // ---- network interfaces ----

    static String getWifiInterfaceName();
    static String getApInterfaceName();
    static bool isApModeSupported();

    // ---- keys and secret ----

    // Of the real platform, fixed at the first call.
    static const KeyCodes &getKey();
    static KeyCodes createKey(Platform type);
    // The secret kept in the flash record store, generated and stored on first use; empty
    // where there is no store or it cannot be used.
    static String getDeviceSecret();

    // ---- capabilities ----

    static bool hasDisplay();
    static bool hasRears();
    static bool hasVolumeKnob();
    static bool hasVolumeButtons();
    static bool hasTouchButtons();
    static bool hasHardwareEqualizer();
    static bool hasStereoWideningOption();
    static bool hasExternalSubwoofer();
    static bool needsSubwooferPairing();
    static bool isSubwooferCrossoverFrequencyAdjustable();
    static bool hasRemoteControl();
    static bool needsRemoteControlPairing();
    static bool hasDigitalInput();
    static bool hasManualInputSourceSelection();
    static bool hasMcu();
    static bool hasBluetooth();
    static bool hasBluetoothIndication();
    static bool hasLedBrightness();
    static bool hasSystemSounds();
    static bool hasAlsaDspPlugin();
    static bool isGoogleCastSupported();
    static bool isStandbySupported();
    static bool shouldSuspend();
    static bool ethernetConnectionStaysAliveOverSuspend();
    static bool hasEthernetLed();
    static bool hasOverheatSensor();
    static bool hasLineInBoost();
    static bool hasDigitalOutput();
    static bool hasSeparateDigitalOutput();
    static bool hasAnalogInput();
    static bool canRestreamLineIn();
    static bool hasAnalogOutput();
    static bool isBalanceable();
    static bool supportsChannelConfiguration();
    static bool hasAutoOn(HW::AudioInputSource source);

    // ---- numbers ----

    static const VolumeConfig &getVolumeConfig();
    static HW::Volume getDefaultVolume();
    static HW::Volume getWakeupVolumeLimit();
    static int getVolumeStepSize();
    static unsigned getAudioSampleWidthInBits();
    static unsigned getDefaultInBits();
    static unsigned getNumberOfStationButtons();
    static unsigned getAlsaCheckCloseTimeoutOffsetInMs();
    static DriftCompensatorType getDriftCompensatorType();
    static int getRealtimeSchedulerPriority();
    // A termios speed constant, 0 without a microcontroller link.
    static unsigned getMcuBaudrateSpecifier();
    static HW::SubwooferCrossoverFreq getDefaultSubwooferCrossoverFrequency();
    static HW::AutoStandbyDelay getDefaultAutoStandbyDelay();
    static HW::LedBrightness getDefaultLedBrightness();
    static HW::DisplayMaxBrightness getDefaultDisplayMaxBrightness();
    static HW::DisplayMinBrightness getDefaultDisplayMinBrightness();
    static HW::AudioInputSource getDefaultAudioInputSource();
    static HW::ChannelConfiguration getDefaultChannelConfiguration();
    static unsigned getEstimatedTimeForSoftwareUpdateInstallationInSeconds();
    static unsigned getEstimatedTimeForRebootInSeconds();
    static HW::MaxSampleRate getMaximumSupportedSampleRate();

    // ---- lists and sets ----

    // Ascending.
    static std::vector<uint32_t> getSupportedSampleRates();
    static const std::set<uint32_t> &getSubwooferCrossoverFrequencies();
    static const std::map<HW::AutoOnAux, HW::SignalLevelThreshold> &getAnalogAutoOnThresholds();
    static std::set<InputDeviceType> getInputDeviceTypes();
    static String getInputDeviceName(InputDeviceType type);
    static const std::set<HW::Button> &getHardwareButtons();
    static bool hasButton(HW::Button button);

    // ---- audio devices and files ----

    static String getAnalogOutputDeviceName(unsigned bits);
    static String getAnalogInputDeviceName();
    static String getDigitalOutputDeviceName();
    static String getAudioProcessorConfigFileName();
    static String getAlsaDspPluginConfigurationFile();
    static const String &getMcuSerialDevice();

    // ---- accepted values (false for a value outside its enumeration) ----

    static bool isSupportedValue(HW::AudioInputSource value);
    static bool isSupportedValue(HW::ChannelConfiguration value);
    static bool isSupportedValue(HW::SampleRate value);
    static bool isSupportedValue(HW::MaxSampleRate value);
    static bool isSupportedValue(HW::LedBrightness value);
    static bool isSupportedValue(HW::SubwooferPhase value);
    static bool isSupportedValue(HW::TestTone value);
    static bool isSupportedValue(HW::SubwooferCrossoverFreq value);
    static bool isSupportedValue(HW::BluetoothIndication value);
    static bool isSupportedValue(HW::PowerButtonMode value);
};

} // namespace Tools
} // namespace Morvex
