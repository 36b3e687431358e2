// ctest: sandbox
// ctest: private-bus
// The daemon's D-Bus service in front of a recording device handler, called over a peer connection
// of its own: failures of the handler become error replies, enumeration arguments are checked
// before they are narrowed, button events are answered before the handler reacts, and the
// exported properties follow the data model. Hardware type 12 (SONAVERA_VIRTUALISED_HARDWARE_ID).

#include "ChassisdDbusService.h"
#include "HandlerTestSupport.h"

#include <DbusTestSupport.h>
#include <MainLoopTestSupport.h>
#include <TestSessionProvider.h>

#include <sonaveracpp/CallbackExceptionHandler.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace HandlerTestSupport;
using namespace Morvex;
using namespace Morvex::HW;
using DbusTestSupport::CallResult;
using Tools::CPointer;

namespace
{

// Throws where the test says so, as a handler whose hardware went away might.
class FailingHandler : public TestHandler
{
public:
    // There are three outcomes by range. Above 10 it throws a std::runtime_error, whose message
    // becomes the D-Bus error text. Below -10 it throws an int, which is not a std::exception. In
    // between it returns Ok.
    PropertyStatus setHiddenVolumeDelta(double dB) override
    {
        if (dB > 10)
            throw std::runtime_error("hidden volume out of reach");
        if (dB < -10)
            throw 42;
        return PropertyStatus::Ok;
    }
    // Gives the DSP component a fixed version, so a call that reached the handler can be
    // recognised. The case with component 2 expects this text.
    String getComponentFirmwareVersion(Component component) const override
    {
        return component == Component::Dsp ? String("dsp 1.2") : TestHandler::getComponentFirmwareVersion(component);
    }
};

class ChassisdDbusServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!HandlerFiles::inSandbox())
            GTEST_SKIP() << "runs in testing/sandbox only: it uses the daemon's real /var and /tmp files";
        // SetUp runs for every test, but the session is installed only once per process.
        static bool sessionInstalled = false;
        if (!sessionInstalled) {
            MessagingTestSupport::installTestSession();
            sessionInstalled = true;
        }
        m_handler = std::make_unique<FailingHandler>();
        // The initial values are loaded first and the record of sent messages is cleared
        // afterwards. As a result, sent holds only what the tests themselves cause, and the
        // enumeration test relies on it staying empty.
        m_handler->loadInitialValues(nullptr);
        m_handler->sent.clear();
        // The registration callback appends each consumer and its owner flag to registered, which
        // the tests compare in order.
        m_service = std::make_unique<ChassisdDbusService>(
            *m_handler, [this](Resource::Consumer consumer, bool owner) { registered.emplace_back(consumer, owner); });
        // Calls are made only after the service owns its bus name.
        ASSERT_TRUE(MainLoopTestSupport::runUntil([this] { return m_service->isNameOwned(); }));
        // This connection is separate from the service's own, so calls and signals cross the bus
        // as they would for any other client.
        m_peer = DbusTestSupport::newPeerConnection();
        ASSERT_TRUE(m_peer);
    }
    void TearDown() override
    {
        // The service was built on the handler, so it is destroyed first. Draining then runs
        // whatever is still queued on the main loop before the next test.
        m_service.reset();
        m_handler.reset();
        MainLoopTestSupport::drain();
    }

    CallResult call(const char *method, GVariant *parameters = nullptr)
    {
        // The bus name is also passed as the interface name.
        return DbusTestSupport::call(m_peer.get(), ChassisdDbusService::c_busName, ChassisdDbusService::c_objectPath,
                                     ChassisdDbusService::c_busName, method, parameters);
    }
    // "" for an empty reply, else the remote error's name and message.
    std::string answer(const char *method, GVariant *parameters = nullptr)
    {
        CallResult result = call(method, parameters);
        if (result.error)
            return result.remoteErrorName() + " " + result.errorMessage();
        CPointer<char> text(g_variant_print(result.reply.get(), FALSE));
        // g_variant_print writes an empty tuple as "()", which becomes "". Any other reply stays
        // in its printed form, such as "('dsp 1.2',)".
        return std::string(text.get()) == "()" ? "" : text.get();
    }

    HandlerFiles files;
    std::unique_ptr<FailingHandler> m_handler;
    std::unique_ptr<ChassisdDbusService> m_service;
    CPointer<GDBusConnection> m_peer;
    std::vector<std::pair<Resource::Consumer, bool>> registered;
};

// The string ends in a space so each case can append the error message directly.
const std::string c_invalid = "org.freedesktop.DBus.Error.InvalidArgs ";

TEST_F(ChassisdDbusServiceTest, FailuresOfTheHandlerBecomeErrorReplies)
{
    // 3.0 lies within -10..10, so the call returns an empty reply. 11.0 makes the handler throw
    // std::runtime_error, whose message is passed on under the Failed error name.
    EXPECT_EQ("", answer("SetHiddenVolumeDelta", g_variant_new("(d)", 3.0)));
    EXPECT_EQ("org.freedesktop.DBus.Error.Failed hidden volume out of reach",
              answer("SetHiddenVolumeDelta", g_variant_new("(d)", 11.0)));

    // Anything else a handler throws ends the daemon through the exception handler; the caller
    // still gets its answer.
    std::vector<std::string> carried;
    // This handler only records where the exception was caught. It is cleared again before the
    // check so it cannot reach later tests.
    Tools::setCallbackExceptionHandler([&](const char *where, std::exception_ptr) { carried.push_back(where); });
    EXPECT_EQ("org.freedesktop.DBus.Error.Failed unknown failure",
              answer("SetHiddenVolumeDelta", g_variant_new("(d)", -11.0)));
    Tools::setCallbackExceptionHandler(nullptr);
    EXPECT_EQ(std::vector<std::string>{"ChassisdDbusService"}, carried);

    // The service goes on.
    EXPECT_EQ("('<unknown>',)", answer("GetMcuFirmwareVersion"));
}

TEST_F(ChassisdDbusServiceTest, EnumerationArgumentsAreCheckedAtFullWidth)
{
    struct Case {
        const char *method;
        GVariant *parameters;
        std::string expected;
    };
    // 258 has the same low byte as 2, the DSP component the first case accepts, and 65539 has the
    // same low 16 bits as button 3. A value cut down before the check would therefore pass, so
    // these cases show the check runs on the full 32 bits.
    const std::vector<Case> cases = {
        {"GetComponentFirmwareVersion", g_variant_new("(u)", 2u), "('dsp 1.2',)"},
        {"GetComponentFirmwareVersion", g_variant_new("(u)", 258u), c_invalid + "unknown component 258"},
        {"GetComponentFirmwareVersion", g_variant_new("(u)", 0u), c_invalid + "unknown component 0"},
        {"GetComponentFirmwareVersion", g_variant_new("(u)", 4294967295u), c_invalid + "unknown component 4294967295"},
        {"InvokeButtonEvent", g_variant_new("(uu)", 65536u + 3u, 0u), c_invalid + "unknown button 65539"},
        {"InvokeButtonEvent", g_variant_new("(uu)", 42u, 0u), c_invalid + "unknown button 42"},
        {"InvokeButtonEvent", g_variant_new("(uu)", 3u, 9u), c_invalid + "unknown button event 9"},
        {"InvokeButtonEvent", g_variant_new("(uu)", 3u, 4294967295u), c_invalid + "unknown button event 4294967295"},
        {"RegisterConsumer", g_variant_new("(uub)", 5u, 0u, FALSE), c_invalid + "unknown consumer 5"},
        {"RegisterConsumer", g_variant_new("(uub)", 4294967294u, 0u, FALSE), c_invalid + "unknown consumer 4294967294"},
        {"RegisterConsumer", g_variant_new("(uub)", 1u, 1u, FALSE), c_invalid + "unknown resource type 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.expected, answer(c.method, c.parameters));
    }
    // A rejected call reaches neither the registration callback nor the handler.
    EXPECT_TRUE(registered.empty());
    EXPECT_TRUE(m_handler->sent.empty());
}

TEST_F(ChassisdDbusServiceTest, RegisterConsumerTakesTheSignedForm)
{
    // 4294967295 is the unsigned form of -1 and is accepted as Consumer::Undefined, while
    // 4294967294 is rejected in the test above. Consumer 3 with TRUE registers Bluetooth as owner.
    EXPECT_EQ("", answer("RegisterConsumer", g_variant_new("(uub)", 4294967295u, 0u, FALSE)));
    EXPECT_EQ("", answer("RegisterConsumer", g_variant_new("(uub)", 3u, 0u, TRUE)));
    const std::vector<std::pair<Resource::Consumer, bool>> expected = {{Resource::Consumer::Undefined, false},
                                                                       {Resource::Consumer::Bluetooth, true}};
    EXPECT_EQ(expected, registered);
}

TEST_F(ChassisdDbusServiceTest, ButtonEventIsAnsweredBeforeTheHandlerReacts)
{
    std::vector<std::string> seen;
    // Records each ButtonStateChanged signal in seen. The async call below adds to the same
    // vector, so the order of the entries shows which arrived first.
    const guint id = g_dbus_connection_signal_subscribe(
        m_peer.get(), nullptr, ChassisdDbusService::c_busName, "ButtonStateChanged", ChassisdDbusService::c_objectPath,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *, GVariant *parameters,
           gpointer data) {
            CPointer<char> text(g_variant_print(parameters, FALSE));
            static_cast<std::vector<std::string> *>(data)->push_back(std::string("signal ") + text.get());
        },
        &seen, nullptr);
    // The round trip gives the subscription time to take effect before the call is made.
    DbusTestSupport::roundTrip(m_peer.get(), ChassisdDbusService::c_busName, ChassisdDbusService::c_objectPath,
                               ChassisdDbusService::c_busName);

    g_dbus_connection_call(
        m_peer.get(), ChassisdDbusService::c_busName, ChassisdDbusService::c_objectPath, ChassisdDbusService::c_busName,
        "InvokeButtonEvent", g_variant_new("(uu)", 3u, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer data) {
            auto *seen = static_cast<std::vector<std::string> *>(data);
            CPointer<GVariant> reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
            // A failed call is recorded as error, so the order check below fails instead of
            // passing.
            seen->push_back(reply ? "reply" : "error");
        },
        &seen);
    ASSERT_TRUE(MainLoopTestSupport::runUntil([&] { return seen.size() >= 2; }));
    // The reply must arrive ahead of the signal that carries button 3 and event 0.
    EXPECT_EQ((std::vector<std::string>{"reply", "signal (3, 0)"}), seen);
    // seen lives on this test's stack while the peer connection outlives the test body, so the
    // subscription is removed here.
    g_dbus_connection_signal_unsubscribe(m_peer.get(), id);
}

TEST_F(ChassisdDbusServiceTest, PropertiesFollowTheModelAndStandbyIsForced)
{
    DbusTestSupport::PropertiesChangedRecorder recorder(m_peer.get(), ChassisdDbusService::c_objectPath);
    // The round trip lets the recorder's subscription take effect before any property changes.
    DbusTestSupport::roundTrip(m_peer.get(), ChassisdDbusService::c_busName, ChassisdDbusService::c_objectPath,
                               ChassisdDbusService::c_busName);
    // The JSON arrives with keys in lowGain, midGain, highGain order. It goes out as the
    // ThreeBandEqualizer property with its keys in alphabetical order.
    EXPECT_EQ("", answer("SetProperty", g_variant_new("(ss)", "three-band-equalizer",
                                                      "{\"lowGain\":2,\"midGain\":-3,\"highGain\":4}")));
    ASSERT_TRUE(MainLoopTestSupport::runUntil([&] { return !recorder.signals().empty(); }));
    EXPECT_EQ("{'ThreeBandEqualizer': <'{\"highGain\":4,\"lowGain\":2,\"midGain\":-3}'>}", recorder.changed(0));

    // A balance given as the text -20 is published as the integer -20.
    EXPECT_EQ("", answer("SetProperty", g_variant_new("(ss)", "balance", "-20")));
    ASSERT_TRUE(MainLoopTestSupport::runUntil([&] { return recorder.signals().size() >= 2; }));
    EXPECT_EQ("{'Balance': <-20>}", recorder.changed(1));

    // TRUE sets the handler's desired state to automatic standby, and FALSE sets it back to
    // active.
    EXPECT_EQ("", answer("SetStandbyForTesting", g_variant_new("(b)", TRUE)));
    EXPECT_EQ(PowerState::AutomaticStandby, m_handler->getDesiredPowerState());
    EXPECT_EQ("", answer("SetStandbyForTesting", g_variant_new("(b)", FALSE)));
    EXPECT_EQ(PowerState::Active, m_handler->getDesiredPowerState());
}

} // namespace
