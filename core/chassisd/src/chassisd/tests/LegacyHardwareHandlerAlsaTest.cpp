// ctest: sandbox
// ctest: private-bus
// The legacy handler on real ALSA controls: the test sound card of testing/alsa-ctl-plugin, told
// to lack the master volume element, with amixer as the outside peer on the same card.

#include "AlsaTestSupport.h"
#include "LegacyHardwareHandler.h"
#include "alsa/AlsaControlStore.h"

#include <LogLinesCapture.h>
#include <MainLoopTestSupport.h>
#include <TestSessionProvider.h>

#include <sonaveracpp/ScopedHardwareType.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Morvex;
using namespace Morvex::HW;
using AlsaTestSupport::TestSoundCard;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;

// A write to an element the card does not have answers like one that changed nothing; the handler
// used to read the written text back as if the card held it.
TEST(LegacyHardwareHandlerAlsaTest, AWriteToAMissingElementIsAFailureAndCommitsNothing)
{
    AlsaTestSupport::enterPrivateIpcNamespace();
    TestSoundCard card;
    g_setenv("SONAVERA_TEST_ALSA_MISSING", "Master Playback Volume", TRUE);
    MessagingTestSupport::installTestSession();
    Tools::ScopedHardwareType type(Platform(12));

    LegacyHardwareHandler handler(nullptr);
    AlsaControlStore::get().disableMockedControls();
    ASSERT_EQ(AlsaControlStore::get().getState(), AlsaControlStore::Real);
    const std::string volume = handler.getDataModel().getProperty("volume").dump();

    LogLinesCapture log;
    ASSERT_EQ(handler.setProperty("volume", 42), PropertyStatus::Ok);
    EXPECT_TRUE(log.containsText("LegacyHardwareHandler: cannot write"));
    EXPECT_TRUE(log.containsText("to Master Playback Volume - the element is not available"));
    runFor(50);
    EXPECT_EQ(handler.getDataModel().getProperty("volume").dump(), volume);

    // An element the card has is written, and its change comes back as the committed value.
    ASSERT_EQ(handler.setProperty("mute", true), PropertyStatus::Ok);
    EXPECT_EQ(TestSoundCard::amixerValues("Master Playback Switch"), "off");
    ASSERT_TRUE(runUntil([&] { return handler.getDataModel().getProperty("mute").dump() == "true"; }));
    ASSERT_EQ(handler.setProperty("mute", false), PropertyStatus::Ok);
    ASSERT_TRUE(runUntil([&] { return handler.getDataModel().getProperty("mute").dump() == "false"; }));
    EXPECT_EQ(TestSoundCard::amixerValues("Master Playback Switch"), "on");
    // And so does a change made by another program.
    ASSERT_EQ(TestSoundCard::amixerSet("Master Playback Switch", "off"), 0);
    ASSERT_TRUE(runUntil([&] { return handler.getDataModel().getProperty("mute").dump() == "true"; }));
}
