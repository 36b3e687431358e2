// ctest: private-bus
// The chain service on the private system bus, called through a connection of its own as any
// other program would: parameters merged and re-applied, refused values answered with an error
// that names the module while the rest of the call takes effect, system sounds checked against
// the platform family, loops waiting for the chain to become ready, and the bound on loops.
//
// No module type of the library mixes system sounds in yet, so every play the player makes shows
// as its warning about the missing "system-sounds" module; the tests count those lines.

#include "DbusTestSupport.h"
#include "LogLinesCapture.h"

#include <sonaveradsp/Chain.h>
#include <sonaveradsp/ChainService.h>

#include <sonaveracpp/ScopedHardwareType.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using DbusTestSupport::CallResult;
using DbusTestSupport::runUntil;
using LogLinesTesting::LogLinesCapture;
using Morvex::Chain;
using Morvex::ChainService;
using Morvex::Tools::CPointer;
using Morvex::Tools::ScopedHardwareType;

namespace
{

// Every successful play logs this exact line, so counting it counts plays.
const char *const c_playWarning = "warning SystemSoundsPlayer::play(): could not find module system-sounds";

// The cases list hardware types as bare ints; this only casts them to Platform.
Platform platform(int type)
{
    return static_cast<Platform>(type);
}

// Each test gets a fresh chain built from chain-service.xml and a service on it. It talks to the
// service through a separate peer connection, so every call crosses the bus.
class ChainServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string config =
            std::string(g_getenv("SONAVERA_SOURCE_DIR")) + "/core/libsonaveradsp/tests/chain-service.xml";
        m_chain = std::make_unique<Chain>(48000, config);
        // The service is given the chain by reference. TearDown resets the service before the
        // chain so the chain never goes first.
        m_service = std::make_unique<ChainService>(*m_chain);
        // ASSERT inside SetUp ends the test when the service never becomes ready, so no call is
        // made before its name is owned.
        ASSERT_TRUE(runUntil([&] { return m_service->isServiceReady(); }));
        m_peer = DbusTestSupport::newPeerConnection();
    }

    void TearDown() override
    {
        m_service.reset();
        m_chain.reset();
    }

    CallResult call(const char *method, GVariant *parameters)
    {
        return DbusTestSupport::call(m_peer.get(), ChainService::c_busName, ChainService::c_objectPath,
                                     "com.sonaveradsp.Chain", method, parameters);
    }

    // A SetParameters call with the triples.
    CallResult setParameters(const std::vector<std::vector<const char *>> &triples)
    {
        // Builds the a(sss) array from the triples. t.at throws if a triple has fewer than three
        // entries. An empty list still yields a valid empty array.
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(sss)"));
        for (const auto &t : triples) {
            g_variant_builder_add(&builder, "(sss)", t.at(0), t.at(1), t.at(2));
        }
        // Passing the builder's address to g_variant_new ends the builder and takes its contents,
        // so it needs no separate clear.
        return call("SetParameters", g_variant_new("(a(sss))", &builder));
    }

    std::string parameter(const char *module, const char *key) const
    {
        // Reads straight from the chain rather than over the bus. findModule throws
        // ParsingException for an unknown ID.
        return m_chain->findModule(module)->getParameters().getString(key);
    }

    // Folds a result into one string: "error <name> <message>" for a remote error, otherwise the
    // reply printed with type annotations. An empty reply prints as "()", so each test compares
    // the whole answer.
    static std::string reply(const CallResult &result)
    {
        if (!result.reply) {
            return "error " + result.remoteErrorName() + " " + result.errorMessage();
        }
        CPointer<char> text(g_variant_print(result.reply.get(), TRUE));
        return text.get();
    }

    static long count(const LogLinesCapture &log, const std::string &line) { return log.count(line); }

    std::unique_ptr<Chain> m_chain;
    std::unique_ptr<ChainService> m_service;
    CPointer<GDBusConnection> m_peer;
};

// The trailing space separates the error name from the message that tests append.
const std::string c_invalidArgs = "error org.freedesktop.DBus.Error.InvalidArgs ";

TEST_F(ChainServiceTest, SetParametersMergesInCallOrderAndKeepsTheOtherKeys)
{
    EXPECT_FALSE(m_service->isChainReady());
    // Triples apply in call order, so the second low-gain (-1) wins over the first (2). The
    // unknown module is skipped without an error, and the reply is still "()".
    CallResult result = setParameters({{"user-eq", "low-gain", "2"},
                                       {"nosuchmodule", "gain", "1"},
                                       {"user-eq", "low-gain", "-1"},
                                       {"vol", "gain", "-12"}});
    EXPECT_EQ(reply(result), "()");
    EXPECT_EQ(parameter("user-eq", "low-gain"), "-1");
    // mid-gain and gain were not named in the call and keep their values from the configuration
    // file, so a call merges into the set instead of replacing it.
    EXPECT_EQ(parameter("user-eq", "mid-gain"), "3");
    EXPECT_EQ(parameter("user-eq", "gain"), "0");
    EXPECT_EQ(parameter("vol", "gain"), "-12");
    // The wrapped instances got the merged set too.
    EXPECT_EQ(m_chain->findModule("vol")->getParameters().getParams().size(), 1u);
    EXPECT_EQ(std::static_pointer_cast<Morvex::StereoWrapper>(m_chain->findModule("vol"))
                  ->getLeft()
                  ->getParameters()
                  .getString("gain"),
              "-12");
    EXPECT_EQ(m_chain->tryFindModule("nosuchmodule"), nullptr);
    EXPECT_TRUE(m_service->isChainReady());
}

TEST_F(ChainServiceTest, AnEmptySetParametersMakesTheChainReadyAndChangesNothing)
{
    EXPECT_EQ(reply(setParameters({})), "()");
    EXPECT_TRUE(m_service->isChainReady());
    EXPECT_EQ(parameter("user-eq", "mid-gain"), "3");
    EXPECT_EQ(parameter("vol", "gain"), "0");
}

TEST_F(ChainServiceTest, ARefusedModuleIsNamedAndTheOthersOfTheCallApply)
{
    LogLinesCapture log;
    struct Case {
        const char *value;
        const char *expected;
    };
    // A malformed number, a number the library cannot read and a gain the samples cannot hold.
    const Case cases[] = {
        {"loud", "unable to set parameters of module user-eq: invalid number (stod)"},
        {"1e999", "unable to set parameters of module user-eq: number out of range (stod)"},
        {"30", "unable to set parameters of module user-eq: The gain 30 of module user-eq-left is not below 24 dB"},
    };
    // Each case sets a new vol gain (-7, -8, -9), so a matching vol value proves that this very
    // call's accepted part took effect.
    int volume = -7;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const std::string volumeText = std::to_string(volume--);
        CallResult result = setParameters({{"vol", "gain", volumeText.c_str()}, {"user-eq", "gain", c.value}});
        EXPECT_EQ(reply(result), c_invalidArgs + c.expected);
        // The refused module keeps its previous gain of 0, while vol, listed earlier in the same
        // call, takes its new value. The chain is still marked ready.
        EXPECT_EQ(parameter("user-eq", "gain"), "0");
        EXPECT_EQ(parameter("vol", "gain"), volumeText);
        EXPECT_TRUE(m_service->isChainReady());
    }
    EXPECT_TRUE(log.containsText("ChainService: parameters of module user-eq refused:"));

    // Two refused modules in one call are both named.
    CallResult both = setParameters({{"vol", "gain", "x"}, {"user-eq", "gain", "y"}});
    // Both refusals are joined with "; " into one message. user-eq is named before vol although
    // vol came first in the call.
    EXPECT_EQ(reply(both), c_invalidArgs + "unable to set parameters of module user-eq: invalid number (stod); "
                                           "module vol: invalid number (stod)");
    // The service still answers.
    EXPECT_EQ(reply(setParameters({{"vol", "gain", "-3"}})), "()");
    EXPECT_EQ(parameter("vol", "gain"), "-3");
}

TEST_F(ChainServiceTest, SetParameterChangesOneKeyAndNamesModuleAndKeyWhenRefused)
{
    EXPECT_EQ(reply(call("SetParameter", g_variant_new("(sss)", "user-eq", "low-gain", "4"))), "()");
    EXPECT_EQ(parameter("user-eq", "low-gain"), "4");
    EXPECT_EQ(parameter("user-eq", "mid-gain"), "3");
    EXPECT_EQ(reply(call("SetParameter", g_variant_new("(sss)", "nosuchmodule", "gain", "1"))), "()");

    // "-" is refused, and the message names both the key and the module. vol keeps its gain of 0.
    CallResult refused = call("SetParameter", g_variant_new("(sss)", "vol", "gain", "-"));
    EXPECT_EQ(reply(refused), c_invalidArgs + "unable to set parameter gain of module vol: invalid number (stod)");
    EXPECT_EQ(parameter("vol", "gain"), "0");
    // Only SetParameters makes the chain ready.
    EXPECT_FALSE(m_service->isChainReady());
}

TEST_F(ChainServiceTest, SystemSoundsFollowThePlatformFamily)
{
    struct Case {
        int type;
        std::vector<int> valid;
    };
    // Q240 family, Q250 family, a streaming box of neither, the personal computer.
    const Case cases[] = {
        {10, {2, 3, 4, 9}},
        {19, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {3, {}},
        {0, {}},
    };
    // One scoped object is reassigned for every case instead of a new one being made per case.
    ScopedHardwareType scoped(platform(0));
    for (const Case &c : cases) {
        scoped = platform(c.type);
        // Sounds run from -1 to 11, so each case also tries values below, between and above its
        // valid list.
        for (int sound = -1; sound <= 11; ++sound) {
            SCOPED_TRACE("type " + std::to_string(c.type) + " sound " + std::to_string(sound));
            const bool valid = std::find(c.valid.begin(), c.valid.end(), sound) != c.valid.end();
            // A fresh capture per sound makes the play count belong to this sound alone.
            LogLinesCapture log;
            CallResult played = call("PlaySystemSound", g_variant_new("(i)", sound));
            CallResult looped = call("LoopSystemSound", g_variant_new("(iu)", sound, 1000u));
            if (valid) {
                EXPECT_EQ(reply(played), "()");
                // A valid sound gives exactly one play line. The direct play plays once, while the
                // loop was started before any SetParameters, so it waits and has not played yet.
                EXPECT_EQ(count(log, c_playWarning), 1);
                ASSERT_TRUE(looped.reply) << looped.errorMessage();
                guint32 id = 0;
                g_variant_get(looped.reply.get(), "(u)", &id);
                // Each accepted loop is stopped at once, so no loop runs on into the next sound.
                EXPECT_EQ(reply(call("StopLoopingSystemSound", g_variant_new("(u)", id))), "()");
            } else {
                EXPECT_EQ(reply(played), c_invalidArgs + "unable to play system sound");
                EXPECT_EQ(reply(looped), c_invalidArgs + "unable to loop system sound");
                EXPECT_TRUE(log.contains("warning ChainService: " + std::to_string(sound) +
                                         " is not a valid system sound to be played"));
                EXPECT_TRUE(log.contains("warning ChainService: " + std::to_string(sound) +
                                         " is not a valid system sound to be looped"));
                // A refused sound never reaches the player, so no play line appears.
                EXPECT_EQ(count(log, c_playWarning), 0);
            }
        }
    }
}

TEST_F(ChainServiceTest, LoopsWaitForTheChainAndStopWhenAsked)
{
    ScopedHardwareType scoped(platform(19));
    LogLinesCapture log;
    // A loop of 10000 ms is started before the chain is ready. Its id is above 0, and 150 ms pass
    // without a play.
    CallResult first = call("LoopSystemSound", g_variant_new("(iu)", 3, 10000u));
    ASSERT_TRUE(first.reply) << first.errorMessage();
    guint32 id = 0;
    g_variant_get(first.reply.get(), "(u)", &id);
    EXPECT_GT(id, 0u);
    MainLoopTestSupport::runFor(150);
    EXPECT_EQ(count(log, c_playWarning), 0);

    // The first SetParameters, even an empty one, starts the waiting loop at once.
    EXPECT_EQ(reply(setParameters({})), "()");
    // The one play follows SetParameters at once, long before the 10 s interval could end.
    EXPECT_TRUE(runUntil([&] { return count(log, c_playWarning) == 1; }));

    // Once ready, a new loop plays at once; ids keep rising. Intervals below 100 ms are raised,
    // so a loop of 0 ms does not take over the main loop.
    CallResult second = call("LoopSystemSound", g_variant_new("(iu)", 9, 0u));
    ASSERT_TRUE(second.reply) << second.errorMessage();
    guint32 secondId = 0;
    g_variant_get(second.reply.get(), "(u)", &secondId);
    EXPECT_GT(secondId, id);
    // The chain is ready now, so the new loop plays without waiting.
    EXPECT_TRUE(runUntil([&] { return count(log, c_playWarning) >= 2; }));
    MainLoopTestSupport::runFor(300);
    // First play at once, then one each 100 ms at the most.
    EXPECT_LE(count(log, c_playWarning), 2 + 4);

    EXPECT_EQ(reply(call("StopLoopingSystemSound", g_variant_new("(u)", secondId))), "()");
    EXPECT_EQ(reply(call("StopLoopingSystemSound", g_variant_new("(u)", id))), "()");
    // drain lets any play already queued land before the count is taken, so the later comparison
    // sees only plays after the stop.
    MainLoopTestSupport::drain();
    const long plays = count(log, c_playWarning);
    MainLoopTestSupport::runFor(250);
    EXPECT_EQ(count(log, c_playWarning), plays);
}

TEST_F(ChainServiceTest, RunningLoopsEndWithTheService)
{
    ScopedHardwareType scoped(platform(19));
    LogLinesCapture log;
    EXPECT_EQ(reply(setParameters({})), "()");
    ASSERT_TRUE(call("LoopSystemSound", g_variant_new("(iu)", 3, 100u)).reply);
    ASSERT_TRUE(runUntil([&] { return count(log, c_playWarning) >= 2; }));
    // Destroying the service while a 100 ms loop is running leaves the play count unchanged 250 ms
    // later.
    m_service.reset();
    const long plays = count(log, c_playWarning);
    MainLoopTestSupport::runFor(250);
    EXPECT_EQ(count(log, c_playWarning), plays);
}

TEST_F(ChainServiceTest, UnknownLoopIdsOnlyWarn)
{
    LogLinesCapture log;
    // An unknown id still gets a successful empty reply; only the log shows the warning.
    EXPECT_EQ(reply(call("StopLoopingSystemSound", g_variant_new("(u)", 99u))), "()");
    EXPECT_TRUE(log.contains(
        "warning SystemSoundsPlayer::stopRepeatingSound(): sound with id 99 neither registered nor started"));
}

TEST_F(ChainServiceTest, AtMostSixteenLoopsAtOnce)
{
    ScopedHardwareType scoped(platform(19));
    std::vector<guint32> ids;
    for (size_t i = 0; i < ChainService::c_maxLoops; ++i) {
        // A 60000 ms interval and a chain that is not ready keep these loops from playing during
        // the test; only the count of loops matters.
        CallResult result = call("LoopSystemSound", g_variant_new("(iu)", 4, 60000u));
        ASSERT_TRUE(result.reply) << result.errorMessage();
        guint32 id = 0;
        g_variant_get(result.reply.get(), "(u)", &id);
        ids.push_back(id);
    }
    LogLinesCapture log;
    EXPECT_EQ(reply(call("LoopSystemSound", g_variant_new("(iu)", 4, 60000u))),
              c_invalidArgs + "unable to loop system sound");
    // The log states the bound of 16, which matches c_maxLoops here.
    EXPECT_TRUE(log.containsText("ChainService: already 16 system sounds looping"));

    // A stopped loop makes room for one more, and only one.
    EXPECT_EQ(reply(call("StopLoopingSystemSound", g_variant_new("(u)", ids.front()))), "()");
    CallResult again = call("LoopSystemSound", g_variant_new("(iu)", 4, 60000u));
    ASSERT_TRUE(again.reply) << again.errorMessage();
    guint32 id = 0;
    g_variant_get(again.reply.get(), "(u)", &id);
    // The new id is above every earlier one, so the id of a stopped loop is not reused.
    EXPECT_GT(id, ids.back());
    // After one stop and one new loop, the bound is reached again and the next loop is refused.
    EXPECT_EQ(reply(call("LoopSystemSound", g_variant_new("(iu)", 4, 60000u))),
              c_invalidArgs + "unable to loop system sound");
}

TEST_F(ChainServiceTest, TheNameIsReleasedWithTheService)
{
    m_service.reset();
    CallResult result = call("PlaySystemSound", g_variant_new("(i)", 3));
    // With the service gone, the bus itself answers that no one owns the name.
    EXPECT_EQ(result.remoteErrorName(), "org.freedesktop.DBus.Error.NameHasNoOwner");
    // A new service takes the name again.
    m_service = std::make_unique<ChainService>(*m_chain);
    EXPECT_TRUE(runUntil([&] { return m_service->isServiceReady(); }));
}

} // namespace
