// ctest: private-bus
// The generated bindings as a client on the bus sees them: property announcements, replies of
// unhandled methods and the hardware daemon's status replies.

#include "DbusTestSupport.h"

#include <sonaveracpp/GObjectSignalConnection.h>
#include <sonaveracpp/dbus/chassisd/ChassisdStatusReply.h>
#include <sonaveracpp/dbus/chassisd/SonaveraChassisdDbus.h>
#include <sonaveracpp/dbus/chassisd/SonaveraConsumerDbus.h>
#include <sonaveracpp/dbus/sonaveradsp/SonaveraDspChainDbus.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace DbusTestSupport;
using Morvex::Tools::ChassisdStatusReply;
using Morvex::Tools::CPointer;
using Morvex::Tools::GObjectSignalConnection;

namespace
{

constexpr const char *c_chassisdPath = "/com/sonavera/chassisd";
constexpr const char *c_chassisdInterface = "com.sonavera.chassisd";

// One skeleton exported on the process's system-bus connection, and a peer connection that
// calls it by the exporting connection's unique name.
template <typename Skeleton> class ExportedSkeleton
{
public:
    ExportedSkeleton(Skeleton *skeleton, const char *path) : m_skeleton(skeleton), m_path(path)
    {
        CPointer<GError> error;
        m_connection.reset(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, error.assign()));
        EXPECT_TRUE(m_connection) << (error ? error->message : "");
        EXPECT_TRUE(g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(skeleton), m_connection.get(), path,
                                                     error.assign()))
            << (error ? error->message : "");
        m_peer = newPeerConnection();
    }
    ~ExportedSkeleton() { g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(m_skeleton.get())); }

    Skeleton *skeleton() const { return m_skeleton.get(); }
    GDBusConnection *peer() const { return m_peer.get(); }
    const char *name() const { return g_dbus_connection_get_unique_name(m_connection.get()); }

    CallResult call(const char *interface, const char *method, GVariant *parameters)
    {
        return DbusTestSupport::call(m_peer.get(), name(), m_path, interface, method, parameters);
    }
    void roundTrip(const char *interface) { DbusTestSupport::roundTrip(m_peer.get(), name(), m_path, interface); }

private:
    CPointer<Skeleton> m_skeleton;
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

    sonavera_chassisd_dbus_set_volume(exported.skeleton(), 5);
    sonavera_chassisd_dbus_set_volume(exported.skeleton(), 7);
    g_object_set(exported.skeleton(), "led-brightness", 30u, nullptr);
    ASSERT_TRUE(runUntil([&] { return !recorder.signals().empty(); }));
    exported.roundTrip(c_chassisdInterface);

    ASSERT_EQ(1u, recorder.signals().size());
    // The property whose first change came last stands first.
    EXPECT_EQ("{'LedBrightness': <uint32 30>, 'Volume': <7>}", recorder.changed(0));
    const gchar *interface = nullptr;
    g_variant_get_child(recorder.signals()[0].get(), 0, "&s", &interface);
    EXPECT_STREQ(c_chassisdInterface, interface);
}

TEST(DbusBindings, ValuesThatEndUpUnchangedAreNotAnnouncedButNotified)
{
    ChassisdSkeleton exported(sonavera_chassisd_dbus_skeleton_new(), c_chassisdPath);
    sonavera_chassisd_dbus_set_volume(exported.skeleton(), 5);
    PropertiesChangedRecorder recorder(exported.peer(), c_chassisdPath);
    exported.roundTrip(c_chassisdInterface);
    ASSERT_EQ(1u, recorder.signals().size()); // the 5 itself
    int notifications = 0;
    GObjectSignalConnection<void()> notify;
    notify.connect(exported.skeleton(), "notify::volume", [&] { ++notifications; });

    sonavera_chassisd_dbus_set_volume(exported.skeleton(), 7);
    sonavera_chassisd_dbus_set_volume(exported.skeleton(), 5);
    sonavera_chassisd_dbus_set_volume(exported.skeleton(), 5);
    drainMainContext();
    exported.roundTrip(c_chassisdInterface);

    EXPECT_EQ(1u, recorder.signals().size());
    EXPECT_EQ(3, notifications); // GObject notifies every write, equal or not
}

TEST(DbusBindings, NegativeZeroIsAChange)
{
    ChassisdSkeleton exported(sonavera_chassisd_dbus_skeleton_new(), c_chassisdPath);
    PropertiesChangedRecorder recorder(exported.peer(), c_chassisdPath);
    exported.roundTrip(c_chassisdInterface);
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
    CPointer<SonaveraChassisdDbus> proxy(
        sonavera_chassisd_dbus_proxy_new_sync(exported.peer(), G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES,
                                              exported.name(), c_chassisdPath, nullptr, error.assign()));
    ASSERT_TRUE(proxy) << error->message;
    std::vector<std::string> warnings;
    guint handler = g_log_set_handler(
        "Sonaveracpp", GLogLevelFlags(G_LOG_LEVEL_WARNING),
        [](const gchar *, GLogLevelFlags, const gchar *message, gpointer data) {
            static_cast<std::vector<std::string> *>(data)->push_back(message);
        },
        &warnings);

    sonavera_chassisd_dbus_set_volume(proxy.get(), 90);
    ASSERT_TRUE(runUntil([&] { return !warnings.empty(); }));
    g_log_remove_handler("Sonaveracpp", handler);

    EXPECT_EQ(0u, warnings[0].find("Error setting property 'Volume' on interface com.sonavera.chassisd: "))
        << warnings[0];
    EXPECT_EQ(0, sonavera_chassisd_dbus_get_volume(proxy.get()));
    EXPECT_EQ(20, sonavera_chassisd_dbus_get_volume(exported.skeleton()));
}

TEST(DbusBindings, ConsumerStateReadsZeroBeforeItIsSetAndIsAnnouncedOnce)
{
    ExportedSkeleton<SonaveraConsumerDbus> exported(sonavera_consumer_dbus_skeleton_new(),
                                                    "/com/sonavera/consumer/Renderer");
    CallResult before = exported.call("org.freedesktop.DBus.Properties", "Get",
                                      g_variant_new("(ss)", "com.sonavera.consumer", "ResourceRequestState"));
    ASSERT_FALSE(before.error) << before.errorMessage();
    CPointer<char> text(g_variant_print(before.reply.get(), FALSE));
    EXPECT_STREQ("(<(uint32 0, uint32 0)>,)", text.get());

    PropertiesChangedRecorder recorder(exported.peer(), "/com/sonavera/consumer/Renderer");
    exported.roundTrip("com.sonavera.consumer");
    sonavera_consumer_dbus_set_resource_request_state(exported.skeleton(), g_variant_new("(uu)", 1u, 0u));
    drainMainContext();
    sonavera_consumer_dbus_set_resource_request_state(exported.skeleton(), g_variant_new("(uu)", 1u, 0u));
    drainMainContext();
    exported.roundTrip("com.sonavera.consumer");

    ASSERT_EQ(1u, recorder.signals().size());
    EXPECT_EQ("{'ResourceRequestState': <(uint32 1, uint32 0)>}", recorder.changed(0));
}

TEST(DbusBindings, MethodsWithoutHandlerAreAnsweredUnknownMethod)
{
    ExportedSkeleton<SonaveraDspChainDbus> exported(sonavera_dsp_chain_dbus_skeleton_new(), "/com/sonaveradsp/Chain");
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
    handler.connect(
        exported.skeleton(), "handle-set-property",
        [](GDBusMethodInvocation *invocation, const char *name, const char *json) -> gboolean {
            if (std::strcmp(json, "abc") == 0) {
                ChassisdStatusReply::completeWithError(invocation, ChassisdStatusReply::errorForInvalidJson(name));
            } else if (std::strcmp(name, "boom") == 0) {
                ChassisdStatusReply::completeWithError(invocation, ChassisdStatusReply::errorForFailure("it broke"));
            } else {
                int status = std::strcmp(name, "volume") == 0        ? 0
                             : std::strcmp(name, "hardware-id") == 0 ? 2
                             : std::strcmp(name, "balance") == 0     ? 3
                             : std::strcmp(name, "%s%n") == 0        ? 7
                                                                     : 1;
                ChassisdStatusReply::complete(invocation, status, name);
            }
            return TRUE;
        });

    struct Case {
        const char *name;
        const char *json;
        const char *errorName;
        const char *message;
    };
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
    CPointer<GError> unknown(ChassisdStatusReply::errorForStatus(1, "handle-adjust-volume"));
    EXPECT_TRUE(g_error_matches(unknown.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY));
    EXPECT_STREQ("'handle-adjust-volume': Unknown or unsupported property", unknown->message);
    CPointer<GError> invalid(ChassisdStatusReply::errorForStatus(-1, "handle-set-hidden-volume-delta"));
    EXPECT_TRUE(g_error_matches(invalid.get(), G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS));
    EXPECT_EQ(nullptr, ChassisdStatusReply::errorForStatus(0, "x"));
}

} // namespace
