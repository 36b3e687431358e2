#pragma once

#include <chrono>

#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/Signal.h>
#include <sonaveracpp/String.h>

namespace Morvex::HW::MCU
{

// The sequencer of one flashing attempt. It knows nothing of packets: the flasher performs the
// action of each state when the state is announced and reports the outcome as the next event.
// The three states of the image transfer are guarded by a watchdog. Main loop only.
class StateMachine
{
public:
    enum State {
        Start = 0,
        GetSync = 1,
        WaitUntilSynced = 2,
        StartApplication = 3,
        WaitBeforeGettingSync = 4,
        ActivateAndWaitBeforeFlashing = 5,
        DetermineCurrentComponentChecksum = 6,
        PrepareDeviceUpdate = 7,
        TransmitBinaryData = 8,
        ResetComponent = 9,
        WaitBeforeGettingSyncAfterFlashing = 10,
        GetSyncAfterFlashing = 11,
        WaitUntilSyncedAfterFlashing = 12,
        DetermineNewComponentChecksum = 13,
        Finish = 14,
    };

    enum Event {
        OnStarted = 0,
        OnStartApplicationRequested = 1,
        OnWaitingFinished = 2,
        GetSyncSent = 3,
        OnSyncedWithBootloader = 4,
        OnSyncedWithApplication = 5,
        OnPowerStateActive = 6,
        OnCurrentComponentChecksumKnown = 7,
        OnDeviceUpdatePrepared = 8,
        OnPartOfDataWrittenToMemory = 9,
        OnAllDataWrittenToMemory = 10,
        OnComponentReset = 11,
        OnNewComponentChecksumMatches = 12,
    };

    // Whether the machine believes the microcontroller runs its application; checked and
    // logged, never a reason to refuse a step.
    enum SyncState { Indeterminate = 0, Application = 1 };

    static constexpr std::chrono::milliseconds c_stateTimeout{6000};

    // With force, the component's installed checksum is not asked for before flashing. Tests
    // shorten the watchdog.
    explicit StateMachine(bool force, std::chrono::milliseconds stateTimeout = c_stateTimeout);

    StateMachine(const StateMachine &) = delete;
    StateMachine &operator=(const StateMachine &) = delete;

    // Announces Start; the listener usually runs the first states from inside this call.
    void start();
    // Back to Start without announcing it.
    void reset();
    void handleEvent(Event event);

    State getState() const { return m_state; }
    Tools::String getStateAsString() const { return getStringForState(m_state); }
    SyncState getSyncState() const { return m_syncState; }

    void startTimeout();
    void cancelTimeout();
    bool isTimeoutPending() const { return m_watchdog.isPending(); }

    // Sent with every state entered; the listener may call handleEvent from inside.
    Tools::Signal<void(State)> &stateChangedSignal() { return m_stateChanged; }
    // Sent when the watchdog of a transfer state runs out; the state stays.
    Tools::Signal<void()> &timeoutSignal() { return m_timeout; }

    static Tools::String getStringForState(State state);
    static Tools::String getStringForEvent(Event event);
    static Tools::String getStringForSyncState(SyncState state);

private:
    State prepareFirmwareUpdate();
    void setNewState(State state);
    void expectSyncState(SyncState expected);
    void onTimeout();

    Tools::Signal<void(State)> m_stateChanged;
    Tools::Signal<void()> m_timeout;
    State m_state = Start;
    SyncState m_syncState = Indeterminate;
    Tools::Expiration m_watchdog;
    bool m_force;
    std::chrono::milliseconds m_stateTimeout;
};

} // namespace Morvex::HW::MCU
