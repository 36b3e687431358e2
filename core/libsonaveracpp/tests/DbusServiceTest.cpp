// ctest: private-bus
// Services exported on the private system bus: owning a name, exporting the skeleton after the
// owner's set-up, and several interfaces under one object manager.

#include "DbusTestSupport.h"
#include "LogLinesCapture.h"

#include <sonaveracpp/DbusObjectManager.h>
#include <sonaveracpp/DbusService.h>
#include <sonaveracpp/Tracer.h>
#include <sonaveracpp/dbus/chassisd/SonaveraChassisdDbus.h>
#include <sonaveracpp/dbus/sonaveradsp/SonaveraDspChainDbus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace DbusTestSupport;
using LogLinesTesting::LogLinesCapture;
using namespace Morvex::Tools;

namespace
{

constexpr const char *c_busName = "com.sonavera.chassisd";
constexpr const char *c_path = "/com/sonavera/chassisd";

// Asks the bus daemon for the unique name that owns `name`. When nobody owns it, the daemon
// answers with an error, so an empty string here means "unowned". The `&s` format borrows the
// string from the reply, so it is copied into the returned `std::string` before `result` is
// destroyed.
std::string nameOwner(GDBusConnection *peer, const char *name)
{
    CallResult result = call(peer, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetNameOwner", g_variant_new("(s)", name));
    if (result.error) {
        return "";
    }
    const char *owner = nullptr;
    g_variant_get(result.reply.get(), "(&s)", &owner);
    return owner;
}

TEST(DbusService, SetUpRunsBeforeTheExportAndTheNameIsOwned)
{
    LogLinesCapture log;
    std::vector<std::string> events;
    // The callbacks are set only after construction. This works because, as the check below shows,
    // nothing is reported from inside the constructor; every event arrives later from the main
    // loop.
    DbusService service(G_BUS_TYPE_SYSTEM, c_busName, c_path, sonavera_chassisd_dbus_skeleton_get_type());
    service.setBusAcquiredCallback([&] {
        // Records whether the skeleton already has a connection when the bus-acquired callback
        // runs. The expected plain "bus" entry shows that the export happens only after this
        // callback returns, so set-up done here precedes the export.
        events.push_back(g_dbus_interface_skeleton_get_connection(service.getInterface()) ? "bus, exported" : "bus");
    });
    service.setNameAcquiredCallback([&] { events.push_back("name"); });
    service.setNameLostCallback([&] { events.push_back("lost"); });
    EXPECT_TRUE(events.empty()); // nothing from inside the constructor
    EXPECT_TRUE(IS_SONAVERA_CHASSISD_DBUS_SKELETON(service.getInterface()));

    // `runUntil` drives the main loop until the predicate holds, and fails if it never does.
    ASSERT_TRUE(runUntil([&] { return service.isNameOwned(); }));
    EXPECT_EQ((std::vector<std::string>{"bus", "name"}), events);
    EXPECT_STREQ(c_path, g_dbus_interface_skeleton_get_object_path(service.getInterface()));
    EXPECT_TRUE(log.contains("info DbusService::busAcquired"));
    EXPECT_TRUE(log.contains("info DbusService: exported com.sonavera.chassisd at /com/sonavera/chassisd"));
    EXPECT_TRUE(log.contains("notice DbusService: name com.sonavera.chassisd acquired at /com/sonavera/chassisd"));

    CPointer<GDBusConnection> peer = newPeerConnection();
    CallResult introspection =
        call(peer.get(), c_busName, c_path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
    ASSERT_FALSE(introspection.error) << introspection.errorMessage();
    const char *xml = nullptr;
    g_variant_get(introspection.reply.get(), "(&s)", &xml);
    EXPECT_NE(nullptr, strstr(xml, "<interface name=\"com.sonavera.chassisd\">"));
}

TEST(DbusService, ANameOwnedElsewhereIsLostButTheSkeletonIsExported)
{
    CPointer<GDBusConnection> other = newPeerConnection();
    // A separate connection takes the name first without queueing. The service's later request for
    // the same name therefore fails instead of waiting in line behind it.
    CallResult request = call(other.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "RequestName", g_variant_new("(su)", c_busName, 4u /* do not queue */));
    ASSERT_FALSE(request.error);

    LogLinesCapture log;
    std::vector<std::string> events;
    DbusService service(G_BUS_TYPE_SYSTEM, c_busName, c_path, sonavera_chassisd_dbus_skeleton_get_type());
    service.setNameAcquiredCallback([&] { events.push_back("name"); });
    service.setNameLostCallback([&] { events.push_back("lost"); });
    // Waits only for the first event. Losing the name must be the sole report, with no "name"
    // event before it.
    ASSERT_TRUE(runUntil([&] { return !events.empty(); }));

    EXPECT_EQ(std::vector<std::string>{"lost"}, events);
    EXPECT_FALSE(service.isNameOwned());
    // Even without the name, the skeleton has a connection, so it is exported on the bus.
    EXPECT_NE(nullptr, g_dbus_interface_skeleton_get_connection(service.getInterface()));
    EXPECT_TRUE(log.contains("warning DbusService: name com.sonavera.chassisd lost"));
}

TEST(DbusService, DestroyedBeforeTheBusArrivedItLeavesNoTrace)
{
    bool called = false;
    {
        DbusService service(G_BUS_TYPE_SYSTEM, c_busName, c_path, sonavera_chassisd_dbus_skeleton_get_type());
        service.setBusAcquiredCallback([&] { called = true; });
        service.setNameAcquiredCallback([&] { called = true; });
        service.setNameLostCallback([&] { called = true; });
    }
    CPointer<GDBusConnection> peer = newPeerConnection();
    // The service was destroyed before the main loop ever ran. Draining first lets any stray bus
    // or name work run before the owner is queried.
    drain();
    EXPECT_EQ("", nameOwner(peer.get(), c_busName));
    // A second drain gives late callbacks one more chance to run before `called` is checked.
    drain();
    EXPECT_FALSE(called);
}

TEST(DbusService, DestructionUnexportsAndGivesTheNameUp)
{
    CPointer<GDBusConnection> peer = newPeerConnection();
    CPointer<GDBusInterfaceSkeleton> skeleton;
    {
        DbusService service(G_BUS_TYPE_SYSTEM, c_busName, c_path, sonavera_chassisd_dbus_skeleton_get_type());
        ASSERT_TRUE(runUntil([&] { return service.isNameOwned(); }));
        EXPECT_NE("", nameOwner(peer.get(), c_busName));
        // `fromBorrowed` takes its own reference, so the skeleton outlives the service. This lets
        // the next check see that the destructor unexported it synchronously.
        skeleton = CPointer<GDBusInterfaceSkeleton>::fromBorrowed(service.getInterface());
    }
    EXPECT_EQ(nullptr, g_dbus_interface_skeleton_get_connection(skeleton.get()));
    // Giving the name up completes asynchronously at the bus daemon, hence the wait instead of a
    // single check.
    ASSERT_TRUE(runUntil([&] { return nameOwner(peer.get(), c_busName).empty(); }));
}

// On failure this returns the error message instead of a listing, so a mismatched expectation
// prints the cause.
std::string managedObjects(GDBusConnection *peer, const char *busName)
{
    CallResult result = call(peer, busName, "/com/sonavera/manager", "org.freedesktop.DBus.ObjectManager",
                             "GetManagedObjects", nullptr);
    if (result.error) {
        return result.errorMessage();
    }
    // Only object paths and interface names, sorted by the printing of a fresh dictionary.
    std::vector<std::string> entries;
    GVariantIter *objects = nullptr;
    const char *path = nullptr;
    GVariant *interfaces = nullptr;
    g_variant_get(result.reply.get(), "(a{oa{sa{sv}}})", &objects);
    // `&o` borrows the path from the iterator. `@a{sa{sv}}` hands out a new reference, which is
    // released after each object.
    while (g_variant_iter_next(objects, "{&o@a{sa{sv}}}", &path, &interfaces)) {
        GVariantIter iter;
        g_variant_iter_init(&iter, interfaces);
        const char *name = nullptr;
        GVariant *properties = nullptr;
        while (g_variant_iter_next(&iter, "{&s@a{sv}}", &name, &properties)) {
            // The prefix check keeps the service's own interfaces and drops the standard ones
            // every managed object also lists. "com.sonaveradsp.Chain" passes it too.
            if (g_str_has_prefix(name, "com.sonavera")) {
                entries.push_back(std::string(path) + " " + name);
            }
            g_variant_unref(properties);
        }
        g_variant_unref(interfaces);
    }
    g_variant_iter_free(objects);
    // Sorting makes the text independent of dictionary order. Two entries "x" and "y" become "x;
    // y".
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (const auto &entry : entries) {
        text += (text.empty() ? "" : "; ") + entry;
    }
    return text;
}

TEST(DbusObjectManager, ServicesWithOnePathBecomeOneObjectWithTwoInterfaces)
{
    LogLinesCapture log;
    const char *busName = "com.sonavera.managed";
    DbusObjectManager manager("/com/sonavera/manager", busName);
    auto chassisd = std::make_unique<DbusService>(manager, "/com/sonavera/manager/device",
                                                  sonavera_chassisd_dbus_skeleton_get_type());
    // This shares its path with `chassisd`, so both interfaces end up on one exported object
    // instead of two.
    DbusService chain(manager, "/com/sonavera/manager/device", sonavera_dsp_chain_dbus_skeleton_get_type());
    DbusService other(manager, "/com/sonavera/manager/other", sonavera_dsp_chain_dbus_skeleton_get_type());
    // Services attached to a manager own no name until the manager is attached to a bus.
    EXPECT_FALSE(chain.isNameOwned());

    // The second attach cancels the first request, whose completion reports it. The two
    // completions may come in either order: the name can be owned before the first reports.
    manager.attachToBus(G_BUS_TYPE_SYSTEM);
    // The repeated attach cancels the pending first request. That request's completion then logs
    // exactly one "error getting bus" warning, as the count below checks.
    manager.attachToBus(G_BUS_TYPE_SYSTEM);
    CPointer<GDBusConnection> peer = newPeerConnection();
    ASSERT_TRUE(runUntil([&] { return !nameOwner(peer.get(), busName).empty(); }));
    EXPECT_TRUE(
        runUntil([&] { return !log.linesStartingWith("warning DbusObjectManager: error getting bus: ").empty(); }));
    EXPECT_TRUE(log.contains("info DbusObjectManager: got connection for bus"));
    EXPECT_EQ(log.linesStartingWith("warning DbusObjectManager: error getting bus: ").size(), 1u);

    EXPECT_EQ("/com/sonavera/manager/device com.sonavera.chassisd; /com/sonavera/manager/device "
              "com.sonaveradsp.Chain; /com/sonavera/manager/other com.sonaveradsp.Chain",
              managedObjects(peer.get(), busName));

    // Destroying one service removes only its interface. The object at the shared path remains
    // because the chain interface is still on it.
    chassisd.reset(); // removes its interface; the object stays with the other one
    EXPECT_EQ("/com/sonavera/manager/device com.sonaveradsp.Chain; /com/sonavera/manager/other com.sonaveradsp.Chain",
              managedObjects(peer.get(), busName));

    // Detaching releases the name asynchronously, so the owner is polled until it is empty.
    manager.detachFromBus();
    ASSERT_TRUE(runUntil([&] { return nameOwner(peer.get(), busName).empty(); }));
}

TEST(DbusObjectManager, DestroyedWhileItsBusRequestRunsItIsLeftAlone)
{
    LogLinesCapture log;
    {
        DbusObjectManager manager("/com/sonavera/manager", "com.sonavera.managed");
        // The manager is destroyed right after this starts a bus request. The request's completion
        // must then touch nothing but the log, and the name is never taken.
        manager.attachToBus(G_BUS_TYPE_SYSTEM);
    }
    // The request completes after the manager is gone and only reports.
    ASSERT_TRUE(runUntil(
        [&] { return log.contains("warning DbusObjectManager: error getting bus: Operation was cancelled"); }));
    CPointer<GDBusConnection> peer = newPeerConnection();
    EXPECT_EQ("", nameOwner(peer.get(), "com.sonavera.managed"));
}

} // namespace
