// ctest: private-bus
// The DSP chain client against a stand-in chain service on the private system bus: playing,
// looping and stopping system sounds, failures, the sound intents with their start delay, and
// loops that end with the intent that started them.

#include "ClientTestSupport.h"

#include <sonaveracpp/ChainClient.h>

#include <gtest/gtest.h>

#include <algorithm>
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

void waitForProxy(const ChainClient &client)
{
    ASSERT_TRUE(runUntil([&] { return client.hasProxy(); }));
    drain();
}

void waitForCalls(const FakeChain &chain, size_t count)
{
    ASSERT_TRUE(runUntil([&] { return chain.calls.size() >= count; }));
}

TEST(ChainClient, PlaysLoopsAndStopsSystemSounds)
{
    FakeChain chain;
    ChainClient client;
    waitForProxy(client);
    LogLinesCapture log;

    bool played = false;
    client.playSystemSound(SystemSound::Touch, [&] { played = true; });
    std::vector<uint32_t> ids;
    client.loopSystemSound(SystemSound::WaitForConnection, 3000, [&](uint32_t id) { ids.push_back(id); });
    ASSERT_TRUE(runUntil([&] { return played && ids.size() == 1; }));
    EXPECT_EQ(7u, ids[0]);

    bool stopped = false;
    client.stopLoopingSystemSound(ids[0], [&] { stopped = true; });
    ASSERT_TRUE(runUntil([&] { return stopped; }));

    EXPECT_EQ((std::vector<std::string>{"Play 4", "Loop 6 3000", "Stop 7"}), chain.calls);
    for (const char *line : {
             "info ChainClient: playing system sound 4 via dbus",
             "info ChainClient: looping system sound 6 via dbus",
             "info ChainClient: stoping looping via dbus",
             "info DbusMethodInvoker: trying to invoke D-Bus method sonavera_dsp_chain_dbus_call_play_system_sound",
             "info DbusMethodInvoker: trying to invoke D-Bus method sonavera_dsp_chain_dbus_call_loop_system_sound",
             "info DbusMethodInvoker: trying to invoke D-Bus method "
             "sonavera_dsp_chain_dbus_call_stop_looping_system_sound",
         }) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
}

TEST(ChainClient, ParameterMethodsGoThroughTheInvoker)
{
    FakeChain chain;
    ChainClient client;
    waitForProxy(client);
    bool sent = false;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(sss)"));
    g_variant_builder_add(&builder, "(sss)", "user-eq", "low-gain", "3");
    client.invokeMethod<ChainClient::SetParameters>(
        g_variant_builder_end(&builder), [&] { sent = true; }, nullptr);
    ASSERT_TRUE(runUntil([&] { return sent; }));
    EXPECT_EQ(std::vector<std::string>{"Parameters [('user-eq', 'low-gain', '3')]"}, chain.calls);
}

TEST(ChainClient, FailuresAreLoggedBeforeTheErrorCallbackRuns)
{
    struct Case {
        std::function<void(ChainClient &, std::function<void()>)> send;
        const char *warning;
    };
    const Case cases[] = {
        {[](ChainClient &c, std::function<void()> error) {
             c.playSystemSound(static_cast<SystemSound>(99), nullptr, error);
         },
         "warning ChainClient: playing system sound failed: GDBus.Error:org.freedesktop.DBus.Error.InvalidArgs: no "
         "such sound"},
        {[](ChainClient &c, std::function<void()> error) {
             c.loopSystemSound(static_cast<SystemSound>(99), 100, nullptr, error);
         },
         "warning ChainClient: looping system sound failed: GDBus.Error:org.freedesktop.DBus.Error.InvalidArgs: no "
         "such sound"},
        {[](ChainClient &c, std::function<void()> error) { c.stopLoopingSystemSound(0, nullptr, error); },
         "warning ChainClient: stopping looping of system sound failed: "
         "GDBus.Error:org.freedesktop.DBus.Error.InvalidArgs: no such loop"},
    };
    FakeChain chain;
    ChainClient client;
    waitForProxy(client);
    for (const auto &c : cases) {
        LogLinesCapture log;
        bool warnedFirst = false;
        bool failed = false;
        c.send(client, [&] {
            warnedFirst = log.contains(c.warning);
            failed = true;
        });
        ASSERT_TRUE(runUntil([&] { return failed; })) << c.warning;
        EXPECT_TRUE(warnedFirst) << c.warning;
    }
    // Without an error callback the warning is all there is.
    LogLinesCapture log;
    client.playSystemSound(static_cast<SystemSound>(99));
    ASSERT_TRUE(runUntil([&] { return log.containsText("ChainClient: playing system sound failed:"); }));
}

TEST(ChainClient, CallbacksMarkTheServiceComingAndGoing)
{
    ChainClient quiet;
    int available = 0;
    int unavailable = 0;
    ChainClient client([&] { ++available; }, [&] { ++unavailable; });
    LogLinesCapture log;
    auto chain = std::make_unique<FakeChain>();
    waitForProxy(client);
    waitForProxy(quiet);
    EXPECT_EQ(1, available);
    EXPECT_EQ(2u, log.count("info ChainClient: proxy found")) << "also logged by the client without callbacks";

    chain.reset();
    ASSERT_TRUE(runUntil([&] { return !client.hasProxy() && !quiet.hasProxy(); }));
    EXPECT_EQ(1, unavailable);
    EXPECT_EQ(2u, log.count("info ChainClient: proxy destroyed"));
}

TEST(ChainClient, IntentRunWhileTheServiceIsUpSendsInsideRun)
{
    FakeChain chain;
    ChainClient client;
    waitForProxy(client);
    std::unique_ptr<Intent> intent = client.createSystemSoundIntent(SystemSound::Ok);
    std::vector<bool> done;
    intent->run([&](bool fulfilled) { done.push_back(fulfilled); }, std::chrono::milliseconds(5000));
    EXPECT_EQ(std::vector<bool>{true}, done);
    waitForCalls(chain, 1);
    EXPECT_EQ(std::vector<std::string>{"Play 3"}, chain.calls);
}

TEST(ChainClient, IntentRunBeforeTheServiceWaitsForItToSettle)
{
    ChainClient client;
    std::unique_ptr<Intent> intent = client.createSystemSoundIntent(SystemSound::Welcome);
    std::vector<bool> done;
    intent->run([&](bool fulfilled) { done.push_back(fulfilled); }, std::chrono::milliseconds(0));
    drain();
    EXPECT_TRUE(done.empty());

    FakeChain chain;
    ASSERT_TRUE(runUntil([&] { return client.hasProxy(); }));
    EXPECT_TRUE(done.empty()) << "held back after the service became reachable";
    ASSERT_TRUE(runUntil([&] { return !done.empty(); }));
    EXPECT_EQ(std::vector<bool>{true}, done);
    waitForCalls(chain, 1);
    EXPECT_EQ(std::vector<std::string>{"Play 9"}, chain.calls);
}

TEST(ChainClient, DestroyedLoopHandleStopsItsLoop)
{
    FakeChain chain;
    ChainClient client;
    waitForProxy(client);
    std::unique_ptr<Intent> loop = client.createLoopingSystemSoundIntent(SystemSound::WaitForConnection, 2000);
    bool fulfilled = false;
    loop->run([&](bool result) { fulfilled = result; }, std::chrono::milliseconds(0));
    EXPECT_TRUE(fulfilled);
    waitForCalls(chain, 1);
    EXPECT_EQ("Loop 6 2000", chain.calls[0]);
    syncWithBus(); // the reply with the loop's id has arrived

    loop.reset();
    waitForCalls(chain, 2);
    EXPECT_EQ("Stop 7", chain.calls[1]);
}

TEST(ChainClient, LoopHandleDestroyedBeforeTheReplyStopsTheLoopOnArrival)
{
    FakeChain chain;
    chain.holdLoops = true;
    ChainClient client;
    waitForProxy(client);
    std::unique_ptr<Intent> loop = client.createLoopingSystemSoundIntent(SystemSound::LineInStreaming, 500);
    loop->run(nullptr, std::chrono::milliseconds(0));
    ASSERT_TRUE(runUntil([&] { return chain.heldLoops.size() == 1; }));

    loop.reset();
    chain.answerHeldLoop(42);
    waitForCalls(chain, 2);
    EXPECT_EQ((std::vector<std::string>{"Loop 8 500", "Stop 42"}), chain.calls);
}

TEST(ChainClient, LoopHandleNeverRunSendsNothing)
{
    FakeChain chain;
    ChainClient client;
    waitForProxy(client);
    client.createLoopingSystemSoundIntent(SystemSound::Error, 1000).reset();
    client.playSystemSound(SystemSound::Ok);
    waitForCalls(chain, 1);
    syncWithBus();
    EXPECT_EQ(std::vector<std::string>{"Play 3"}, chain.calls);
}

TEST(ChainClient, IntentsOutlivingTheClientNeverTouchIt)
{
    FakeChain chain;
    auto client = std::make_unique<ChainClient>();
    waitForProxy(*client);
    std::unique_ptr<Intent> play = client->createSystemSoundIntent(SystemSound::Ok);
    std::unique_ptr<Intent> loop = client->createLoopingSystemSoundIntent(SystemSound::Touch, 100);
    loop->run(nullptr, std::chrono::milliseconds(0));
    waitForCalls(chain, 1);
    syncWithBus();

    client.reset();
    std::vector<bool> done;
    play->run([&](bool fulfilled) { done.push_back(fulfilled); }, std::chrono::milliseconds(50));
    ASSERT_TRUE(runUntil([&] { return !done.empty(); }));
    EXPECT_EQ(std::vector<bool>{false}, done) << "ends by its timeout";
    loop.reset();
    syncWithBus();
    EXPECT_EQ(std::vector<std::string>{"Loop 4 100"}, chain.calls) << "a loop cannot be stopped without the client";
}

} // namespace
