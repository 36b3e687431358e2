// Answers questions about the device's hardware: its type and revision, family, names and
// identifiers, capabilities, default settings, audio device names, buttons and the values it
// accepts. Type-dependent answers go through getType, which caches the platform type in
// g_hardwareType on first use, so anything that sets that global changes all later answers; getKey
// alone reads the platform directly. Capabilities and defaults map type numbers through lists and
// through the platform library's family tests. Many methods build on others, for example
// hasAnalogOutput on getAnalogOutputDeviceName and getMaximumSupportedSampleRate on
// getSupportedSampleRates. The device secret is read from, or created in, the flash record store
// under an exclusive lock.
#define G_LOG_DOMAIN "Sonaveracpp"

#include <sonaveracpp/Hardware.h>

#include "HardwarePrivate.h"

#include <sonaveracpp/ConfigFile.h>
#include <sonaveracpp/DeviceSecretGenerator.h>
#include <sonaveracpp/FlashSafeStorage.h>
#include <sonaveracpp/ScopedHardwareType.h>
#include <sonaveracpp/Tracer.h>

#include <glib.h>
#include <termios.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace Morvex
{
namespace Tools
{

// A negative value means not yet read; getType fills it on first use.
int g_hardwareType = -1;
int g_hardwareRevision = -1;
// When not empty, this name is returned by getApInterfaceName ahead of any type-based choice.
String g_apInterfaceName;

namespace
{

using namespace HW;

const char *const c_ethernetAddressPath = "/sys/class/net/eth0/address";
const char *const c_wifiAddressPath = "/sys/class/net/wlan0/address";
const char *const c_defaultName = "Sonavera";
const char *const c_emptySystemId = "00:00:00:00:00:00";
const char *const c_dspConfigDirectory = "/sonavera/chassisd/dsp-config/";

// Stops the build if the platform's termios constants differ from these values, since
// getMcuBaudrateSpecifier returns them as plain unsigned numbers.
static_assert(B460800 == 4100 && B115200 == 4098, "termios speed constants");

String readHardwareAddress(const char *path)
{
    // Any std::exception from reading the file, such as a missing interface, gives an empty string
    // instead of propagating.
    try {
        return ConfigFile::read(path).getStripped();
    } catch (const std::exception &) {
        return String();
    }
}

// Whether the type in force is one of the listed ones.
bool typeIn(std::initializer_list<int> types)
{
    const int type = Hardware::getType();
    return std::find(types.begin(), types.end(), type) != types.end();
}

bool typeBetween(int first, int last)
{
    const int type = Hardware::getType();
    return type >= first && type <= last;
}

// True once g_test_init has run in this process; used to keep test runs away from device paths and
// LEDs.
bool insideGlibTestHarness()
{
    return g_test_config_vars->test_initialized;
}

// Lower-case device names that name per-type files (the DSP configuration among them); 21
// has a name of its own from revision 2 on.
const char *canonicalNameOf(int type, int revision)
{
    // Indexed by type number; entry 0 is null, so type 0 (like any type outside the range) gives
    // getCanonicalName its fallback name.
    static const char *const s_names[] = {
        nullptr,   "prototype", "remote",   "stream",    "duo",    "host",        "tower",
        "shelf",   "one",       "stream",   "cube",      "one",    "shelf",       "mono",
        "tower",   "host",      "bar",      "base",      "studio", "stream-mini", "stream-plus",
        "one-mk3", "shelf-mk3", "mono-mk3", "tower-mk3", "bar",    "base",        "bar-studio",
    };
    // Checked before the table so that, for example, type 21 revision 2 gives one-mk3-r2 while
    // revision 1 gives the table's one-mk3.
    if (type == 21 && revision >= 2)
        return "one-mk3-r2";
    if (type < 0 || type > PLATFORM_LAST)
        return nullptr;
    return s_names[type];
}

} // namespace

// ---- type, revision ----

int Hardware::getType()
{
    // A negative library result is not kept, so the library is asked again on the next call.
    if (g_hardwareType < 0) {
        g_hardwareType = sonavera_get_hardware_type();
    }
    return g_hardwareType;
}

int Hardware::getRevision()
{
    if (g_hardwareRevision < 0)
        g_hardwareRevision = sonavera_get_hardware_revision();
    return g_hardwareRevision;
}

// ---- families and categories ----

bool Hardware::isPersonalComputer()
{
    return getType() == 0;
}

bool Hardware::isPxa300()
{
    return sonavera_hardware_type_is_pxa300(getType());
}

bool Hardware::isGeode()
{
    return sonavera_hardware_type_is_geode(getType());
}

bool Hardware::isQ240()
{
    return sonavera_hardware_type_is_sue_q240(getType());
}

bool Hardware::isQ250()
{
    return sonavera_hardware_type_is_sue_q250(getType());
}

bool Hardware::isQ250(Platform type)
{
    return sonavera_hardware_type_is_sue_q250(type);
}

bool Hardware::isAudioRenderer()
{
    return sonavera_hardware_type_is_renderer(getType());
}

bool Hardware::isSpeaker()
{
    return sonavera_hardware_type_is_speaker(getType());
}

bool Hardware::isStreambox()
{
    return sonavera_hardware_type_is_streambox(getType());
}

bool Hardware::isStereoSpeakerPair()
{
    return sonavera_hardware_type_is_speaker_pair(getType());
}

bool Hardware::isActivePassiveSpeakerPair()
{
    // Type 18 counts as a stereo pair but not as an active-passive one;
    // supportsChannelConfiguration and the channel values depend on this.
    return isStereoSpeakerPair() && getType() != 18;
}

bool Hardware::isMonoSpeaker()
{
    return sonavera_hardware_type_is_mono_speaker(getType());
}

bool Hardware::isSoundbarOrSoundbase(Platform type)
{
    return sonavera_hardware_type_is_soundbar(type) || sonavera_hardware_type_is_soundbase(type);
}

bool Hardware::isSoundbarOrSoundbase()
{
    return isSoundbarOrSoundbase(static_cast<Platform>(getType()));
}

bool Hardware::isQ240basedSoundbar()
{
    return isSoundbarOrSoundbase() && isQ240();
}

bool Hardware::isQ240basedSoundbar(Platform type)
{
    return isSoundbarOrSoundbase(type) && sonavera_hardware_type_is_sue_q240(type);
}

bool Hardware::isQ250basedSoundbar()
{
    return isSoundbarOrSoundbase() && isQ250();
}

bool Hardware::isMediahost()
{
    return sonavera_hardware_type_is_mediahost(getType());
}

bool Hardware::isAccessPoint()
{
    return isMediahost();
}

// ---- environment ----

bool Hardware::isRunningVirtualised()
{
    return sonavera_is_virtualised_environment();
}

bool Hardware::hasFlashSafeStorage()
{
    // Only Q240 hardware outside a virtual machine has the store; getDeviceSecret returns an empty
    // string everywhere else.
    return isQ240() && !isRunningVirtualised();
}

// ---- identity texts ----

String Hardware::getName()
{
    const char *name = sonavera_hardware_name_from_type(getType());
    // A type the library has no name for falls back to the default name.
    return name ? String(name) : String(c_defaultName);
}

String Hardware::getBrandName(Platform type)
{
    const int number = static_cast<int>(type);
    // Outside the range GLib reports the failed assertion; types 0 to 17 give Morvex and higher
    // ones Sonavera.
    g_assert(number >= 0 && number <= PLATFORM_LAST);
    return number <= 17 ? String("Morvex") : String("Sonavera");
}

String Hardware::getBrandName()
{
    return getBrandName(static_cast<Platform>(getType()));
}

String Hardware::getModelNumber()
{
    return String(sonavera_hardware_model_number_from_type(getType()));
}

String Hardware::getFullName()
{
    String name = getName();
    const String modelNumber = getModelNumber();
    // A model number of 1 or less is left out; for example a name with model number 2 and revision
    // 3 becomes the name followed by 2 and rev3.
    if (modelNumber.toInt32() > 1)
        name += " " + modelNumber;
    if (getRevision() > 0)
        name += buildString(" rev", getRevision());
    return name;
}

String Hardware::getListOfTypes()
{
    String list;
    for (int type = 0; type <= PLATFORM_LAST; ++type) {
        // getFullName reads the type through getType, so each line reflects the type in force
        // while the scoped object for that number exists.
        ScopedHardwareType scoped(static_cast<Platform>(type));
        if (type > 0)
            list += "\n";
        list += buildString("\t", type, " = ", getFullName());
    }
    return list;
}

String Hardware::getCanonicalName()
{
    const char *name = canonicalNameOf(getType(), getRevision());
    // A null canonical name (type 0 or a type outside the table) gives development-pc.
    return name ? String(name) : String("development-pc");
}

String Hardware::getModel()
{
    return buildString("Sonavera_", getType());
}

String Hardware::getImageFilename()
{
    return String(sonavera_get_device_image_filename(getType()));
}

String Hardware::getFirmwareVersion()
{
    return String(sonavera_get_software_version());
}

String Hardware::getUserAgent()
{
    const String version = getFirmwareVersion();
    // An empty firmware version gives an empty user agent rather than a name followed by a lone
    // slash.
    if (version.empty())
        return String();
    return buildString(getName(), "/", version);
}

// ---- identifiers ----

String Hardware::getDeviceId()
{
    // Read from the library only on the first call; later calls return copies of that first value.
    static const String s_deviceId(sonavera_get_device_id());
    return s_deviceId;
}

String Hardware::getSystemId()
{
    return String(sonavera_get_system_id());
}

String Hardware::getEmptySystemId()
{
    return String(c_emptySystemId);
}

bool Hardware::systemIdIsAvailable()
{
    return sonavera_is_system_id_available();
}

void Hardware::setSystemId(const String &id)
{
    trace(Tracer::Notice, "setting system-ID to", id);
    GError *error = nullptr;
    // The library receives the ID with a trailing newline.
    if (!sonavera_set_system_id((id + "\n").c_str(), &error)) {
        // A failure without a GError gives an empty message in the exception text; a GError that
        // was set is freed before throwing.
        const String message(error ? error->message : "");
        if (error)
            g_error_free(error);
        throw std::runtime_error(buildString("ConfigFile::write(): unable to write system-ID to file ",
                                             sonavera_get_system_id_file(), ", error: ", message));
    }
}

String Hardware::getEthernetHardwareAddress()
{
    return readHardwareAddress(c_ethernetAddressPath);
}

String Hardware::getWifiHardwareAddress()
{
    return readHardwareAddress(c_wifiAddressPath);
}

// ---- network interfaces ----

String Hardware::getWifiInterfaceName()
{
    return String("wlan0");
}

String Hardware::getApInterfaceName()
{
    // The global override wins even on hardware that would otherwise have no access-point
    // interface.
    if (!g_apInterfaceName.empty())
        return g_apInterfaceName;
    if (isMediahost())
        return String("wlan0");
    if (isQ240() || isQ250())
        return String("uap0");
    // An empty name means no access point, which isApModeSupported reports as false.
    return String();
}

bool Hardware::isApModeSupported()
{
    return !getApInterfaceName().empty();
}

// ---- keys and secret ----

const Hardware::KeyCodes &Hardware::getKey()
{
    // The real platform's keys: an override of the type does not change the input devices.
    static const KeyCodes s_keys = createKey(static_cast<Platform>(sonavera_get_hardware_type()));
    return s_keys;
}

Hardware::KeyCodes Hardware::createKey(Platform type)
{
    // Families are tested in this order, so a type reported in more than one family gets the first
    // matching set of codes.
    if (sonavera_hardware_type_is_pxa300(type))
        return KeyCodes{61, 64, 62};
    if (sonavera_hardware_type_is_sue_q240(type))
        return KeyCodes{141, sonavera_hardware_type_is_mediahost(type) ? 0 : 116, 61};
    if (sonavera_hardware_type_is_geode(type))
        return KeyCodes{408, 0, 0};
    if (sonavera_hardware_type_is_sue_q250(type))
        return KeyCodes{0, 0, 61};
    return KeyCodes{0, 0, 0};
}

String Hardware::getDeviceSecret()
{
    // Without the flash record store there is no secret, and callers get an empty string.
    if (!hasFlashSafeStorage())
        return String();
    // Reading, generating and storing under one exclusive lock, so that processes asking for
    // the first time at once all end with the one secret that was stored.
    FlashSafeStorage::ExclusiveAccess access;
    FlashSafeStorage storage;
    try {
        // An existing secret is returned as stored, so the generator runs at most once per store.
        if (storage.hasDeviceSecret())
            return storage.getDeviceSecret();
        // A store that could not be read may still hold a secret: never overwrite it.
        if (storage.getStatus() != FlashSafeStorage::ReadOk && storage.getStatus() != FlashSafeStorage::ReadDataLoss)
            return String();
        const String secret = DeviceSecretGenerator().generateSecret();
        storage.setDeviceSecret(secret);
        // A secret that did not reach the store would differ on the next call.
        if (storage.write() != FlashSafeStorage::WriteOk) {
            trace(Tracer::Error, "Hardware: unable to store a new device secret");
            return String();
        }
        return secret;
    } catch (const std::exception &error) {
        // Any std::exception raised while reading or writing the record ends in an empty secret
        // rather than propagating.
        trace(Tracer::Error, "Hardware: unusable record in the flash record store:", error.what());
        return String();
    }
}

// ---- capabilities ----

bool Hardware::hasDisplay()
{
    return getType() == 27;
}

bool Hardware::hasRears()
{
    return getType() == 27;
}

bool Hardware::hasVolumeKnob()
{
    return typeIn({4, 6, 7, 8, 11, 12, 14, 21, 22, 24});
}

bool Hardware::hasVolumeButtons()
{
    return typeIn({10, 13, 16, 17, 18, 19, 23, 25, 26, 27});
}

bool Hardware::hasTouchButtons()
{
    return typeIn({18, 19, 23});
}

bool Hardware::hasHardwareEqualizer()
{
    return typeIn({21, 22, 23, 24, 27});
}

bool Hardware::hasStereoWideningOption()
{
    return typeIn({11, 21});
}

bool Hardware::hasExternalSubwoofer()
{
    return typeIn({16, 25, 27});
}

bool Hardware::needsSubwooferPairing()
{
    // Pairing follows the presence of an external subwoofer, so types 16, 25 and 27 need it.
    return hasExternalSubwoofer();
}

bool Hardware::isSubwooferCrossoverFrequencyAdjustable()
{
    return typeIn({16, 25});
}

bool Hardware::hasRemoteControl()
{
    return isSoundbarOrSoundbase();
}

bool Hardware::needsRemoteControlPairing()
{
    return isSoundbarOrSoundbase();
}

bool Hardware::hasDigitalInput()
{
    return isSoundbarOrSoundbase();
}

bool Hardware::hasManualInputSourceSelection()
{
    return isSoundbarOrSoundbase();
}

bool Hardware::hasMcu()
{
    return isQ250() || isQ240basedSoundbar();
}

bool Hardware::hasBluetooth()
{
    return isQ250();
}

bool Hardware::hasBluetoothIndication()
{
    return isQ250();
}

bool Hardware::hasLedBrightness()
{
    return isQ250();
}

bool Hardware::hasSystemSounds()
{
    return (isQ240() || isQ250()) && isAudioRenderer();
}

bool Hardware::hasAlsaDspPlugin()
{
    return hasSystemSounds();
}

bool Hardware::isGoogleCastSupported()
{
    return isQ240() && isAudioRenderer();
}

bool Hardware::isStandbySupported()
{
    return sonavera_hardware_type_has_auto_standby_feature(getType());
}

bool Hardware::shouldSuspend()
{
    // Type 0 and devices with an MCU or an access point never suspend; isSupportedValue for
    // PowerButtonMode relies on this.
    return !hasMcu() && !isAccessPoint() && getType() != 0;
}

bool Hardware::ethernetConnectionStaysAliveOverSuspend()
{
    return isPxa300();
}

bool Hardware::hasEthernetLed()
{
    // Test runs report no Ethernet LED whatever the hardware type.
    if (insideGlibTestHarness())
        return false;
    return isGeode() || isPxa300() || isQ240();
}

bool Hardware::hasOverheatSensor()
{
    return typeIn({10, 11, 12, 14, 18});
}

bool Hardware::hasLineInBoost()
{
    return typeIn({3, 4, 6, 7, 8, 9, 10, 11, 12, 14, 18, 20});
}

bool Hardware::hasDigitalOutput()
{
    return typeIn({3, 9, 19, 20});
}

bool Hardware::hasSeparateDigitalOutput()
{
    return !getDigitalOutputDeviceName().empty();
}

bool Hardware::hasAnalogInput()
{
    return !getAnalogInputDeviceName().empty();
}

bool Hardware::canRestreamLineIn()
{
    // Type 27 has an analog input but does not restream it.
    return hasAnalogInput() && getType() != 27;
}

bool Hardware::hasAnalogOutput()
{
    // Tested with the type's default sample width, so the answer follows the suffix list of
    // getAnalogOutputDeviceName.
    return !getAnalogOutputDeviceName(getDefaultInBits()).empty();
}

bool Hardware::isBalanceable()
{
    return isStereoSpeakerPair();
}

bool Hardware::supportsChannelConfiguration()
{
    return isActivePassiveSpeakerPair() || isMonoSpeaker();
}

bool Hardware::hasAutoOn(AudioInputSource source)
{
    return getType() == 27 && (source == AudioInputSource::Aux || source == AudioInputSource::Optical);
}

// ---- numbers ----

const Hardware::VolumeConfig &Hardware::getVolumeConfig()
{
    // Recomputed when the type in force changes; like the button set, used from one thread.
    static int s_type = -1;
    static VolumeConfig s_config{0.0f, 0.0f};
    const int type = getType();
    // Example: the first call for type 10 sets the config to -36 and 24; later calls with type 10
    // return it without the switch.
    if (type == s_type)
        return s_config;
    switch (type) {
    case 0:
        s_config = {-70.0f, 0.0f};
        break;
    case 1:
    case 2:
    case 5:
    case 15:
        s_config = {0.0f, 0.0f};
        break;
    case 3:
        s_config = {-52.5f, 0.0f};
        break;
    case 4:
        s_config = {-57.5f, 0.0f};
        break;
    case 6:
        s_config = {-65.5f, 0.0f};
        break;
    case 7:
        s_config = {-65.0f, 0.0f};
        break;
    case 8:
        s_config = {-60.5f, 0.0f};
        break;
    case 9:
    case 20:
        s_config = {-59.0f, 0.0f};
        break;
    case 10:
        s_config = {-36.0f, 24.0f};
        break;
    case 11:
        s_config = {-50.0f, 24.0f};
        break;
    case 12:
        s_config = {-43.5f, 24.0f};
        break;
    case 13:
        s_config = {-66.0f, 0.0f};
        break;
    case 14:
    case 19:
    case 21:
    case 22:
    case 23:
    case 24:
    case 27:
        s_config = {-41.0f, 24.0f};
        break;
    case 16:
    case 17:
    case 25:
    case 26:
        s_config = {-67.5f, 17.75f};
        break;
    case 18:
        s_config = {-39.0f, 24.0f};
        break;
    default:
        // Not a hardware type: the values computed last stay.
        break;
    }
    // Recorded for unknown types too, so repeated calls for such a type skip the switch and keep
    // the earlier values.
    s_type = type;
    return s_config;
}

Volume Hardware::getDefaultVolume()
{
    // Groups are tested in order; a type in none of them, such as 1, 2, 5 or 15, gets 0.
    if (typeIn({0, 3, 9, 19, 20}))
        return Volume(80);
    if (typeIn({4, 6, 7, 8, 10, 11, 12, 13, 14, 16, 17, 18, 25, 26}))
        return Volume(50);
    if (typeIn({21, 22, 23, 24, 27}))
        return Volume(40);
    return Volume(0);
}

Volume Hardware::getWakeupVolumeLimit()
{
    // Streamboxes and Q240 soundbars wake up with no limit below 100; other types are limited to
    // their default volume.
    if (isStreambox() || isQ240basedSoundbar())
        return Volume(100);
    return getDefaultVolume();
}

int Hardware::getVolumeStepSize()
{
    if (typeIn({19, 23}))
        return 3;
    if (typeIn({21, 22, 24, 27}))
        return 1;
    return 2;
}

unsigned Hardware::getAudioSampleWidthInBits()
{
    if (typeIn({0, 3, 4, 6, 7, 8, 11}))
        return 16;
    if (typeIn({10, 12, 14, 18}))
        return 24;
    // Types 19 to 27 all use 32 bits besides the listed ones.
    if (typeIn({9, 13, 16, 17}) || typeBetween(19, 27))
        return 32;
    return 0;
}

unsigned Hardware::getDefaultInBits()
{
    if (typeIn({10, 12, 14, 18}))
        return 24;
    // Type 11 keeps 16 bits; every type not named in the first two tests, type 0 included,
    // defaults to 32.
    if (getType() == 11)
        return 16;
    return 32;
}

unsigned Hardware::getNumberOfStationButtons()
{
    if (typeIn({11, 13, 14, 16, 17, 18, 25, 26}))
        return 4;
    if (typeIn({19, 21, 22, 23, 24, 27}))
        return 3;
    return 0;
}

unsigned Hardware::getAlsaCheckCloseTimeoutOffsetInMs()
{
    return getType() == 11 ? 1500 : 800;
}

Hardware::DriftCompensatorType Hardware::getDriftCompensatorType()
{
    if (isMediahost())
        return NoDriftCompensation;
    // Tested before the family tests because Q240 soundbars, type 0 and type 8 need time
    // stretching whatever their family would give.
    if (isQ240basedSoundbar() || getType() == 0 || getType() == 8)
        return TimeStretching;
    if (isQ240() || isQ250())
        return AlsaControl;
    if (isPxa300())
        return HardwareClockDac;
    return NoDriftCompensation;
}

int Hardware::getRealtimeSchedulerPriority()
{
    if (isRunningVirtualised() || getType() == 0)
        return 0;
    return 50;
}

unsigned Hardware::getMcuBaudrateSpecifier()
{
    // Soundbars and soundbases are tested first, so a Q250-based soundbar gets the faster speed.
    if (isSoundbarOrSoundbase())
        return B460800;
    if (isQ250())
        return B115200;
    return 0;
}

SubwooferCrossoverFreq Hardware::getDefaultSubwooferCrossoverFrequency()
{
    return SubwooferCrossoverFreq(isQ240basedSoundbar() ? 140 : 0);
}

AutoStandbyDelay Hardware::getDefaultAutoStandbyDelay()
{
    if (!isStandbySupported())
        return AutoStandbyDelay(0);
    // For example, a standby-capable soundbar gets 900 and any other standby-capable device 300.
    return AutoStandbyDelay(isSoundbarOrSoundbase() ? 900 : 300);
}

LedBrightness Hardware::getDefaultLedBrightness()
{
    return LedBrightness(hasLedBrightness() ? 60 : 100);
}

DisplayMaxBrightness Hardware::getDefaultDisplayMaxBrightness()
{
    return DisplayMaxBrightness(60);
}

DisplayMinBrightness Hardware::getDefaultDisplayMinBrightness()
{
    return DisplayMinBrightness(20);
}

AudioInputSource Hardware::getDefaultAudioInputSource()
{
    if (getType() == 27)
        return AudioInputSource::Som;
    if (isQ240basedSoundbar())
        return AudioInputSource::Arc;
    return AudioInputSource::Aux;
}

ChannelConfiguration Hardware::getDefaultChannelConfiguration()
{
    if (!supportsChannelConfiguration())
        return ChannelConfiguration::None;
    if (isMonoSpeaker())
        return ChannelConfiguration::Mono;
    return ChannelConfiguration::StereoActiveLeft;
}

unsigned Hardware::getEstimatedTimeForSoftwareUpdateInstallationInSeconds()
{
    if (isPxa300())
        return 70;
    if (isQ240())
        return isSoundbarOrSoundbase() ? 110 : 50;
    if (isGeode())
        return 50;
    if (isQ250())
        return 70;
    // For a type in none of the families GLib logs a critical message and 60 is returned.
    g_return_val_if_reached(60);
}

unsigned Hardware::getEstimatedTimeForRebootInSeconds()
{
    if (isPxa300())
        return 60;
    if (isQ240() || isGeode())
        return 40;
    if (isQ250())
        return 30;
    // As with the installation time, a type in no family logs a critical message and gets 60.
    g_return_val_if_reached(60);
}

MaxSampleRate Hardware::getMaximumSupportedSampleRate()
{
    const auto rates = getSupportedSampleRates();
    // Relies on the rate lists being in ascending order; for example type 12 gives 96000, and a
    // type without rates gives 0.
    return MaxSampleRate(rates.empty() ? 0u : rates.back());
}

// ---- lists and sets ----

std::vector<uint32_t> Hardware::getSupportedSampleRates()
{
    if (typeIn({0, 9, 19, 20}))
        return {44100, 48000, 88200, 96000, 176400, 192000};
    if (getType() == 12)
        return {44100, 48000, 88200, 96000};
    if (typeIn({3, 4, 6, 7, 8}))
        return {44100};
    if (typeIn({10, 11, 13, 14, 16, 17, 18}) || typeBetween(21, 27))
        return {44100, 48000};
    return {};
}

const std::set<uint32_t> &Hardware::getSubwooferCrossoverFrequencies()
{
    static const std::set<uint32_t> s_frequencies{80, 100, 120, 140};
    static const std::set<uint32_t> s_none;
    // Both sets are static, so the returned reference stays valid after the call.
    return isQ240basedSoundbar() ? s_frequencies : s_none;
}

const std::map<AutoOnAux, SignalLevelThreshold> &Hardware::getAnalogAutoOnThresholds()
{
    static const std::map<AutoOnAux, SignalLevelThreshold> s_thresholds{
        {AutoOnAux::Off, SignalLevelThreshold(0)},    {AutoOnAux::Lowest, SignalLevelThreshold(-54)},
        {AutoOnAux::Low, SignalLevelThreshold(-57)},  {AutoOnAux::Default, SignalLevelThreshold(-60)},
        {AutoOnAux::High, SignalLevelThreshold(-63)}, {AutoOnAux::Highest, SignalLevelThreshold(-66)},
    };
    static const std::map<AutoOnAux, SignalLevelThreshold> s_none;
    // Only type 27 supports auto-on for Aux, so every other type gets the empty map.
    return hasAutoOn(AudioInputSource::Aux) ? s_thresholds : s_none;
}

std::set<Hardware::InputDeviceType> Hardware::getInputDeviceTypes()
{
    // Virtual machines and types below 2 have no input devices.
    if (isRunningVirtualised() || !typeBetween(2, PLATFORM_LAST))
        return {};
    if (typeIn({4, 6, 7, 8, 11, 12, 14}))
        return {Buttons, RotaryEncoder};
    return {Buttons};
}

String Hardware::getInputDeviceName(InputDeviceType type)
{
    switch (type) {
    case Buttons:
        return String("gpio-keys");
    case RotaryEncoder:
        return String("rotary");
    }
    // Reached only for a value outside the enumeration; GLib logs a critical message and an empty
    // name is returned.
    g_return_val_if_reached(String());
}

const std::set<Button> &Hardware::getHardwareButtons()
{
    // Rebuilt when the type in force changes; used from one thread (the main loop).
    static int s_type = -1;
    static std::set<Button> s_buttons;
    const int type = getType();
    if (type == s_type)
        return s_buttons;
    s_buttons.clear();
    s_type = type;

    auto add = [](std::initializer_list<Button> buttons) { s_buttons.insert(buttons.begin(), buttons.end()); };
    // Types 0 to 2 get no reset and setup buttons.
    if (type > 2)
        add({Button::Reset, Button::Setup});
    const unsigned stations = getNumberOfStationButtons();
    const int first = isSoundbarOrSoundbase() ? static_cast<int>(Button::RemoteNum1) : static_cast<int>(Button::Num1);
    // Station buttons are taken as consecutive enumeration values: three stations on a soundbar
    // give RemoteNum1 and the two values after it.
    for (unsigned i = 0; i < stations; ++i)
        s_buttons.insert(static_cast<Button>(first + static_cast<int>(i)));
    if (isQ250()) {
        add({Button::BluetoothPairing, Button::PlayPause, Button::Left, Button::Right});
        if (type != 27)
            add({Button::Multipurpose});
    }
    if ((isQ240() && type != 15) || isPxa300())
        add({Button::Power});
    // Overlaps with the station loop, such as RemoteNum1, are harmless because the set keeps one
    // entry for each button.
    if (isQ240basedSoundbar())
        add({Button::RemoteAux, Button::RemoteTv, Button::RemoteOpt, Button::RemoteMute, Button::RemoteSonavera,
             Button::RemotePower, Button::RemoteNum1, Button::RemoteNum2, Button::RemoteNum3, Button::RemoteNum4,
             Button::RemoteLeft, Button::RemoteRight, Button::RemotePlus, Button::RemoteMinus});
    if (type == 27)
        add({Button::Source,      Button::Bluetooth,   Button::RemoteMute,     Button::RemoteSpatiora,
             Button::RemoteMenu,  Button::RemoteMode,  Button::RemoteSonavera, Button::RemoteBluetooth,
             Button::RemoteBack,  Button::RemotePower, Button::RemoteSource,   Button::RemotePlus,
             Button::RemoteMinus, Button::RemoteLeft,  Button::RemoteRight,    Button::RemotePlayPause,
             Button::RemoteNum1,  Button::RemoteNum2,  Button::RemoteNum3,     Button::RemoteMultipurpose});
    if (hasVolumeButtons())
        add({Button::Plus, Button::Minus});
    return s_buttons;
}

bool Hardware::hasButton(Button button)
{
    return getHardwareButtons().count(button) != 0;
}

// ---- audio devices and files ----

String Hardware::getAnalogOutputDeviceName(unsigned bits)
{
    const int type = getType();
    // Type 0 uses the default ALSA device and types 3, 4, 6, 7 and 8 the raw device; the bit width
    // is ignored for both groups.
    if (type == 0)
        return String("default");
    if (typeIn({3, 4, 6, 7, 8}))
        return String("hw:0,0");
    const char *suffix = nullptr;
    if (typeIn({9, 13, 20}))
        suffix = ",32,2,0,0,0";
    else if (typeIn({10, 18}))
        suffix = ",24,4,0,0,0";
    else if (type == 11)
        suffix = ",16,2,0,0,0";
    else if (typeIn({12, 14}))
        suffix = ",24,2,0,0,0";
    else if (typeIn({16, 17, 25, 26}))
        suffix = ",32,2,0,1,22";
    else if (typeIn({19, 21, 22, 23, 24, 27}))
        suffix = ",32,2,0,1,0";
    if (!suffix)
        return String();
    // Example: type 10 asked for 24 bits gives sonavera:24,24,4,0,0,0; a type with no suffix gets
    // an empty name and so no analog output.
    return buildString("sonavera:", bits, suffix);
}

String Hardware::getAnalogInputDeviceName()
{
    // Tested first, so these types use the second device even though they lie in the range that
    // otherwise gives hw:0,0.
    if (typeIn({8, 10, 11, 12, 14, 18}))
        return String("hw:0,1");
    // Types with no analog input, and numbers outside the known range, give an empty name, which
    // hasAnalogInput reads as no input.
    if (typeIn({0, 1, 2, 5, 13, 15}) || !typeBetween(0, PLATFORM_LAST))
        return String();
    return String("hw:0,0");
}

String Hardware::getDigitalOutputDeviceName()
{
    if (getType() == 3)
        return String("hw:0,1");
    if (getType() == 19)
        return String("hw:0,3");
    return String();
}

String Hardware::getAudioProcessorConfigFileName()
{
    return getType() == 8 ? String("sonavera-monobox.apc") : String();
}

String Hardware::getAlsaDspPluginConfigurationFile()
{
    if (!hasAlsaDspPlugin())
        return String();
    // Example: a canonical name of one-mk3-r2 gives one-mk3-r2-alsa.xml inside the DSP
    // configuration directory.
    const String name = buildString(getCanonicalName(), "-alsa.xml");
    if (insideGlibTestHarness()) {
        // The distributed test data; g_test_get_filename would hold the text only while a GLib
        // test case runs.
        gchar *path = g_build_filename(g_test_get_dir(G_TEST_DIST), "..", "dsp-config", name.c_str(), nullptr);
        String result(path);
        g_free(path);
        return result;
    }
    return buildString(c_dspConfigDirectory, name);
}

const String &Hardware::getMcuSerialDevice()
{
    static const String s_q250("/dev/ttymxc2");
    static const String s_q240Soundbar("/dev/ttyO5");
    static const String s_none;
    // Q250 is tested first; a device that is neither Q250 nor a Q240 soundbar gets an empty path.
    if (isQ250())
        return s_q250;
    if (isQ240basedSoundbar())
        return s_q240Soundbar;
    return s_none;
}

// ---- accepted values ----

bool Hardware::isSupportedValue(AudioInputSource value)
{
    switch (value) {
    case AudioInputSource::Aux:
        return true;
    case AudioInputSource::Som:
    case AudioInputSource::Arc:
        return isSoundbarOrSoundbase();
    case AudioInputSource::Optical:
        return hasDigitalInput();
    case AudioInputSource::Hdmi:
    case AudioInputSource::Spotify:
        return getType() == 27;
    case AudioInputSource::None:
        return false;
    }
    // Outside the enumeration: a value from outside, not a reason to stop the program.
    return false;
}

bool Hardware::isSupportedValue(ChannelConfiguration value)
{
    switch (value) {
    case ChannelConfiguration::StereoActiveLeft:
        // Any renderer that is not a mono speaker accepts the default stereo layout; only
        // active-passive pairs also accept the right-active one.
        return isAudioRenderer() && !isMonoSpeaker();
    case ChannelConfiguration::StereoActiveRight:
        return isActivePassiveSpeakerPair();
    case ChannelConfiguration::BothLeft:
    case ChannelConfiguration::BothRight:
    case ChannelConfiguration::Mono:
        return isMonoSpeaker() || isActivePassiveSpeakerPair();
    default:
        return false;
    }
}

bool Hardware::isSupportedValue(SampleRate value)
{
    const auto rates = getSupportedSampleRates();
    // Matches exactly against the type's list, so for example 88200 is accepted on type 12 but not
    // on type 10.
    return std::find(rates.begin(), rates.end(), value.getValue()) != rates.end();
}

bool Hardware::isSupportedValue(MaxSampleRate value)
{
    return isSupportedValue(SampleRate(value.getValue()));
}

bool Hardware::isSupportedValue(LedBrightness value)
{
    // Fully off and fully on are accepted on every type; intermediate levels only where the LED
    // brightness is adjustable.
    return value.getValue() == 0 || value.getValue() == 100 || hasLedBrightness();
}

bool Hardware::isSupportedValue(SubwooferPhase value)
{
    return getType() == 27 && (value.getValue() == 0 || value.getValue() == 180);
}

bool Hardware::isSupportedValue(TestTone value)
{
    // Only type 27 accepts a test tone, and only with values from 0 to 63.
    return getType() == 27 && value.getValue() <= 63;
}

bool Hardware::isSupportedValue(SubwooferCrossoverFreq value)
{
    return getSubwooferCrossoverFrequencies().count(value.getValue()) != 0;
}

bool Hardware::isSupportedValue(BluetoothIndication value)
{
    // Without Bluetooth indication no value is accepted; with it, type 27 also accepts the three
    // extra states.
    if (!hasBluetoothIndication())
        return false;
    switch (value) {
    case BluetoothIndication::Off:
    case BluetoothIndication::Pairing:
    case BluetoothIndication::Connected:
        return true;
    case BluetoothIndication::Connecting:
    case BluetoothIndication::NoPairedDevices:
    case BluetoothIndication::NoDevicePresent:
        return getType() == 27;
    }
    return false;
}

bool Hardware::isSupportedValue(PowerButtonMode value)
{
    switch (value) {
    case PowerButtonMode::Standby:
        // Each mode is accepted exactly when the matching capability method is true for the type
        // in force.
        return isStandbySupported();
    case PowerButtonMode::Suspend:
        return shouldSuspend();
    case PowerButtonMode::None:
        return false;
    }
    // Outside the enumeration: a value from outside, not a reason to stop the program.
    return false;
}

} // namespace Tools
} // namespace Morvex
