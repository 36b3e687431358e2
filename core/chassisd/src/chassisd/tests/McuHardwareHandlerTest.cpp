// ctest: sandbox
// ctest: private-bus
// The microcontroller handler of hardware type 21 against the simulated microcontroller
// (testing/mcu-sim) on a pseudo-terminal: the start-up exchange, requests as Set packets committed
// only when the microcontroller reports them, the notification table, power states and the
// answers to error reports. The sandbox gives the handler a /var of its own for its values file.

#include "DefaultMcuHardwareHandler.h"
#include "Options.h"

#include <LogLinesCapture.h>
#include <MainLoopTestSupport.h>
#include <McuSimulator.h>
#include <TestSessionProvider.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/ConversionTools.h>
#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/ScopedHardwareType.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

using namespace Morvex::HW;
using namespace Morvex::HW::MCU;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;
using McuSimTesting::Simulator;
using Morvex::Tools::ScopedHardwareType;

namespace
{

class TestMcuHandler : public DefaultMcuHardwareHandler
{
public:
    using DefaultMcuHardwareHandler::DefaultMcuHardwareHandler;
    using DefaultMcuHardwareHandler::sendGetCommandToMcu;
};

// A handler that asks for the firmware version of the DSP before it is ready.
class DspHandler : public McuHardwareHandler
{
public:
    explicit DspHandler(const std::function<void()> &ready) : McuHardwareHandler(ready, {}, {Component::Dsp}) {}

protected:
    using McuHardwareHandler::doSetProperty;
    void doSetProperty(BluetoothIndication) override {}
};

class McuHardwareHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static bool sessionInstalled = false;
        if (!sessionInstalled) {
            MessagingTestSupport::installTestSession();
            sessionInstalled = true;
        }
    }

    void TearDown() override
    {
        handler.reset();
        Morvex::Tools::setCallbackExceptionHandler(nullptr);
    }

    // The simulator with the given options, and a handler of type H on its line, ready.
    template <typename H = TestMcuHandler> H &start(const std::vector<std::string> &options = {})
    {
        openSimulator(options);
        H &made = makeHandler<H>();
        EXPECT_TRUE(runUntil([&] { return readyCalls > 0; }));
        if constexpr (std::is_base_of_v<DefaultMcuHardwareHandler, H>) {
            // The input source goes out right after ready; a fault set up by the test must not
            // meet it.
            EXPECT_TRUE(runUntil([&] { return sim->count("rx", "AudioInputSource") > 0; }));
        }
        return made;
    }

    void openSimulator(std::vector<std::string> options = {})
    {
        // The sandbox's /tmp is the test's own: one fixed name for every simulator's line, so
        // that the options are read once.
        static const std::string c_link = "/tmp/mcu-line";
        options.insert(options.end(), {"--link", c_link});
        sim = std::make_unique<Simulator>(options);
        static bool parsed = false;
        if (!parsed) {
            std::vector<std::string> args{"chassisd", "-d", c_link};
            std::vector<char *> argv;
            for (auto &arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            char **pointer = argv.data();
            int argc = static_cast<int>(args.size());
            EXPECT_TRUE(Options::parseCommandLine(pointer, argc));
            parsed = true;
        }
    }

    template <typename H = TestMcuHandler> H &makeHandler()
    {
        auto made = std::make_unique<H>([this] { ++readyCalls; });
        H &typed = *made;
        handler = std::move(made);
        return typed;
    }

    std::string value(const char *name) const { return handler->getDataModel().getProperty(name).dump(); }

    // Sends a notification from the simulator and waits until the handler has acknowledged it.
    void notify(unsigned id, long long number)
    {
        const size_t logged = sim->log().size();
        sim->control("notify " + std::to_string(id) + " " + std::to_string(number));
        ASSERT_TRUE(runUntil([&] {
            const auto lines = sim->log();
            int tid = -1;
            for (size_t i = logged; i < lines.size(); ++i) {
                if (tid < 0 && lines[i].direction == "tx" && lines[i].value == uint32_t(number)) {
                    tid = lines[i].transactionId;
                } else if (tid >= 0 && lines[i].direction == "rx" && lines[i].name == "Ack" &&
                           lines[i].transactionId == tid) {
                    return true;
                }
            }
            return false;
        }));
    }

    ScopedHardwareType type{Platform(21)};
    std::unique_ptr<Simulator> sim;
    std::unique_ptr<McuHardwareHandler> handler;
    int readyCalls = 0;
};

} // namespace

TEST_F(McuHardwareHandlerTest, StartsUpWithTheActiveStateAndTheHardwareData)
{
    LogLinesCapture log;
    start({"--firmware", "1.2.300", "--hardware-id", "4.5"});
    EXPECT_EQ(readyCalls, 1);
    EXPECT_EQ(handler->getMcuFirmwareVersion(), "1.2.300");
    // No component was named: nothing is asked for one.
    EXPECT_EQ(handler->getComponentFirmwareVersion(Component::Dsp), "<unknown>");
    EXPECT_EQ(sim->count("rx", "ComponentFirmwareVersion"), 0u);
    EXPECT_TRUE(log.containsText("Connected to MCU (version: 1.2.300, hardware-id: 4.5)"));

    const auto sets = sim->lines("rx", "PowerState");
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets[0].type, "Set");
    EXPECT_EQ(sets[0].value, 0u);
    EXPECT_EQ(sim->count("rx", "HardwareId"), 1u);
    EXPECT_EQ(sim->count("rx", "McuFirmwareVersion"), 1u);
    const auto source = sim->lines("rx", "AudioInputSource");
    ASSERT_EQ(source.size(), 1u);
    EXPECT_EQ(source[0].value, 0x0100u);
    EXPECT_EQ(value("power-state"), "2");
    EXPECT_EQ(handler->setHiddenVolumeDelta(3.0), PropertyStatus::ReadOnly);
    // A later sync answer with nothing missing fetches nothing and reports nothing.
    sim->control("sync");
    runFor(100);
    EXPECT_EQ(sim->count("rx", "HardwareId"), 1u);
    EXPECT_EQ(readyCalls, 1);
}

TEST_F(McuHardwareHandlerTest, ABootloaderIsToldToStartTheApplication)
{
    start({"--mode", "bootloader"});
    EXPECT_GE(sim->count("rx", "IAPStartApplication"), 1u);
    EXPECT_EQ(sim->lines("rx", "IAPStartApplication")[0].type, "Notify");
    EXPECT_GE(sim->count("rx", "Sync"), 2u);
}

TEST_F(McuHardwareHandlerTest, ComponentVersionsAreFetchedBeforeReady)
{
    LogLinesCapture log;
    DspHandler &dsp = start<DspHandler>({"--component", "2=1.2.3"});
    EXPECT_EQ(dsp.getComponentFirmwareVersion(Component::Dsp), "1.2.3");
    EXPECT_EQ(dsp.getComponentFirmwareVersion(Component::Hdmi), "<unknown>");
    EXPECT_TRUE(log.containsText("McuHardwareHandler: firmware version for dsp component: 1.2.3"));
    const auto asked = sim->lines("rx", "ComponentFirmwareVersion");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].value, 2u);
}

TEST_F(McuHardwareHandlerTest, DataMissingAfterTheStartupScriptMakesItReadyAllTheSame)
{
    LogLinesCapture log;
    // The simulator refuses the first five commands: the sync request, the power state and the
    // three questions, so that both steps of the start-up script run into their time-outs.
    openSimulator();
    sim->control("fail 5 2");
    DspHandler &dsp = makeHandler<DspHandler>();
    ASSERT_TRUE(runUntil([&] { return sim->count("rx", "Sync") == 1; }));
    sim->control("sync");
    ASSERT_TRUE(runUntil([&] { return readyCalls > 0; }));
    EXPECT_TRUE(log.containsText("Failed to receive all requested data - continuing anyway"));
    EXPECT_EQ(dsp.getComponentFirmwareVersion(Component::Dsp), "<unknown>");
    EXPECT_EQ(dsp.getMcuFirmwareVersion(), "0.0.0");

    // A later sync answer (the microcontroller restarted) fetches the missing data again but does
    // not report ready twice.
    sim->control("sync");
    ASSERT_TRUE(runUntil([&] { return dsp.getComponentFirmwareVersion(Component::Dsp) == "1.0.0"; }));
    EXPECT_EQ(dsp.getMcuFirmwareVersion(), "1.2.3");
    runFor(100);
    EXPECT_EQ(readyCalls, 1);
}

TEST_F(McuHardwareHandlerTest, ARequestIsCommittedOnlyWhenTheMicrocontrollerReportsIt)
{
    start();
    const std::string before = value("volume");
    sim->control("silence on");
    ASSERT_EQ(handler->setProperty("volume", 42), PropertyStatus::Ok);
    ASSERT_TRUE(runUntil([&] { return sim->count("rx", "Volume", "value=42") > 0; }));
    runFor(50);
    EXPECT_EQ(value("volume"), before);
    sim->control("silence off");
    ASSERT_TRUE(runUntil([&] { return value("volume") == "42"; }));
}

TEST_F(McuHardwareHandlerTest, RequestsBecomeSetPackets)
{
    start();
    struct Case {
        const char *property;
        const char *json;
        const char *command;
        unsigned value;
    };
    const Case cases[] = {
        {"volume", "42", "Volume", 42},
        {"mute", "true", "Mute", 1},
        {"indication", "14", "Indication", 14},
        // -3 dB as a two's-complement byte.
        {"balance", "-25", "SpeakerBalance", 253},
        {"three-band-equalizer", R"({"lowGain":-1,"midGain":0,"highGain":10})", "3BandEq", 0x0A00FF},
        {"stereo-widening", "false", "StereoWidening", 0},
        {"bluetooth-indication", "2", "BluetoothIndication", 2},
        {"power-state", "0", "PowerState", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.property);
        const size_t before = sim->count("rx", c.command, "value=" + std::to_string(c.value));
        const auto status = handler->setProperty(c.property, nlohmann::json::parse(c.json));
        if (status == PropertyStatus::UnknownProperty) {
            continue;
        }
        ASSERT_EQ(status, PropertyStatus::Ok);
        EXPECT_TRUE(
            runUntil([&] { return sim->count("rx", c.command, "value=" + std::to_string(c.value)) > before; }, 3000));
    }
}

TEST_F(McuHardwareHandlerTest, NotificationsAreCheckedBeforeTheyAreCommitted)
{
    start();
    struct Case {
        unsigned id;
        long long value;
        const char *property;
        const char *committed; // JSON, or nullptr: logged as invalid
    };
    const Case cases[] = {
        {17, 101, "volume", nullptr},
        {17, 357, "volume", nullptr},
        {17, 356, "volume", "100"},
        {17, 7, "volume", "7"},
        {26, 0x9B, "balance", nullptr},
        {26, 0x65, "balance", nullptr},
        {22, (1 << 24) | 44100, "sample-rate", "44100"},
        {22, 44100, "sample-rate", nullptr},
        {22, (1 << 24) | 192001, "sample-rate", nullptr},
        {28, 0x0B00, "three-band-equalizer", nullptr},
        {28, 0x0A00FF, "three-band-equalizer", R"({"highGain":10,"lowGain":-1,"midGain":0})"},
        {18, 5, "channel-configuration", nullptr},
        {32, 23, "indication", nullptr},
        {32, 10, "indication", "10"},
        {16, 2, "mute", nullptr},
        {16, 1, "mute", "true"},
        {96, 2, "stereo-widening", nullptr},
        {33, 6, "bluetooth-indication", nullptr},
        {27, 7, "audio-format-digital-in", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.property) + " " + std::to_string(c.value));
        if (handler->getDataModel().findProperty(c.property) == nullptr) {
            continue;
        }
        LogLinesCapture log;
        const std::string before = value(c.property);
        notify(c.id, c.value);
        const std::string warning =
            "Ignoring invalid value " + std::to_string(c.value) + " from mcu for property " + c.property;
        if (c.committed) {
            EXPECT_EQ(value(c.property), c.committed);
            EXPECT_FALSE(log.containsText(warning));
        } else {
            EXPECT_EQ(value(c.property), before);
            EXPECT_TRUE(log.containsText(warning));
        }
    }
    // A balance of -10 dB reads back as its percentage.
    if (handler->getDataModel().findProperty("balance") == nullptr) {
        return;
    }
    notify(26, 0xF6);
    EXPECT_EQ(value("balance"), std::to_string(Morvex::HW::BalanceConversion::mapDbToPercent(-10.0f)));
}

TEST_F(McuHardwareHandlerTest, ButtonsAndEncoderAreHandedOn)
{
    start();
    std::vector<std::pair<Button, ButtonState>> buttons;
    std::vector<int> deltas;
    auto buttonConnection = handler->getButtonStateChangedSignal().connect(
        [&](Button button, ButtonState state) { buttons.emplace_back(button, state); });
    auto encoderConnection = handler->getEncoderChangedSignal().connect([&](int delta) { deltas.push_back(delta); });
    notify(65, 0xFFFFFFFD);
    EXPECT_EQ(deltas, std::vector<int>{-3});

    // A button state the microcontroller has no name for is logged by number, never thrown.
    LogLinesCapture log;
    notify(64, (5u << 16) | 9u);
    EXPECT_TRUE(log.containsText("McuHardwareHandler: ignoring button state 9 of mcu button 5"));
    EXPECT_TRUE(buttons.empty());
}

TEST_F(McuHardwareHandlerTest, TheMicrocontrollersPowerStateWins)
{
    start();
    LogLinesCapture log;
    // A standby nobody asked for counts as automatic.
    notify(80, 2);
    EXPECT_EQ(value("power-state"), "1");
    EXPECT_TRUE(log.containsText("mcu has switched to Standby but we've requested  active - using  automatic-standby"));
    notify(80, 1);
    EXPECT_TRUE(log.containsText("Unsupported power state received: 1"));
    EXPECT_EQ(value("power-state"), "1");

    ASSERT_EQ(handler->setProperty("power-state", 0), PropertyStatus::Ok);
    ASSERT_TRUE(runUntil([&] { return value("power-state") == "0"; }));
    notify(80, 0);
    EXPECT_EQ(value("power-state"), "2");
    EXPECT_TRUE(log.containsText("mcu has switched to On but we've requested  manual-standby - using  active"));
}

TEST_F(McuHardwareHandlerTest, AFailedSetIsSentAgainARefusedOneIsNot)
{
    start();
    LogLinesCapture log;
    sim->control("fail 1 1");
    handler->setProperty("volume", 31);
    ASSERT_TRUE(runUntil([&] { return sim->count("rx", "Volume", "value=31") == 2; }));
    ASSERT_TRUE(runUntil([&] { return value("volume") == "31"; }));
    EXPECT_TRUE(log.containsText("handling notified error by retrying to set Volume to 31"));

    sim->control("fail 1 2");
    handler->setProperty("volume", 32);
    ASSERT_TRUE(runUntil([&] { return log.containsText("\"Set Volume\" failed with code: badparameter"); }));
    // Something sent afterwards arrives after anything the error could have caused.
    handler->setProperty("mute", true);
    ASSERT_TRUE(runUntil([&] { return value("mute") == "true"; }));
    runFor(300);
    EXPECT_EQ(sim->count("rx", "Volume", "value=32"), 1u);
    EXPECT_NE(value("volume"), "32");
}

// Every error report for a command used to cause one more attempt, without end: a command that
// always fails is now tried a bounded number of times, with growing pauses between.
TEST_F(McuHardwareHandlerTest, RetriesOfACommandThatKeepsFailingAreCounted)
{
    start();
    LogLinesCapture log;
    sim->control("fail 100 1");
    handler->setProperty("volume", 33);
    ASSERT_TRUE(runUntil([&] { return log.containsText("giving up on Set Volume after"); }));
    runFor(300);
    EXPECT_EQ(sim->count("rx", "Volume", "value=33"), 1u + McuHardwareHandler::c_maxErrorRetries);
}

// An error report for a Set that was never sent used to be answered by sending it, with 0.
TEST_F(McuHardwareHandlerTest, AnErrorForACommandThatWasNeverSentSendsNothing)
{
    start();
    LogLinesCapture log;
    sim->control("error set 18 1");
    ASSERT_TRUE(runUntil([&] { return log.containsText("not retrying to set ChannelConfiguration"); }));
    sim->control("error get 2 1");
    ASSERT_TRUE(runUntil([&] { return log.containsText("not retrying to get McuFirmwareVersion"); }));
    // Unnamed parts are logged by number.
    sim->control("error set 4660 77");
    ASSERT_TRUE(runUntil([&] { return log.containsText("\"Set 4660\" failed with code: 77"); }));
    handler->setProperty("mute", true);
    ASSERT_TRUE(runUntil([&] { return value("mute") == "true"; }));
    EXPECT_EQ(sim->count("rx", "ChannelConfiguration"), 0u);
    EXPECT_EQ(sim->count("rx", "McuFirmwareVersion"), 1u);
}

TEST_F(McuHardwareHandlerTest, AFailedGetIsAskedAgain)
{
    TestMcuHandler &mcu = start();
    LogLinesCapture log;
    sim->control("fail 1 1");
    mcu.sendGetCommandToMcu(CommandId::HardwareId, 0);
    ASSERT_TRUE(runUntil([&] { return sim->count("rx", "HardwareId") == 3; }));
    EXPECT_TRUE(log.containsText("handling notified error by retrying to get HardwareId from MCU"));
    EXPECT_EQ(sim->lines("rx", "HardwareId")[2].value, 0u);
    EXPECT_EQ(sim->lines("rx", "HardwareId")[2].type, "Get");
    // Nothing is missing: a new sync fetches nothing.
    sim->control("sync");
    runFor(100);
    EXPECT_EQ(sim->count("rx", "HardwareId"), 3u);
}

// The microcontroller hanging up the line used to leave the daemon running deaf; it now ends the
// daemon as an unopenable device does, through the callback exception path.
TEST_F(McuHardwareHandlerTest, LosingTheLineIsAnError)
{
    start();
    std::string caught;
    Morvex::Tools::setCallbackExceptionHandler([&](const char *, std::exception_ptr exception) {
        try {
            std::rethrow_exception(exception);
        } catch (const std::exception &e) {
            caught = e.what();
        }
    });
    sim->control("quit");
    ASSERT_TRUE(runUntil([&] { return !caught.empty(); }));
    EXPECT_EQ(caught, "McuHardwareHandler: the serial connection to the MCU was lost");
}
