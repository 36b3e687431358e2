/*
 * Builds, for each hardware enumeration, the table that pairs its values with their string forms,
 * and reads the transport button event that arrives as JSON. The SONAVERA_ENUM_STRINGS macro
 * expands to a getEnumStrings overload told apart only by its Reify<Enum> parameter, so a caller
 * picks a table by naming the enumeration type. Each overload returns a reference to one
 * function-local static map. Values left out of a table, such as Button::None,
 * ChannelConfiguration::None, AudioInputSource::None and PowerButtonMode::None, have no string
 * form. The JSON reader checks each field's type and range in the field's own type before
 * narrowing it to 32 bits.
 */
#include <sonaveracpp/HardwareEnums.h>

#include <cstdint>
#include <stdexcept>

namespace Morvex
{
namespace HW
{

// Each table is built on first use (thread-safe static initialisation) and kept until exit.
#define SONAVERA_ENUM_STRINGS(Enum, ...)                                                                               \
    const EnumStringMap<Enum> &getEnumStrings(Reify<Enum>)                                                             \
    {                                                                                                                  \
        static const EnumStringMap<Enum> s_strings{__VA_ARGS__};                                                       \
        return s_strings;                                                                                              \
    }

// All 23 indications, 0 to 22, have an entry. Most tables here use lowercase words joined by
// hyphens, but DigitalAudioFormat, SoundMode, PowerButtonMode, SubwooferConnectionType, AutoOnAux
// and the later tables keep their own spelling and case, as in "PCM" or "Standby".
SONAVERA_ENUM_STRINGS(
    Indication, {Indication::Off, "off"}, {Indication::Bootloader, "bootloader"}, {Indication::Kernel, "kernel"},
    {Indication::Suspend, "suspend"}, {Indication::Initializing, "initializing"},
    {Indication::ConnectingToNetwork, "connecting-to-network"}, {Indication::WaitingForSetup, "waiting-for-setup"},
    {Indication::SetupInProgress, "setup-in-progress"}, {Indication::Standby, "standby"},
    {Indication::AppsStarting, "apps-starting"}, {Indication::AppsRunning, "apps-running"},
    {Indication::ArmedReset, "armed-reset"}, {Indication::ResetInProgress, "reset-in-progress"},
    {Indication::SuspendImminent, "suspend-imminent"}, {Indication::FirmwareUpdate, "firmware-update"},
    {Indication::Next, "next"}, {Indication::Prev, "prev"}, {Indication::Loading, "loading"},
    {Indication::Mute, "mute"}, {Indication::FullFlash, "full-flash"}, {Indication::MediumFlash, "medium-flash"},
    {Indication::BluetoothPairing, "bluetooth-pairing"}, {Indication::ErrorFirmware, "error-firmware"})

SONAVERA_ENUM_STRINGS(BluetoothIndication, {BluetoothIndication::Off, "off"}, {BluetoothIndication::Pairing, "pairing"},
                      {BluetoothIndication::Connected, "connected"}, {BluetoothIndication::Connecting, "connecting"},
                      {BluetoothIndication::NoPairedDevices, "no-paired-devices"},
                      {BluetoothIndication::NoDevicePresent, "no-device-present"})

SONAVERA_ENUM_STRINGS(CecSource, {CecSource::Arc, "arc"}, {CecSource::Hdmi, "hdmi"})

SONAVERA_ENUM_STRINGS(
    Button, {Button::Num1, "num-1"}, {Button::Num2, "num-2"}, {Button::Num3, "num-3"}, {Button::Num4, "num-4"},
    {Button::BluetoothPairing, "bluetooth-pairing"}, {Button::PlayPause, "play-pause"}, {Button::Left, "left"},
    {Button::Right, "right"}, {Button::Setup, "setup"}, {Button::Reset, "reset"}, {Button::Plus, "plus"},
    {Button::Minus, "minus"}, {Button::Power, "power"}, {Button::Multipurpose, "multipurpose"},
    {Button::RemoteAux, "remote-aux"}, {Button::RemoteTv, "remote-tv"}, {Button::RemoteOpt, "remote-opt"},
    {Button::RemoteMute, "remote-mute"}, {Button::RemoteSpatiora, "remote-spatiora"}, {Button::Source, "source"},
    {Button::RemoteMenu, "remote-menu"}, {Button::RemoteMode, "remote-mode"},
    {Button::RemoteSonavera, "remote-sonavera"}, {Button::Bluetooth, "bluetooth"}, {Button::RemoteHdmi, "remote-hdmi"},
    {Button::RemoteBack, "remote-back"}, {Button::RemotePower, "remote-power"}, {Button::RemoteNum1, "remote-num-1"},
    {Button::RemoteNum2, "remote-num-2"}, {Button::RemoteNum3, "remote-num-3"}, {Button::RemoteNum4, "remote-num-4"},
    {Button::RemoteLeft, "remote-left"}, {Button::RemoteRight, "remote-right"}, {Button::RemotePlus, "remote-plus"},
    {Button::RemoteMinus, "remote-minus"}, {Button::RemoteSource, "remote-source"},
    {Button::RemotePlayPause, "remote-play-pause"}, {Button::RemoteBluetooth, "remote-bluetooth"},
    {Button::RemoteMultipurpose, "remote-multipurpose"}, {Button::CecVolumeUp, "cec-volume-up"},
    {Button::CecVolumeDown, "cec-volume-down"}, {Button::CecMute, "cec-mute"})

SONAVERA_ENUM_STRINGS(ButtonState, {ButtonState::Pressed, "pressed"}, {ButtonState::ShortRelease, "short-release"},
                      {ButtonState::MediumRelease, "medium-release"}, {ButtonState::LongRelease, "long-release"},
                      {ButtonState::DoubleRelease, "double-release"}, {ButtonState::MediumPress, "medium-press"},
                      {ButtonState::LongPress, "long-press"}, {ButtonState::DoublePress, "double-press"},
                      {ButtonState::Repeat, "repeat"})

SONAVERA_ENUM_STRINGS(PowerState, {PowerState::ManualStandby, "manual-standby"},
                      {PowerState::AutomaticStandby, "automatic-standby"}, {PowerState::Active, "active"})

SONAVERA_ENUM_STRINGS(ChannelConfiguration, {ChannelConfiguration::StereoActiveLeft, "stereo-active-left"},
                      {ChannelConfiguration::StereoActiveRight, "stereo-active-right"},
                      {ChannelConfiguration::BothLeft, "both-left"}, {ChannelConfiguration::BothRight, "both-right"},
                      {ChannelConfiguration::Mono, "mono"})

SONAVERA_ENUM_STRINGS(AudioInputSource, {AudioInputSource::Som, "som"}, {AudioInputSource::Aux, "aux"},
                      {AudioInputSource::Optical, "optical"}, {AudioInputSource::Arc, "arc"},
                      {AudioInputSource::Hdmi, "hdmi"}, {AudioInputSource::Spotify, "spotify"})

SONAVERA_ENUM_STRINGS(DigitalAudioFormat, {DigitalAudioFormat::NoValidAudio, "No valid audio"},
                      {DigitalAudioFormat::Pcm, "PCM"}, {DigitalAudioFormat::Iec61937, "IEC61937"},
                      {DigitalAudioFormat::DtsLd, "DTS_LD"}, {DigitalAudioFormat::DtsCd, "DTS_CD"},
                      {DigitalAudioFormat::HdCd, "HD_CD"}, {DigitalAudioFormat::Unlocked, "Unlocked"})

SONAVERA_ENUM_STRINGS(AudioMode, {AudioMode::Arena, "arena"}, {AudioMode::Theater, "theater"},
                      {AudioMode::Voice, "voice"}, {AudioMode::Stereo, "stereo"})

SONAVERA_ENUM_STRINGS(TvSource, {TvSource::Aux, "aux"}, {TvSource::Arc, "arc"}, {TvSource::Opt, "opt"})

SONAVERA_ENUM_STRINGS(SoundMode, {SoundMode::Pure, "Pure"}, {SoundMode::Voice, "Voice"}, {SoundMode::Night, "Night"})

SONAVERA_ENUM_STRINGS(PowerButtonMode, {PowerButtonMode::Standby, "Standby"}, {PowerButtonMode::Suspend, "Suspend"})

SONAVERA_ENUM_STRINGS(SubwooferConnectionType, {SubwooferConnectionType::None, "None"},
                      {SubwooferConnectionType::Wired, "Wired"}, {SubwooferConnectionType::Wireless, "Wireless"})

SONAVERA_ENUM_STRINGS(Component, {Component::RemoteControl, "remote-control"}, {Component::Dsp, "dsp"},
                      {Component::Hdmi, "hdmi"}, {Component::WirelessSpeakers, "wireless-speakers"})

SONAVERA_ENUM_STRINGS(DisplayTestPattern, {DisplayTestPattern::AllPulse, "all-pulse"})

SONAVERA_ENUM_STRINGS(AutoOnAux, {AutoOnAux::Off, "Off"}, {AutoOnAux::Lowest, "Lowest"}, {AutoOnAux::Low, "Low"},
                      {AutoOnAux::Default, "Default"}, {AutoOnAux::High, "High"}, {AutoOnAux::Highest, "Highest"})

SONAVERA_ENUM_STRINGS(DisplayLanguage, {DisplayLanguage::English, "English"}, {DisplayLanguage::German, "German"})

SONAVERA_ENUM_STRINGS(SetupEvent, {SetupEvent::WaitingForSetup, "WaitingForSetup"},
                      {SetupEvent::InProgress, "InProgress"}, {SetupEvent::NotInProgress, "NotInProgress"},
                      {SetupEvent::Success, "Success"})

SONAVERA_ENUM_STRINGS(SonaveraSourceChange, {SonaveraSourceChange::Unknown, "Unknown"},
                      {SonaveraSourceChange::MyMusic, "MyMusic"},
                      {SonaveraSourceChange::LineInStreaming, "LineInStreaming"},
                      {SonaveraSourceChange::TuneIn, "TuneIn"}, {SonaveraSourceChange::SoundCloud, "SoundCloud"},
                      {SonaveraSourceChange::Tidal, "Tidal"},
                      {SonaveraSourceChange::SpotifyMultiRoom, "SpotifyMultiRoom"})

namespace Resource
{

// Expanded inside Resource so that these two overloads define the ones declared in HW::Resource.
// Consumer::Undefined (-1) is the only negative value given a string form in this file.
SONAVERA_ENUM_STRINGS(Consumer, {Consumer::Undefined, "Undefined"}, {Consumer::None, "None"},
                      {Consumer::Renderer, "Renderer"}, {Consumer::GoogleCast, "GoogleCast"},
                      {Consumer::Bluetooth, "Bluetooth"}, {Consumer::SpotifySingleRoom, "SpotifySingleRoom"})

SONAVERA_ENUM_STRINGS(Type, {Type::AudioHardware, "AudioHardware"})

} // namespace Resource

#undef SONAVERA_ENUM_STRINGS

namespace
{

// Returns json[key] as a uint32_t. It takes the three numeric kinds the JSON library stores
// (unsigned, signed and floating point) and tests each against 0..2^32-1 in its own type before
// the cast, so no conversion wraps.
uint32_t readTransportField(const nlohmann::json &json, const char *key)
{
    // at() rather than operator[]: a missing key throws instead of reading a null, and it works on
    // the const object.
    const nlohmann::json &field = json.at(key);
    // The JSON library would read a boolean as 0 or 1.
    if (!field.is_number())
        throw nlohmann::json::type_error::create(
            302, Tools::buildString("type must be number, but is ", field.type_name()), &field);
    // An unsigned number: 4294967295 passes, and 4294967296 falls through to the range error.
    if (field.is_number_unsigned()) {
        const auto value = field.get<nlohmann::json::number_unsigned_t>();
        if (value <= UINT32_MAX)
            return static_cast<uint32_t>(value);
    } else if (field.is_number_integer()) {
        // A signed integer: both bounds are compared in the signed type, so -1 is rejected instead
        // of wrapping to 4294967295.
        const auto value = field.get<nlohmann::json::number_integer_t>();
        if (value >= 0 && value <= static_cast<nlohmann::json::number_integer_t>(UINT32_MAX))
            return static_cast<uint32_t>(value);
    } else {
        // A floating-point number. The open bounds admit exactly the values whose truncation
        // toward zero lands in range: 3.7 gives 3, -0.5 gives 0 and 4294967295.9 gives 4294967295,
        // while -1.0 and 4294967296.0 are rejected. NaN fails both comparisons and is rejected
        // too.
        const double value = field.get<double>();
        if (value > -1.0 && value < 4294967296.0)
            return static_cast<uint32_t>(value);
    }
    // Reached whenever a range test above failed. The message names the key but not the value.
    throw std::out_of_range(Tools::buildString("transport button event: '", key, "' out of range"));
}

} // namespace

// Found by the JSON library through argument-dependent lookup when a json value is converted to
// TransportButtonEvent. The object must hold both keys.
void from_json(const nlohmann::json &json, TransportButtonEvent &event)
{
    // Only these two keys are looked up; any other keys in the object are ignored.
    event.id = readTransportField(json, "id");
    event.status = readTransportField(json, "status");
}

} // namespace HW
} // namespace Morvex
