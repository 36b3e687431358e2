#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <leds/LedController.h>
#include <microlink/McuConnection.h>
#include <sonaveracpp/Connection.h>
#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/String.h>
#include <sonaveracpp/Tracer.h>

#include "FlashInfo.h"
#include "PacketHandlerPartFlash.h"
#include "StateMachine.h"

namespace Morvex::HW::MCU
{

// Writes one firmware image into a component behind the microcontroller: sync with the
// application (starting it from the bootloader when needed), power on, compare the installed
// checksum, announce the image, send it chunk by chunk, reset the component, sync again and check
// that the component reports the image's checksum. A failed attempt is repeated from the start,
// twice at most. The outcome goes to the finished callback, once. Main loop only.
class PartFlash
{
public:
    enum Result {
        Flashed = 0,
        FlashedAfterFallback = 1,
        FirmwareFileMissing = 2,
        FailedEvenAfterFallback = 3,
        SameVersionInstalled = 4,
    };
    using FinishedCallback = std::function<void(Result)>;

    static constexpr unsigned c_startFallbackInSeconds = 2;
    static constexpr unsigned c_powerWaitInSeconds = 4;
    static constexpr std::chrono::milliseconds c_syncWait{500};
    static constexpr std::chrono::milliseconds c_preSyncWait{2500};
    static constexpr std::chrono::milliseconds c_giveUpDelay{200};
    static constexpr std::chrono::milliseconds c_finishDelay{500};
    static constexpr std::chrono::milliseconds c_ledsOffWait{1000};
    static constexpr size_t c_checksumLength = 32;
    static constexpr uint32_t c_progressInterval = 16384;
    static constexpr uint32_t c_displayUpdateValue = 0x64640000;

    // Opens the serial device and reads the image; throws what either throws. Without a file, or
    // with an image or a device that cannot be flashed, the run ends here (finish).
    PartFlash(const Tools::String &device, Component component, const Tools::String &firmwareFile, bool force,
              const Tools::String &displayText, FinishedCallback onFinished);
    ~PartFlash();

    PartFlash(const PartFlash &) = delete;
    PartFlash &operator=(const PartFlash &) = delete;

    // Begins an attempt; nothing once a result has been reported.
    void start();
    // Stops the timers of an attempt and puts the state machine back to Start.
    void reset();
    // Ends the run, once: LEDs off, global timer cancelled, then the result reported. Where the
    // microcontroller drives the LEDs the report waits for the off command's acknowledgement, at
    // most c_ledsOffWait.
    void finish(Result result);
    bool isInFallbackMode() const { return m_fallbackCounter != 0; }

    static const char *componentName(Component component);

private:
    template <typename... Pieces> void log(Tools::Tracer::Level level, const Pieces &...pieces) const
    {
        Tools::trace(level, Tools::NoSpace, "(", componentName(m_component), ")", Tools::Space, pieces...);
    }
    template <typename... Pieces> void info(const Pieces &...pieces) const { log(Tools::Tracer::Info, pieces...); }

    void bindHandlerCallbacks();
    void readFirmwareBlob();
    void computeFirmwareChecksum();
    bool refuseUnflashable();

    void onStateChanged(StateMachine::State state);
    void onStateTimeout();
    void onGlobalTimeout();
    void startFlashFallback(const Tools::String &reason);
    void handleFailedAfterTryingFallback();
    void handleErrorNotification(CommandType type, CommandId id, ErrorCode code);
    void onAcknowledged(PacketStatus status);
    void reportResult();

    void getSyncStatus();
    void waitUntilSynced();
    void startApplication();
    void waitBeforeGettingSyncStatus();
    void setPowerStateToActiveAndWaitBeforeFlashing();
    void determineCurrentComponentChecksum();
    void onGotCurrentComponentChecksum(Component component, const uint8_t *data, uint16_t length);
    void displayText();
    void prepareComponentUpdate();
    void writeNextDataBlock();
    void onWriteDataToMemoryDone();
    void resetComponent();
    void determineNewComponentChecksum();
    void onGotNewComponentChecksum(Component component, const uint8_t *data, uint16_t length);
    void finishSuccessful();
    void onSyncedWithBootloader();
    void onSyncedWithApplication();
    void onPowerStateChanged(McuPowerState state);
    void setLeds(Indication indication);

    bool matchesFirmwareChecksum(const uint8_t *data, uint16_t length) const;
    void sendCommand(CommandType type, CommandId id, uint32_t value);
    void sendCommand(const std::shared_ptr<Packet> &packet);

    StateMachine m_stateMachine;
    PacketHandlerPartFlash m_handler;
    McuConnection m_connection;
    LedController m_ledController;
    Tools::Expiration m_globalTimer;
    Tools::Expiration m_restartTimer;
    Tools::Expiration m_syncWaitTimer;
    Tools::Expiration m_powerWaitTimer;
    Tools::Expiration m_preSyncWaitTimer;
    Tools::Expiration m_finishTimer;
    Tools::Expiration m_ledsOffTimer;
    Tools::String m_firmwareFile;
    Tools::String m_firmwareBlob;
    std::vector<uint8_t> m_firmwareChecksum;
    Tools::Connection m_stateChangedConnection;
    Tools::Connection m_stateTimeoutConnection;
    Component m_component;
    bool m_force;
    uint32_t m_writtenBytesCount = 0;
    uint32_t m_fallbackCounter = 0;
    FlashInfo m_flashInfo;
    Tools::String m_displayText;
    FinishedCallback m_onFinished;
    bool m_finished = false;
    bool m_reported = false;
    Result m_result = Flashed;
};

} // namespace Morvex::HW::MCU
