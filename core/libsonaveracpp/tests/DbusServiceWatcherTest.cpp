// ctest: private-bus
// A client following a service on the private system bus: proxies come and go with the service's
// name, property and signal bridges survive restarts, and calls in flight when the service
// vanishes or the client goes away never report.

#include "DbusTestSupport.h"

#include <sonaveracpp/DbusService.h>
#include <sonaveracpp/DbusServiceWatcher.h>
#include <sonaveracpp/GObjectSignalConnection.h>
#include <sonaveracpp/dbus/DbusProxyConfigs.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace DbusTestSupport;
using namespace Morvex::Tools;

namespace
{

constexpr const char *c_busName = "com.sonavera.chassisd";
constexpr const char *c_path = "/com/sonavera/chassisd";

enum class TestButton { Power = 1, Play = 4 };
enum class TestButtonState { Pressed = 0, ShortRelease = 1 };

class ChassisdWatcher : public DbusServiceWatcher<SonaveraChassisdDbusProxyConfig, _SonaveraChassisdDbus>
{
public:
    SONAVERACPP_DBUS_METHOD(SetProperty, sonavera_chassisd_dbus, set_property);
    SONAVERACPP_DBUS_METHOD(GetMcuFirmwareVersion, sonavera_chassisd_dbus, get_mcu_firmware_version);

    ChassisdWatcher() : DbusServiceWatcher(c_busName, c_path) {}
    ~ChassisdWatcher() override = default;

    using DbusServiceWatcher::readyProxy;

    std::vector<std::string> events;

protected:
    void afterProxyHasBeenCreated() override { events.push_back("created"); }
    void beforeProxyIsDestroyed() override { events.push_back("destroyed"); }
};

// The hardware daemon's side: owns the name, answers SetProperty and GetMcuFirmwareVersion. A
// SetProperty of "hold" is kept unanswered, so that the call stays in flight.
class ChassisdService
{
public:
    explicit ChassisdService(int volume = 0)
        : m_service(G_BUS_TYPE_SYSTEM, c_busName, c_path, sonavera_chassisd_dbus_skeleton_get_type())
    {
        m_service.setBusAcquiredCallback([this] {
            m_setProperty.connect(
                skeleton(), "handle-set-property",
                [this](GDBusMethodInvocation *invocation, const char *name, const char *) -> gboolean {
                    if (std::string(name) == "hold") {
                        held.emplace_back(CPointer<GDBusMethodInvocation>::fromBorrowed(invocation));
                    } else if (std::string(name) == "volume") {
                        sonavera_chassisd_dbus_complete_set_property(skeleton(), invocation);
                    } else if (std::string(name) == "cancelled") {
                        // What a peer may answer: GIO's own "cancelled" error, carried over D-Bus.
                        g_dbus_method_invocation_return_error_literal(invocation, G_IO_ERROR, G_IO_ERROR_CANCELLED,
                                                                      "the peer says cancelled");
                    } else {
                        g_dbus_method_invocation_return_dbus_error(invocation,
                                                                   "org.freedesktop.DBus.Error.UnknownProperty", name);
                    }
                    return TRUE;
                });
            m_version.connect(
                skeleton(), "handle-get-mcu-firmware-version", [this](GDBusMethodInvocation *invocation) -> gboolean {
                    sonavera_chassisd_dbus_complete_get_mcu_firmware_version(skeleton(), invocation, "1.2.3");
                    return TRUE;
                });
        });
        sonavera_chassisd_dbus_set_volume(skeleton(), volume);
        EXPECT_TRUE(runUntil([this] { return m_service.isNameOwned(); }));
    }

    ~ChassisdService()
    {
        for (auto &invocation : held) {
            g_dbus_method_invocation_return_dbus_error(invocation.release(), "org.freedesktop.DBus.Error.Failed",
                                                       "late");
        }
    }

    SonaveraChassisdDbus *skeleton() const { return SONAVERA_CHASSISD_DBUS(m_service.getInterface()); }

    std::vector<CPointer<GDBusMethodInvocation>> held;

private:
    DbusService m_service;
    GObjectSignalConnection<gboolean(GDBusMethodInvocation *, const char *, const char *)> m_setProperty;
    GObjectSignalConnection<gboolean(GDBusMethodInvocation *)> m_version;
};

// Waits until the watcher holds a proxy (or lost it), then lets pending work of the main loop run.
void waitForProxy(ChassisdWatcher &watcher, bool present)
{
    ASSERT_TRUE(runUntil([&] { return watcher.hasProxy() == present; }));
    drain();
}

// Runs the main loop until the service's value reached the client's proxy.
void waitForVolume(ChassisdWatcher &watcher, int volume)
{
    ASSERT_TRUE(runUntil([&] { return watcher.getProperty<int>("volume") == volume; }));
    drain();
}

TEST(DbusServiceWatcher, CreatesTheProxyForANameThatIsAlreadyOwned)
{
    ChassisdService service(17);
    ChassisdWatcher watcher;
    int available = 0;
    Connection availability = watcher.proxyAvailable.connect([&] {
        EXPECT_EQ(std::vector<std::string>{"created"}, watcher.events); // hook first
        ++available;
    });
    EXPECT_FALSE(watcher.hasProxy());
    EXPECT_EQ(0, watcher.getProperty<int>("volume")); // neutral without proxy

    watcher.startWatching();
    waitForProxy(watcher, true);

    EXPECT_EQ(1, available);
    EXPECT_EQ(17, watcher.getProperty<int>("volume"));
    EXPECT_EQ(0u, watcher.getProperty<unsigned>("no-such-property"));
}

TEST(DbusServiceWatcher, ListenersFollowARestartingServiceAndHearOnlyChanges)
{
    auto service = std::make_unique<ChassisdService>(10);
    ChassisdWatcher watcher;
    watcher.startWatching();
    waitForProxy(watcher, true);
    int unavailable = 0;
    Connection unavailability = watcher.proxyUnavailable.connect([&] {
        EXPECT_TRUE(watcher.hasProxy()); // sent before anything is torn down
        ++unavailable;
    });

    std::vector<int> first, second;
    Connection a = watcher.onPropertyChanged<int>(
        "volume", [&](const int &v) { first.push_back(v); }, true);
    Connection b = watcher.onPropertyChanged<int>(
        "volume", [&](const int &v) { second.push_back(v); }, true);
    EXPECT_TRUE(first.empty()); // the initial value comes from the main loop
    drain();
    EXPECT_EQ(std::vector<int>{10}, first);
    EXPECT_EQ(std::vector<int>{10}, second);

    sonavera_chassisd_dbus_set_volume(service->skeleton(), 20);
    waitForVolume(watcher, 20);
    EXPECT_EQ((std::vector<int>{10, 20}), first);

    // The service goes away and comes back with the same value: nothing to hear.
    service.reset();
    waitForProxy(watcher, false);
    EXPECT_EQ(1, unavailable);
    EXPECT_EQ(0, watcher.getProperty<int>("volume"));
    // A listener asking for the initial value meanwhile gets it once the proxy is there, through
    // its own delivery since the bridge has nothing new to send.
    std::vector<int> third;
    Connection c = watcher.onPropertyChanged<int>(
        "volume", [&](const int &v) { third.push_back(v); }, true);
    drain();
    EXPECT_TRUE(third.empty());
    service = std::make_unique<ChassisdService>(20);
    waitForProxy(watcher, true);
    EXPECT_EQ((std::vector<int>{10, 20}), first);
    EXPECT_EQ(std::vector<int>{20}, third);

    // Again, now with another value: each listener hears it once.
    service.reset();
    waitForProxy(watcher, false);
    service = std::make_unique<ChassisdService>(33);
    waitForProxy(watcher, true);
    EXPECT_EQ((std::vector<int>{10, 20, 33}), first);
    EXPECT_EQ((std::vector<int>{10, 20, 33}), second);
    EXPECT_EQ((std::vector<int>{20, 33}), third);
    EXPECT_EQ((std::vector<std::string>{"created", "destroyed", "created", "destroyed", "created"}), watcher.events);
}

TEST(DbusServiceWatcher, InitialValueIsDeliveredOnceOrReplacedByANewerValue)
{
    ChassisdService service(5);
    ChassisdWatcher watcher;
    watcher.startWatching();
    waitForProxy(watcher, true);
    std::vector<int> early;
    Connection bridge = watcher.onPropertyChanged<int>("volume", [&](const int &v) { early.push_back(v); });
    drain();
    EXPECT_TRUE(early.empty()); // registering reads and sends nothing

    // The property changes before the delivery job runs: the listener hears only the new value.
    // The proxy's cache is changed in place so that the change surely comes first.
    std::vector<int> values;
    Connection listener = watcher.onPropertyChanged<int>(
        "volume", [&](const int &v) { values.push_back(v); }, true);
    g_dbus_proxy_set_cached_property(G_DBUS_PROXY(watcher.readyProxy()), "Volume", g_variant_new_int32(6));
    g_object_notify(G_OBJECT(watcher.readyProxy()), "volume");
    EXPECT_EQ(std::vector<int>{6}, values);
    drain();
    EXPECT_EQ(std::vector<int>{6}, values);
    EXPECT_EQ(std::vector<int>{6}, early);

    // Without a change in between, the current value comes once from the main loop.
    std::vector<int> later;
    Connection another = watcher.onPropertyChanged<int>(
        "volume", [&](const int &v) { later.push_back(v); }, true);
    EXPECT_TRUE(later.empty());
    drain();
    EXPECT_EQ(std::vector<int>{6}, later);

    // A listener that drops its Connection before the delivery receives nothing.
    std::vector<int> dropped;
    Connection gone = watcher.onPropertyChanged<int>(
        "volume", [&](const int &v) { dropped.push_back(v); }, true);
    gone.disconnect();
    drain();
    EXPECT_TRUE(dropped.empty());
}

TEST(DbusServiceWatcher, InitialValueRequestedWhileTheServiceIsAbsentComesWithTheProxy)
{
    ChassisdWatcher watcher;
    watcher.startWatching();
    std::vector<int> values;
    Connection listener = watcher.onPropertyChanged<int>(
        "volume", [&](const int &v) { values.push_back(v); }, true);
    drain();
    EXPECT_TRUE(values.empty());

    ChassisdService service(0); // the neutral value: the bridge sends it the first time
    waitForProxy(watcher, true);
    EXPECT_EQ(std::vector<int>{0}, values);
}

TEST(DbusServiceWatcher, DbusSignalsReachListenersWithTheirTypes)
{
    ChassisdService service;
    ChassisdWatcher watcher;
    std::vector<std::pair<TestButton, TestButtonState>> buttons;
    std::vector<int> deltas;
    Connection b = watcher.onDbusSignal<TestButton, TestButtonState>(
        "button-state-changed", [&](TestButton button, TestButtonState state) { buttons.emplace_back(button, state); });
    Connection e = watcher.onDbusSignal<int>("encoder-changed", [&](int delta) { deltas.push_back(delta); });
    // Wrong argument types are refused rather than called with the wrong values.
    std::vector<int> wrong;
    Connection w = watcher.onDbusSignal<int, int, int>("input-audio-detect-state-changed",
                                                       [&](int, int, int) { wrong.push_back(1); });
    watcher.startWatching();
    waitForProxy(watcher, true);

    sonavera_chassisd_dbus_emit_button_state_changed(service.skeleton(), 4, 1);
    sonavera_chassisd_dbus_emit_encoder_changed(service.skeleton(), -3);
    sonavera_chassisd_dbus_emit_encoder_changed(service.skeleton(), -3); // signals are not compared
    sonavera_chassisd_dbus_emit_input_audio_detect_state_changed(service.skeleton(), 1, 1);
    ASSERT_TRUE(runUntil([&] { return deltas.size() == 2; }));

    ASSERT_EQ(1u, buttons.size());
    EXPECT_EQ(TestButton::Play, buttons[0].first);
    EXPECT_EQ(TestButtonState::ShortRelease, buttons[0].second);
    EXPECT_EQ((std::vector<int>{-3, -3}), deltas);
    EXPECT_TRUE(wrong.empty());
}

TEST(DbusServiceWatcher, CallsReportTheirOutcome)
{
    ChassisdService service;
    ChassisdWatcher watcher;
    watcher.startWatching();
    waitForProxy(watcher, true);

    int succeeded = 0;
    std::string failure;
    std::string version;
    // The handle is dropped at once: the call completes all the same.
    watcher.invokeMethod<ChassisdWatcher::SetProperty>(
        "volume", std::string("42"), [&] { ++succeeded; }, [&](const GError &) { failure = "unexpected"; });
    watcher.invokeMethod<ChassisdWatcher::SetProperty>(
        String("mute"), "1", [&] { failure = "unexpected"; },
        [&](const GError &error) {
            CPointer<char> name(g_dbus_error_get_remote_error(&error));
            failure = name.get();
        });
    watcher.invokeMethod<ChassisdWatcher::GetMcuFirmwareVersion>([&](char *text) { version = text; }, nullptr);
    // An error reply without error callback reports nothing, and the call leaves the list.
    watcher.invokeMethod<ChassisdWatcher::SetProperty>("nothing", "0", nullptr, nullptr);
    EXPECT_EQ(4u, watcher.getCallsInFlight());
    ASSERT_TRUE(runUntil([&] { return watcher.getCallsInFlight() == 0; }));

    EXPECT_EQ(1, succeeded);
    EXPECT_EQ("org.freedesktop.DBus.Error.UnknownProperty", failure);
    EXPECT_EQ("1.2.3", version);
}

TEST(DbusServiceWatcher, CancelledErrorFromThePeerIsReported)
{
    // Only the caller cancels a call; a peer that answers with the cancelled error has answered.
    ChassisdService service;
    ChassisdWatcher watcher;
    watcher.startWatching();
    waitForProxy(watcher, true);
    std::vector<std::string> errors;
    watcher.invokeMethod<ChassisdWatcher::SetProperty>(
        "cancelled", "1", [&] { errors.push_back("success"); },
        [&](const GError &error) {
            errors.push_back(g_error_matches(&error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ? "cancelled" : error.message);
        });
    ASSERT_TRUE(runUntil([&] { return watcher.getCallsInFlight() == 0; }));
    EXPECT_EQ(std::vector<std::string>{"cancelled"}, errors);
}

TEST(DbusServiceWatcher, CallsWithoutProxyAreDroppedWithoutReport)
{
    ChassisdWatcher watcher;
    watcher.startWatching();
    drain();
    bool reported = false;
    auto handle = watcher.invokeMethod<ChassisdWatcher::SetProperty>(
        "volume", "1", [&] { reported = true; }, [&](const GError &) { reported = true; });
    drain();
    EXPECT_EQ(nullptr, handle);
    EXPECT_FALSE(reported);
}

TEST(DbusServiceWatcher, CancelledCallsNeverReport)
{
    ChassisdService service;
    ChassisdWatcher watcher;
    watcher.startWatching();
    waitForProxy(watcher, true);
    bool reported = false;
    auto handle = watcher.invokeMethod<ChassisdWatcher::SetProperty>(
        "volume", "1", [&] { reported = true; }, [&](const GError &) { reported = true; });
    ASSERT_TRUE(handle);
    EXPECT_FALSE(handle->isCanceled());
    handle->cancel();
    handle->cancel();
    EXPECT_TRUE(handle->isCanceled());
    EXPECT_EQ(0u, watcher.getCallsInFlight());
    handle.reset();
    watcher.invokeMethod<ChassisdWatcher::GetMcuFirmwareVersion>([&](char *) {}, nullptr); // a barrier
    ASSERT_TRUE(runUntil([&] { return watcher.getCallsInFlight() == 0; }));
    EXPECT_FALSE(reported);
}

TEST(DbusServiceWatcher, CallsInFlightWhenTheServiceVanishesNeverReport)
{
    auto service = std::make_unique<ChassisdService>();
    ChassisdWatcher watcher;
    watcher.startWatching();
    waitForProxy(watcher, true);
    bool reported = false;
    watcher.invokeMethod<ChassisdWatcher::SetProperty>(
        "hold", "1", [&] { reported = true; }, [&](const GError &) { reported = true; });
    ASSERT_TRUE(runUntil([&] { return service->held.size() == 1; }));

    std::vector<CPointer<GDBusMethodInvocation>> held = std::move(service->held);
    service.reset();
    waitForProxy(watcher, false);
    EXPECT_EQ(0u, watcher.getCallsInFlight());
    // The answer comes after all: the cancelled call ignores it.
    g_dbus_method_invocation_return_dbus_error(held[0].release(), "org.freedesktop.DBus.Error.Failed", "late");
    CPointer<GDBusConnection> peer = newPeerConnection();
    ChassisdService again;
    roundTrip(peer.get(), c_busName, c_path, "com.sonavera.chassisd");
    drain();
    EXPECT_FALSE(reported);
}

TEST(DbusServiceWatcher, CallsInFlightWhenTheClientIsDestroyedNeverReport)
{
    ChassisdService service;
    auto watcher = std::make_unique<ChassisdWatcher>();
    watcher->startWatching();
    waitForProxy(*watcher, true);
    bool reported = false;
    watcher->invokeMethod<ChassisdWatcher::SetProperty>(
        "hold", "1", [&] { reported = true; }, [&](const GError &) { reported = true; });
    // The reply is on its way when the client goes.
    auto handle = watcher->invokeMethod<ChassisdWatcher::GetMcuFirmwareVersion>(
        [&](char *) { reported = true; }, [&](const GError &) { reported = true; });
    ASSERT_TRUE(runUntil([&] { return service.held.size() == 1; }));
    watcher.reset();
    EXPECT_TRUE(handle->isCanceled());

    // The held call is answered after the client went.
    g_dbus_method_invocation_return_dbus_error(service.held[0].release(), "org.freedesktop.DBus.Error.Failed", "late");
    service.held.clear();
    CPointer<GDBusConnection> peer = newPeerConnection();
    roundTrip(peer.get(), c_busName, c_path, "com.sonavera.chassisd");
    drain();
    EXPECT_FALSE(reported);
}

TEST(DbusServiceWatcher, CallbackMayDestroyTheClient)
{
    ChassisdService service;
    auto watcher = std::make_unique<ChassisdWatcher>();
    watcher->startWatching();
    waitForProxy(*watcher, true);
    bool second = false;
    watcher->invokeMethod<ChassisdWatcher::GetMcuFirmwareVersion>([&](char *) { watcher.reset(); }, nullptr);
    watcher->invokeMethod<ChassisdWatcher::GetMcuFirmwareVersion>([&](char *) { second = true; }, nullptr);
    ASSERT_TRUE(runUntil([&] { return watcher == nullptr; }));
    drain();
    EXPECT_FALSE(second);
}

TEST(DbusServiceWatcher, VanishingDuringCreationCancelsItWithoutHooks)
{
    ChassisdService service;
    ChassisdWatcher watcher;
    int available = 0;
    Connection c = watcher.proxyAvailable.connect([&] { ++available; });
    watcher.onServiceAppearedOnDbus();   // a creation starts
    watcher.onServiceVanishedFromDbus(); // and is cancelled
    drain();
    CPointer<GDBusConnection> peer = newPeerConnection();
    roundTrip(peer.get(), c_busName, c_path, "com.sonavera.chassisd");
    drain();
    EXPECT_FALSE(watcher.hasProxy());
    EXPECT_EQ(0, available);
    EXPECT_TRUE(watcher.events.empty());

    // A later appearance creates a proxy.
    watcher.onServiceAppearedOnDbus();
    waitForProxy(watcher, true);
    EXPECT_EQ(1, available);
}

TEST(DbusServiceWatcher, DestroyingTheClientWithWorkPendingRunsNothingAfterwards)
{
    ChassisdService service(9);
    std::vector<int> values;
    Connection listener;
    {
        ChassisdWatcher watcher;
        watcher.startWatching();
        waitForProxy(watcher, true);
        listener = watcher.onPropertyChanged<int>(
            "volume", [&](const int &v) { values.push_back(v); }, true);
    } // delivery job queued
    {
        ChassisdWatcher watcher;
        watcher.onServiceAppearedOnDbus();
    } // creation pending
    drain();
    CPointer<GDBusConnection> peer = newPeerConnection();
    roundTrip(peer.get(), c_busName, c_path, "com.sonavera.chassisd");
    drain();
    EXPECT_TRUE(values.empty());
    EXPECT_FALSE(listener.isConnected());
}

} // namespace
