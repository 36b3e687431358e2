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
#include "McuScript.h"
#include "PacketHandlerChassisd.h"

#include <microlink/McuConnection.h>
#include <microlink/ProtocolDefinitions.h>
#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/Reify.h>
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
    // True for the notification ids the subclass consumes itself.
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
    // Asks for sync with the microcontroller.
    void start();

    McuConnection &getConnection() { return *m_connection; }
    PacketHandlerChassisd &getPacketHandler() { return m_packetHandler; }

private:
    struct Retry {
        unsigned attempts = 0;
        std::unique_ptr<Tools::Expiration> timer;
    };

    void onSyncStatus(PacketHandlerWithSync::SyncStatus status);
    void onSyncedWithBootloader();
    void onSyncedWithMcu();
    void handleDataNotification(CommandId id, unsigned value);
    void handleErrorNotification(CommandType type, CommandId id, ErrorCode code);
    void updateDataModelForChangedMcuValue(CommandId id, unsigned value);
    void onPowerState(unsigned state);
    void onComponentFirmwareVersionReceived(unsigned value);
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
    const auto &names = getEnumStrings(Tools::Reify<T>());
    const unsigned byte = value & 0xFF;
    if (names.empty() || byte > static_cast<unsigned>(names.rbegin()->first)) {
        logInvalidValue(value, ChassisdProperty<T>::c_name);
        return;
    }
    T converted = static_cast<T>(byte);
    if (transform) {
        converted = transform(converted);
    }
    getDataModel().setProperty(converted);
}

} // namespace Morvex::HW::MCU
