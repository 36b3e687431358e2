#pragma once

// The enumerations of the hardware vocabulary. Their numbers and string forms are the wire and
// file format of the whole system (D-Bus, the daemon's values file, WAMP settings, the
// command-line tool), so they never change.

#include <sonaveracpp/EnumStrings.h>

#include <cstdint>

namespace Morvex
{
namespace HW
{

// LED and display indications.
enum class Indication : int {
    Off = 0,
    Bootloader = 1,
    Kernel = 2,
    Suspend = 3,
    Initializing = 4,
    ConnectingToNetwork = 5,
    WaitingForSetup = 6,
    SetupInProgress = 7,
    Standby = 8,
    AppsStarting = 9,
    AppsRunning = 10,
    ArmedReset = 11,
    ResetInProgress = 12,
    SuspendImminent = 13,
    FirmwareUpdate = 14,
    Next = 15,
    Prev = 16,
    Loading = 17,
    Mute = 18,
    FullFlash = 19,
    MediumFlash = 20,
    BluetoothPairing = 21,
    ErrorFirmware = 22,
};

enum class BluetoothIndication : int {
    Off = 0,
    Pairing = 1,
    Connected = 2,
    Connecting = 3,
    NoPairedDevices = 4,
    NoDevicePresent = 5,
};

enum class CecSource : int { Arc = 0, Hdmi = 1 };

// The hardware buttons first, then the remote-control and HDMI-CEC keys.
enum class Button : uint16_t {
    Num1 = 0,
    Num2 = 1,
    Num3 = 2,
    Num4 = 3,
    BluetoothPairing = 4,
    PlayPause = 5,
    Left = 6,
    Right = 7,
    Setup = 8,
    Reset = 9,
    Plus = 10,
    Minus = 11,
    Power = 12,
    Multipurpose = 13,
    RemoteAux = 14,
    RemoteTv = 15,
    RemoteOpt = 16,
    RemoteMute = 17,
    RemoteSpatiora = 18,
    Source = 19,
    RemoteMenu = 20,
    RemoteMode = 21,
    RemoteSonavera = 22,
    Bluetooth = 23,
    RemoteHdmi = 24,
    RemoteBack = 25,
    RemotePower = 26,
    RemoteNum1 = 27,
    RemoteNum2 = 28,
    RemoteNum3 = 29,
    RemoteNum4 = 30,
    RemoteLeft = 31,
    RemoteRight = 32,
    RemotePlus = 33,
    RemoteMinus = 34,
    RemoteSource = 35,
    RemotePlayPause = 36,
    RemoteBluetooth = 37,
    RemoteMultipurpose = 38,
    CecVolumeUp = 39,
    CecVolumeDown = 40,
    CecMute = 41,
    None = 42, // no button; has no string form
};

enum class ButtonState : int {
    Pressed = 0,
    ShortRelease = 1,
    MediumRelease = 2,
    LongRelease = 3,
    DoubleRelease = 4,
    MediumPress = 5,
    LongPress = 6,
    DoublePress = 7,
    Repeat = 8,
};

enum class PowerState : int { ManualStandby = 0, AutomaticStandby = 1, Active = 2 };

enum class ChannelConfiguration : uint8_t {
    StereoActiveLeft = 0,
    StereoActiveRight = 1,
    BothLeft = 2,
    BothRight = 3,
    Mono = 4,
    None = 5, // no channel configuration set; has no string form
};

enum class AudioInputSource : int {
    Som = 0,
    Aux = 1,
    Optical = 2,
    Arc = 3,
    Hdmi = 4,
    Spotify = 5,
    None = 6, // has no string form and is never a supported source
};

enum class DigitalAudioFormat : int {
    NoValidAudio = 0,
    Pcm = 1,
    Iec61937 = 2,
    DtsLd = 3,
    DtsCd = 4,
    HdCd = 5,
    Unlocked = 6,
};

enum class AudioMode : int { Arena = 0, Theater = 1, Voice = 2, Stereo = 3 };

enum class TvSource : int { Aux = 0, Arc = 1, Opt = 2 };

enum class SoundMode : int { Pure = 0, Voice = 1, Night = 2 };

enum class PowerButtonMode : int {
    Standby = 0,
    Suspend = 1,
    None = 2, // has no string form and is never supported
};

enum class SubwooferConnectionType : int { None = 0, Wired = 1, Wireless = 2 };

// Firmware components behind the microcontroller; there is no value 0.
enum class Component : int { RemoteControl = 1, Dsp = 2, Hdmi = 3, WirelessSpeakers = 4 };

enum class DisplayTestPattern : int { AllPulse = 0 };

// Sensitivity of the analog auto-on.
enum class AutoOnAux : uint8_t { Off = 0, Lowest = 1, Low = 2, Default = 3, High = 4, Highest = 5 };

enum class DisplayLanguage : int { English = 0, German = 1 };

// The named events the hardware daemon takes with EmitEvent. Senders may pass numbers outside
// these tables; they travel unchanged and have no string form.
enum class SetupEvent : int { WaitingForSetup = 0, InProgress = 1, NotInProgress = 2, Success = 3 };

enum class SonaveraSourceChange : int {
    Unknown = 0,
    MyMusic = 1,
    LineInStreaming = 2,
    TuneIn = 3,
    SoundCloud = 4,
    Tidal = 5,
    SpotifyMultiRoom = 6,
};

// A transport button of the platform library's numbering and what happened to it (its press
// kinds 0 to 3 are named there; other numbers are passed on as they come).
struct TransportButtonEvent {
    uint32_t id = 0;
    uint32_t status = 0;
};

// Reads "id" and "status", both required numbers within 0..2^32-1 (a fraction is cut off);
// throws the JSON library's errors for a missing key or another type, std::out_of_range for a
// number outside the range.
void from_json(const nlohmann::json &json, TransportButtonEvent &event);

// ChassisdEvent<T>::c_name: the name under which EmitEvent carries an event of type T.
template <typename T> struct ChassisdEvent;
template <> struct ChassisdEvent<SetupEvent> {
    static constexpr const char *c_name = "setup-event";
};
template <> struct ChassisdEvent<SonaveraSourceChange> {
    static constexpr const char *c_name = "sonavera-source-change";
};
template <> struct ChassisdEvent<TransportButtonEvent> {
    static constexpr const char *c_name = "transport-button-event";
};

namespace Resource
{

enum class Consumer : int {
    Undefined = -1,
    None = 0,
    Renderer = 1,
    GoogleCast = 2,
    Bluetooth = 3,
    SpotifySingleRoom = 4,
};

enum class Type : int { AudioHardware = 0 };

const EnumStringMap<Consumer> &getEnumStrings(Reify<Consumer>);
const EnumStringMap<Type> &getEnumStrings(Reify<Type>);

} // namespace Resource

const EnumStringMap<Indication> &getEnumStrings(Reify<Indication>);
const EnumStringMap<BluetoothIndication> &getEnumStrings(Reify<BluetoothIndication>);
const EnumStringMap<CecSource> &getEnumStrings(Reify<CecSource>);
const EnumStringMap<Button> &getEnumStrings(Reify<Button>);
const EnumStringMap<ButtonState> &getEnumStrings(Reify<ButtonState>);
const EnumStringMap<PowerState> &getEnumStrings(Reify<PowerState>);
const EnumStringMap<ChannelConfiguration> &getEnumStrings(Reify<ChannelConfiguration>);
const EnumStringMap<AudioInputSource> &getEnumStrings(Reify<AudioInputSource>);
const EnumStringMap<DigitalAudioFormat> &getEnumStrings(Reify<DigitalAudioFormat>);
const EnumStringMap<AudioMode> &getEnumStrings(Reify<AudioMode>);
const EnumStringMap<TvSource> &getEnumStrings(Reify<TvSource>);
const EnumStringMap<SoundMode> &getEnumStrings(Reify<SoundMode>);
const EnumStringMap<PowerButtonMode> &getEnumStrings(Reify<PowerButtonMode>);
const EnumStringMap<SubwooferConnectionType> &getEnumStrings(Reify<SubwooferConnectionType>);
const EnumStringMap<Component> &getEnumStrings(Reify<Component>);
const EnumStringMap<DisplayTestPattern> &getEnumStrings(Reify<DisplayTestPattern>);
const EnumStringMap<AutoOnAux> &getEnumStrings(Reify<AutoOnAux>);
const EnumStringMap<DisplayLanguage> &getEnumStrings(Reify<DisplayLanguage>);
const EnumStringMap<SetupEvent> &getEnumStrings(Reify<SetupEvent>);
const EnumStringMap<SonaveraSourceChange> &getEnumStrings(Reify<SonaveraSourceChange>);

// Two-valued settings: 0 "off", 1 "on".
enum class Mute : uint8_t { Off = 0, On = 1 };
enum class HiddenMute : uint8_t { Off = 0, On = 1 };
enum class FixedClock : uint8_t { Off = 0, On = 1 };
enum class NightMode : uint8_t { Off = 0, On = 1 };
enum class AudioDynamicRangeControl : uint8_t { Off = 0, On = 1 };
enum class AudioSpatiora : uint8_t { Off = 0, On = 1 };
enum class RearsStereoUpmix : uint8_t { Off = 0, On = 1 };
enum class SpeakerPairing : uint8_t { Off = 0, On = 1 };
enum class Cec : uint8_t { Off = 0, On = 1 };
enum class AutoOnOpt : uint8_t { Off = 0, On = 1 };
enum class AudioDolbyProLogic2 : uint8_t { Off = 0, On = 1 };
enum class StereoWidening : uint8_t { Off = 0, On = 1 };
// Whether an input carries a signal: 1 (on) when one is present.
enum class InputSignalState : uint8_t { Off = 0, On = 1 };

// Declared only: templates test for their existence to pick the "off"/"on" form.
void isBoolEnum(Reify<Mute>);
void isBoolEnum(Reify<HiddenMute>);
void isBoolEnum(Reify<FixedClock>);
void isBoolEnum(Reify<NightMode>);
void isBoolEnum(Reify<AudioDynamicRangeControl>);
void isBoolEnum(Reify<AudioSpatiora>);
void isBoolEnum(Reify<RearsStereoUpmix>);
void isBoolEnum(Reify<SpeakerPairing>);
void isBoolEnum(Reify<Cec>);
void isBoolEnum(Reify<AutoOnOpt>);
void isBoolEnum(Reify<AudioDolbyProLogic2>);
void isBoolEnum(Reify<StereoWidening>);
void isBoolEnum(Reify<InputSignalState>);

} // namespace HW
} // namespace Morvex
