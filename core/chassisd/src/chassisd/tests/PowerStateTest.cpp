// The power-state handler with a recording strategy and revoke function: forced and requested
// states, revocation before standby (also when it completes late), unsupported states, hardware
// reports inside and after the 4 s window; the platform strategies and the module loader's modes.

#include "KernelModuleLoader.h"
#include "PowerStateHandler.h"
#include "PowerStateStrategy.h"

#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"

#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/ScopedHardwareType.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace Morvex::HW;
using Morvex::Tools::ScopedHardwareType;
using Strings = std::vector<std::string>;

// Converts a power state to the lower-case text form, such as "manual-standby", that the event
// strings and the expected log lines are built from.
std::string name(PowerState state)
{
    return getStringFromValue(state);
}

// A strategy that records each state it enters as "strategy <state>" and its own destruction as
// "strategy gone", so tests can see when the handler drops it. isSupported answers false only for
// the states given at construction.
class RecordingStrategy : public PowerStateStrategy
{
public:
    RecordingStrategy(Strings &events, std::set<PowerState> unsupported = {})
        : m_events(events), m_unsupported(std::move(unsupported))
    {
    }
    ~RecordingStrategy() override { m_events.push_back("strategy gone"); }
    bool isSupported(PowerState state) const override { return m_unsupported.count(state) == 0; }
    void enter(PowerState state) override { m_events.push_back("strategy " + name(state)); }

private:
    Strings &m_events;
    std::set<PowerState> m_unsupported;
};

// Records each hardware entry as "hardware <state>". Unless commitAtOnce is set, no confirmation
// follows, and the test plays the hardware by calling commitPowerState itself.
class RecordingHandler : public PowerStateHandler
{
public:
    explicit RecordingHandler(Strings &events) : m_events(events) {}
    // When true, every entered state is confirmed during doEnterPowerState, as if the hardware
    // reported it at once.
    bool commitAtOnce = false;

protected:
    void doEnterPowerState(PowerState state) override
    {
        m_events.push_back("hardware " + name(state));
        if (commitAtOnce)
            commitPowerState(state);
    }

private:
    Strings &m_events;
};

class PowerStateTest : public testing::Test
{
protected:
    // Members are built in declaration order and destroyed in reverse, so the handler is destroyed
    // before events. The "strategy gone" entry from its strategy's destructor therefore still
    // lands in a live vector.
    PowerStateTest() : handler(events) {}

    // Installs the recording strategy and a revoke function that keeps its completions.
    void install(std::set<PowerState> unsupported = {})
    {
        // The revoke function records "revoke" and stores its completion instead of calling it, so
        // standby stays pending until the test calls completeRevocation.
        handler.initPowerStateStrategies(
            [this](std::function<void()> done) {
                events.push_back("revoke");
                completions.push_back(std::move(done));
            },
            std::make_unique<RecordingStrategy>(events, std::move(unsupported)));
    }

    // Runs the oldest pending completion, in first-in first-out order. With none pending, the
    // fatal assertion returns from this helper only, and the test goes on.
    void completeRevocation()
    {
        ASSERT_FALSE(completions.empty());
        // The completion is copied and erased before it runs. If it triggers another revoke, that
        // revoke can append to completions without invalidating the function being called.
        auto done = completions.front();
        completions.erase(completions.begin());
        done();
    }

    // Hands over and clears the recorded events, so each expectation sees only what happened since
    // the previous take.
    Strings take()
    {
        Strings taken;
        taken.swap(events);
        return taken;
    }

    // Keeps only the handler's own log lines, dropping IdleMode and other output that would make
    // exact comparisons fragile.
    Strings filtered() const
    {
        Strings lines;
        for (const std::string &line : log.lines())
            if (line.find("PowerStateHandler:") != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    LogLinesTesting::LogLinesCapture log;
    Strings events;
    std::vector<std::function<void()>> completions;
    RecordingHandler handler;
};

TEST_F(PowerStateTest, StartUpForcesActiveThroughTheInstalledStrategy)
{
    // Before any strategy is installed or any request is made, the desired state is already
    // Active.
    EXPECT_EQ(PowerState::Active, handler.getDesiredPowerState());
    install();
    handler.forcePowerState(PowerState::Active);
    EXPECT_EQ((Strings{"strategy active", "hardware active"}), take());
    EXPECT_EQ((Strings{"info PowerStateHandler: forcePowerState called with active"}), filtered());

    // Replacing the strategy destroys the old one at once; null installs the default one.
    handler.initPowerStateStrategies({}, nullptr);
    EXPECT_EQ((Strings{"strategy gone"}), take());
    handler.setPowerState(PowerState::ManualStandby);
    EXPECT_EQ((Strings{"hardware manual-standby"}), take()) << "no revoke function: entered at once";
}

TEST_F(PowerStateTest, FirstRequestForcesAndASecondWithinTheWindowOnlyLogs)
{
    install();
    // The first request is forced even though nothing is confirmed yet, but standby must wait for
    // the revoke completion before the strategy or hardware sees it.
    handler.setPowerState(PowerState::ManualStandby);
    EXPECT_EQ(PowerState::ManualStandby, handler.getDesiredPowerState());
    EXPECT_EQ((Strings{"revoke"}), take()) << "standby waits for the resource";
    completeRevocation();
    EXPECT_EQ((Strings{"strategy manual-standby", "hardware manual-standby"}), take());

    log.clear();
    // The repeat falls inside the 4 s window of the first request, so it only logs and enters
    // nothing.
    handler.setPowerState(PowerState::ManualStandby);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ((Strings{"info PowerStateHandler: setPowerState called with manual-standby - currently: "
                       "manual-standby"}),
              filtered());
}

TEST_F(PowerStateTest, ANewerRequestWinsOverALateRevocation)
{
    install();
    handler.setPowerState(PowerState::ManualStandby);
    EXPECT_EQ((Strings{"revoke"}), take());
    // Active needs no revocation, so it is entered at once while the standby revocation is still
    // pending.
    handler.setPowerState(PowerState::Active);
    EXPECT_EQ((Strings{"strategy active", "hardware active"}), take()) << "active needs no revocation";

    log.clear();
    // The late completion finds that the desired state has moved on to Active, so it enters
    // nothing and logs why.
    completeRevocation();
    EXPECT_TRUE(take().empty());
    EXPECT_EQ((Strings{"info PowerStateHandler: not entering power state manual-standby because active was "
                       "meanwhile requested"}),
              filtered());
    EXPECT_EQ(PowerState::Active, handler.getDesiredPowerState());
}

TEST_F(PowerStateTest, UnsupportedStatesChangeNothing)
{
    install({PowerState::ManualStandby, PowerState::AutomaticStandby});
    handler.forcePowerState(PowerState::Active);
    // Confirming Active here gives the handler a settled state, so the later rejections are judged
    // against it.
    handler.commitPowerState(PowerState::Active);
    take();
    log.clear();

    handler.setPowerState(PowerState::ManualStandby);
    // Unsupported states are refused for both setPowerState and forcePowerState: no revoke,
    // strategy or hardware event, and the desired state stays Active.
    handler.forcePowerState(PowerState::AutomaticStandby);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(PowerState::Active, handler.getDesiredPowerState());
    EXPECT_TRUE(log.containsText("PowerStateHandler: not entering power state manual-standby because state is not "
                                 "supported on this device"));
    EXPECT_TRUE(log.containsText("PowerStateHandler: not entering power state automatic-standby because state is "
                                 "not supported on this device"));
}

TEST_F(PowerStateTest, ActiveRequestedWhileConfirmedOnlyRestartsTheAutoStandbyCountdown)
{
    install();
    handler.commitAtOnce = true;
    handler.forcePowerState(PowerState::Active);
    take();
    // A 600 s delay together with the idle flag starts the countdown that the repeated Active
    // request restarts.
    handler.updateAutoStandbyDelay(AutoStandbyDelay(600));
    handler.setIdle(true);
    log.clear();

    handler.setPowerState(PowerState::Active);
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(log.containsText("IdleMode: auto standby is entered in 600 seconds"));

    // Entering a state ends the idle mode.
    handler.setPowerState(PowerState::ManualStandby);
    log.clear();
    // After standby was requested, a restart request logs no countdown, because entering a state
    // ended the idle mode.
    handler.restartAutoStandbyTimerIfIdle();
    EXPECT_FALSE(log.containsText("IdleMode: auto standby is entered in"));
}

TEST_F(PowerStateTest, ReportsBeforeAnyRequestAndWithinTheWindow)
{
    install();
    // With no request pending, a report is logged as an error and changes nothing.
    handler.commitPowerState(PowerState::ManualStandby);
    EXPECT_EQ((Strings{"error PowerStateHandler: unexpected power state manual-standby received although no "
                       "request is pending"}),
              filtered());

    handler.setPowerState(PowerState::ManualStandby);
    completeRevocation();
    log.clear();
    handler.commitPowerState(PowerState::Active); // an intermediate report: ignored silently
    EXPECT_TRUE(filtered().empty());
    EXPECT_EQ(PowerState::ManualStandby, handler.getDesiredPowerState());
}

// The one test that lets the 4 s request window run out (no timer runs at the deadline: the next
// request or report compares the time).
TEST_F(PowerStateTest, AfterTheWindowUnconfirmedRequestsAreRepeatedAndLateReportsStillCount)
{
    install();
    // A second handler sharing the same events list. It has no revoke function and uses the
    // default strategy, so its standby request is entered without a completion.
    RecordingHandler confirmed(events);
    confirmed.initPowerStateStrategies({}, nullptr);
    confirmed.setPowerState(PowerState::ManualStandby);
    handler.setPowerState(PowerState::ManualStandby);
    // Only handler queued a completion, so this completes its revocation.
    completeRevocation();
    take();

    // Runs the main loop for 4200 ms, 200 ms past the 4 s window, so the next report or request
    // finds the window over.
    MainLoopTestSupport::runFor(4200);
    log.clear();

    // A stale report of another state is a warning now.
    handler.commitPowerState(PowerState::Active);
    EXPECT_EQ((Strings{"warning PowerStateHandler: unexpected power state active received but we expected "
                       "manual-standby"}),
              filtered());

    // The same request again is forced in full.
    log.clear();
    handler.setPowerState(PowerState::ManualStandby);
    EXPECT_EQ((Strings{"info PowerStateHandler: forcePowerState called with manual-standby",
                       "notice PowerStateHandler: revoking resources"}),
              filtered());
    completeRevocation();
    EXPECT_EQ((Strings{"revoke", "strategy manual-standby", "hardware manual-standby"}), take());

    // A confirmation after the window is accepted: a repeated request then only logs.
    confirmed.commitPowerState(PowerState::ManualStandby);
    log.clear();
    confirmed.setPowerState(PowerState::ManualStandby);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ((Strings{"info PowerStateHandler: setPowerState called with manual-standby - currently: "
                       "manual-standby"}),
              filtered());
}

TEST_F(PowerStateTest, ARevocationCompletingAfterTheHandlerWentDoesNothing)
{
    std::function<void()> late;
    {
        // own is declared before gone, so the strategy's "strategy gone" entry is written into a
        // vector that still exists.
        Strings own;
        RecordingHandler gone(own);
        gone.initPowerStateStrategies([&](std::function<void()> done) { late = std::move(done); },
                                      std::make_unique<RecordingStrategy>(own));
        gone.setPowerState(PowerState::AutomaticStandby);
    }
    // The test has no expectation after late(). It passes as long as calling the completion of a
    // destroyed handler returns normally.
    ASSERT_TRUE(late);
    late();
}

TEST(PowerStateStrategyTest, EachPlatformGetsItsStrategy)
{
    // The sound-driver strategies touch neither the kernel nor the sound card with mocked ALSA.
    g_setenv("SONAVERA_MOCK_ALSA", "1", TRUE);
    struct Case {
        int type;
        const char *kind;
    };
    // Hardware type numbers paired with the kind of strategy create() is expected to return for
    // each.
    const Case cases[] = {
        {0, "default"},
        {3, "first"},  // PXA300
        {5, "first"},  // media host
        {15, "first"}, // media host of the second family: the media host wins
        {10, "second"},
        {16, "second-soundbar"},
        {26, "second-soundbar"},
        {19, "third"},
        {27, "third"},
    };
    for (const Case &c : cases) {
        ScopedHardwareType type(static_cast<Platform>(c.type));
        std::unique_ptr<PowerStateStrategy> strategy = PowerStateStrategy::create();
        // The first matching cast decides the kind, so the order of the casts matters wherever one
        // strategy class derives from another.
        const char *kind = dynamic_cast<SecondGenSoundbarPowerStateStrategy *>(strategy.get()) ? "second-soundbar"
                           : dynamic_cast<DefaultPowerStateStrategy *>(strategy.get())         ? "default"
                           : dynamic_cast<FirstGenPowerStateStrategy *>(strategy.get())        ? "first"
                           : dynamic_cast<SecondGenPowerStateStrategy *>(strategy.get())       ? "second"
                           : dynamic_cast<ThirdGenPowerStateStrategy *>(strategy.get())        ? "third"
                                                                                               : "?";
        EXPECT_STREQ(c.kind, kind) << "type " << c.type;
        // Only the "first" kind lacks manual standby, and every kind supports Active.
        const bool onlyActive = std::string(kind) == "first";
        EXPECT_EQ(!onlyActive, strategy->isSupported(PowerState::ManualStandby)) << "type " << c.type;
        EXPECT_TRUE(strategy->isSupported(PowerState::Active));
    }
    // Type 1 has no strategy, so create() must throw a runtime_error with the exact message
    // "Unsupported Platform".
    ScopedHardwareType prototype(static_cast<Platform>(1));
    try {
        PowerStateStrategy::create();
        ADD_FAILURE() << "no strategy for the prototype";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ("Unsupported Platform", e.what());
    }
    g_unsetenv("SONAVERA_MOCK_ALSA");
}

TEST(PowerStateStrategyTest, ModuleLoaderDoesNothingWithMockedAlsa)
{
    {
        // The variable is set with an empty value, and the loader still takes it as mocked: its
        // mode is Nothing, and loading and unloading log nothing.
        g_setenv("SONAVERA_MOCK_ALSA", "", TRUE);
        LogLinesTesting::LogLinesCapture log;
        KernelModuleLoader loader(true);
        EXPECT_EQ(KernelModuleLoader::Nothing, loader.getMode());
        loader.loadKernelModule();
        loader.unloadKernelModule();
        EXPECT_TRUE(log.lines().empty());
        g_unsetenv("SONAVERA_MOCK_ALSA");
    }
    // On real hardware the constructor flag chooses the mode: true gives ModuleAndControls and
    // false gives ModuleOnly. Virtualised runs skip this check.
    if (!Morvex::Tools::Hardware::isRunningVirtualised()) {
        EXPECT_EQ(KernelModuleLoader::ModuleAndControls, KernelModuleLoader(true).getMode());
        EXPECT_EQ(KernelModuleLoader::ModuleOnly, KernelModuleLoader(false).getMode());
    }
    // With an empty module name both static calls still report success.
    EXPECT_TRUE(KernelModuleLoader::Load(""));
    EXPECT_TRUE(KernelModuleLoader::Unload(""));
}

TEST(PowerStateStrategyTest, BusFrequencyScalingFollowsStandby)
{
    LogLinesTesting::LogLinesCapture log;
    // g_mkdtemp replaces the XXXXXX in this array in place, so the array holds the real folder
    // path afterwards.
    char dirTemplate[] = "/tmp/busfreq-XXXXXX";
    ASSERT_NE(nullptr, g_mkdtemp(dirTemplate));
    const std::string file = std::string(dirTemplate) + "/enable";
    // An empty file is created first, so the strategy writes to an existing sysfs-like file.
    std::ofstream(file).close();
    auto contents = [&] {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };

    ThirdGenPowerStateStrategy strategy(file);
    // Any standby state writes "1\n", which enables bus frequency scaling, and Active writes
    // "0\n", which disables it. Each write is followed by a notice.
    strategy.enter(PowerState::AutomaticStandby);
    EXPECT_EQ("1\n", contents());
    strategy.enter(PowerState::Active);
    EXPECT_EQ("0\n", contents());
    EXPECT_EQ((Strings{"notice bus frequency scaling is enabled", "notice bus frequency scaling is disabled"}),
              log.lines());

    log.clear();
    // The parent folder does not exist, so opening fails and the error line carries the system's
    // error text.
    ThirdGenPowerStateStrategy missing(std::string(dirTemplate) + "/none/enable");
    missing.enter(PowerState::ManualStandby);
    EXPECT_EQ((Strings{"error Could not open sysfs interface for bus frequency scaling: No such file or directory"}),
              log.lines());

    // Removes the file and then the folder. g_rmdir only succeeds once the folder is empty.
    g_remove(file.c_str());
    g_rmdir(dirTemplate);
}

} // namespace
