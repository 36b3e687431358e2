// ctest: private-bus
// The hidden volume delta of a chain reaching the hardware daemon (a stand-in on the private
// system bus): only the newest delta waits while the daemon is away; while it is there, each
// delta goes out at once and nothing is sent again on a reconnect.

#include "ClientTestSupport.h"

#include <sonaveradsp/HiddenVolumeManager.h>

#include <sonaveracpp/ChassisdClient.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace ClientTestSupport;
using DbusTestSupport::drain;
using DbusTestSupport::runUntil;
using Morvex::ChassisdClient;
using Morvex::HiddenVolumeManager;

namespace
{

// Whatever the client sent has reached the daemon and been recorded.
void settle()
{
    syncWithBus();
    drain();
}

TEST(HiddenVolumeManager, OnlyTheNewestWaitingDeltaGoesOutWhenTheDaemonAppears)
{
    LogLinesCapture log;
    HiddenVolumeManager manager;
    drain();
    manager.setHiddenVolumeDelta(-2.0);
    manager.setHiddenVolumeDelta(-4.0);
    manager.setHiddenVolumeDelta(-1.5);
    EXPECT_FALSE(log.containsText("ChassisdClientChain"));

    FakeChassisd daemon;
    ASSERT_TRUE(runUntil([&] { return !daemon.calls.empty(); }));
    settle();
    EXPECT_EQ(daemon.calls, std::vector<std::string>{"SetHiddenVolumeDelta -1.5"});
    EXPECT_TRUE(log.contains("info ChassisdClientChain: setting hidden volume delta to -1.5"));
}

TEST(HiddenVolumeManager, DeltasWhileConnectedGoOutAtOnceAndOnlyOnce)
{
    auto daemon = std::make_unique<FakeChassisd>();
    ChassisdClient &client = ChassisdClient::get();
    ASSERT_TRUE(runUntil([&] { return client.hasProxy(); }));

    // Made while the daemon is there: its first state notification finds nothing to send.
    HiddenVolumeManager manager;
    settle();
    EXPECT_TRUE(daemon->calls.empty());
    manager.setHiddenVolumeDelta(-3.0);
    manager.setHiddenVolumeDelta(0.0);
    ASSERT_TRUE(runUntil([&] { return daemon->calls.size() == 2; }));
    EXPECT_EQ(daemon->calls, (std::vector<std::string>{"SetHiddenVolumeDelta -3", "SetHiddenVolumeDelta 0"}));

    daemon.reset();
    ASSERT_TRUE(runUntil([&] { return !client.hasProxy(); }));
    daemon = std::make_unique<FakeChassisd>();
    ASSERT_TRUE(runUntil([&] { return client.hasProxy(); }));
    settle();
    EXPECT_TRUE(daemon->calls.empty()) << "nothing was waiting";
}

} // namespace
