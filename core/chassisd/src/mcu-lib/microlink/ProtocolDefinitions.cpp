/*
 * Holds the protocol's lookup tables and conversions: text names for the wire enums, decoders that
 * turn a 32-bit command value into typed settings, and mappings between the microcontroller's
 * button numbering and the system's. The name maps are function-local statics built on first use.
 * isKnownCommandId derives its accepted ids from the CommandId names, and the button and
 * button-state names are taken from the system's own names through the pair tables. Decoders that
 * validate return false and leave their outputs untouched when a field is out of range; the
 * button-state mappings throw instead.
 */
#include "ProtocolDefinitions.h"

#include <iterator>
#include <stdexcept>

#include <sonaveracpp/Hardware.h>

#include <sonaveracpp/Tracer.h>

namespace Morvex::HW::MCU
{

using Tools::NoSpace;
using Tools::trace;
using Tools::Tracer;

const char *const c_versionTag = "@MCU_FIRMWARE_VERSION_TAG:";

namespace
{

template <typename E>
const String &nameOrPlaceholder(const std::map<E, String> &names, E value, const String &placeholder)
{
    auto found = names.find(value);
    if (found != names.end()) {
        return found->second;
    }
    trace(Tracer::Error, placeholder, ": encountered unknown key", static_cast<unsigned>(value));
    return placeholder;
}

} // namespace

const std::map<McuPowerState, String> &getEnumStrings(Tools::Reify<McuPowerState>)
{
    // Built once on first call, so the returned reference stays valid for the rest of the program.
    static const std::map<McuPowerState, String> names{
        {McuPowerState::On, "On"},
        {McuPowerState::Suspend, "Suspend"},
        {McuPowerState::Standby, "Standby"},
    };
    return names;
}

namespace
{

// The microcontroller numbers the buttons and their states its own way but names them as the
// system does: each pair is written once by its name, in the microcontroller's code order.
struct ButtonPair {
    McuButton mcu;
    Button button;
};
// clang-format off
#define SAME_BUTTON(name) {McuButton::name, Button::name}
// clang-format on
constexpr ButtonPair c_buttonPairs[] = {
    SAME_BUTTON(Num1),
    SAME_BUTTON(Num2),
    SAME_BUTTON(Num3),
    SAME_BUTTON(Num4),
    SAME_BUTTON(BluetoothPairing),
    SAME_BUTTON(PlayPause),
    SAME_BUTTON(Left),
    SAME_BUTTON(Right),
    SAME_BUTTON(Setup),
    SAME_BUTTON(Plus),
    SAME_BUTTON(Minus),
    SAME_BUTTON(RemoteAux),
    SAME_BUTTON(RemoteTv),
    SAME_BUTTON(RemoteOpt),
    SAME_BUTTON(RemoteMute),
    SAME_BUTTON(Power),
    SAME_BUTTON(RemoteSpatiora),
    SAME_BUTTON(Source),
    SAME_BUTTON(RemoteMenu),
    SAME_BUTTON(RemoteMode),
    SAME_BUTTON(RemoteSonavera),
    SAME_BUTTON(Bluetooth),
    SAME_BUTTON(RemoteHdmi),
    SAME_BUTTON(RemoteBack),
    SAME_BUTTON(RemotePower),
    SAME_BUTTON(RemoteNum1),
    SAME_BUTTON(RemoteNum2),
    SAME_BUTTON(RemoteNum3),
    SAME_BUTTON(RemoteNum4),
    SAME_BUTTON(RemoteLeft),
    SAME_BUTTON(RemoteRight),
    SAME_BUTTON(RemotePlus),
    SAME_BUTTON(RemoteMinus),
    SAME_BUTTON(RemoteSource),
    SAME_BUTTON(RemotePlayPause),
    SAME_BUTTON(RemoteBluetooth),
    SAME_BUTTON(RemoteMultipurpose),
    SAME_BUTTON(CecVolumeUp),
    SAME_BUTTON(CecVolumeDown),
    SAME_BUTTON(CecMute),
};
#undef SAME_BUTTON

struct ButtonStatePair {
    McuButtonState mcu;
    ButtonState state;
};
// clang-format off
#define SAME_STATE(name) {McuButtonState::name, ButtonState::name}
// clang-format on
constexpr ButtonStatePair c_buttonStatePairs[] = {
    SAME_STATE(Pressed),     SAME_STATE(ShortRelease),  SAME_STATE(MediumRelease),
    SAME_STATE(LongRelease), SAME_STATE(DoubleRelease), SAME_STATE(MediumPress),
    SAME_STATE(LongPress),   SAME_STATE(DoublePress),   SAME_STATE(Repeat),
};
#undef SAME_STATE

// The button table is looked up by code: every code below NoButton, each in its place.
constexpr bool buttonPairsInCodeOrder()
{
    // Checks at compile time that the pair at index i has microcontroller code i and that the
    // table ends right before NoButton; a pair out of order or a missing code fails the build.
    size_t code = 0;
    for (const ButtonPair &pair : c_buttonPairs) {
        if (static_cast<size_t>(pair.mcu) != code++)
            return false;
    }
    // With the forty pairs above, this pins NoButton's code to 40.
    return code == static_cast<size_t>(McuButton::NoButton);
}
static_assert(buttonPairsInCodeOrder(), "one pair per microcontroller button code, in code order");

} // namespace

const std::map<McuButton, String> &getEnumStrings(Tools::Reify<McuButton>)
{
    // Each microcontroller button is named with the system name of its paired Button; at() throws
    // std::out_of_range on first use if a paired Button has no name.
    static const std::map<McuButton, String> names = [] {
        std::map<McuButton, String> table;
        for (const ButtonPair &pair : c_buttonPairs) {
            table.emplace(pair.mcu, getEnumStrings(Tools::Reify<Button>()).at(pair.button));
        }
        return table;
    }();
    return names;
}

const std::map<McuButtonState, String> &getEnumStrings(Tools::Reify<McuButtonState>)
{
    // Built the same way for the nine states, from the ButtonState names.
    static const std::map<McuButtonState, String> names = [] {
        std::map<McuButtonState, String> table;
        for (const ButtonStatePair &pair : c_buttonStatePairs) {
            table.emplace(pair.mcu, getEnumStrings(Tools::Reify<ButtonState>()).at(pair.state));
        }
        return table;
    }();
    return names;
}

const std::map<CommandType, String> &getEnumStrings(Tools::Reify<CommandType>)
{
    static const std::map<CommandType, String> names{
        {CommandType::Set, "Set"},
        {CommandType::Get, "Get"},
        {CommandType::Notify, "Notify"},
    };
    return names;
}

const std::map<PacketStatus, String> &getEnumStrings(Tools::Reify<PacketStatus>)
{
    static const std::map<PacketStatus, String> names{
        {PacketStatus::NoError, "no error"},
        {PacketStatus::ChecksumError, "checksum error"},
        {PacketStatus::OutOfMemory, "out of memory"},
        {PacketStatus::UnknownCommandId, "unknown command id"},
        {PacketStatus::BadParameter, "bad parameter"},
        {PacketStatus::UnknownCommandType, "unknown command type"},
        {PacketStatus::PayloadFormatError, "payload format error"},
        {PacketStatus::Busy, "busy"},
        {PacketStatus::InvalidAckValue, "invalid ack value"},
    };
    return names;
}

const std::map<CommandId, String> &getEnumStrings(Tools::Reify<CommandId>)
{
    using C = CommandId;
    // This map also decides which ids isKnownCommandId accepts: an id missing here is rejected on
    // receipt as UnknownCommandId. Its texts are what logs show, so ThreeBandEq appears as
    // 3BandEq.
    static const std::map<CommandId, String> names{
        {C::Ack, "Ack"},
        {C::HardwareId, "HardwareId"},
        {C::McuFirmwareVersion, "McuFirmwareVersion"},
        {C::McuBootloaderVersion, "McuBootloaderVersion"},
        {C::McuApplicationProtocolVersion, "McuApplicationProtocolVersion"},
        {C::McuBootloaderProtocolVersion, "McuBootloaderProtocolVersion"},
        {C::IAPActivateBootloader, "IAPActivateBootloader"},
        {C::IAPSetApplicationSize, "IAPSetApplicationSize"},
        {C::IAPEraseApplicationMemory, "IAPEraseApplicationMemory"},
        {C::IAPWriteDataToMemory, "IAPWriteDataToMemory"},
        {C::IAPVerifyApplicationMemory, "IAPVerifyApplicationMemory"},
        {C::IAPAbortProcess, "IAPAbortProcess"},
        {C::IAPStartApplication, "IAPStartApplication"},
        {C::IAPStartApplicationNoVerify, "IAPStartApplicationNoVerify"},
        {C::Mute, "Mute"},
        {C::Volume, "Volume"},
        {C::ChannelConfiguration, "ChannelConfiguration"},
        {C::AudioInputSource, "AudioInputSource"},
        {C::SampleRate, "SampleRate"},
        {C::SpeakerBalance, "SpeakerBalance"},
        {C::AudioFormatDigitalIn, "AudioFormatDigitalIn"},
        {C::ThreeBandEq, "3BandEq"},
        {C::InputAudioDetectState, "InputAudioDetectState"},
        {C::InputGain, "InputGain"},
        {C::Indication, "Indication"},
        {C::BluetoothIndication, "BluetoothIndication"},
        {C::LedBrightness, "LedBrightness"},
        {C::ButtonState, "ButtonState"},
        {C::EncoderChange, "EncoderChange"},
        {C::PowerState, "PowerState"},
        {C::StereoWidening, "StereoWidening"},
        {C::AudioMode, "AudioMode"},
        {C::NightMode, "NightMode"},
        {C::TvSpeakersActive, "TvSpeakersActive"},
        {C::CecActive, "CecActive"},
        {C::SubwooferCrossoverFreq, "SubwooferCrossoverFreq"},
        {C::SubwooferVolumeAdjustment, "SubwooferVolumeAdjustment"},
        {C::CecSource, "CecSource"},
        {C::CecMute, "CecMute"},
        {C::CecVolume, "CecVolume"},
        {C::ConfigBlob, "ConfigBlob"},
        {C::MigrationDone, "MigrationDone"},
        {C::EepromConfig, "EepromConfig"},
        {C::ComponentFirmwareChecksum, "ComponentFirmwareChecksum"},
        {C::PrepareComponentDeviceUpdate, "PrepareComponentDeviceUpdate"},
        {C::TransmitComponentBinary, "TransmitComponentBinary"},
        {C::ResetComponent, "ResetComponent"},
        {C::ComponentFirmwareVersion, "ComponentFirmwareVersion"},
        {C::AudioDynamicRangeControl, "AudioDynamicRangeControl"},
        {C::AudioDolbyProLogic2, "AudioDolbyProLogic2"},
        {C::AudioSpatiora, "AudioSpatiora"},
        {C::SoundMode, "SoundMode"},
        {C::SpeakerPairing, "SpeakerPairing"},
        {C::SubwooferConnectionType, "SubwooferConnectionType"},
        {C::SubwooferConnectionState, "SubwooferConnectionState"},
        {C::RearsConnectionStateLeft, "RearsConnectionStateLeft"},
        {C::SubwooferPhase, "SubwooferPhase"},
        {C::RearsLevelLeft, "RearsLevelLeft"},
        {C::RearsLevelRight, "RearsLevelRight"},
        {C::SoundbarDistance, "SoundbarDistance"},
        {C::SubwooferDistance, "SubwooferDistance"},
        {C::RearsDistanceLeft, "RearsDistanceLeft"},
        {C::RearsDistanceRight, "RearsDistanceRight"},
        {C::RearsStereoUpmix, "RearsStereoUpmix"},
        {C::SpeakerTestTone, "SpeakerTestTone"},
        {C::RearsConnectionStateRight, "RearsConnectionStateRight"},
        {C::LipSync, "LipSync"},
        {C::FactoryReset, "FactoryReset"},
        {C::AnalogInputSignalLevelThreshold, "AnalogInputSignalLevelThreshold"},
        {C::DisplayTexts, "DisplayTexts"},
        {C::DisplayUpdate, "DisplayUpdate"},
        {C::BootloaderDisplayText, "BootloaderDisplayText"},
        {C::DisplayTestPattern, "DisplayTestPattern"},
        {C::Error, "Error"},
        {C::ExecuteMcuReset, "ExecuteMcuReset"},
        {C::Sync, "Sync"},
        {C::AppSyncResponse, "AppSyncResponse"},
        {C::BootloaderSyncResponse, "BootloaderSyncResponse"},
    };
    return names;
}

const std::map<ErrorCode, String> &getEnumStrings(Tools::Reify<ErrorCode>)
{
    static const std::map<ErrorCode, String> names{
        {ErrorCode::None, "none"},
        {ErrorCode::Failed, "failed"},
        {ErrorCode::BadParameter, "badparameter"},
        {ErrorCode::WrongState, "wrongstate"},
        {ErrorCode::OsError, "oserror"},
        {ErrorCode::OsOutOfMemory, "osoutofmemory"},
        {ErrorCode::InvalidErrorCode, "invalid error code"},
    };
    return names;
}

const String &getStringFromValue(ErrorCode value)
{
    // An unknown code returns this placeholder and traces an error rather than failing.
    static const String placeholder("<unknown-error-code>");
    return nameOrPlaceholder(getEnumStrings(Tools::Reify<ErrorCode>()), value, placeholder);
}

const String &getStringFromValue(CommandId value)
{
    static const String placeholder("<unknown-command-id>");
    // Packet::getCommandIdAsText goes through this, so naming an unknown id also costs an error
    // trace.
    return nameOrPlaceholder(getEnumStrings(Tools::Reify<CommandId>()), value, placeholder);
}

const String &getStringFromValue(PacketStatus value)
{
    static const String placeholder("<unknown-packet-status>");
    return nameOrPlaceholder(getEnumStrings(Tools::Reify<PacketStatus>()), value, placeholder);
}

const String &getStringFromValue(CommandType value)
{
    static const String placeholder("<unknown-command-type>");
    return nameOrPlaceholder(getEnumStrings(Tools::Reify<CommandType>()), value, placeholder);
}

String getStringFromValue(const McuFirmwareVersion &version)
{
    // For example, major 1, minor 2 and patch 300 print as 1.2.300.
    return String::printString("%u.%u.%u", unsigned(version.major), unsigned(version.minor), unsigned(version.patch));
}

String getStringFromValue(const ComponentFirmwareVersion &version)
{
    return String::printString("%u.%u.%u", unsigned(version.major), unsigned(version.minor), unsigned(version.patch));
}

String getStringFromValue(const McuHardwareId &id)
{
    // Printed as first.second, for example 3.5.
    return String::printString("%u.%u", unsigned(id.first), unsigned(id.second));
}

bool isKnownCommandId(uint16_t id)
{
    // Asked for every received packet: a flat table derived once from the names.
    static const std::vector<bool> known = [] {
        // The table has one entry per possible 16-bit id, so any uint16_t indexes it in range.
        std::vector<bool> table(0x10000, false);
        for (const auto &entry : getEnumStrings(Tools::Reify<CommandId>())) {
            table[static_cast<uint16_t>(entry.first)] = true;
        }
        return table;
    }();
    return known[id];
}

bool fromCommandValue(uint32_t value, McuHardwareId &id)
{
    // Byte 1 becomes first and byte 0 second, and the upper half is ignored, so 0x0305 gives 3.5;
    // this decoder never fails.
    id.first = static_cast<uint8_t>(value >> 8);
    id.second = static_cast<uint8_t>(value);
    return true;
}

bool fromCommandValue(uint32_t value, McuFirmwareVersion &version)
{
    // Major is in byte 3, minor in byte 2 and patch in the low 16 bits, so 0x01020003 gives 1.2.3;
    // this decoder never fails.
    version.major = static_cast<uint8_t>(value >> 24);
    version.minor = static_cast<uint8_t>(value >> 16);
    version.patch = static_cast<uint16_t>(value);
    return true;
}

bool fromCommandValue(uint32_t value, Component &component, ComponentFirmwareVersion &version)
{
    // Byte 0 names the component, and major, minor and patch follow in bytes 1, 2 and 3, the
    // reverse of the firmware version's order: 0x03020105 gives component 5 at version 1.2.3.
    const uint8_t id = static_cast<uint8_t>(value);
    const auto &components = getEnumStrings(Tools::Reify<Component>());
    // On an unknown component, neither output is touched.
    if (components.find(static_cast<Component>(id)) == components.end()) {
        return false;
    }
    component = static_cast<Component>(id);
    version.major = static_cast<uint8_t>(value >> 8);
    version.minor = static_cast<uint8_t>(value >> 16);
    version.patch = static_cast<uint8_t>(value >> 24);
    return true;
}

bool fromCommandValue(uint32_t value, McuAudioInputSource &source)
{
    // Byte 1 is the som source and byte 0 the amp source; the upper 16 bits are ignored.
    const uint8_t som = static_cast<uint8_t>(value >> 8);
    const uint8_t amp = static_cast<uint8_t>(value);
    // Both bytes count the named sources from 0; "no source" has no form on the wire.
    const auto last = static_cast<unsigned>(getEnumStrings(Tools::Reify<AudioInputSource>()).rbegin()->first);
    // The name map is ordered by key, so rbegin gave the highest named source; either byte above
    // it fails and leaves source unchanged.
    if (som > last || amp > last) {
        return false;
    }
    source.som = som;
    source.amp = amp;
    return true;
}

bool fromCommandValue(uint32_t value, ThreeBandEqualizerValues &values)
{
    // The low, mid and high gains are bytes 0, 1 and 2, each read as signed, so 0xFE is -2; byte 3
    // is ignored.
    const auto low = static_cast<int8_t>(static_cast<uint8_t>(value));
    const auto mid = static_cast<int8_t>(static_cast<uint8_t>(value >> 8));
    const auto high = static_cast<int8_t>(static_cast<uint8_t>(value >> 16));
    for (int8_t gain : {low, mid, high}) {
        // All three gains are checked before any is stored, so one bad gain leaves values
        // unchanged.
        if (gain < EqGain::c_min || gain > EqGain::c_max) {
            return false;
        }
    }
    values.lowGain = low;
    values.midGain = mid;
    values.highGain = high;
    return true;
}

bool fromCommandValue(uint32_t value, SampleRate &rate)
{
    // Bits 0 to 23 hold the rate in hertz and byte 3 must be 1: 0x0100BB80 gives 48000 Hz, while a
    // top byte of 0 or a rate above SampleRate::c_max fails and leaves rate unchanged.
    const uint32_t hz = value & 0xFFFFFFu;
    if ((value >> 24) != 1 || hz > SampleRate::c_max) {
        return false;
    }
    rate = SampleRate(hz);
    return true;
}

void to_json(nlohmann::json &json, const McuAudioInputSource &source)
{
    // Writes an object with the members amp and som.
    json = nlohmann::json{{"amp", source.amp}, {"som", source.som}};
}

void from_json(const nlohmann::json &json, McuAudioInputSource &source)
{
    if (!json.is_object()) {
        // The subscript operator on a non-object raises the library's usual type error (305).
        source.amp = json["amp"].get<uint8_t>();
    }
    // A missing member is an error of its own (at() throws) rather than undefined behaviour. The
    // number is read at full width and clamped before it is narrowed: 256.0 or -1.0 must not
    // become an arbitrary byte.
    const auto amp = static_cast<uint8_t>(Detail::readClampedJsonNumber<0, 255>(json.at("amp")));
    const auto som = static_cast<uint8_t>(Detail::readClampedJsonNumber<0, 255>(json.at("som")));
    // Both values are read before either is stored, so a throw while reading som leaves amp
    // unchanged too.
    source.amp = amp;
    source.som = som;
}

bool isSetCommandWithPayload(CommandType type, CommandId id)
{
    // True only for a Set of IAPWriteDataToMemory, PrepareComponentDeviceUpdate or DisplayTexts;
    // any other command, or any Get or Notify, gives false.
    return type == CommandType::Set && (id == CommandId::IAPWriteDataToMemory ||
                                        id == CommandId::PrepareComponentDeviceUpdate || id == CommandId::DisplayTexts);
}

bool isTransientError(PacketStatus status)
{
    // Only a checksum error or a busy status counts as transient; every other status gives false,
    // NoError included.
    return status == PacketStatus::ChecksumError || status == PacketStatus::Busy;
}

bool isApplicationDisplayCommand(CommandId id)
{
    // Covers the application's three display commands; BootloaderDisplayText is not among them.
    return id == CommandId::DisplayTexts || id == CommandId::DisplayUpdate || id == CommandId::DisplayTestPattern;
}

Button mapToSonaveraButton(McuButton button)
{
    // The code is valid as an index because the static_assert ties each table position to its
    // code. Codes from the table's size upward, NoButton included, map to None.
    const auto code = static_cast<uint16_t>(button);
    if (code >= std::size(c_buttonPairs)) {
        trace(Tracer::Error, "unsupported button mapping (1):", "mcu button code", code);
        return Button::None;
    }
    // The multipurpose button sits where the others have the fourth number key.
    if (button == McuButton::Num4 && Tools::Hardware::hasButton(Button::Multipurpose)) {
        return Button::Multipurpose;
    }
    return c_buttonPairs[code].button;
}

McuButton mapToMcuButton(Button button)
{
    // Multipurpose goes back to Num4, mirroring the forward mapping, before the table is searched.
    if (button == Button::Multipurpose) {
        return McuButton::Num4;
    }
    // A linear search over the forty pairs by system button.
    for (const ButtonPair &pair : c_buttonPairs) {
        if (pair.button == button) {
            return pair.mcu;
        }
    }
    // Reset is traced by its name and any other unmapped button by its number; both return
    // NoButton.
    if (button == Button::Reset) {
        trace(Tracer::Error, "unsupported McuButton mapping (2):", getStringFromValue(button));
    } else {
        trace(Tracer::Error, "unsupported McuButton mapping (2):", static_cast<uint16_t>(button));
    }
    return McuButton::NoButton;
}

const std::map<McuButtonState, ButtonState> &getButtonStateMap()
{
    // Built once from the state pairs on first call.
    static const std::map<McuButtonState, ButtonState> map = [] {
        std::map<McuButtonState, ButtonState> table;
        for (const ButtonStatePair &pair : c_buttonStatePairs) {
            table.emplace(pair.mcu, pair.state);
        }
        return table;
    }();
    return map;
}

ButtonState mapToSonaveraButtonState(McuButtonState state)
{
    const auto &map = getButtonStateMap();
    auto found = map.find(state);
    // A state outside the nine pairs throws std::out_of_range instead of mapping to a default.
    if (found == map.end()) {
        throw std::out_of_range("cannot map mcu button state" + std::to_string(static_cast<unsigned>(state)));
    }
    return found->second;
}

McuButtonState mapToMcuButtonState(ButtonState state)
{
    // A linear search over the nine pairs; a state without a pair throws.
    for (const ButtonStatePair &pair : c_buttonStatePairs) {
        if (pair.state == state) {
            return pair.mcu;
        }
    }
    throw std::out_of_range("cannot map button state" + std::to_string(static_cast<int>(state)));
}

} // namespace Morvex::HW::MCU
