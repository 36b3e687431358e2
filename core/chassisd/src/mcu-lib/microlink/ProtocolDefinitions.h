#pragma once

// The vocabulary of the board-to-microcontroller protocol: what travels in a packet's type, id and
// value fields, with the names every log line of the link and its users prints.

#include <cstdint>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/NumericProperty.h>
#include <sonaveracpp/Reify.h>
#include <sonaveracpp/String.h>
#include <sonaveracpp/ThreeBandEqualizerValues.h>

namespace Morvex::HW::MCU
{

using Tools::String;

enum class CommandType : uint8_t { Set = 0, Get = 1, Notify = 2 };

enum class CommandId : uint16_t {
    Ack = 0,
    HardwareId = 1,
    McuFirmwareVersion = 2,
    McuBootloaderVersion = 3,
    McuApplicationProtocolVersion = 4,
    McuBootloaderProtocolVersion = 5,
    IAPActivateBootloader = 6,
    IAPSetApplicationSize = 7,
    IAPEraseApplicationMemory = 8,
    IAPWriteDataToMemory = 9,
    IAPVerifyApplicationMemory = 10,
    IAPAbortProcess = 11,
    IAPStartApplication = 12,
    IAPStartApplicationNoVerify = 13,
    Mute = 16,
    Volume = 17,
    ChannelConfiguration = 18,
    AudioInputSource = 21,
    SampleRate = 22,
    SpeakerBalance = 26,
    AudioFormatDigitalIn = 27,
    ThreeBandEq = 28,
    InputAudioDetectState = 30,
    InputGain = 31,
    Indication = 32,
    BluetoothIndication = 33,
    LedBrightness = 34,
    ButtonState = 64,
    EncoderChange = 65,
    PowerState = 80,
    StereoWidening = 96,
    AudioMode = 128,
    NightMode = 129,
    TvSpeakersActive = 130,
    CecActive = 131,
    SubwooferCrossoverFreq = 132,
    SubwooferVolumeAdjustment = 133,
    CecSource = 134,
    CecMute = 135,
    CecVolume = 136,
    ConfigBlob = 139,
    MigrationDone = 140,
    EepromConfig = 141,
    ComponentFirmwareChecksum = 144,
    PrepareComponentDeviceUpdate = 145,
    TransmitComponentBinary = 146,
    ResetComponent = 147,
    ComponentFirmwareVersion = 148,
    AudioDynamicRangeControl = 160,
    AudioDolbyProLogic2 = 161,
    AudioSpatiora = 165,
    SoundMode = 166,
    SpeakerPairing = 167,
    SubwooferConnectionType = 168,
    SubwooferConnectionState = 169,
    RearsConnectionStateLeft = 170,
    SubwooferPhase = 171,
    RearsLevelLeft = 172,
    RearsLevelRight = 173,
    SoundbarDistance = 174,
    SubwooferDistance = 175,
    RearsDistanceLeft = 176,
    RearsDistanceRight = 177,
    RearsStereoUpmix = 178,
    SpeakerTestTone = 179,
    RearsConnectionStateRight = 180,
    LipSync = 181,
    FactoryReset = 182,
    AnalogInputSignalLevelThreshold = 183,
    DisplayTexts = 256,
    DisplayUpdate = 257,
    BootloaderDisplayText = 258,
    DisplayTestPattern = 259,
    Error = 0xFFF0,
    ExecuteMcuReset = 0xFFFB,
    Sync = 0xFFFC,
    AppSyncResponse = 0xFFFD,
    BootloaderSyncResponse = 0xFFFE,
};

// The status an acknowledgement carries.
enum class PacketStatus : uint8_t {
    NoError = 0,
    ChecksumError = 1,
    OutOfMemory = 2,
    UnknownCommandId = 3,
    BadParameter = 4,
    UnknownCommandType = 5,
    PayloadFormatError = 6,
    Busy = 7,
    InvalidAckValue = 255,
};

// The reason the microcontroller gives in an error notification.
enum class ErrorCode : uint8_t {
    None = 0,
    Failed = 1,
    BadParameter = 2,
    WrongState = 3,
    OsError = 4,
    OsOutOfMemory = 5,
    InvalidErrorCode = 255,
};

enum class McuPowerState : uint16_t { On = 0, Suspend = 1, Standby = 2 };

enum class McuButton : uint16_t {
    Num1 = 0,
    Num2 = 1,
    Num3 = 2,
    Num4 = 3,
    BluetoothPairing = 4,
    PlayPause = 5,
    Left = 6,
    Right = 7,
    Setup = 8,
    Plus = 9,
    Minus = 10,
    RemoteAux = 11,
    RemoteTv = 12,
    RemoteOpt = 13,
    RemoteMute = 14,
    Power = 15,
    RemoteSpatiora = 16,
    Source = 17,
    RemoteMenu = 18,
    RemoteMode = 19,
    RemoteSonavera = 20,
    Bluetooth = 21,
    RemoteHdmi = 22,
    RemoteBack = 23,
    RemotePower = 24,
    RemoteNum1 = 25,
    RemoteNum2 = 26,
    RemoteNum3 = 27,
    RemoteNum4 = 28,
    RemoteLeft = 29,
    RemoteRight = 30,
    RemotePlus = 31,
    RemoteMinus = 32,
    RemoteSource = 33,
    RemotePlayPause = 34,
    RemoteBluetooth = 35,
    RemoteMultipurpose = 36,
    CecVolumeUp = 37,
    CecVolumeDown = 38,
    CecMute = 39,
    NoButton = 40,
};

enum class McuButtonState : uint16_t {
    Pressed = 0,
    ShortRelease = 1,
    MediumRelease = 2,
    LongRelease = 3,
    DoubleRelease = 4,
    MediumPress = 5,
    LongPress = 6,
    DoublePress = 7,
    Repeat = 16,
};

struct McuHardwareId {
    uint8_t first = 0;
    uint8_t second = 0;
};

struct McuFirmwareVersion {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint16_t patch = 0;
};

struct ComponentFirmwareVersion {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t patch = 0;
};

struct McuAudioInputSource {
    uint8_t som = 0;
    uint8_t amp = 0;
};

// The display's codes. The alignment travels in the low byte of the DisplayTexts command value,
// the update effect in bits 8 to 15 of the DisplayUpdate command value. The display uses
// alignments 0 and 1 and effects 0, 1 and 2; what they look like is up to the microcontroller,
// so the codes carry no names here.
enum class DisplayAlignment : uint8_t {};
enum class DisplayUpdateEffect : uint8_t {};

// The text the firmware images carry in front of their version; outside tools look for it.
extern const char *const c_versionTag;

const std::map<McuPowerState, String> &getEnumStrings(Tools::Reify<McuPowerState>);
const std::map<McuButton, String> &getEnumStrings(Tools::Reify<McuButton>);
const std::map<McuButtonState, String> &getEnumStrings(Tools::Reify<McuButtonState>);
const std::map<CommandType, String> &getEnumStrings(Tools::Reify<CommandType>);
const std::map<PacketStatus, String> &getEnumStrings(Tools::Reify<PacketStatus>);
const std::map<CommandId, String> &getEnumStrings(Tools::Reify<CommandId>);
const std::map<ErrorCode, String> &getEnumStrings(Tools::Reify<ErrorCode>);

// Names for log lines; a value without a name logs an error and gives a placeholder.
const String &getStringFromValue(ErrorCode value);
const String &getStringFromValue(CommandId value);
const String &getStringFromValue(PacketStatus value);
const String &getStringFromValue(CommandType value);

String getStringFromValue(const McuFirmwareVersion &version);
String getStringFromValue(const ComponentFirmwareVersion &version);
String getStringFromValue(const McuHardwareId &id);

// Whether the id is one of the named command ids; the receiving side rejects all others.
bool isKnownCommandId(uint16_t id);

// Decoders of structured command values: true and the outputs written when the value is valid,
// false and nothing written otherwise.
bool fromCommandValue(uint32_t value, McuHardwareId &id);
bool fromCommandValue(uint32_t value, McuFirmwareVersion &version);
bool fromCommandValue(uint32_t value, Component &component, ComponentFirmwareVersion &version);
bool fromCommandValue(uint32_t value, McuAudioInputSource &source);
bool fromCommandValue(uint32_t value, ThreeBandEqualizerValues &values);
bool fromCommandValue(uint32_t value, SampleRate &rate);

void to_json(nlohmann::json &json, const McuAudioInputSource &source);
void from_json(const nlohmann::json &json, McuAudioInputSource &source);

bool isSetCommandWithPayload(CommandType type, CommandId id);
bool isTransientError(PacketStatus status);
bool isApplicationDisplayCommand(CommandId id);

Button mapToSonaveraButton(McuButton button);
McuButton mapToMcuButton(Button button);
const std::map<McuButtonState, ButtonState> &getButtonStateMap();
ButtonState mapToSonaveraButtonState(McuButtonState state);
McuButtonState mapToMcuButtonState(ButtonState state);

} // namespace Morvex::HW::MCU
