#pragma once

#include <memory>

#include <microlink/PacketHandlerWithSync.h>
#include <sonaveracpp/Signal.h>

namespace Morvex::HW::MCU
{

// The daemon's end of the link: refuses everything but sync answers until the application is in
// sync, then sorts the microcontroller's notifications into sync answers, error reports and data.
class PacketHandlerChassisd : public PacketHandlerWithSync
{
public:
    // What becomes of a notification once the application is in sync.
    enum class NotifyKind { Data, Unexpected, Error, AppSync, BootloaderSync, Nothing };

    // Passed on as data: everything a microcontroller handler may consume. The handlers'
    // decoding tables are checked against this list when they are compiled.
    static constexpr CommandId c_dataNotifications[] = {
        CommandId::HardwareId,
        CommandId::McuFirmwareVersion,
        CommandId::Mute,
        CommandId::Volume,
        CommandId::ChannelConfiguration,
        CommandId::AudioInputSource,
        CommandId::SampleRate,
        CommandId::SpeakerBalance,
        CommandId::AudioFormatDigitalIn,
        CommandId::ThreeBandEq,
        CommandId::InputAudioDetectState,
        CommandId::InputGain,
        CommandId::Indication,
        CommandId::BluetoothIndication,
        CommandId::LedBrightness,
        CommandId::ButtonState,
        CommandId::EncoderChange,
        CommandId::PowerState,
        CommandId::StereoWidening,
        CommandId::AudioMode,
        CommandId::NightMode,
        CommandId::TvSpeakersActive,
        CommandId::CecActive,
        CommandId::SubwooferCrossoverFreq,
        CommandId::SubwooferVolumeAdjustment,
        CommandId::CecSource,
        CommandId::CecMute,
        CommandId::CecVolume,
        CommandId::ConfigBlob,
        CommandId::MigrationDone,
        CommandId::EepromConfig,
        CommandId::ComponentFirmwareVersion,
        CommandId::AudioDynamicRangeControl,
        CommandId::AudioDolbyProLogic2,
        CommandId::AudioSpatiora,
        CommandId::SoundMode,
        CommandId::SpeakerPairing,
        CommandId::SubwooferConnectionType,
        CommandId::SubwooferConnectionState,
        CommandId::RearsConnectionStateLeft,
        CommandId::SubwooferPhase,
        CommandId::RearsLevelLeft,
        CommandId::RearsLevelRight,
        CommandId::SoundbarDistance,
        CommandId::SubwooferDistance,
        CommandId::RearsDistanceLeft,
        CommandId::RearsDistanceRight,
        CommandId::RearsStereoUpmix,
        CommandId::SpeakerTestTone,
        CommandId::RearsConnectionStateRight,
        CommandId::LipSync,
        CommandId::AnalogInputSignalLevelThreshold,
        CommandId::DisplayTexts,
        CommandId::DisplayUpdate,
        CommandId::DisplayTestPattern,
    };

    // Commands the daemon sends (bootloader, flashing, reset, sync) but never expects to be told
    // about: logged and dropped.
    static constexpr CommandId c_unexpectedNotifications[] = {
        CommandId::McuBootloaderVersion,
        CommandId::McuApplicationProtocolVersion,
        CommandId::McuBootloaderProtocolVersion,
        CommandId::IAPActivateBootloader,
        CommandId::IAPSetApplicationSize,
        CommandId::IAPEraseApplicationMemory,
        CommandId::IAPWriteDataToMemory,
        CommandId::IAPVerifyApplicationMemory,
        CommandId::IAPAbortProcess,
        CommandId::IAPStartApplication,
        CommandId::IAPStartApplicationNoVerify,
        CommandId::ComponentFirmwareChecksum,
        CommandId::PrepareComponentDeviceUpdate,
        CommandId::TransmitComponentBinary,
        CommandId::ResetComponent,
        CommandId::FactoryReset,
        CommandId::BootloaderDisplayText,
        CommandId::ExecuteMcuReset,
        CommandId::Sync,
    };

    static constexpr NotifyKind kindOf(CommandId id)
    {
        for (CommandId data : c_dataNotifications) {
            if (data == id)
                return NotifyKind::Data;
        }
        for (CommandId unexpected : c_unexpectedNotifications) {
            if (unexpected == id)
                return NotifyKind::Unexpected;
        }
        switch (id) {
        case CommandId::Error:
            return NotifyKind::Error;
        case CommandId::AppSyncResponse:
            return NotifyKind::AppSync;
        case CommandId::BootloaderSyncResponse:
            return NotifyKind::BootloaderSync;
        default:
            return NotifyKind::Nothing;
        }
    }

    PacketStatus handlePacket(std::shared_ptr<Packet> packet) override;
    PacketStatus handleCommandNotify(std::shared_ptr<Packet> packet);
    void notifySyncStatus(SyncStatus status) override;

    // Every sync answer, also when the status did not change.
    Tools::Signal<void(SyncStatus)> m_syncStatusChanged;
    Tools::Signal<void(CommandType, CommandId, ErrorCode)> m_errorReceived;
    Tools::Signal<void(CommandId, unsigned value)> m_dataReceived;
};

} // namespace Morvex::HW::MCU
