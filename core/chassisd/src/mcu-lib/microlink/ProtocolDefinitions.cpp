#include "ProtocolDefinitions.h"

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
    static const std::map<McuPowerState, String> names{
        {McuPowerState::On, "On"},
        {McuPowerState::Suspend, "Suspend"},
        {McuPowerState::Standby, "Standby"},
    };
    return names;
}

const std::map<McuButton, String> &getEnumStrings(Tools::Reify<McuButton>)
{
    static const std::map<McuButton, String> names{
        {McuButton::Num1, "num-1"},
        {McuButton::Num2, "num-2"},
        {McuButton::Num3, "num-3"},
        {McuButton::Num4, "num-4"},
        {McuButton::BluetoothPairing, "bluetooth-pairing"},
        {McuButton::PlayPause, "play-pause"},
        {McuButton::Left, "left"},
        {McuButton::Right, "right"},
        {McuButton::Setup, "setup"},
        {McuButton::Plus, "plus"},
        {McuButton::Minus, "minus"},
        {McuButton::RemoteAux, "remote-aux"},
        {McuButton::RemoteTv, "remote-tv"},
        {McuButton::RemoteOpt, "remote-opt"},
        {McuButton::RemoteMute, "remote-mute"},
        {McuButton::Power, "power"},
        {McuButton::RemoteSpatiora, "remote-spatiora"},
        {McuButton::Source, "source"},
        {McuButton::RemoteMenu, "remote-menu"},
        {McuButton::RemoteMode, "remote-mode"},
        {McuButton::RemoteSonavera, "remote-sonavera"},
        {McuButton::Bluetooth, "bluetooth"},
        {McuButton::RemoteHdmi, "remote-hdmi"},
        {McuButton::RemoteBack, "remote-back"},
        {McuButton::RemotePower, "remote-power"},
        {McuButton::RemoteNum1, "remote-num-1"},
        {McuButton::RemoteNum2, "remote-num-2"},
        {McuButton::RemoteNum3, "remote-num-3"},
        {McuButton::RemoteNum4, "remote-num-4"},
        {McuButton::RemoteLeft, "remote-left"},
        {McuButton::RemoteRight, "remote-right"},
        {McuButton::RemotePlus, "remote-plus"},
        {McuButton::RemoteMinus, "remote-minus"},
        {McuButton::RemoteSource, "remote-source"},
        {McuButton::RemotePlayPause, "remote-play-pause"},
        {McuButton::RemoteBluetooth, "remote-bluetooth"},
        {McuButton::RemoteMultipurpose, "remote-multipurpose"},
        {McuButton::CecVolumeUp, "cec-volume-up"},
        {McuButton::CecVolumeDown, "cec-volume-down"},
        {McuButton::CecMute, "cec-mute"},
    };
    return names;
}

const std::map<McuButtonState, String> &getEnumStrings(Tools::Reify<McuButtonState>)
{
    static const std::map<McuButtonState, String> names{
        {McuButtonState::Pressed, "pressed"},
        {McuButtonState::ShortRelease, "short-release"},
        {McuButtonState::MediumRelease, "medium-release"},
        {McuButtonState::LongRelease, "long-release"},
        {McuButtonState::DoubleRelease, "double-release"},
        {McuButtonState::MediumPress, "medium-press"},
        {McuButtonState::LongPress, "long-press"},
        {McuButtonState::DoublePress, "double-press"},
        {McuButtonState::Repeat, "repeat"},
    };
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
    static const String placeholder("<unknown-error-code>");
    return nameOrPlaceholder(getEnumStrings(Tools::Reify<ErrorCode>()), value, placeholder);
}

const String &getStringFromValue(CommandId value)
{
    static const String placeholder("<unknown-command-id>");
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
    return String::printString("%u.%u.%u", unsigned(version.major), unsigned(version.minor), unsigned(version.patch));
}

String getStringFromValue(const ComponentFirmwareVersion &version)
{
    return String::printString("%u.%u.%u", unsigned(version.major), unsigned(version.minor), unsigned(version.patch));
}

String getStringFromValue(const McuHardwareId &id)
{
    return String::printString("%u.%u", unsigned(id.first), unsigned(id.second));
}

bool isKnownCommandId(uint16_t id)
{
    // Asked for every received packet: a flat table derived once from the names.
    static const std::vector<bool> known = [] {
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
    id.first = static_cast<uint8_t>(value >> 8);
    id.second = static_cast<uint8_t>(value);
    return true;
}

bool fromCommandValue(uint32_t value, McuFirmwareVersion &version)
{
    version.major = static_cast<uint8_t>(value >> 24);
    version.minor = static_cast<uint8_t>(value >> 16);
    version.patch = static_cast<uint16_t>(value);
    return true;
}

bool fromCommandValue(uint32_t value, Component &component, ComponentFirmwareVersion &version)
{
    const uint8_t id = static_cast<uint8_t>(value);
    if (id < 1 || id > 4) {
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
    const uint8_t som = static_cast<uint8_t>(value >> 8);
    const uint8_t amp = static_cast<uint8_t>(value);
    if (som > 5 || amp > 5) {
        return false;
    }
    source.som = som;
    source.amp = amp;
    return true;
}

bool fromCommandValue(uint32_t value, ThreeBandEqualizerValues &values)
{
    const auto low = static_cast<int8_t>(static_cast<uint8_t>(value));
    const auto mid = static_cast<int8_t>(static_cast<uint8_t>(value >> 8));
    const auto high = static_cast<int8_t>(static_cast<uint8_t>(value >> 16));
    for (int8_t gain : {low, mid, high}) {
        if (gain < -10 || gain > 10) {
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
    const uint32_t hz = value & 0xFFFFFFu;
    if ((value >> 24) != 1 || hz > 192000) {
        return false;
    }
    rate = SampleRate(hz);
    return true;
}

void to_json(nlohmann::json &json, const McuAudioInputSource &source)
{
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
    source.amp = amp;
    source.som = som;
}

bool isSetCommandWithPayload(CommandType type, CommandId id)
{
    return type == CommandType::Set && (id == CommandId::IAPWriteDataToMemory ||
                                        id == CommandId::PrepareComponentDeviceUpdate || id == CommandId::DisplayTexts);
}

bool isTransientError(PacketStatus status)
{
    return status == PacketStatus::ChecksumError || status == PacketStatus::Busy;
}

bool isApplicationDisplayCommand(CommandId id)
{
    return id == CommandId::DisplayTexts || id == CommandId::DisplayUpdate || id == CommandId::DisplayTestPattern;
}

namespace
{

// System button value per MCU code; the multipurpose case for code 3 is decided at run time.
constexpr uint16_t c_sonaveraButtons[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 11, 14, 15, 16,
                                          17, 12, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                                          30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41};
constexpr uint16_t c_noSonaveraButton = 42;
constexpr uint16_t c_multipurposeButton = 13;
constexpr uint16_t c_resetButton = 9;

} // namespace

Button mapToSonaveraButton(McuButton button)
{
    const auto code = static_cast<uint16_t>(button);
    if (code >= sizeof(c_sonaveraButtons) / sizeof(c_sonaveraButtons[0])) {
        trace(Tracer::Error, "unsupported button mapping (1):", "mcu button code", code);
        return static_cast<Button>(c_noSonaveraButton);
    }
    if (button == McuButton::Num4 && Tools::Hardware::hasButton(static_cast<Button>(c_multipurposeButton))) {
        return static_cast<Button>(c_multipurposeButton);
    }
    return static_cast<Button>(c_sonaveraButtons[code]);
}

McuButton mapToMcuButton(Button button)
{
    const auto value = static_cast<uint16_t>(button);
    if (value == c_multipurposeButton) {
        return McuButton::Num4;
    }
    for (uint16_t code = 0; code < sizeof(c_sonaveraButtons) / sizeof(c_sonaveraButtons[0]); ++code) {
        if (c_sonaveraButtons[code] == value) {
            return static_cast<McuButton>(code);
        }
    }
    if (value == c_resetButton) {
        trace(Tracer::Error, "unsupported McuButton mapping (2):", getStringFromValue(button));
    } else {
        trace(Tracer::Error, "unsupported McuButton mapping (2):", value);
    }
    return McuButton::NoButton;
}

const std::map<McuButtonState, ButtonState> &getButtonStateMap()
{
    static const std::map<McuButtonState, ButtonState> map{
        {McuButtonState::Pressed, static_cast<ButtonState>(0)},
        {McuButtonState::ShortRelease, static_cast<ButtonState>(1)},
        {McuButtonState::MediumRelease, static_cast<ButtonState>(2)},
        {McuButtonState::LongRelease, static_cast<ButtonState>(3)},
        {McuButtonState::DoubleRelease, static_cast<ButtonState>(4)},
        {McuButtonState::MediumPress, static_cast<ButtonState>(5)},
        {McuButtonState::LongPress, static_cast<ButtonState>(6)},
        {McuButtonState::DoublePress, static_cast<ButtonState>(7)},
        {McuButtonState::Repeat, static_cast<ButtonState>(8)},
    };
    return map;
}

ButtonState mapToSonaveraButtonState(McuButtonState state)
{
    const auto &map = getButtonStateMap();
    auto found = map.find(state);
    if (found == map.end()) {
        throw std::out_of_range("cannot map mcu button state" + std::to_string(static_cast<unsigned>(state)));
    }
    return found->second;
}

McuButtonState mapToMcuButtonState(ButtonState state)
{
    for (const auto &entry : getButtonStateMap()) {
        if (entry.second == state) {
            return entry.first;
        }
    }
    throw std::out_of_range("cannot map button state" + std::to_string(static_cast<int>(state)));
}

} // namespace Morvex::HW::MCU
