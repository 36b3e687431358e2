// ctest: sandbox
// ctest: private-bus
// The microcontroller handler of hardware type 21 (and 22, where the registered properties
// differ) against the simulated microcontroller (testing/mcu-sim) on a pseudo-terminal: the
// start-up exchange, requests as Set packets committed only when the microcontroller reports them,
// the notification table, power states and the answers to error reports. The sandbox gives the
// handler a /var of its own for its values file.

#include "DefaultMcuHardwareHandler.h"
#include "McuLineTestSupport.h"

#include <LogLinesCapture.h>
#include <MainLoopTestSupport.h>
#include <McuSimulator.h>
#include <TestSessionProvider.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/ConversionTools.h>
#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/ScopedHardwareType.h>

#include <gtest/gtest.h>

#include <algorithm>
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

// A handler with rows of its own, as the soundbar handlers add them: decoded before the base's
// table, with the checks of the rows' types. Its properties exist on the display soundbar only.
class RowsHandler : public McuHardwareHandler
{
public:
    explicit RowsHandler(const std::function<void()> &ready) : McuHardwareHandler(ready, {}, {})
    {
        addProperty<SoundMode>(nullptr);
        addProperty<AudioSpatiora>(nullptr);
        addProperty<RearsLevelLeft>(nullptr);
        addProperty<SubwooferPhase>(nullptr);
    }

    int ownVolumes = 0;

protected:
    using McuHardwareHandler::doSetProperty;
    void doSetProperty(BluetoothIndication) override {}

    bool handleDataValueArrived(CommandId id, unsigned value) override
    {
        using Self = RowsHandler;
        static constexpr NotificationRow<Self> c_rows[] = {
            {CommandId::SoundMode, &Self::onSoundMode},
            {CommandId::AudioSpatiora, &Self::commitChecked<AudioSpatiora, ValueBits::Low8>},
            {CommandId::RearsLevelLeft, &Self::commitChecked<RearsLevelLeft, ValueBits::SignedLow8>},
            {CommandId::SubwooferPhase, &Self::commitChecked<SubwooferPhase, ValueBits::Low16>},
            {CommandId::Volume, &Self::onVolume},
        };
        static_assert(rowsArePassedOn(c_rows));
        return decodeWith(*this, c_rows, id, value) || McuHardwareHandler::handleDataValueArrived(id, value);
    }

private:
    void onSoundMode(unsigned value) { commitIfValid<SoundMode>(value); }
    void onVolume(unsigned) { ++ownVolumes; }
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
        options.insert(options.end(), {"--link", McuLineTestSupport::c_mcuLine});
        sim = std::make_unique<Simulator>(options);
        EXPECT_TRUE(McuLineTestSupport::useMcuLine());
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
    void notify(CommandId id, long long number)
    {
        const size_t logged = sim->log().size();
        sim->control("notify " + std::to_string(static_cast<unsigned>(id)) + " " + std::to_string(number));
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

// The same on each default microcontroller type whose registered properties differ: 21 has stereo
// widening but neither balance nor channel configuration, 22 the other way round.
class McuHardwareHandlerTypeTest : public McuHardwareHandlerTest, public ::testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        McuHardwareHandlerTest::SetUp();
        type = Platform(GetParam());
    }

    // Whether the row's property is registered on the type under test.
    static bool registeredHere(const std::vector<int> &types)
    {
        return std::find(types.begin(), types.end(), GetParam()) != types.end();
    }
};

INSTANTIATE_TEST_SUITE_P(Types, McuHardwareHandlerTypeTest, ::testing::Values(21, 22));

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

TEST_P(McuHardwareHandlerTypeTest, RequestsBecomeSetPackets)
{
    start();
    struct Case {
        const char *property;
        const char *json;
        CommandId command;
        unsigned value;
        std::vector<int> registeredOn;
    };
    const Case cases[] = {
        {"volume", "42", CommandId::Volume, 42, {21, 22}},
        {"mute", "true", CommandId::Mute, 1, {21, 22}},
        {"indication", "14", CommandId::Indication, 14, {21, 22}},
        // -3 dB as a two's-complement byte.
        {"balance", "-25", CommandId::SpeakerBalance, 253, {22}},
        {"three-band-equalizer",
         R"({"lowGain":-1,"midGain":0,"highGain":10})",
         CommandId::ThreeBandEq,
         0x0A00FF,
         {21, 22}},
        {"stereo-widening", "false", CommandId::StereoWidening, 0, {21}},
        {"bluetooth-indication", "2", CommandId::BluetoothIndication, 2, {21, 22}},
        {"channel-configuration", "1", CommandId::ChannelConfiguration, 1, {22}},
        {"power-state", "0", CommandId::PowerState, 2, {21, 22}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.property);
        const std::string command = describeValue(c.command);
        const size_t before = sim->count("rx", command, "value=" + std::to_string(c.value));
        const auto status = handler->setProperty(c.property, nlohmann::json::parse(c.json));
        if (!registeredHere(c.registeredOn)) {
            EXPECT_EQ(status, PropertyStatus::UnknownProperty);
            continue;
        }
        ASSERT_EQ(status, PropertyStatus::Ok);
        EXPECT_TRUE(
            runUntil([&] { return sim->count("rx", command, "value=" + std::to_string(c.value)) > before; }, 3000));
    }
}

TEST_P(McuHardwareHandlerTypeTest, NotificationsAreCheckedBeforeTheyAreCommitted)
{
    start();
    struct Case {
        CommandId id;
        long long value;
        const char *property;
        const char *committed; // JSON, or nullptr: logged as invalid
        std::vector<int> registeredOn;
    };
    const Case cases[] = {
        {CommandId::Volume, 101, "volume", nullptr, {21, 22}},
        {CommandId::Volume, 357, "volume", nullptr, {21, 22}},
        {CommandId::Volume, 356, "volume", "100", {21, 22}},
        {CommandId::Volume, 7, "volume", "7", {21, 22}},
        {CommandId::SpeakerBalance, 0x9B, "balance", nullptr, {22}},
        {CommandId::SpeakerBalance, 0x65, "balance", nullptr, {22}},
        {CommandId::SampleRate, (1 << 24) | 44100, "sample-rate", "44100", {21, 22}},
        {CommandId::SampleRate, 44100, "sample-rate", nullptr, {21, 22}},
        {CommandId::SampleRate, (1 << 24) | 192001, "sample-rate", nullptr, {21, 22}},
        {CommandId::ThreeBandEq, 0x0B00, "three-band-equalizer", nullptr, {21, 22}},
        {CommandId::ThreeBandEq,
         0x0A00FF,
         "three-band-equalizer",
         R"({"highGain":10,"lowGain":-1,"midGain":0})",
         {21, 22}},
        // Enumerations: their highest value is taken, one above it refused.
        {CommandId::ChannelConfiguration, 5, "channel-configuration", nullptr, {22}},
        {CommandId::ChannelConfiguration, 4, "channel-configuration", "4", {22}},
        {CommandId::Indication, 23, "indication", nullptr, {21, 22}},
        {CommandId::Indication, 22, "indication", "22", {21, 22}},
        {CommandId::Indication, 10, "indication", "10", {21, 22}},
        {CommandId::Mute, 2, "mute", nullptr, {21, 22}},
        {CommandId::Mute, 1, "mute", "true", {21, 22}},
        {CommandId::StereoWidening, 2, "stereo-widening", nullptr, {21}},
        {CommandId::StereoWidening, 1, "stereo-widening", "true", {21}},
        {CommandId::BluetoothIndication, 6, "bluetooth-indication", nullptr, {21, 22}},
        {CommandId::AudioFormatDigitalIn, 7, "audio-format-digital-in", nullptr, {}},
        {CommandId::AudioFormatDigitalIn, 6, "audio-format-digital-in", "6", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.property) + " " + std::to_string(c.value));
        const bool registered = handler->getDataModel().findProperty(c.property) != nullptr;
        ASSERT_EQ(registered, registeredHere(c.registeredOn));
        LogLinesCapture log;
        const std::string before = value(c.property);
        notify(c.id, c.value);
        const std::string warning =
            "Ignoring invalid value " + std::to_string(c.value) + " from mcu for property " + c.property;
        if (!c.committed) {
            // Checked before the commit: logged also where the platform lacks the property.
            EXPECT_EQ(value(c.property), before);
            EXPECT_TRUE(log.containsText(warning));
        } else {
            // A valid value for a property the platform lacks changes nothing, silently.
            EXPECT_EQ(value(c.property), registered ? c.committed : "null");
            EXPECT_FALSE(log.containsText(warning));
        }
    }
    // A balance of -10 dB reads back as its percentage.
    if (!registeredHere({22})) {
        return;
    }
    notify(CommandId::SpeakerBalance, 0xF6);
    EXPECT_EQ(value("balance"), std::to_string(Morvex::HW::BalanceConversion::mapDbToPercent(-10.0f)));
}

// Whatever the microcontroller reports goes the one commit road: a mute report takes the mute
// duty, so while the hidden mute holds it is "hidden-mute" alone.
TEST_F(McuHardwareHandlerTest, AMuteReportTakesTheMuteDuty)
{
    start();
    ASSERT_EQ(handler->setProperty("hidden-mute", true), PropertyStatus::Ok);
    ASSERT_TRUE(runUntil([&] { return value("hidden-mute") == "true"; }));
    EXPECT_EQ(value("mute"), "false");
    notify(CommandId::Mute, 0);
    notify(CommandId::Mute, 1);
    EXPECT_EQ(value("hidden-mute"), "true");
    EXPECT_EQ(value("mute"), "false");
}

TEST_F(McuHardwareHandlerTest, ASubclassesRowsComeFirstAndCheckTheirTypes)
{
    type = Platform(27);
    start<RowsHandler>();
    struct Case {
        CommandId id;
        long long value;
        const char *property;
        const char *committed; // JSON, or nullptr: logged as invalid
    };
    const Case cases[] = {
        // An enumeration's highest value is taken, one above it refused.
        {CommandId::SoundMode, 2, "sound-mode", "2"},
        {CommandId::SoundMode, 3, "sound-mode", nullptr},
        {CommandId::AudioSpatiora, 1, "audio-spatiora", "true"},
        {CommandId::AudioSpatiora, 2, "audio-spatiora", nullptr},
        // A number's range, read from the bits the row names.
        {CommandId::RearsLevelLeft, 0xF6, "rears-level-left", "-10"},
        {CommandId::RearsLevelLeft, 0xF5, "rears-level-left", nullptr},
        {CommandId::SubwooferPhase, 180, "subwoofer-phase", "180"},
        {CommandId::SubwooferPhase, 360, "subwoofer-phase", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.property) + " " + std::to_string(c.value));
        ASSERT_NE(handler->getDataModel().findProperty(c.property), nullptr);
        LogLinesCapture log;
        const std::string before = value(c.property);
        notify(c.id, c.value);
        const std::string warning =
            "Ignoring invalid value " + std::to_string(c.value) + " from mcu for property " + c.property;
        EXPECT_EQ(value(c.property), c.committed ? c.committed : before);
        EXPECT_EQ(log.containsText(warning), c.committed == nullptr);
    }
    // The subclass's row replaces the base's: the volume is not committed.
    const std::string volume = value("volume");
    notify(CommandId::Volume, 17);
    EXPECT_EQ(static_cast<RowsHandler &>(*handler).ownVolumes, 1);
    EXPECT_EQ(value("volume"), volume);
}

TEST_F(McuHardwareHandlerTest, ButtonsAndEncoderAreHandedOn)
{
    start();
    std::vector<std::pair<Button, ButtonState>> buttons;
    std::vector<int> deltas;
    auto buttonConnection = handler->getButtonStateChangedSignal().connect(
        [&](Button button, ButtonState state) { buttons.emplace_back(button, state); });
    auto encoderConnection = handler->getEncoderChangedSignal().connect([&](int delta) { deltas.push_back(delta); });
    notify(CommandId::EncoderChange, 0xFFFFFFFD);
    EXPECT_EQ(deltas, std::vector<int>{-3});

    // A button state the microcontroller has no name for is logged by number, never thrown.
    LogLinesCapture log;
    notify(CommandId::ButtonState, (5u << 16) | 9u);
    EXPECT_TRUE(log.containsText("McuHardwareHandler: ignoring button state 9 of mcu button 5"));
    EXPECT_TRUE(buttons.empty());
}

TEST_F(McuHardwareHandlerTest, TheMicrocontrollersPowerStateWins)
{
    start();
    LogLinesCapture log;
    // A standby nobody asked for counts as automatic.
    notify(CommandId::PowerState, 2);
    EXPECT_EQ(value("power-state"), "1");
    EXPECT_TRUE(log.containsText("mcu has switched to Standby but we've requested  active - using  automatic-standby"));
    notify(CommandId::PowerState, 1);
    EXPECT_TRUE(log.containsText("Unsupported power state received: 1"));
    EXPECT_EQ(value("power-state"), "1");

    ASSERT_EQ(handler->setProperty("power-state", 0), PropertyStatus::Ok);
    ASSERT_TRUE(runUntil([&] { return value("power-state") == "0"; }));
    notify(CommandId::PowerState, 0);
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
    sim->control("error set " + std::to_string(static_cast<unsigned>(CommandId::ChannelConfiguration)) + " 1");
    ASSERT_TRUE(runUntil([&] { return log.containsText("not retrying to set ChannelConfiguration"); }));
    sim->control("error get " + std::to_string(static_cast<unsigned>(CommandId::McuFirmwareVersion)) + " 1");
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
