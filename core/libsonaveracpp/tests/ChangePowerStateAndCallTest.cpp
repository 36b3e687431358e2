// ctest: private-bus
// Power-state intents against a stand-in hardware daemon on the private system bus: the request
// goes out as SetProperty("power-state", ...) and the intent is fulfilled when the daemon
// reports the state, never on a value read without the daemon.

#include "ClientTestSupport.h"

#include <sonaveracpp/ChangePowerStateAndCall.h>
#include <sonaveracpp/ChassisdClient.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace ClientTestSupport;
using namespace DbusTestSupport;
using namespace Morvex;
using Morvex::Tools::Intent;

namespace
{

constexpr unsigned c_manualStandby = 0;
constexpr unsigned c_automaticStandby = 1;
constexpr unsigned c_active = 2;

ChassisdClient &connectedClient()
{
    ChassisdClient &client = ChassisdClient::get();
    EXPECT_TRUE(runUntil([&] { return client.hasProxy(); }));
    drain();
    return client;
}

// Runs the intent without a timeout and collects what its done callback hears.
std::vector<bool> &run(Intent &intent, std::vector<bool> &done, int timeoutMs = 0)
{
    // The callback holds done by reference, so done must outlive every report. Each test keeps
    // done alive for its whole body, even where the intent is destroyed earlier.
    intent.run([&done](bool fulfilled) { done.push_back(fulfilled); }, std::chrono::milliseconds(timeoutMs));
    return done;
}

TEST(PowerStateIntent, FulfilledWhenTheDaemonReportsTheRequestedState)
{
    FakeChassisd daemon(c_automaticStandby);
    connectedClient();
    // Creating the intent already sends the request: the daemon records the call before run() is
    // ever called.
    std::unique_ptr<Intent> intent = Tools::createChangePowerStateIntent(HW::PowerState::Active);
    ASSERT_TRUE(runUntil([&] { return daemon.calls.size() == 1; }));
    EXPECT_EQ("SetProperty power-state 2", daemon.calls[0]);

    std::vector<bool> done;
    run(*intent, done);
    // drain() runs any queued report. The daemon still says automatic standby (1), not the
    // requested 2, so nothing may be heard yet.
    drain();
    EXPECT_TRUE(done.empty()) << "the daemon has not reported active yet";

    // Only the daemon's own report of 2 fulfils the intent, and done gets exactly one true.
    daemon.setPowerState(c_active);
    ASSERT_TRUE(runUntil([&] { return !done.empty(); }));
    EXPECT_EQ(std::vector<bool>{true}, done);
    EXPECT_TRUE(intent->isFulfilled());
}

// The request is sent even though the daemon already reports active. run() then calls back
// synchronously, before any main-loop turn, because the reported state already matches.
TEST(PowerStateIntent, RequestForTheCurrentStateIsSentAndRunFulfilsAtOnce)
{
    FakeChassisd daemon(c_active);
    connectedClient();
    std::unique_ptr<Intent> intent = Tools::createChangePowerStateIntent(HW::PowerState::Active);
    std::vector<bool> done;
    run(*intent, done);
    EXPECT_EQ(std::vector<bool>{true}, done);
    ASSERT_TRUE(runUntil([&] { return daemon.calls.size() == 1; }));
    EXPECT_EQ("SetProperty power-state 2", daemon.calls[0]);
}

TEST(PowerStateIntent, LeaveStandbyWhileActiveSendsNothing)
{
    FakeChassisd daemon(c_active);
    connectedClient();
    // Unlike a change request, leave-standby sends nothing while active. syncWithBus lets any
    // stray call reach the daemon before calls is checked for emptiness.
    std::unique_ptr<Intent> intent = Tools::createLeaveStandbyIntent();
    std::vector<bool> done;
    run(*intent, done);
    EXPECT_EQ(std::vector<bool>{true}, done);
    syncWithBus();
    EXPECT_TRUE(daemon.calls.empty());
}

TEST(PowerStateIntent, LeaveStandbyAsksForActiveAndWaitsForIt)
{
    FakeChassisd daemon(c_automaticStandby);
    // With applyPowerState the fake adopts the requested value on its own, so the report of 2
    // follows the SetProperty without the test calling setPowerState.
    daemon.applyPowerState = true;
    connectedClient();
    std::unique_ptr<Intent> intent = Tools::createLeaveStandbyIntent();
    std::vector<bool> done;
    run(*intent, done);
    // The report comes back through the bus, so run() alone cannot fulfil the intent yet.
    EXPECT_TRUE(done.empty());
    ASSERT_TRUE(runUntil([&] { return !done.empty(); }));
    EXPECT_EQ(std::vector<bool>{true}, done);
    EXPECT_EQ(std::vector<std::string>{"SetProperty power-state 2"}, daemon.calls);
}

TEST(PowerStateIntent, ManualStandbyIsNotReportedWithoutTheDaemon)
{
    ChassisdClient &client = ChassisdClient::get();
    LogLinesCapture log;
    // No daemon exists yet, so the request fails at the missing proxy and only a warning is
    // logged.
    std::unique_ptr<Intent> intent = Tools::createChangePowerStateIntent(HW::PowerState::ManualStandby);
    EXPECT_TRUE(log.contains(
        "warning DbusMethodInvoker: proxy unavailable for method sonavera_chassisd_dbus_call_set_property"));
    std::vector<bool> done;
    run(*intent, done);
    drain();
    EXPECT_TRUE(done.empty()) << "a neutral value read without the daemon is no report";
    // Without a daemon the client reads ManualStandby, the very value requested, yet the intent
    // still waits, as the previous line shows.
    EXPECT_EQ(HW::PowerState::ManualStandby, client.getPowerState());

    // The daemon appearing in state 0 is the first real report, and it fulfils the intent. calls
    // stays empty because the failed request is not resent.
    FakeChassisd daemon(c_manualStandby);
    ASSERT_TRUE(runUntil([&] { return !done.empty(); }));
    EXPECT_EQ(std::vector<bool>{true}, done);
    EXPECT_TRUE(daemon.calls.empty()) << "the request is not repeated";
}

TEST(PowerStateIntent, ActiveWithoutTheDaemonWaitsForItToComeUpActive)
{
    ChassisdClient::get();
    std::unique_ptr<Intent> intent = Tools::createChangePowerStateIntent(HW::PowerState::Active);
    std::vector<bool> done;
    run(*intent, done);
    drain();
    EXPECT_TRUE(done.empty());

    FakeChassisd daemon(c_active);
    ASSERT_TRUE(runUntil([&] { return !done.empty(); }));
    EXPECT_EQ(std::vector<bool>{true}, done);
}

TEST(PowerStateIntent, DaemonRestartingWithAnUnchangedStateStillFulfils)
{
    ChassisdClient &client = ChassisdClient::get();
    // Held by pointer so the daemon can be destroyed and started again within the test.
    auto daemon = std::make_unique<FakeChassisd>(c_manualStandby);
    // The client's bridge has reported manual-standby once.
    Tools::Connection seen = client.onPropertyChanged<HW::PowerState>("power-state", [](const HW::PowerState &) {});
    connectedClient();
    // Destroying the fake takes the daemon off the bus. The test waits until the client has
    // dropped its proxy.
    daemon.reset();
    ASSERT_TRUE(runUntil([&] { return !client.hasProxy(); }));

    std::unique_ptr<Intent> intent = Tools::createChangePowerStateIntent(HW::PowerState::ManualStandby);
    std::vector<bool> done;
    // The requested 0 equals the last value the client heard, but that value came from the stopped
    // daemon, so run() must not fulfil.
    run(*intent, done);
    drain();
    EXPECT_TRUE(done.empty());

    // A new daemon reporting the unchanged 0 still counts as a fresh report.
    daemon = std::make_unique<FakeChassisd>(c_manualStandby);
    ASSERT_TRUE(runUntil([&] { return !done.empty(); }));
    EXPECT_EQ(std::vector<bool>{true}, done);
}

TEST(PowerStateIntent, ReportBeforeRunIsFoundByRun)
{
    FakeChassisd daemon(c_automaticStandby);
    ChassisdClient &client = connectedClient();
    std::unique_ptr<Intent> intent = Tools::createChangePowerStateIntent(HW::PowerState::Active);
    // The report of active arrives after creation but before run(). isFulfilled stays false until
    // run() finds the report and calls back at once.
    daemon.setPowerState(c_active);
    ASSERT_TRUE(runUntil([&] { return client.getPowerState() == HW::PowerState::Active; }));
    drain();
    EXPECT_FALSE(intent->isFulfilled());

    std::vector<bool> done;
    run(*intent, done);
    EXPECT_EQ(std::vector<bool>{true}, done);
}

TEST(PowerStateIntent, RefusedRequestIsLoggedAndTheIntentTimesOut)
{
    FakeChassisd daemon(c_automaticStandby);
    // The fake rejects SetProperty for power-state with InvalidArgs, so active is never reported.
    daemon.failingNames = {"power-state"};
    connectedClient();
    LogLinesCapture log;
    std::unique_ptr<Intent> intent = Tools::createChangePowerStateIntent(HW::PowerState::Active);
    EXPECT_TRUE(log.contains("info ChassisdClient: setting power-state to 2 (active)"));
    std::vector<bool> done;
    // A 50 ms limit. With no report of 2 the intent ends with a single false.
    run(*intent, done, 50);
    // The refusal may arrive after the intent's short limit on a busy machine: wait for both.
    const char *warning = "warning ChassisdClient: setting power-state failed: "
                          "GDBus.Error:org.freedesktop.DBus.Error.InvalidArgs: 'power-state': Invalid property "
                          "value";
    ASSERT_TRUE(runUntil([&] { return !done.empty() && log.contains(warning); }));
    EXPECT_EQ(std::vector<bool>{false}, done);
}

TEST(PowerStateIntent, DestroyedIntentHearsNoMoreReports)
{
    FakeChassisd daemon(c_automaticStandby);
    connectedClient();
    std::vector<bool> done;
    {
        // The intent dies at the closing brace. The later report of active must not reach its
        // callback, which would still write into done.
        std::unique_ptr<Intent> intent = Tools::createChangePowerStateIntent(HW::PowerState::Active);
        run(*intent, done);
    }
    daemon.setPowerState(c_active);
    ASSERT_TRUE(runUntil([&] { return ChassisdClient::get().getPowerState() == HW::PowerState::Active; }));
    drain();
    EXPECT_TRUE(done.empty());
}

} // namespace
