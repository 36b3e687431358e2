// ctest: sandbox
// ctest: private-bus
// The device handler and the DSP chain service on a private system bus: the welcome sound after
// a successful setup, and the user equaliser's gains after a commit. The chain is a stand-in
// in this process; the process runs as hardware type 12 (system sounds, the chain plays the
// equaliser).

#include "HandlerTestSupport.h"

#include <ClientTestSupport.h>
#include <MainLoopTestSupport.h>
#include <TestSessionProvider.h>

#include <sonaveracpp/ChainClient.h>
#include <sonaveracpp/Hardware.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace HandlerTestSupport;
using ClientTestSupport::FakeChain;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;
using Strings = std::vector<std::string>;

namespace
{

bool contains(const Strings &calls, const std::string &call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

class HardwareHandlerChainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!HandlerFiles::inSandbox())
            GTEST_SKIP() << "runs in testing/sandbox only: it uses the daemon's real /var and /tmp files";
        ASSERT_EQ(12, Morvex::Tools::Hardware::getType());
        static bool sessionInstalled = false;
        if (!sessionInstalled) {
            MessagingTestSupport::installTestSession();
            sessionInstalled = true;
        }
        chain = std::make_unique<FakeChain>();
        handler = std::make_unique<TestHandler>();
        handler->loadInitialValues(nullptr);
        // An intent sends only once the chain has been there this long.
        ASSERT_TRUE(runUntil([this] { return handler->getChainController().getManager().hasProxy(); }));
        runFor(Morvex::ChainClient::c_intentStartDelayMs + 100);
        chain->calls.clear();
        handler->sent.clear();
    }
    void TearDown() override
    {
        handler.reset();
        chain.reset();
    }

    HandlerFiles files;
    std::unique_ptr<FakeChain> chain;
    std::unique_ptr<TestHandler> handler;
};

TEST_F(HardwareHandlerChainTest, ASuccessfulSetupPlaysTheWelcomeSoundAtTheDefaultVolume)
{
    handler->setProperty("volume", 20);
    handler->setProperty("mute", true);
    handler->sent.clear();

    handler->emitEvent("setup-event", 3);
    EXPECT_EQ((Strings{"volume 50", "mute 0"}), handler->sent);
    EXPECT_TRUE(handler->isSetupSuccessActive());
    // The sound waits about a second.
    MainLoopTestSupport::drain();
    EXPECT_FALSE(contains(chain->calls, "Play 9"));

    ASSERT_TRUE(runUntil([this] { return contains(chain->calls, "Play 9"); }));
    ASSERT_TRUE(runUntil([this] { return !handler->isSetupSuccessActive(); }));
    EXPECT_EQ(Strings{"Play 9"}, chain->calls);

    // Over: the next success starts a new sequence.
    chain->calls.clear();
    handler->emitEvent("setup-event", 3);
    EXPECT_TRUE(handler->isSetupSuccessActive());
    ASSERT_TRUE(runUntil([this] { return contains(chain->calls, "Play 9"); }));
}

TEST_F(HardwareHandlerChainTest, ACommittedEqualiserSetsTheChainsUserEqGains)
{
    // The commit (at once here) sends each gain in the chain's dB, with a dot in any locale.
    ASSERT_EQ(PropertyStatus::Ok,
              handler->setProperty("three-band-equalizer", Json{{"lowGain", -10}, {"midGain", 5}, {"highGain", 1}}));
    ASSERT_TRUE(runUntil([this] { return chain->calls.size() >= 3; }));
    EXPECT_EQ((Strings{"Parameter user-eq low-gain -6.000000", "Parameter user-eq mid-gain 3.000000",
                       "Parameter user-eq high-gain 1.000000"}),
              chain->calls);
}

} // namespace
