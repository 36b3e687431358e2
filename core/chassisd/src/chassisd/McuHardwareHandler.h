#pragma once

// The device handler of every platform whose audio hardware sits behind the board's
// microcontroller. It owns the serial link, synchronises with the microcontroller's bootloader or
// application, fetches the hardware id and firmware versions before it reports ready, turns every
// property request into a Set packet and every notification into a committed value, a signal or a
// call of the handler base. A request never waits for the microcontroller: the value is committed
// only when the microcontroller reports it back.
//
// Main thread only: the link, its timers and the handler's timers are main-loop sources.

#include "HardwareHandler.h"
#include "McuNotificationRow.h"
#include "McuScript.h"
#include "PacketHandlerChassisd.h"

#include <microlink/McuConnection.h>
#include <microlink/ProtocolDefinitions.h>
#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/NumericProperty.h>
#include <sonaveracpp/Tracer.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace Morvex::HW::MCU
{

// The microcontroller's balance: whole dB, both ways.
using BalanceDbRange = IntRange<-100, 100>;

// Converters for notification rows whose datum is in the microcontroller's unit: Range bounds
// the datum, convert makes the property's value of it.
struct BalanceFromDb {
    using Range = BalanceDbRange;
    static Balance convert(long long dB);
};
struct LedBrightnessFromDeviceValue {
    // Device values span 0..100 like the percentages, through the LED gamma.
    using Range = IntRange<LedBrightness::c_min, LedBrightness::c_max>;
    static LedBrightness convert(long long deviceValue);
};

class McuHardwareHandler : public HardwareHandler
{
public:
    // Error reports of one command are answered by at most this many new attempts in a row, each
    // after twice the delay of the one before.
    static constexpr unsigned c_maxErrorRetries = 5;
    static constexpr std::chrono::milliseconds c_firstRetryDelay{50};
    static constexpr std::chrono::milliseconds c_bootloaderSyncInterval{200};
    static constexpr std::chrono::milliseconds c_startupStepTimeout{1000};
    static constexpr std::chrono::milliseconds c_startupScriptTimeout{8000};

    ~McuHardwareHandler() override;

    // Not supported: answered as read-only.
    PropertyStatus setHiddenVolumeDelta(double dB) override;
    Tools::String getMcuFirmwareVersion() const override;
    Tools::String getComponentFirmwareVersion(Component component) const override;

protected:
    // Opens the serial device named by the options (throws when it cannot be opened) and starts
    // the synchronisation on the next main-loop iteration. buttons are those of the local input
    // devices; the firmware version of each named component is fetched before ready.
    McuHardwareHandler(const std::function<void()> &onReady, const std::vector<Button> &buttons,
                       std::initializer_list<Component> components);

    using HardwareHandler::doSetProperty;

    bool migrateValuesFromOldStorage() override { return false; }
    void doSetProperty(Balance balance) override;
    void doSetProperty(ChannelConfiguration configuration) override;
    void doSetProperty(Indication indication) override;
    void doSetProperty(LedBrightness brightness) override;
    void doSetProperty(Mute mute) override;
    void doSetProperty(PowerState state) override;
    void doSetProperty(SampleRate rate) override;
    void doSetProperty(StereoWidening widening) override;
    void doSetProperty(ThreeBandEqualizerValues values) override;
    void doSetProperty(Volume volume) override;

    // Runs the ready callback once.
    virtual void onAllDataReceived();
    // The answer to an error report: a failed command is tried again, a refused one is not.
    virtual void handleError(ErrorCode code, CommandType type, CommandId id, unsigned lastValue);
    // True for the notification ids the subclass consumes itself: an override decodes with its
    // own rows (decodeWith) and hands the rest to its base.
    virtual bool handleDataValueArrived(CommandId id, unsigned value);
    virtual void doSetProperty(BluetoothIndication indication) = 0;

    // Remembers the value, so that a failed Set can be repeated.
    void sendSetCommandToMcu(CommandId id, unsigned value);
    // Payload commands are never repeated; nothing is remembered.
    void sendSetCommandToMcu(CommandId id, unsigned value, std::unique_ptr<uint8_t[]> payload, uint16_t size);
    void sendGetCommandToMcu(CommandId id, unsigned value);
    unsigned getLastSetValue(CommandId id, unsigned fallback) const;
    // A new, empty script owned by the handler; fill it with next() and start it with run().
    McuScript &addScript();
    // Commits the byte of value under T's property when it is within T's values, else logs it as
    // invalid.
    template <typename T> void commitIfValid(unsigned value, const std::function<T &(T &)> &transform = nullptr);
    void logInvalidValue(unsigned value, const char *property) const;

    // Generic decoders for notification rows; each logs a value that fails as invalid.
    // The datum in the bits, committed when it is a value of T.
    template <typename T, ValueBits Bits> void commitChecked(unsigned value);
    // The datum in the bits, within C::Range, converted by C and committed.
    template <typename C, ValueBits Bits> void commitConverted(unsigned value);
    // The value as the protocol's decoder of T reads it, committed.
    template <typename T> void commitDecoded(unsigned value);
    // The decoder of the AudioInputSource row: the reported streaming-module byte, committed.
    void onAudioInputSource(unsigned value);
    // Asks for sync with the microcontroller.
    void start();

    McuConnection &getConnection() { return *m_connection; }
    PacketHandlerChassisd &getPacketHandler() { return m_packetHandler; }

private:
    // Bits of m_missingData: set while a datum was asked for and has not arrived.
    static constexpr uint32_t c_missingHardwareId = 1u << 0;
    static constexpr uint32_t c_missingMcuFirmwareVersion = 1u << 1;
    static constexpr uint32_t missingComponentFirmwareVersion(Component component)
    {
        return 2u << static_cast<unsigned>(component);
    }

    struct Retry {
        unsigned attempts = 0;
        std::unique_ptr<Tools::Expiration> timer;
    };

    void onSyncStatus(PacketHandlerWithSync::SyncStatus status);
    void onSyncedWithBootloader();
    void onSyncedWithMcu();
    void handleDataNotification(CommandId id, unsigned value);
    void handleErrorNotification(CommandType type, CommandId id, ErrorCode code);
    // The data the start-up script waits for, taken before any subclass sees a notification.
    bool takeStartupData(CommandId id, unsigned value);
    // The notification table of every microcontroller handler, after the subclasses' own.
    void updateDataModelForChangedMcuValue(CommandId id, unsigned value);
    void onHardwareIdReceived(unsigned value);
    void onMcuFirmwareVersionReceived(unsigned value);
    void onComponentFirmwareVersionReceived(unsigned value);
    void onInputAudioDetectState(unsigned value);
    void onButtonState(unsigned value);
    void onEncoderChange(unsigned value);
    // The power state in the low 16 bits, reconciled with the one the daemon asked for.
    void onPowerState(unsigned value);
    void onTvSpeakersActive(unsigned value);
    // An answer for the command ends its count of retries, unless an attempt waits for its turn.
    void forgetRetries(CommandId id);
    void updateScripts(CommandId id, unsigned value);
    void onStartupScriptFinished(McuScript::Result result);
    // The next attempt of a failed command after its back-off; false once it has had its share.
    bool scheduleRetry(CommandType type, CommandId id, std::function<void()> attempt);

    PacketHandlerChassisd m_packetHandler;
    std::unique_ptr<McuConnection> m_connection;
    Tools::Expiration m_startTimer;
    std::function<void()> m_onReady;
    std::vector<Tools::Connection> m_linkConnections;
    std::map<CommandId, unsigned> m_lastSetValues;
    std::map<Component, ComponentFirmwareVersion> m_componentFirmwareVersions;
    McuFirmwareVersion m_mcuFirmwareVersion;
    McuHardwareId m_hardwareId;
    uint32_t m_missingData = 0;
    // Gets sent and not yet answered by a notification: only those are asked again on an error.
    std::set<CommandId> m_pendingGets;
    std::map<std::pair<CommandType, CommandId>, Retry> m_retries;
    std::list<McuScript> m_scripts;
};

template <typename T> void McuHardwareHandler::commitIfValid(unsigned value, const std::function<T &(T &)> &transform)
{
    const long long byte = extractDatum(ValueBits::Low8, value);
    if (!isValueOf<T>(byte)) {
        logInvalidValue(value, ChassisdProperty<T>::c_name);
        return;
    }
    T converted = static_cast<T>(byte);
    if (transform) {
        converted = transform(converted);
    }
    commit(converted);
}

template <typename T, ValueBits Bits> void McuHardwareHandler::commitChecked(unsigned value)
{
    const long long datum = extractDatum(Bits, value);
    if (!isValueOf<T>(datum)) {
        logInvalidValue(value, ChassisdProperty<T>::c_name);
        return;
    }
    if constexpr (Detail::IsNumericProperty<T>::value) {
        commit(T(datum));
    } else {
        commit(static_cast<T>(datum));
    }
}

template <typename C, ValueBits Bits> void McuHardwareHandler::commitConverted(unsigned value)
{
    using T = decltype(C::convert(0));
    const long long datum = extractDatum(Bits, value);
    if (datum < C::Range::c_min || datum > C::Range::c_max) {
        logInvalidValue(value, ChassisdProperty<T>::c_name);
        return;
    }
    commit(C::convert(datum));
}

template <typename T> void McuHardwareHandler::commitDecoded(unsigned value)
{
    T decoded;
    if (!fromCommandValue(value, decoded)) {
        logInvalidValue(value, ChassisdProperty<T>::c_name);
        return;
    }
    commit(decoded);
}

} // namespace Morvex::HW::MCU
