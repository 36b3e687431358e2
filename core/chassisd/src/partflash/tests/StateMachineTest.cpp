// The flashing sequencer on its own: every state against every event, the answers of a flasher
// that reacts at once, and the watchdog of the transfer states on a short test timer.

#include "StateMachine.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"

using Morvex::HW::MCU::StateMachine;
using State = StateMachine::State;
using Event = StateMachine::Event;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runUntil;

namespace
{

// Watchdog period handed to every machine built here, short so that the timeout test is over
// within a few main-loop iterations.
constexpr std::chrono::milliseconds c_testTimeout{40};

// A machine with a listener that only records what is announced.
struct Recorder {
    // The flag is the constructor's first argument; only the forced-flashing test passes true,
    // which sends ActivateAndWaitBeforeFlashing straight to PrepareDeviceUpdate.
    explicit Recorder(bool force = false) : machine(force, c_testTimeout)
    {
        // Both lambdas capture this, so a Recorder must stay where it was built for as long as the
        // machine can emit.
        changed = machine.stateChangedSignal().connect([this](State state) { announced.push_back(state); });
        timedOut = machine.timeoutSignal().connect([this] { ++timeouts; });
    }

    StateMachine machine;
    // Every state announced through stateChangedSignal, in order; driveTo empties it so that a
    // test sees only what its own step announces.
    std::vector<State> announced;
    // Counts emissions of timeoutSignal; the watchdog test waits for it to leave zero.
    int timeouts = 0;
    Morvex::Tools::Connection changed;
    Morvex::Tools::Connection timedOut;
};

// The events that lead from a fresh start to each state, without forced flashing.
const std::map<State, std::vector<Event>> c_paths = {
    {StateMachine::Start, {}},
    {StateMachine::GetSync, {StateMachine::OnStarted}},
    {StateMachine::WaitUntilSynced, {StateMachine::OnStarted, StateMachine::GetSyncSent}},
    {StateMachine::StartApplication,
     {StateMachine::OnStarted, StateMachine::GetSyncSent, StateMachine::OnWaitingFinished}},
    {StateMachine::WaitBeforeGettingSync,
     {StateMachine::OnStarted, StateMachine::GetSyncSent, StateMachine::OnWaitingFinished,
      StateMachine::OnStartApplicationRequested}},
    {StateMachine::ActivateAndWaitBeforeFlashing,
     {StateMachine::OnStarted, StateMachine::GetSyncSent, StateMachine::OnSyncedWithApplication}},
};

// The six states before flashing come straight from c_paths. Any later state takes the path to
// ActivateAndWaitBeforeFlashing plus as many road events as the state lies past it, so the
// flashing states must be numbered consecutively in road's order. Example: TransmitBinaryData lies
// three past, so it gets OnPowerStateActive, OnCurrentComponentChecksumKnown and
// OnDeviceUpdatePrepared. Finish lies nine past and takes all nine events; a value beyond Finish
// would read past road's end.
std::vector<Event> pathTo(State state)
{
    const auto known = c_paths.find(state);
    if (known != c_paths.end()) {
        return known->second;
    }
    // The flashing half follows one road from ActivateAndWaitBeforeFlashing on.
    static const std::vector<Event> road = {
        StateMachine::OnPowerStateActive,
        StateMachine::OnCurrentComponentChecksumKnown,
        StateMachine::OnDeviceUpdatePrepared,
        StateMachine::OnAllDataWrittenToMemory,
        StateMachine::OnComponentReset,
        StateMachine::OnWaitingFinished,
        StateMachine::GetSyncSent,
        StateMachine::OnSyncedWithApplication,
        StateMachine::OnNewComponentChecksumMatches,
    };
    // A copy of the base path, which the flashing events are appended to.
    std::vector<Event> events = c_paths.at(StateMachine::ActivateAndWaitBeforeFlashing);
    // The offset is plain enum arithmetic; driveTo's assertion catches a path that lands
    // elsewhere.
    events.insert(events.end(), road.begin(), road.begin() + (state - StateMachine::ActivateAndWaitBeforeFlashing));
    return events;
}

// Used on fresh machines and, in later tests, on machines already driven elsewhere, so start()
// must bring a machine back to Start in both cases.
void driveTo(Recorder &recorder, State state)
{
    // start() itself announces Start, as the immediate-flasher test shows; that announcement is
    // cleared below with the rest.
    recorder.machine.start();
    for (const Event event : pathTo(state)) {
        recorder.machine.handleEvent(event);
    }
    // A fatal assertion in a helper returns from driveTo only; the calling test carries on with
    // whatever state was reached.
    ASSERT_EQ(recorder.machine.getState(), state);
    recorder.announced.clear();
}

// Every accepted pair with the state it leads to; every other pair is refused.
const std::map<std::pair<State, Event>, State> c_accepted = {
    {{StateMachine::Start, StateMachine::OnStarted}, StateMachine::GetSync},
    {{StateMachine::GetSync, StateMachine::GetSyncSent}, StateMachine::WaitUntilSynced},
    {{StateMachine::WaitUntilSynced, StateMachine::OnSyncedWithApplication},
     StateMachine::ActivateAndWaitBeforeFlashing},
    {{StateMachine::WaitUntilSynced, StateMachine::OnWaitingFinished}, StateMachine::StartApplication},
    {{StateMachine::WaitUntilSynced, StateMachine::OnSyncedWithBootloader}, StateMachine::StartApplication},
    {{StateMachine::StartApplication, StateMachine::OnStartApplicationRequested}, StateMachine::WaitBeforeGettingSync},
    {{StateMachine::WaitBeforeGettingSync, StateMachine::OnWaitingFinished}, StateMachine::GetSync},
    {{StateMachine::WaitBeforeGettingSync, StateMachine::OnSyncedWithApplication},
     StateMachine::ActivateAndWaitBeforeFlashing},
    {{StateMachine::ActivateAndWaitBeforeFlashing, StateMachine::OnWaitingFinished},
     StateMachine::DetermineCurrentComponentChecksum},
    {{StateMachine::ActivateAndWaitBeforeFlashing, StateMachine::OnPowerStateActive},
     StateMachine::DetermineCurrentComponentChecksum},
    {{StateMachine::DetermineCurrentComponentChecksum, StateMachine::OnCurrentComponentChecksumKnown},
     StateMachine::PrepareDeviceUpdate},
    {{StateMachine::PrepareDeviceUpdate, StateMachine::OnDeviceUpdatePrepared}, StateMachine::TransmitBinaryData},
    {{StateMachine::TransmitBinaryData, StateMachine::OnPartOfDataWrittenToMemory}, StateMachine::TransmitBinaryData},
    {{StateMachine::TransmitBinaryData, StateMachine::OnAllDataWrittenToMemory}, StateMachine::ResetComponent},
    {{StateMachine::ResetComponent, StateMachine::OnComponentReset}, StateMachine::WaitBeforeGettingSyncAfterFlashing},
    {{StateMachine::WaitBeforeGettingSyncAfterFlashing, StateMachine::OnWaitingFinished},
     StateMachine::GetSyncAfterFlashing},
    {{StateMachine::GetSyncAfterFlashing, StateMachine::GetSyncSent}, StateMachine::WaitUntilSyncedAfterFlashing},
    {{StateMachine::WaitUntilSyncedAfterFlashing, StateMachine::OnSyncedWithApplication},
     StateMachine::DetermineNewComponentChecksum},
    {{StateMachine::WaitUntilSyncedAfterFlashing, StateMachine::OnWaitingFinished}, StateMachine::GetSyncAfterFlashing},
    {{StateMachine::DetermineNewComponentChecksum, StateMachine::OnNewComponentChecksumMatches}, StateMachine::Finish},
};

// The three states whose entry arms the watchdog; the cross-product test expects a pending timeout
// in exactly these.
bool isTransferState(State state)
{
    return state == StateMachine::PrepareDeviceUpdate || state == StateMachine::TransmitBinaryData ||
           state == StateMachine::ResetComponent;
}

// Both loops assume the states run contiguously from Start to Finish and the events from OnStarted
// to OnNewComponentChecksumMatches. Each pair gets a fresh Recorder, so no pair sees another's
// state or timer.
TEST(StateMachineTest, EveryStateAgainstEveryEvent)
{
    for (int s = StateMachine::Start; s <= StateMachine::Finish; ++s) {
        for (int e = StateMachine::OnStarted; e <= StateMachine::OnNewComponentChecksumMatches; ++e) {
            const State state = static_cast<State>(s);
            const Event event = static_cast<Event>(e);
            // Labels any failure inside this iteration with the pair, e.g. "GetSync x OnStarted".
            SCOPED_TRACE(StateMachine::getStringForState(state) + " x " + StateMachine::getStringForEvent(event));
            Recorder recorder;
            driveTo(recorder, state);
            // Captured only after driveTo, so the error counts below include just the lines the
            // event under test produced.
            LogLinesCapture log;
            recorder.machine.handleEvent(event);

            // An accepted pair must announce its target exactly once, even when the target equals
            // the current state, as with TransmitBinaryData and OnPartOfDataWrittenToMemory, and
            // must log no error.
            const auto rule = c_accepted.find({state, event});
            if (rule != c_accepted.end()) {
                EXPECT_EQ(recorder.machine.getState(), rule->second);
                EXPECT_EQ(recorder.announced, std::vector<State>{rule->second});
                EXPECT_EQ(recorder.machine.isTimeoutPending(), isTransferState(rule->second));
                EXPECT_EQ(log.messages(Morvex::Tools::Tracer::Error).size(), 0u);
                continue;
            }
            // A refused event neither changes the state nor announces anything.
            EXPECT_EQ(recorder.machine.getState(), state);
            EXPECT_TRUE(recorder.announced.empty());
            // A refused event leaves a transfer state's watchdog running.
            EXPECT_EQ(recorder.machine.isTimeoutPending(), isTransferState(state));
            // OnSyncedWithBootloader is refused without the generic error line; every other
            // refused event logs exactly one such line, naming state and event.
            const bool silent = event == StateMachine::OnSyncedWithBootloader;
            EXPECT_EQ(log.countText("error State machine error, m_state: " + StateMachine::getStringForState(state) +
                                    " event: " + StateMachine::getStringForEvent(event)),
                      silent ? 0u : 1u);
            // Finish accepts no event, so in Finish every event adds this second line once, beside
            // the generic one.
            EXPECT_EQ(log.countText("error Can't transition to next state, current state is: Finish"),
                      state == StateMachine::Finish ? 1u : 0u);
        }
    }
}

TEST(StateMachineTest, ForcedFlashingSkipsTheChecksumOfTheInstalledFirmware)
{
    // Both events that ActivateAndWaitBeforeFlashing accepts skip
    // DetermineCurrentComponentChecksum when forced, and the transfer-state watchdog is running
    // afterwards.
    for (const Event event : {StateMachine::OnWaitingFinished, StateMachine::OnPowerStateActive}) {
        Recorder recorder(true);
        driveTo(recorder, StateMachine::ActivateAndWaitBeforeFlashing);
        recorder.machine.handleEvent(event);
        EXPECT_EQ(recorder.machine.getState(), StateMachine::PrepareDeviceUpdate);
        EXPECT_TRUE(recorder.machine.isTimeoutPending());
    }
}

TEST(StateMachineTest, ASyncedStateIsRecordedAndCheckedWithoutBlocking)
{
    Recorder recorder;
    driveTo(recorder, StateMachine::ActivateAndWaitBeforeFlashing);
    // OnSyncedWithApplication on the way here leaves the sync state at Application.
    EXPECT_EQ(recorder.machine.getSyncState(), StateMachine::Application);
    driveTo(recorder, StateMachine::WaitBeforeGettingSyncAfterFlashing);
    // Same recorder, driven again from Start: after OnComponentReset the sync state reads
    // Indeterminate.
    EXPECT_EQ(recorder.machine.getSyncState(), StateMachine::Indeterminate);
    driveTo(recorder, StateMachine::DetermineNewComponentChecksum);
    // Syncing with the application after flashing records Application once more.
    EXPECT_EQ(recorder.machine.getSyncState(), StateMachine::Application);

    // reset() forgets the sync state; a step that expects another logs it and goes on.
    recorder.machine.reset();
    recorder.machine.start();
    for (const Event event : pathTo(StateMachine::StartApplication)) {
        recorder.machine.handleEvent(event);
    }
    // StartApplication is reached through OnWaitingFinished, with no sync event, so this
    // Indeterminate is the value reset() left behind.
    EXPECT_EQ(recorder.machine.getSyncState(), StateMachine::Indeterminate);
}

// The listener calls handleEvent from inside the announcement, so start() returns only after three
// states have been entered. Each state is announced before the nested event for it runs, which
// yields the order checked below.
TEST(StateMachineTest, AFlasherThatAnswersAtOnceRunsSeveralStatesInsideOneCall)
{
    StateMachine machine(false, c_testTimeout);
    std::vector<State> announced;
    auto connection = machine.stateChangedSignal().connect([&](State state) {
        announced.push_back(state);
        if (state == StateMachine::Start) {
            machine.handleEvent(StateMachine::OnStarted);
        } else if (state == StateMachine::GetSync) {
            machine.handleEvent(StateMachine::GetSyncSent);
        }
    });
    machine.start();
    EXPECT_EQ(machine.getState(), StateMachine::WaitUntilSynced);
    EXPECT_EQ(announced,
              (std::vector<State>{StateMachine::Start, StateMachine::GetSync, StateMachine::WaitUntilSynced}));
}

TEST(StateMachineTest, TheWatchdogGuardsEachChunkAndSurvivesStrayEvents)
{
    Recorder recorder;
    // Started before driveTo, so this capture also holds the path's log lines; only the timeout
    // line is counted.
    LogLinesCapture log;
    driveTo(recorder, StateMachine::TransmitBinaryData);
    // Each chunk re-enters the state and restarts the watchdog.
    recorder.machine.handleEvent(StateMachine::OnPartOfDataWrittenToMemory);
    // Re-entering the same state is still announced, once.
    EXPECT_EQ(recorder.announced, std::vector<State>{StateMachine::TransmitBinaryData});
    EXPECT_TRUE(recorder.machine.isTimeoutPending());

    // A stray event is refused and the stalled chunk still runs into the watchdog.
    recorder.machine.handleEvent(StateMachine::OnSyncedWithApplication);
    // Runs the main loop until the 40 ms watchdog fires; it fails if it never does.
    ASSERT_TRUE(runUntil([&] { return recorder.timeouts > 0; }));
    // Exactly one timeout: the refused stray event neither fired nor re-armed a second watchdog.
    EXPECT_EQ(recorder.timeouts, 1);
    // A timeout leaves the machine in the stalled state; nothing moves it on.
    EXPECT_EQ(recorder.machine.getState(), StateMachine::TransmitBinaryData);
    EXPECT_EQ(log.countText("error StateMachine: timeout during state: TransmitBinaryData"), 1u);

    // reset() cancels it and announces nothing.
    driveTo(recorder, StateMachine::ResetComponent);
    recorder.machine.reset();
    // reset() clears the pending watchdog of a transfer state and returns to Start without an
    // announcement.
    EXPECT_FALSE(recorder.machine.isTimeoutPending());
    EXPECT_EQ(recorder.machine.getState(), StateMachine::Start);
    EXPECT_TRUE(recorder.announced.empty());
}

TEST(StateMachineTest, NamesOfStatesAndEventsAndTheirUnknownValues)
{
    EXPECT_EQ(StateMachine::getStringForState(StateMachine::ActivateAndWaitBeforeFlashing),
              "ActivateAndWaitBeforeFlashing");
    // Values outside the enum come back as a placeholder carrying the number.
    EXPECT_EQ(StateMachine::getStringForState(static_cast<State>(15)), "<unknown-state:15>");
    EXPECT_EQ(StateMachine::getStringForEvent(StateMachine::OnNewComponentChecksumMatches),
              "OnNewComponentChecksumMatches");
    EXPECT_EQ(StateMachine::getStringForEvent(static_cast<Event>(-1)), "<unknown-event:-1>");
    EXPECT_EQ(StateMachine::getStringForSyncState(StateMachine::Application), "Application");
    // An unknown sync state falls back to "Indeterminate", not to a placeholder.
    EXPECT_EQ(StateMachine::getStringForSyncState(static_cast<StateMachine::SyncState>(7)), "Indeterminate");

    Recorder recorder;
    LogLinesCapture log;
    // A machine never started sits in Start; an unknown event is refused there and logged under
    // its placeholder name.
    recorder.machine.handleEvent(static_cast<Event>(42));
    EXPECT_EQ(log.countText("error State machine error, m_state: Start event: <unknown-event:42>"), 1u);
}

} // namespace
