// ctest: private-bus
// The generated bindings as a client on the bus sees them: property announcements, replies of
// unhandled methods and the hardware daemon's status replies.

#include "DbusTestSupport.h"
#include "LibraryLogGuard.h"
#include "LogCatcher.h"

#include <sonaveracpp/GObjectSignalConnection.h>
#include <sonaveracpp/dbus/chassisd/ChassisdStatusReply.h>
#include <sonaveracpp/dbus/chassisd/SonaveraChassisdDbus.h>
#include <sonaveracpp/dbus/chassisd/SonaveraConsumerDbus.h>
#include <sonaveracpp/dbus/google-cast/GoogleCastDaemonDbus.h>
#include <sonaveracpp/dbus/media-player/SonaveraMediaPlayerDbus.h>
#include <sonaveracpp/dbus/sonaveradsp/SonaveraDspChainDbus.h>
#include <sonaveracpp/dbus/startup/SonaveraStartupDbus.h>
#include <sonaveracpp/dbus/streamcastd-info/SonaveraStreamcastdInfoDbus.h>
#include <sonaveracpp/dbus/test-service/SonaveraTestServiceDbus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace DbusTestSupport;
using LogLinesTesting::LogCatcher;
using Morvex::Tools::ChassisdStatusReply;
using Morvex::Tools::CPointer;
using Morvex::Tools::GObjectSignalConnection;

namespace
{

// Object path and interface of the hardware daemon's bindings, shared by the chassisd tests.
constexpr const char *c_chassisdPath = "/com/sonavera/chassisd";
constexpr const char *c_chassisdInterface = "com.sonavera.chassisd";

// One skeleton exported on the process's system-bus connection, and a peer connection that
// calls it by the exporting connection's unique name.
template <typename Skeleton> class ExportedSkeleton
{
public:
    // Takes over the reference passed in, exports it on the process's system-bus connection and
    // only then opens the peer; failures are reported with EXPECT, so the object is still built
    // and destroyed.
    ExportedSkeleton(Skeleton *skeleton, const char *path) : m_skeleton(skeleton), m_path(path)
    {
        CPointer<GError> error;
        // g_bus_get_sync hands back the process's shared system-bus connection, which other code
        // in this file reaches the same way.
        m_connection.reset(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, error.assign()));
        EXPECT_TRUE(m_connection) << (error ? error->message : "");
        EXPECT_TRUE(g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(skeleton), m_connection.get(), path,
                                                     error.assign()))
            << (error ? error->message : "");
        m_peer = newPeerConnection();
    }
    // Unexports before the members release the skeleton and the connections, so no object stays
    // exported on the shared connection after a test.
    ~ExportedSkeleton() { g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(m_skeleton.get())); }

    Skeleton *skeleton() const { return m_skeleton.get(); }
    GDBusConnection *peer() const { return m_peer.get(); }
    // The unique name of the exporting connection; calls and proxies address it directly, so no
    // well-known name has to be owned.
    const char *name() const { return g_dbus_connection_get_unique_name(m_connection.get()); }

    // Calls a method of the exported object from the peer connection, at the path given to the
    // constructor.
    CallResult call(const char *interface, const char *method, GVariant *parameters)
    {
        return DbusTestSupport::call(m_peer.get(), name(), m_path, interface, method, parameters);
    }
    // Tests run it after subscribing, so the subscription is in place, and before counting
    // signals, so those sent earlier have arrived.
    void roundTrip(const char *interface) { DbusTestSupport::roundTrip(m_peer.get(), name(), m_path, interface); }

private:
    CPointer<Skeleton> m_skeleton;
    // Only the pointer is kept; every caller passes a string literal or constant that outlives the
    // object.
    const char *m_path;
    CPointer<GDBusConnection> m_connection;
    CPointer<GDBusConnection> m_peer;
};

using ChassisdSkeleton = ExportedSkeleton<SonaveraChassisdDbus>;

TEST(DbusBindings, ChangesOfOneMainLoopPassLeaveAsOnePropertiesChanged)
{
    ChassisdSkeleton exported(sonavera_chassisd_dbus_skeleton_new(), c_chassisdPath);
    PropertiesChangedRecorder recorder(exported.peer(), c_chassisdPath);
    exported.roundTrip(c_chassisdInterface); // the match rule is in place

    // Three writes within one main-loop pass, two of them to the same property.
    sonavera_chassisd_dbus_set_volume(exported.skeleton(), 5);
    sonavera_chassisd_dbus_set_volume(exported.skeleton(), 7);
    g_object_set(exported.skeleton(), "led-brightness", 30u, nullptr);
    ASSERT_TRUE(runUntil([&] { return !recorder.signals().empty(); }));
    // The extra round trip shows that no second signal follows the first.
    exported.roundTrip(c_chassisdInterface);

    ASSERT_EQ(1u, recorder.signals().size());
    // The property whose first change came last stands first.
    EXPECT_EQ("{'LedBrightness': <uint32 30>, 'Volume': <7>}", recorder.changed(0));
    const gchar *interface = nullptr;
    // The first argument of PropertiesChanged is the interface name; "&s" borrows the string from
    // the variant, so nothing is freed here.
    g_variant_get_child(recorder.signals()[0].get(), 0, "&s", &interface);
    EXPECT_STREQ(c_chassisdInterface, interface);
}

TEST(DbusBindings, ValuesThatEndUpUnchangedAreNotAnnouncedButNotified)
{
    ChassisdSkeleton exported(sonavera_chassisd_dbus_skeleton_new(), c_chassisdPath);
    // Written before the recorder subscribes; the announcement is sent from the main loop, so the
    // first round trip still delivers it.
    sonavera_chassisd_dbus_set_volume(exported.skeleton(), 5);
    PropertiesChangedRecorder recorder(exported.peer(), c_chassisdPath);
    exported.roundTrip(c_chassisdInterface);
    ASSERT_EQ(1u, recorder.signals().size()); // the 5 itself
    int notifications = 0;
    GObjectSignalConnection<void()> notify;
    // Counts the GObject notifications, which are separate from the bus signals.
    notify.connect(exported.skeleton(), "notify::volume", [&] { ++notifications; });

    // 7, then back to 5, within one pass: the value ends equal to the announced 5, so no signal is
    // sent.
    sonavera_chassisd_dbus_set_volume(exported.skeleton(), 7);
    sonavera_chassisd_dbus_set_volume(exported.skeleton(), 5);
    sonavera_chassisd_dbus_set_volume(exported.skeleton(), 5);
    drain();
    exported.roundTrip(c_chassisdInterface);

    EXPECT_EQ(1u, recorder.signals().size());
    EXPECT_EQ(3, notifications); // GObject notifies every write, equal or not
}

TEST(DbusBindings, NegativeZeroIsAChange)
{
    ChassisdSkeleton exported(sonavera_chassisd_dbus_skeleton_new(), c_chassisdPath);
    PropertiesChangedRecorder recorder(exported.peer(), c_chassisdPath);
    exported.roundTrip(c_chassisdInterface);
    // -0.0 compares equal to the initial 0.0 with ==, yet it is announced, so the bindings tell
    // the two zeros apart.
    sonavera_chassisd_dbus_set_hidden_volume_delta(exported.skeleton(), -0.0);
    ASSERT_TRUE(runUntil([&] { return !recorder.signals().empty(); }));
    EXPECT_EQ("{'HiddenVolumeDelta': <-0.0>}", recorder.changed(0));
}

// A property write on a proxy goes to the server, which refuses it; the proxy logs a warning in
// the tools library's log domain and its value stays.
TEST(DbusBindings, PropertyWritesOnAProxyAreRefusedWithAWarning)
{
    ChassisdSkeleton exported(sonavera_chassisd_dbus_skeleton_new(), c_chassisdPath);
    sonavera_chassisd_dbus_set_volume(exported.skeleton(), 20);
    CPointer<GError> error;
    // DO_NOT_LOAD_PROPERTIES leaves the proxy's cache empty, which is why its getter reads 0
    // rather than the server's 20.
    CPointer<SonaveraChassisdDbus> proxy(
        sonavera_chassisd_dbus_proxy_new_sync(exported.peer(), G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES,
                                              exported.name(), c_chassisdPath, nullptr, error.assign()));
    ASSERT_TRUE(proxy) << error->message;
    // The warnings of the generated code.
    LogCatcher warnings("Sonaveracpp", G_LOG_LEVEL_WARNING);

    // The write goes to the server as a Set call; the refusal comes back later on the loop and is
    // logged as a warning.
    sonavera_chassisd_dbus_set_volume(proxy.get(), 90);
    ASSERT_TRUE(runUntil([&] { return !warnings.messages().empty(); }));

    EXPECT_EQ(0u, warnings.messages()[0].find("Error setting property 'Volume' on interface com.sonavera.chassisd: "))
        << warnings.messages()[0];
    // The refused value is not kept in the proxy's cache, and the server still holds 20.
    EXPECT_EQ(0, sonavera_chassisd_dbus_get_volume(proxy.get()));
    EXPECT_EQ(20, sonavera_chassisd_dbus_get_volume(exported.skeleton()));
}

TEST(DbusBindings, ConsumerStateReadsZeroBeforeItIsSetAndIsAnnouncedOnce)
{
    ExportedSkeleton<SonaveraConsumerDbus> exported(sonavera_consumer_dbus_skeleton_new(),
                                                    "/com/sonavera/consumer/Renderer");
    // Read over the bus before anything has been written.
    CallResult before = exported.call("org.freedesktop.DBus.Properties", "Get",
                                      g_variant_new("(ss)", "com.sonavera.consumer", "ResourceRequestState"));
    ASSERT_FALSE(before.error) << before.errorMessage();
    CPointer<char> text(g_variant_print(before.reply.get(), FALSE));
    EXPECT_STREQ("(<(uint32 0, uint32 0)>,)", text.get());

    PropertiesChangedRecorder recorder(exported.peer(), "/com/sonavera/consumer/Renderer");
    exported.roundTrip("com.sonavera.consumer");
    // The same value is written twice with a drain after each; only the first write changes the
    // value and is announced.
    sonavera_consumer_dbus_set_resource_request_state(exported.skeleton(), g_variant_new("(uu)", 1u, 0u));
    drain();
    sonavera_consumer_dbus_set_resource_request_state(exported.skeleton(), g_variant_new("(uu)", 1u, 0u));
    drain();
    exported.roundTrip("com.sonavera.consumer");

    ASSERT_EQ(1u, recorder.signals().size());
    EXPECT_EQ("{'ResourceRequestState': <(uint32 1, uint32 0)>}", recorder.changed(0));
}

TEST(DbusBindings, MethodsWithoutHandlerAreAnsweredUnknownMethod)
{
    ExportedSkeleton<SonaveraDspChainDbus> exported(sonavera_dsp_chain_dbus_skeleton_new(), "/com/sonaveradsp/Chain");
    // No handler is connected to PlaySystemSound, so the bindings answer with UnknownMethod,
    // naming the method and the interface.
    CallResult result = exported.call("com.sonaveradsp.Chain", "PlaySystemSound", g_variant_new("(i)", 3));
    EXPECT_EQ("org.freedesktop.DBus.Error.UnknownMethod", result.remoteErrorName());
    EXPECT_EQ("Method PlaySystemSound is not implemented on interface com.sonaveradsp.Chain", result.errorMessage());

    CallResult all =
        exported.call("org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", "com.sonaveradsp.Chain"));
    ASSERT_FALSE(all.error);
    CPointer<char> text(g_variant_print(all.reply.get(), FALSE));
    EXPECT_STREQ("({},)", text.get());
}

TEST(DbusBindings, PropertiesAreNotWritableOverTheBus)
{
    ChassisdSkeleton exported(sonavera_chassisd_dbus_skeleton_new(), c_chassisdPath);
    sonavera_chassisd_dbus_set_volume(exported.skeleton(), 20);
    // Set over the bus is refused and the server's value stays 20.
    CallResult result = exported.call("org.freedesktop.DBus.Properties", "Set",
                                      g_variant_new("(ssv)", c_chassisdInterface, "Volume", g_variant_new_int32(90)));
    EXPECT_TRUE(result.error);
    EXPECT_EQ(20, sonavera_chassisd_dbus_get_volume(exported.skeleton()));
}

// The handler of SetProperty answers from the status table; the setting name picks the case.
TEST(DbusBindings, SettingRequestsAreAnsweredFromTheirStatus)
{
    ChassisdSkeleton exported(sonavera_chassisd_dbus_skeleton_new(), c_chassisdPath);
    GObjectSignalConnection<gboolean(GDBusMethodInvocation *, const char *, const char *)> handler;
    // The handler looks at the json first and the name second, so "volume" with "abc" gets the
    // invalid-json error and not status 0.
    handler.connect(
        exported.skeleton(), "handle-set-property",
        [](GDBusMethodInvocation *invocation, const char *name, const char *json) -> gboolean {
            if (std::strcmp(json, "abc") == 0) {
                ChassisdStatusReply::completeWithError(invocation, ChassisdStatusReply::errorForInvalidJson(name));
            } else if (std::strcmp(name, "boom") == 0) {
                ChassisdStatusReply::completeWithError(invocation, ChassisdStatusReply::errorForFailure("it broke"));
            } else {
                // Status 0 answers success; the other numbers pick the errors of the cases below,
                // with 7 answered like 3 as InvalidArgs.
                int status = std::strcmp(name, "volume") == 0        ? 0
                             : std::strcmp(name, "hardware-id") == 0 ? 2
                             : std::strcmp(name, "balance") == 0     ? 3
                             : std::strcmp(name, "%s%n") == 0        ? 7
                                                                     : 1;
                // complete() turns the status into the reply, putting the name into the error
                // text.
                ChassisdStatusReply::complete(invocation, status, name);
            }
            // TRUE tells the bindings that this invocation has been answered.
            return TRUE;
        });

    struct Case {
        const char *name;
        const char *json;
        const char *errorName;
        const char *message;
    };
    // An empty errorName stands for success, which comes back as an empty reply.
    const Case cases[] = {
        {"volume", "42", "", ""},
        {"no-such-thing", "1", "org.freedesktop.DBus.Error.UnknownProperty",
         "'no-such-thing': Unknown or unsupported property"},
        {"hardware-id", "3", "org.freedesktop.DBus.Error.PropertyReadOnly", "'hardware-id': Read only property"},
        {"balance", "500", "org.freedesktop.DBus.Error.InvalidArgs", "'balance': Invalid property value"},
        {"%s%n", "1", "org.freedesktop.DBus.Error.InvalidArgs", "'%s%n': Invalid property value"},
        {"volume", "abc", "org.freedesktop.DBus.Error.InvalidArgs", "Argument for 'volume' must be valid json"},
        {"boom", "1", "org.freedesktop.DBus.Error.Failed", "it broke"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.json);
        CallResult result = exported.call(c_chassisdInterface, "SetProperty", g_variant_new("(ss)", c.name, c.json));
        EXPECT_EQ(c.errorName, result.remoteErrorName());
        // The "%s%n" case comes back verbatim in the message, so the name is inserted as plain
        // text.
        if (result.error) {
            EXPECT_EQ(c.message, result.errorMessage());
        } else {
            CPointer<char> text(g_variant_print(result.reply.get(), FALSE));
            EXPECT_STREQ("()", text.get());
        }
    }
}

TEST(DbusBindings, StatusTableNamesTheHandlerSignalForVolumeRequests)
{
    // errorForStatus builds the same errors from a status and a name alone: 1 gives
    // UnknownProperty, -1 gives InvalidArgs and 0 gives no error at all.
    CPointer<GError> unknown(ChassisdStatusReply::errorForStatus(1, "handle-adjust-volume"));
    EXPECT_TRUE(g_error_matches(unknown.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY));
    EXPECT_STREQ("'handle-adjust-volume': Unknown or unsupported property", unknown->message);
    CPointer<GError> invalid(ChassisdStatusReply::errorForStatus(-1, "handle-set-hidden-volume-delta"));
    EXPECT_TRUE(g_error_matches(invalid.get(), G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS));
    EXPECT_EQ(nullptr, ChassisdStatusReply::errorForStatus(0, "x"));
}

TEST(DbusBindings, MediaPlayerLeavesStopUnhandledAndReadsEmptyTexts)
{
    ExportedSkeleton<SonaveraMediaPlayerDbus> exported(sonavera_media_player_dbus_skeleton_new(),
                                                       "/com/sonavera/media_player/Sonavera");
    // Stop has no handler connected.
    CallResult stop = exported.call("com.sonavera.MediaPlayer", "Stop", nullptr);
    EXPECT_EQ("org.freedesktop.DBus.Error.UnknownMethod", stop.remoteErrorName());
    EXPECT_EQ("Method Stop is not implemented on interface com.sonavera.MediaPlayer", stop.errorMessage());

    CallResult status = exported.call("org.freedesktop.DBus.Properties", "Get",
                                      g_variant_new("(ss)", "com.sonavera.MediaPlayer", "Status"));
    ASSERT_FALSE(status.error) << status.errorMessage();
    CPointer<char> text(g_variant_print(status.reply.get(), FALSE));
    // The unset Status string reads as an empty text.
    EXPECT_STREQ("(<''>,)", text.get());
}

// A proxy on the peer connection of an exported skeleton, created without blocking the loop
// that serves it.
template <typename Proxy, typename Skeleton, typename New, typename Finish>
CPointer<Proxy> proxyFor(ExportedSkeleton<Skeleton> &exported, const char *path, New proxyNew, Finish proxyNewFinish,
                         const char *interface)
{
    // Lives on this stack frame until the callback has run, since runUntil waits for done before
    // the function returns.
    struct Creation {
        Finish finish;
        CPointer<Proxy> proxy;
        bool done = false;
    } creation{proxyNewFinish, CPointer<Proxy>(), false};
    proxyNew(
        exported.peer(), G_DBUS_PROXY_FLAGS_NONE, exported.name(), path, nullptr,
        [](GObject *, GAsyncResult *result, gpointer data) {
            auto *c = static_cast<Creation *>(data);
            // The error is passed as nullptr, so a failure shows only as an empty proxy, which the
            // check below catches.
            c->proxy.reset(c->finish(result, nullptr));
            c->done = true;
        },
        &creation);
    EXPECT_TRUE(runUntil([&] { return creation.done; }));
    EXPECT_TRUE(creation.proxy);
    // After the round trip the proxy hears the skeleton's signals from the start of the test.
    exported.roundTrip(interface); // the proxy's signal subscription is in place
    return creation.proxy;
}

constexpr const char *c_castPath = "/com/streamunlimited/StreamCastDaemon1";
constexpr const char *c_castInterface = "com.streamunlimited.StreamCastDaemon1";

TEST(DbusBindings, CastDaemonArgumentsTravelUnchanged)
{
    // Two handlers record what arrives and complete each call, so the proxy's calls get their
    // replies.
    ExportedSkeleton<GoogleCastDaemonDbus> exported(google_cast_daemon_dbus_skeleton_new(), c_castPath);
    std::vector<std::string> received;
    GObjectSignalConnection<gboolean(GDBusMethodInvocation *, gint64)> delay;
    delay.connect(exported.skeleton(), "handle-set-multizone-audio-output-delay",
                  [&](GDBusMethodInvocation *invocation, gint64 value) -> gboolean {
                      received.push_back("delay " + std::to_string(value));
                      google_cast_daemon_dbus_complete_set_multizone_audio_output_delay(exported.skeleton(),
                                                                                        invocation);
                      return TRUE;
                  });
    GObjectSignalConnection<gboolean(GDBusMethodInvocation *, GVariant *)> information;
    information.connect(exported.skeleton(), "handle-set-platform-information",
                        [&](GDBusMethodInvocation *invocation, GVariant *value) -> gboolean {
                            CPointer<char> text(g_variant_print(value, TRUE));
                            // The dictionary arrives with the same type a{us} it was sent with.
                            EXPECT_STREQ("a{us}", g_variant_get_type_string(value));
                            received.push_back(std::string("info ") + text.get());
                            google_cast_daemon_dbus_complete_set_platform_information(exported.skeleton(), invocation);
                            return TRUE;
                        });
    CPointer<GoogleCastDaemonDbus> proxy =
        proxyFor<GoogleCastDaemonDbus>(exported, c_castPath, google_cast_daemon_dbus_proxy_new,
                                       google_cast_daemon_dbus_proxy_new_finish, c_castInterface);
    ASSERT_TRUE(proxy);

    int replies = 0;
    // Counts replies through the pointer passed with each call; errors are not looked at.
    auto count = [](GObject *, GAsyncResult *, gpointer data) { ++*static_cast<int *>(data); };
    // A negative 64-bit delay, sent from the proxy to the skeleton's handler.
    google_cast_daemon_dbus_call_set_multizone_audio_output_delay(proxy.get(), -1500, nullptr, count, &replies);
    // The dictionary holds an empty string value, which arrives unchanged.
    google_cast_daemon_dbus_call_set_platform_information(
        proxy.get(), g_variant_new_parsed("@a{us} {3: 'model', 7: ''}"), nullptr, count, &replies);
    ASSERT_TRUE(runUntil([&] { return replies == 2; }));
    // The calls are handled in the order they were sent.
    EXPECT_EQ((std::vector<std::string>{"delay -1500", "info {uint32 3: 'model', 7: ''}"}), received);
}

TEST(DbusBindings, CastDaemonSignalsReachTheProxyOnlyWithTheirOwnTypes)
{
    ExportedSkeleton<GoogleCastDaemonDbus> exported(google_cast_daemon_dbus_skeleton_new(), c_castPath);
    CPointer<GoogleCastDaemonDbus> proxy =
        proxyFor<GoogleCastDaemonDbus>(exported, c_castPath, google_cast_daemon_dbus_proxy_new,
                                       google_cast_daemon_dbus_proxy_new_finish, c_castInterface);
    ASSERT_TRUE(proxy);

    std::vector<std::string> heard;
    GObjectSignalConnection<void(GVariant *)> metadata;
    // The slots print the variant together with its type, so the recorded text shows the type as
    // received.
    metadata.connect(proxy.get(), "meta-data-changed", [&](GVariant *value) {
        CPointer<char> text(g_variant_print(value, TRUE));
        heard.push_back(std::string("metadata ") + (value ? text.get() : "(none)"));
    });
    GObjectSignalConnection<void(GVariant *)> applications;
    applications.connect(proxy.get(), "active-applications-changed", [&](GVariant *value) {
        CPointer<char> text(g_variant_print(value, TRUE));
        heard.push_back(std::string("applications ") + (value ? text.get() : "(none)"));
    });
    GObjectSignalConnection<void()> activated;
    activated.connect(proxy.get(), "cast-activated", [&] { heard.push_back("activated"); });
    GObjectSignalConnection<void()> deactivated;
    deactivated.connect(proxy.get(), "cast-deactivated", [&] { heard.push_back("deactivated"); });
    GObjectSignalConnection<void(guint, guint, guchar)> status;
    status.connect(proxy.get(), "cast-status-changed", [&](guint cast, guint update, guchar progress) {
        heard.push_back("status " + std::to_string(cast) + " " + std::to_string(update) + " " +
                        std::to_string(progress));
    });

    // Empty a{uv} and aa{ss} values are still delivered.
    google_cast_daemon_dbus_emit_meta_data_changed(exported.skeleton(), g_variant_new_parsed("@a{uv} {}"));
    google_cast_daemon_dbus_emit_active_applications_changed(exported.skeleton(), g_variant_new_parsed("@aa{ss} []"));
    // The two activation signals are marked deprecated in the bindings; the macros silence the
    // warnings for these calls only.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    google_cast_daemon_dbus_emit_cast_activated(exported.skeleton());
    google_cast_daemon_dbus_emit_cast_deactivated(exported.skeleton());
    G_GNUC_END_IGNORE_DEPRECATIONS
    // A daemon that sends the progress as "u" is not heard; GIO says why.
    LibraryLogGuard::ExpectedLibraryLog dropped("GLib-GIO", "Dropping signal CastStatusChanged of type (uuu)");
    // This is the shared connection the skeleton is exported on, so the signal comes from the
    // sender the proxy listens to, but its third argument is a "u" where the proxy's signal takes
    // a byte.
    CPointer<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
    ASSERT_TRUE(g_dbus_connection_emit_signal(bus.get(), nullptr, c_castPath, c_castInterface, "CastStatusChanged",
                                              g_variant_new("(uuu)", 6u, 0u, 50u), nullptr));
    // The same signal with the progress as a byte is heard.
    google_cast_daemon_dbus_emit_cast_status_changed(exported.skeleton(), 6, 1, 100);
    // Five signals reach the slots; the mistyped one is not among them.
    ASSERT_TRUE(runUntil([&] { return heard.size() >= 5; }));
    exported.roundTrip(c_castInterface);

    EXPECT_EQ((std::vector<std::string>{"metadata @a{uv} {}", "applications @aa{ss} []", "activated", "deactivated",
                                        "status 6 1 100"}),
              heard);
    // The mistyped signal was dropped exactly once.
    EXPECT_EQ(dropped.count(), 1);
}

TEST(DbusBindings, StartupStreamcastdInfoAndTestService)
{
    // Startup has no methods: the bus library refuses a call before any handler.
    ExportedSkeleton<SonaveraStartupDbus> startup(sonavera_startup_dbus_skeleton_new(), "/com/sonavera/Startup");
    // Set on the skeleton and read back below through GetAll.
    sonavera_startup_dbus_set_ready(startup.skeleton(), TRUE);
    // Ready exists only as a property, so the call finds no method.
    CallResult ready = startup.call("com.sonavera.Startup", "Ready", nullptr);
    EXPECT_EQ("org.freedesktop.DBus.Error.UnknownMethod", ready.remoteErrorName());
    CallResult all =
        startup.call("org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", "com.sonavera.Startup"));
    ASSERT_FALSE(all.error) << all.errorMessage();
    CPointer<char> allText(g_variant_print(all.reply.get(), FALSE));
    EXPECT_STREQ("({'Ready': <true>},)", allText.get());

    // The build number comes back as a new text; the sum is whatever the handler says.
    ExportedSkeleton<SonaveraStreamcastdInfoDbus> info(sonavera_streamcastd_info_dbus_skeleton_new(),
                                                       "/com/sonavera/StreamcastdInfo");
    GObjectSignalConnection<gboolean(GDBusMethodInvocation *)> buildNumber;
    buildNumber.connect(
        info.skeleton(), "handle-get-google-cast-build-number", [&](GDBusMethodInvocation *invocation) -> gboolean {
            sonavera_streamcastd_info_dbus_complete_get_google_cast_build_number(info.skeleton(), invocation, "1.56.2");
            return TRUE;
        });
    ExportedSkeleton<SonaveraTestServiceDbus> test(sonavera_test_service_dbus_skeleton_new(),
                                                   "/com/sonavera/TestService");
    GObjectSignalConnection<gboolean(GDBusMethodInvocation *, guint, guint)> add;
    add.connect(test.skeleton(), "handle-add-parameters",
                [&](GDBusMethodInvocation *invocation, guint, guint) -> gboolean {
                    sonavera_test_service_dbus_complete_add_parameters(test.skeleton(), invocation, 7);
                    return TRUE;
                });
    CPointer<SonaveraStreamcastdInfoDbus> infoProxy = proxyFor<SonaveraStreamcastdInfoDbus>(
        info, "/com/sonavera/StreamcastdInfo", sonavera_streamcastd_info_dbus_proxy_new,
        sonavera_streamcastd_info_dbus_proxy_new_finish, "com.sonavera.StreamcastdInfo");
    CPointer<SonaveraTestServiceDbus> testProxy =
        proxyFor<SonaveraTestServiceDbus>(test, "/com/sonavera/TestService", sonavera_test_service_dbus_proxy_new,
                                          sonavera_test_service_dbus_proxy_new_finish, "com.sonavera.TestService");
    ASSERT_TRUE(infoProxy && testProxy);

    // Carries the proxies because the captureless callbacks can reach them only through the data
    // pointer; both callbacks raise the same count.
    struct Replies {
        CPointer<char> buildNumber;
        guint sum = 0;
        int count = 0;
        SonaveraStreamcastdInfoDbus *info;
        SonaveraTestServiceDbus *test;
    } replies{CPointer<char>(), 0, 0, infoProxy.get(), testProxy.get()};
    sonavera_streamcastd_info_dbus_call_get_google_cast_build_number(
        infoProxy.get(), nullptr,
        [](GObject *, GAsyncResult *result, gpointer data) {
            auto *r = static_cast<Replies *>(data);
            gchar *text = nullptr;
            EXPECT_TRUE(sonavera_streamcastd_info_dbus_call_get_google_cast_build_number_finish(r->info, &text, result,
                                                                                                nullptr));
            // The caller owns the reply text, so buildNumber takes it over and frees it.
            r->buildNumber.reset(text);
            ++r->count;
        },
        &replies);
    sonavera_test_service_dbus_call_add_parameters(
        testProxy.get(), 1, 2, nullptr,
        [](GObject *, GAsyncResult *result, gpointer data) {
            auto *r = static_cast<Replies *>(data);
            // The finish function writes the handler's 7 straight into sum.
            EXPECT_TRUE(sonavera_test_service_dbus_call_add_parameters_finish(r->test, &r->sum, result, nullptr));
            ++r->count;
        },
        &replies);
    ASSERT_TRUE(runUntil([&] { return replies.count == 2; }));
    EXPECT_STREQ("1.56.2", replies.buildNumber.get());
    EXPECT_EQ(7u, replies.sum);

    // A signal of a skeleton that is exported nowhere goes nowhere.
    CPointer<SonaveraTestServiceDbus> unexported(sonavera_test_service_dbus_skeleton_new());
    sonavera_test_service_dbus_emit_test_signal(unexported.get(), 1, 2);
}

TEST(DbusBindings, PropertyWritesOnOutsideInterfacesNameTheirInterface)
{
    // Set up before the proxies exist, so the warnings of both are collected.
    LogCatcher log("Sonaveracpp", G_LOG_LEVEL_WARNING);
    ExportedSkeleton<SonaveraStartupDbus> startup(sonavera_startup_dbus_skeleton_new(), "/com/sonavera/Startup");
    ExportedSkeleton<SonaveraMediaPlayerDbus> player(sonavera_media_player_dbus_skeleton_new(),
                                                     "/com/sonavera/media_player/Sonavera");
    CPointer<SonaveraStartupDbus> startupProxy =
        proxyFor<SonaveraStartupDbus>(startup, "/com/sonavera/Startup", sonavera_startup_dbus_proxy_new,
                                      sonavera_startup_dbus_proxy_new_finish, "com.sonavera.Startup");
    CPointer<SonaveraMediaPlayerDbus> playerProxy = proxyFor<SonaveraMediaPlayerDbus>(
        player, "/com/sonavera/media_player/Sonavera", sonavera_media_player_dbus_proxy_new,
        sonavera_media_player_dbus_proxy_new_finish, "com.sonavera.MediaPlayer");
    ASSERT_TRUE(startupProxy && playerProxy);

    // Each write is refused by its server and logged with the property and its interface.
    sonavera_startup_dbus_set_ready(startupProxy.get(), TRUE);
    sonavera_media_player_dbus_set_status(playerProxy.get(), "playing");
    ASSERT_TRUE(runUntil([&] { return log.messages().size() >= 2; }));
    std::vector<std::string> warnings = log.messages();
    // The two warnings can arrive in either order, so they are sorted first; 'Ready' sorts before
    // 'Status'.
    std::sort(warnings.begin(), warnings.end());
    EXPECT_EQ(0u, warnings[0].find("Error setting property 'Ready' on interface com.sonavera.Startup: "))
        << warnings[0];
    EXPECT_EQ(0u, warnings[1].find("Error setting property 'Status' on interface com.sonavera.MediaPlayer: "))
        << warnings[1];
    // The refused write leaves the skeleton's Ready unset.
    EXPECT_FALSE(sonavera_startup_dbus_get_ready(startup.skeleton()));
}

} // namespace
