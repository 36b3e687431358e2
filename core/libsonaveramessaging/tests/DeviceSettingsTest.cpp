// ctest: net
// Device settings: their paths, offering, changing and watching them in this process, through
// our router, and from an independent peer (python3-autobahn).

#include <sonaveramessaging/Router.h>
#include <sonaveramessaging/Settings.h>

#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"
#include "RouterStartSupport.h"
#include "SessionTestSupport.h"
#include "TestSessionProvider.h"
#include "WampTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

namespace DeviceSettings = Morvex::DeviceSettings;
using namespace Morvex::Messaging;
using MainLoopTestSupport::drain;
using MainLoopTestSupport::runUntil;
using MessagingTestSupport::installTestSession;
using Morvex::Tools::Connection;
using Morvex::Tools::String;
using json = nlohmann::json;

namespace
{

// Port that the router's sessions and the python peer connect to once `startRouter` has run; the
// session from `installTestSession(c_port)` and the second session in the last test both expect a
// live router here.
constexpr std::uint16_t c_port = 55555;
// Device id shared by the tests; as the first `SettingPaths` case shows, its path component is
// `uuid_ab_cd`.
const char *const c_device = "uuid:AB-CD";

// Each test gets a fresh log capture, and only the tests that need a router start one, through
// `startRouter`.
class DeviceSettingsTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Restores the default path function so that a custom one set in a test cannot change
        // paths in later tests, even when that test failed early.
        DeviceSettings::Detail::setPathFunction(nullptr);
        // Sessions of this test go before the router.
        setSessionProvider(std::make_unique<MessagingTestSupport::TestSessionProvider>());
    }

    // An `ASSERT_NO_THROW` inside this void helper ends only the helper, so the calling test keeps
    // running even when the router failed to start.
    void startRouter()
    {
        m_router = std::make_unique<Router>();
        ASSERT_NO_THROW(RouterStartSupport::startListening([this] { m_router->start(); }));
    }

    LogLinesTesting::LogLinesCapture log;
    // Declared after `log`, so it is destroyed first and anything the router logs while shutting
    // down still reaches the capture.
    std::unique_ptr<Router> m_router;
};

// Default rule, traced for ("uuid:AB-CD", "line-in-boost"): each part is lowercased and ':' and
// '-' become '_', giving `uuid_ab_cd` and `line_in_boost` under
// `com.sonavera.devices.<device>.settings.<name>`. Dots, '#', blanks and control bytes inside a
// part also become '_', while non-ASCII letters are kept and lowercased.
TEST_F(DeviceSettingsTest, SettingPaths)
{
    const struct {
        const char *device;
        const char *name;
        const char *path;
    } cases[] = {
        {"uuid:AB-CD", "line-in-boost", "com.sonavera.devices.uuid_ab_cd.settings.line_in_boost"},
        {"uuid:4F2A-0001", "volume", "com.sonavera.devices.uuid_4f2a_0001.settings.volume"},
        {"uuid:4F2A-0001", "audio-input-source", "com.sonavera.devices.uuid_4f2a_0001.settings.audio_input_source"},
        {"Living-Room:1", "Night-Mode", "com.sonavera.devices.living_room_1.settings.night_mode"},
        {"ÄRGER:Ü", "Größe", "com.sonavera.devices.ärger_ü.settings.größe"},
        // Outside text never adds or spoils URI components.
        {"uuid:AB.CD", "volume", "com.sonavera.devices.uuid_ab_cd.settings.volume"},
        {"uuid:AB-CD", "a.b#c d\te", "com.sonavera.devices.uuid_ab_cd.settings.a_b_c_d_e"},
        {"uuid:AB-CD", "..", "com.sonavera.devices.uuid_ab_cd.settings.__"},
        {"uuid:AB\vCD", "\x7f\x01", "com.sonavera.devices.uuid_ab_cd.settings.__"},
        // Refused: no device id, no name.
        {"", "volume", ""},
        {"uuid:AB-CD", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.name);
        EXPECT_EQ(DeviceSettings::getSettingPath(c.device, c.name), c.path);
    }
    // A nul byte does not cut a part short (to nothing, here).
    EXPECT_EQ(DeviceSettings::getSettingPath(std::string("\0ab", 3), std::string("v\0", 2)),
              "com.sonavera.devices._ab.settings.v_");
    // Unlike the parts given to `getSettingPath`, text passed straight to `sanitize` keeps its
    // dots, so "My-Prefix:X.Y" becomes "my_prefix_x.y".
    EXPECT_EQ(DeviceSettings::sanitize("My-Prefix:X.Y"), "my_prefix_x.y");

    // The custom function's result is still passed through `sanitize`, which is why
    // "My-Prefix:X.Y" comes back lowercased with '_' but keeps its dot.
    DeviceSettings::Detail::setPathFunction(
        [](const String &device, const String &name) { return String("My-Prefix:") + device + "." + name; });
    EXPECT_EQ(DeviceSettings::getSettingPath("X", "Y"), "my_prefix_x.y");
    DeviceSettings::Detail::setPathFunction(nullptr);
    EXPECT_EQ(DeviceSettings::getSettingPath("X", "Y"), "com.sonavera.devices.x.settings.y");
}

TEST_F(DeviceSettingsTest, OfferedAndChangedInThisProcess)
{
    // The session never connects, so everything below depends on handlers registered in this
    // process being reached without a router.
    DefaultSession &session = installTestSession(); // never connected
    json volume = 30;
    std::vector<json> set;
    Connection offered = DeviceSettings::provideSetting(
        c_device, "volume", [&] { return volume; },
        [&](const json &value) {
            set.push_back(value);
            volume = value;
        });
    // A null setter makes the setting read-only: a remote "set" on it fails with `EOPNOTSUPP`,
    // while "get" still returns the getter's value.
    Connection readOnly = DeviceSettings::provideSetting(
        c_device, "model", [] { return json("model-x"); }, nullptr);
    ASSERT_TRUE(offered.isConnected());

    // A setting of this process is set locally, also while offline.
    EXPECT_TRUE(DeviceSettings::setSetting(c_device, "volume", 45));
    // The setter ran exactly once, and synchronously, since no loop was run before this check.
    EXPECT_EQ(set, std::vector<json>{json(45)});

    struct {
        bool done = false;
        std::error_code error;
        json value;
    } outcome;
    // The same callback records both calls; `done` is reset between them so that `runUntil` waits
    // for the second reply instead of seeing the first.
    auto record = [&](std::error_code error, const json &value) {
        outcome.done = true;
        outcome.error = error;
        outcome.value = value;
    };
    const String model = DeviceSettings::getSettingPath(c_device, "model");
    // The call is made as an array whose first element names the operation ("set" or "get") and
    // whose second holds the value. It is answered even though the session is offline, because the
    // path is registered in this process.
    ASSERT_TRUE(session.callFunction(model, json::array({"set", "other"}), record));
    ASSERT_TRUE(runUntil([&] { return outcome.done; }));
    EXPECT_EQ(outcome.error, std::error_code(EOPNOTSUPP, std::generic_category()));
    outcome.done = false;
    ASSERT_TRUE(session.callFunction(model, json::array({"get"}), record));
    ASSERT_TRUE(runUntil([&] { return outcome.done; }));
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.value, json("model-x"));

    // This device's own settings live under its renderer's UDN.
    const String &self = DeviceSettings::CurrentDevice::getDeviceId();
    EXPECT_EQ(self.rfind("uuid:", 0), 0u) << self;
    json mode = "stereo";
    Connection own = DeviceSettings::CurrentDevice::provideSetting(
        "audio-mode", [&] { return mode; }, [&](const json &value) { mode = value; });
    ASSERT_TRUE(own.isConnected());
    // `setSetting` with the process's own id reaches the setting registered by
    // `CurrentDevice::provideSetting`, the same as with any other locally offered device.
    EXPECT_TRUE(DeviceSettings::setSetting(self, "audio-mode", "mono"));
    EXPECT_EQ(mode, json("mono"));

    // Nobody here offers it and the session is offline: not issued.
    EXPECT_FALSE(DeviceSettings::setSetting("uuid:other", "volume", 1));
    // No device id: refused with a warning.
    EXPECT_FALSE(DeviceSettings::provideSetting(
                     "", "volume", [] { return json(); }, nullptr)
                     .isConnected());
    // The warning is expected exactly once, so it must come from the refused `provideSetting` and
    // not from this `setSetting`.
    EXPECT_FALSE(DeviceSettings::setSetting("", "volume", 1));
    EXPECT_EQ(
        log.linesStartingWith("warning DeviceSettings: provideSetting refused for device '' setting 'volume'").size(),
        1u);
}

TEST_F(DeviceSettingsTest, OfferingWithoutGetterIsAProgrammingError)
{
    installTestSession();
    // The death check runs the call in a child process and matches the message it prints when the
    // getter is empty.
    EXPECT_DEATH(DeviceSettings::provideSetting(c_device, "volume", DeviceSettings::Getter(), nullptr),
                 "'get' should not be NULL");
}

TEST_F(DeviceSettingsTest, AutobahnReadsWritesAndHearsOurSettings)
{
    startRouter();
    DefaultSession &session = installTestSession(c_port);
    ASSERT_TRUE(session.isConnected());
    json volume = 30;
    // Every `Connection` is kept in the vector so that the offers stay in place while the peer
    // runs. The throwing setter is exercised by the peer, and the "announce" function lets it make
    // this process send a volume notification.
    std::vector<Connection> offered{
        DeviceSettings::provideSetting(
            c_device, "volume", [&] { return volume; }, [&](const json &value) { volume = value; }),
        DeviceSettings::provideSetting(
            c_device, "model", [] { return json("model-x"); }, nullptr),
        DeviceSettings::provideSetting(
            c_device, "broken", [] { return json(0); },
            [](const json &) { throw std::runtime_error("the device refused it"); }),
        session.registerSimpleFunction(
            "com.example.settings.announce",
            [](const json &value) { DeviceSettings::notifySetting(c_device, "volume", value); }),
    };
    const int status = WampTestSupport::runProgram({"/usr/bin/python3", WampTestSupport::testScript("wamp_peer.py"),
                                                    "ws://127.0.0.1:" + std::to_string(c_port), "settings"});
    // A non-zero exit status from the python peer means one of its own checks failed.
    EXPECT_EQ(status, 0) << "the autobahn peer's checks failed (see its output)";
    // The peer's write of 45 reached the setter through the router.
    EXPECT_EQ(volume, json(45));
    // The exception thrown by the "broken" setter is turned into a single logged warning carrying
    // its message.
    EXPECT_EQ(
        log.linesStartingWith("warning Session: invalid argument in property handler the device refused it").size(),
        1u);
}

TEST_F(DeviceSettingsTest, AnotherDeviceIsWatchedAndChangedThroughTheRouter)
{
    startRouter();
    // The other device, in a session of its own.
    DefaultSession other("127.0.0.1", c_port, "sonavera");
    ASSERT_TRUE(other.isConnected());
    json level = 3;
    std::vector<json> set;
    const String path = DeviceSettings::getSettingPath("uuid:other", "level");
    // Getter and setter answer through `reply`; the setter records each value it receives so the
    // test can show which writes arrived.
    Connection offered = other.registerProperty(
        path, [&](const json &, const Session::ResultFunction &reply) { reply({}, level); },
        [&](const json &value, const Session::ResultFunction &reply) {
            set.push_back(value);
            reply({}, json());
        },
        nullptr);

    // This process's session is offline first: nothing is issued and nothing is sent later.
    DefaultSession &session = installTestSession();
    std::vector<json> seen;
    Connection watch =
        DeviceSettings::subscribeSetting("uuid:other", "level", [&](const json &v) { seen.push_back(v); });
    // The session is offline and no local offer exists, so nothing is issued, and the 1 attempted
    // here must never arrive later.
    EXPECT_FALSE(DeviceSettings::setSetting("uuid:other", "level", 1));

    // `connect` yields a false value on success, which is why it is asserted false.
    ASSERT_FALSE(session.connect("127.0.0.1", c_port, "sonavera"));
    // Once connected, the earlier subscription delivers the current value (3) without any
    // notification having been sent.
    ASSERT_TRUE(runUntil([&] { return seen.size() == 1; }));
    EXPECT_EQ(seen, std::vector<json>{json(3)});
    EXPECT_TRUE(DeviceSettings::setSetting("uuid:other", "level", 2));
    ASSERT_TRUE(runUntil([&] { return set.size() == 1; }));
    EXPECT_EQ(set, std::vector<json>{json(2)});

    level = 2;
    EXPECT_TRUE(other.notifyProperty(path, level));
    ASSERT_TRUE(runUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<json>{json(3), json(2)}));
    // Pending events are run so that a late delivery of the offline write of 1 would show up in
    // `set`; only the 2 is expected.
    drain();
    EXPECT_EQ(set, std::vector<json>{json(2)});
}

} // namespace
