/*
 * Sequences one flashing attempt through a fixed table of transitions. handleEvent finds the first
 * rule for the current state and event, updates the believed sync state, and enters the next state
 * through setNewState. setNewState arms a watchdog for the three transfer states and announces the
 * new state to the listener, which performs that state's action and answers with the next event,
 * often from inside the announcement. An accepted event cancels the running watchdog; an unmatched
 * one is only logged. Finish accepts no event, so a new attempt needs start or reset first.
 */
#include "StateMachine.h"

#include <sonaveracpp/Tracer.h>

namespace Morvex::HW::MCU
{

using Tools::String;
using Tools::Tracer;

namespace
{

// The three -1 markers share a value but live in different columns: c_noSyncCheck in
// c_expectedSyncStates, c_keepSyncState in Rule::syncUpdate, c_afterActivation in Rule::next. None
// of them collides with a real state or sync value, since those start at 0.
constexpr int c_noSyncCheck = -1;
constexpr int c_keepSyncState = -1;
// The step after switching the microcontroller on: straight to the transfer when forced.
constexpr int c_afterActivation = -1;

// The sync state each state expects, by state number; ResetComponent and Finish check none.
constexpr int c_expectedSyncStates[] = {
    StateMachine::Indeterminate,
    StateMachine::Indeterminate,
    StateMachine::Indeterminate,
    StateMachine::Indeterminate,
    StateMachine::Indeterminate,
    StateMachine::Application,
    StateMachine::Application,
    StateMachine::Application,
    StateMachine::Application,
    c_noSyncCheck,
    StateMachine::Indeterminate,
    StateMachine::Indeterminate,
    StateMachine::Indeterminate,
    StateMachine::Application,
    c_noSyncCheck,
};

// next and syncUpdate are int rather than State and SyncState so that they can carry the -1
// markers.
struct Rule {
    StateMachine::State state;
    StateMachine::Event event;
    int next;
    int syncUpdate;
};

// The first rule of the current state that names the event applies.
constexpr Rule c_rules[] = {
    {StateMachine::Start, StateMachine::OnStarted, StateMachine::GetSync, c_keepSyncState},
    {StateMachine::GetSync, StateMachine::GetSyncSent, StateMachine::WaitUntilSynced, c_keepSyncState},
    {StateMachine::WaitUntilSynced, StateMachine::OnSyncedWithApplication, StateMachine::ActivateAndWaitBeforeFlashing,
     StateMachine::Application},
    {StateMachine::WaitUntilSynced, StateMachine::OnWaitingFinished, StateMachine::StartApplication, c_keepSyncState},
    {StateMachine::WaitUntilSynced, StateMachine::OnSyncedWithBootloader, StateMachine::StartApplication,
     c_keepSyncState},
    {StateMachine::StartApplication, StateMachine::OnStartApplicationRequested, StateMachine::WaitBeforeGettingSync,
     c_keepSyncState},
    {StateMachine::WaitBeforeGettingSync, StateMachine::OnWaitingFinished, StateMachine::GetSync, c_keepSyncState},
    {StateMachine::WaitBeforeGettingSync, StateMachine::OnSyncedWithApplication,
     StateMachine::ActivateAndWaitBeforeFlashing, StateMachine::Application},
    {StateMachine::ActivateAndWaitBeforeFlashing, StateMachine::OnWaitingFinished, c_afterActivation, c_keepSyncState},
    {StateMachine::ActivateAndWaitBeforeFlashing, StateMachine::OnPowerStateActive, c_afterActivation, c_keepSyncState},
    {StateMachine::DetermineCurrentComponentChecksum, StateMachine::OnCurrentComponentChecksumKnown,
     StateMachine::PrepareDeviceUpdate, c_keepSyncState},
    {StateMachine::PrepareDeviceUpdate, StateMachine::OnDeviceUpdatePrepared, StateMachine::TransmitBinaryData,
     c_keepSyncState},
    {StateMachine::TransmitBinaryData, StateMachine::OnPartOfDataWrittenToMemory, StateMachine::TransmitBinaryData,
     c_keepSyncState},
    {StateMachine::TransmitBinaryData, StateMachine::OnAllDataWrittenToMemory, StateMachine::ResetComponent,
     c_keepSyncState},
    {StateMachine::ResetComponent, StateMachine::OnComponentReset, StateMachine::WaitBeforeGettingSyncAfterFlashing,
     StateMachine::Indeterminate},
    {StateMachine::WaitBeforeGettingSyncAfterFlashing, StateMachine::OnWaitingFinished,
     StateMachine::GetSyncAfterFlashing, c_keepSyncState},
    {StateMachine::GetSyncAfterFlashing, StateMachine::GetSyncSent, StateMachine::WaitUntilSyncedAfterFlashing,
     c_keepSyncState},
    {StateMachine::WaitUntilSyncedAfterFlashing, StateMachine::OnSyncedWithApplication,
     StateMachine::DetermineNewComponentChecksum, StateMachine::Application},
    {StateMachine::WaitUntilSyncedAfterFlashing, StateMachine::OnWaitingFinished, StateMachine::GetSyncAfterFlashing,
     c_keepSyncState},
    {StateMachine::DetermineNewComponentChecksum, StateMachine::OnNewComponentChecksumMatches, StateMachine::Finish,
     c_keepSyncState},
};

// Indexed by State value, so the order must follow the enum; nameOf handles any value outside it.
const char *const c_stateNames[] = {
    "Start",
    "GetSync",
    "WaitUntilSynced",
    "StartApplication",
    "WaitBeforeGettingSync",
    "ActivateAndWaitBeforeFlashing",
    "DetermineCurrentComponentChecksum",
    "PrepareDeviceUpdate",
    "TransmitBinaryData",
    "ResetComponent",
    "WaitBeforeGettingSyncAfterFlashing",
    "GetSyncAfterFlashing",
    "WaitUntilSyncedAfterFlashing",
    "DetermineNewComponentChecksum",
    "Finish",
};

// Indexed by Event value, so the order must follow the enum.
const char *const c_eventNames[] = {
    "OnStarted",
    "OnStartApplicationRequested",
    "OnWaitingFinished",
    "GetSyncSent",
    "OnSyncedWithBootloader",
    "OnSyncedWithApplication",
    "OnPowerStateActive",
    "OnCurrentComponentChecksumKnown",
    "OnDeviceUpdatePrepared",
    "OnPartOfDataWrittenToMemory",
    "OnAllDataWrittenToMemory",
    "OnComponentReset",
    "OnNewComponentChecksumMatches",
};

// With the 15 state names, 14 gives "Finish", 15 gives "<unknown-state:15>" and -1 gives
// "<unknown-state:-1>".
template <size_t N> String nameOf(const char *const (&names)[N], int value, const char *unknown)
{
    if (value >= 0 && static_cast<size_t>(value) < N) {
        return names[value];
    }
    return Tools::buildString("<", unknown, ":", value, ">");
}

// The image transfer steps; entering any of them arms the watchdog.
bool isTransferState(StateMachine::State state)
{
    return state == StateMachine::PrepareDeviceUpdate || state == StateMachine::TransmitBinaryData ||
           state == StateMachine::ResetComponent;
}

} // namespace

// The watchdog is one-shot: each refresh gives a state one full stateTimeout, after which
// onTimeout fires once.
StateMachine::StateMachine(bool force, std::chrono::milliseconds stateTimeout)
    : m_watchdog([this] { onTimeout(); }, Tools::Expiration::OneShot), m_force(force), m_stateTimeout(stateTimeout)
{
    reset();
}

void StateMachine::start()
{
    // Clears any earlier attempt before announcing Start; Start arms no watchdog, so an attempt
    // that never gets OnStarted simply stays there.
    reset();
    setNewState(Start);
}

void StateMachine::reset()
{
    m_state = Start;
    m_syncState = Indeterminate;
    // Cancelling here keeps a watchdog left over from an abandoned attempt from firing into the
    // next one.
    cancelTimeout();
}

void StateMachine::startTimeout()
{
    // refresh restarts the countdown. Because TransmitBinaryData loops to itself on
    // OnPartOfDataWrittenToMemory, every chunk gets a fresh 6000 ms by default.
    m_watchdog.refresh(m_stateTimeout);
}

void StateMachine::cancelTimeout()
{
    m_watchdog.cancel();
}

StateMachine::State StateMachine::prepareFirmwareUpdate()
{
    // Both ways into activation follow OnSyncedWithApplication, so the sync state becomes
    // Application whichever rule led here.
    m_syncState = Application;
    return ActivateAndWaitBeforeFlashing;
}

void StateMachine::setNewState(State state)
{
    m_state = state;
    // Only transfer states get the watchdog; every other state advances only on the listener's
    // events.
    if (isTransferState(state)) {
        startTimeout();
    }
    // The listener may move the machine on from inside: nothing here touches it afterwards.
    m_stateChanged.send(state);
}

void StateMachine::expectSyncState(SyncState expected)
{
    // A mismatch is logged only; the transition still goes ahead.
    if (m_syncState != expected) {
        Tools::trace(Tracer::Error, "Sync state is", getStringForSyncState(m_syncState), "but should be",
                     getStringForSyncState(expected));
    }
}

void StateMachine::handleEvent(Event event)
{
    Tools::trace(Tracer::Info, "StateMachine: handleEvent(): current state:", getStringForState(m_state),
                 "event:", getStringForEvent(event));
    // Finish and any out-of-range value have no rules, and are turned away before
    // c_expectedSyncStates is indexed.
    const bool inTable = m_state >= Start && m_state < Finish;
    if (inTable) {
        const int expected = c_expectedSyncStates[m_state];
        if (expected != c_noSyncCheck) {
            expectSyncState(static_cast<SyncState>(expected));
        }
        // The table is scanned in order, so when two rules match the same state and event, only
        // the earlier one can ever apply.
        for (const Rule &rule : c_rules) {
            if (rule.state != m_state || rule.event != event) {
                continue;
            }
            // Only an accepted event ends the watchdog of the state it leaves: a stray one must
            // not leave a transfer step without its guard.
            cancelTimeout();
            State next = static_cast<State>(rule.next);
            // In ActivateAndWaitBeforeFlashing, OnWaitingFinished or OnPowerStateActive, whichever
            // comes first, leads to PrepareDeviceUpdate with force and to
            // DetermineCurrentComponentChecksum without it.
            if (rule.next == c_afterActivation) {
                next = m_force ? PrepareDeviceUpdate : DetermineCurrentComponentChecksum;
            } else if (next == ActivateAndWaitBeforeFlashing) {
                next = prepareFirmwareUpdate();
            } else if (rule.syncUpdate != c_keepSyncState) {
                m_syncState = static_cast<SyncState>(rule.syncUpdate);
            }
            // The state is announced last because the listener may fire the next event from
            // inside, and handleEvent returns right after.
            setNewState(next);
            return;
        }
    } else {
        Tools::trace(Tracer::Error, "Can't transition to next state, current state is:", getStringForState(m_state));
    }
    // OnSyncedWithBootloader is handled only in WaitUntilSynced and is dropped silently elsewhere.
    // Any other unmatched event is logged as an error and leaves the state and the watchdog as
    // they were.
    if (event != OnSyncedWithBootloader) {
        Tools::trace(Tracer::Error, "State machine error, m_state:", getStringForState(m_state),
                     "event:", getStringForEvent(event));
    }
}

void StateMachine::onTimeout()
{
    Tools::trace(Tracer::Error, "StateMachine: timeout during state:", getStringForState(m_state));
    // The state stays unchanged; moving on is left to the timeout listener.
    m_timeout.send();
}

String StateMachine::getStringForState(State state)
{
    return nameOf(c_stateNames, state, "unknown-state");
}

String StateMachine::getStringForEvent(Event event)
{
    return nameOf(c_eventNames, event, "unknown-event");
}

String StateMachine::getStringForSyncState(SyncState state)
{
    // Any value other than Application reads as Indeterminate.
    return state == Application ? "Application" : "Indeterminate";
}

} // namespace Morvex::HW::MCU
