// ctest: sandbox
// ctest: private-bus
// The handler of the platforms without microcontroller on the control store's mock controls (as
// while no sound driver is loaded), as hardware type 12, a stereo speaker pair: values written as
// element texts and committed as read back, outside changes of the card, the channel routing and
// the indication on the front LEDs, which the sandbox's /sys/class/leds holds as plain files.

#include "LegacyHardwareHandler.h"
#include "alsa/AlsaControl.h"
#include "alsa/AlsaControlStore.h"

#include <LogLinesCapture.h>
#include <MainLoopTestSupport.h>
#include <TestSessionProvider.h>

#include <sonaveracpp/ConversionTools.h>
#include <sonaveracpp/ScopedHardwareType.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

using namespace Morvex;
using namespace Morvex::HW;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::drain;
using MainLoopTestSupport::runUntil;
using Tools::ScopedHardwareType;
using Tools::String;

namespace
{

const std::string c_leds = "/sys/class/leds";

std::string ledPath(int n)
{
    return c_leds + "/sonavera:" + std::to_string(n) + "/brightness";
}

// What the LED shows now: the last value written to its (plain) file.
char led(int n)
{
    std::ifstream file(ledPath(n));
    std::string line;
    char last = '-';
    while (std::getline(file, line)) {
        last = line.empty() ? '?' : line[0];
    }
    return last;
}

std::string leds()
{
    return {led(1), led(2), led(3)};
}

class LegacyHardwareHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static bool once = false;
        if (!once) {
            setenv("SONAVERA_MOCK_ALSA", "1", 1);
            MessagingTestSupport::installTestSession();
            once = true;
        }
        for (int n = 1; n <= 3; ++n) {
            g_mkdir_with_parents((c_leds + "/sonavera:" + std::to_string(n)).c_str(), 0755);
            std::ofstream(ledPath(n), std::ios::trunc).flush();
        }
        handler = std::make_unique<LegacyHardwareHandler>([this] { ++readyCalls; });
    }

    void TearDown() override { handler.reset(); }

    std::string value(const char *name) const { return handler->getDataModel().getProperty(name).dump(); }

    static std::shared_ptr<AlsaControl> control(const char *element)
    {
        return AlsaControlStore::get().provideControl("default", element);
    }

    static std::string dbText(float dB) { return String::printString("%f", static_cast<double>(dB)); }

    ScopedHardwareType type{Platform(12)};
    std::unique_ptr<LegacyHardwareHandler> handler;
    int readyCalls = 0;
};

} // namespace

TEST_F(LegacyHardwareHandlerTest, ReportsReadyOnTheNextIdleCycle)
{
    EXPECT_EQ(readyCalls, 0);
    drain();
    EXPECT_EQ(readyCalls, 1);
    // Power states need no hardware step: the values are applied within the call.
    bool applied = false;
    handler->loadInitialValues([&] { applied = true; });
    EXPECT_TRUE(applied);
}

TEST_F(LegacyHardwareHandlerTest, TheVolumeIsWrittenInDbAndCommittedAsReadBack)
{
    ASSERT_EQ(handler->setProperty("volume", 42), PropertyStatus::Ok);
    const float dB = VolumeConversion::mapToDb(Volume(42));
    EXPECT_EQ(control("Master Playback Volume")->getStringValue(), dbText(dB));
    const std::string readBack = std::to_string(VolumeConversion::mapDbToPercent(dB));
    EXPECT_EQ(value("volume"), readBack);

    // The element holds the text already: the written text is read back at once.
    handler->getDataModel().setProperty(Volume(10));
    ASSERT_EQ(handler->setProperty("volume", 42), PropertyStatus::Ok);
    EXPECT_EQ(value("volume"), readBack);

    // A change made by another program reaches the property.
    control("Master Playback Volume")->setStringValue(dbText(VolumeConversion::mapToDb(Volume(70))));
    EXPECT_EQ(value("volume"), std::to_string(VolumeConversion::mapDbToPercent(VolumeConversion::mapToDb(Volume(70)))));
}

TEST_F(LegacyHardwareHandlerTest, TheMuteFollowsTheMasterSwitch)
{
    ASSERT_EQ(handler->setProperty("mute", true), PropertyStatus::Ok);
    EXPECT_EQ(control("Master Playback Switch")->getStringValue(), "false");
    EXPECT_EQ(value("mute"), "true");

    // Texts another program writes: only "1", "yes" and "true" play.
    struct Case {
        const char *text;
        const char *mute;
    };
    for (const Case &c :
         {Case{"1", "false"}, Case{"0", "true"}, Case{"yes", "false"}, Case{"TRUE", "true"}, Case{"true", "false"}}) {
        SCOPED_TRACE(c.text);
        control("Master Playback Switch")->setStringValue(c.text);
        EXPECT_EQ(value("mute"), c.mute);
        EXPECT_EQ(value("hidden-mute"), c.mute);
    }
}

// The card's mute takes the mute duty of the commit road: while the hidden mute holds, it is
// "hidden-mute" alone.
TEST_F(LegacyHardwareHandlerTest, TheMasterSwitchTakesTheMuteDuty)
{
    ASSERT_EQ(handler->setProperty("hidden-mute", true), PropertyStatus::Ok);
    EXPECT_EQ(control("Master Playback Switch")->getStringValue(), "false");
    EXPECT_EQ(value("hidden-mute"), "true");
    EXPECT_EQ(value("mute"), "false");
    control("Master Playback Switch")->setStringValue("true");
    control("Master Playback Switch")->setStringValue("0");
    EXPECT_EQ(value("hidden-mute"), "true");
    EXPECT_EQ(value("mute"), "false");
}

TEST_F(LegacyHardwareHandlerTest, TheBalanceIsSwappedForTheLeftSpeakerOfAPair)
{
    // Type 12 swaps the balance for "stereo-active-left".
    ASSERT_EQ(handler->setProperty("channel-configuration", 0), PropertyStatus::Ok);
    EXPECT_EQ(value("channel-configuration"), "0");
    ASSERT_EQ(handler->setProperty("balance", 30), PropertyStatus::Ok);
    EXPECT_EQ(control("Master Playback Balance")->getStringValue(), dbText(BalanceConversion::mapToDb(Balance(-30))));
    EXPECT_EQ(value("balance"), "30");

    // A text that is no number is not taken.
    LogLinesCapture log;
    handler->onBalanceChanged("loud");
    EXPECT_EQ(value("balance"), "30");
    EXPECT_TRUE(log.containsText("LegacyHardwareHandler: ignoring balance loud - not a number"));
}

TEST_F(LegacyHardwareHandlerTest, AMonoSpeakerRoutesOnlyWhatItSupports)
{
    handler.reset();
    type = Platform(13);
    handler = std::make_unique<LegacyHardwareHandler>(nullptr);
    const std::string before = value("channel-configuration");
    LogLinesCapture log;
    // Refused by the property's check already, or by the handler with an error log: either way
    // neither committed nor routed.
    const PropertyStatus status = handler->setProperty("channel-configuration", 0);
    EXPECT_TRUE(
        status == PropertyStatus::InvalidValue ||
        log.containsText("legacyHardwareHandler: attempt to set ChannelConfiguration to an unsupported value: 0"));
    EXPECT_EQ(value("channel-configuration"), before);
    for (int configuration : {4, 2, 3}) {
        ASSERT_EQ(handler->setProperty("channel-configuration", configuration), PropertyStatus::Ok);
        EXPECT_EQ(value("channel-configuration"), std::to_string(configuration));
    }
}

TEST_F(LegacyHardwareHandlerTest, StereoWideningIsTheFilterElementOfItsPlatform)
{
    // Type 12 has no such filter: the property is not there.
    EXPECT_EQ(handler->setProperty("stereo-widening", true), PropertyStatus::UnknownProperty);

    handler.reset();
    type = Platform(11);
    handler = std::make_unique<LegacyHardwareHandler>(nullptr);
    ASSERT_EQ(handler->setProperty("stereo-widening", true), PropertyStatus::Ok);
    EXPECT_EQ(control("Nx2-1 StMuxSwSlew1coeffname")->getStringValue(), "1");
    EXPECT_EQ(value("stereo-widening"), "true");
    control("Nx2-1 StMuxSwSlew1coeffname")->setStringValue("0");
    EXPECT_EQ(value("stereo-widening"), "false");
}

TEST_F(LegacyHardwareHandlerTest, TheIndicationIsShownOnTheFrontLeds)
{
    drain();
    ASSERT_EQ(handler->setProperty("indication", 10), PropertyStatus::Ok);
    EXPECT_EQ(value("indication"), "10");
    EXPECT_EQ(leds(), "111");
    EXPECT_EQ(handler->getLedController().getState(), LedController::AppsRunning);

    // Connecting to the network: LED 1 on, LED 3 off and LED 2 blinking on the 100 ms tick.
    ASSERT_EQ(handler->setProperty("indication", 5), PropertyStatus::Ok);
    EXPECT_EQ(value("indication"), "5");
    ASSERT_TRUE(runUntil([] { return leds() == "100"; }));
    ASSERT_TRUE(runUntil([] { return leds() == "110"; }));
    ASSERT_TRUE(runUntil([] { return leds() == "100"; }));
}

TEST_F(LegacyHardwareHandlerTest, TheHiddenVolumeChangeIsAlwaysAccepted)
{
    EXPECT_EQ(handler->setHiddenVolumeDelta(-3.0), PropertyStatus::Ok);
    EXPECT_EQ(handler->setHiddenVolumeDelta(0.0), PropertyStatus::Ok);
}
