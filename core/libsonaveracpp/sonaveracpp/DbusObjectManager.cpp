#include <sonaveracpp/DbusObjectManager.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/DbusService.h>
#include <sonaveracpp/Tracer.h>

namespace Morvex
{
namespace Tools
{

DbusObjectManager::DbusObjectManager(const String &objectPath, const String &busName)
    : m_server(g_dbus_object_manager_server_new(objectPath.c_str())), m_busName(busName),
      m_self(std::make_shared<DbusObjectManager *>(this))
{
}

DbusObjectManager::~DbusObjectManager()
{
    detachFromBus();
    m_cancellable.reset();
}

namespace
{

// One bus request. Its cancellable is not handed to g_bus_get: GIO shares the initialisation of
// the bus connection between all requests of a process, and cancelling one request fails every
// request waiting for that connection, a later attach included. A cancelled request completes
// normally and is then treated as cancelled.
struct BusRequest {
    std::weak_ptr<DbusObjectManager *> manager;
    CPointer<GCancellable> cancellable;
};

} // namespace

void DbusObjectManager::attachToBus(GBusType busType)
{
    cancelIfNeeded(true);
    g_bus_get(busType, nullptr, &gotBus, new BusRequest{m_self, m_cancellable});
}

void DbusObjectManager::detachFromBus()
{
    cancelIfNeeded(false);
    if (m_ownerId != 0) {
        g_bus_unown_name(m_ownerId);
        m_ownerId = 0;
    }
    g_dbus_object_manager_server_set_connection(m_server.get(), nullptr);
}

void DbusObjectManager::cancelIfNeeded(bool renew)
{
    if (m_cancellable) {
        g_cancellable_cancel(m_cancellable.get());
    }
    if (renew) {
        m_cancellable.reset(g_cancellable_new());
    }
}

void DbusObjectManager::gotBus(GObject *, GAsyncResult *result, gpointer data)
{
    std::unique_ptr<BusRequest> request(static_cast<BusRequest *>(data));
    invokeCatching("DbusObjectManager::onGotBus", [&] {
        auto manager = request->manager.lock();
        if (manager && !g_cancellable_is_cancelled(request->cancellable.get())) {
            (*manager)->onGotBus(result);
            return;
        }
        // Cancelled by a later attach, by detaching or by the manager's destruction (which
        // cancels too): report it and leave the manager alone.
        CPointer<GError> ignored;
        CPointer<GDBusConnection> connection(g_bus_get_finish(result, ignored.assign()));
        CPointer<GError> error;
        g_cancellable_set_error_if_cancelled(request->cancellable.get(), error.assign());
        trace(Tracer::Info, NoSpace, "DbusObjectManager::", "onGotBus");
        trace(Tracer::Warning, "DbusObjectManager: error getting bus:", error ? error->message : "<unknown error>");
    });
}

void DbusObjectManager::onGotBus(GAsyncResult *result)
{
    trace(Tracer::Info, NoSpace, "DbusObjectManager::", "onGotBus");
    CPointer<GError> error;
    CPointer<GDBusConnection> connection(g_bus_get_finish(result, error.assign()));
    if (!connection) {
        trace(Tracer::Warning, "DbusObjectManager: error getting bus:", error ? error->message : "<unknown error>");
        return;
    }
    trace(Tracer::Info, "DbusObjectManager: got connection for bus");
    g_dbus_object_manager_server_set_connection(m_server.get(), connection.get());
    if (!m_busName.empty()) {
        // A second attach replaces the ownership; give the earlier one up rather than leak it.
        if (m_ownerId != 0) {
            g_bus_unown_name(m_ownerId);
        }
        m_ownerId = g_bus_own_name_on_connection(connection.get(), m_busName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                 nullptr, nullptr, nullptr, nullptr);
    }
}

void DbusObjectManager::addService(const DbusService &service)
{
    const char *path = service.getObjectPath().c_str();
    CPointer<GDBusObject> object(g_dbus_object_manager_get_object(G_DBUS_OBJECT_MANAGER(m_server.get()), path));
    if (!object) {
        CPointer<GDBusObjectSkeleton> skeleton(g_dbus_object_skeleton_new(path));
        g_dbus_object_manager_server_export(m_server.get(), skeleton.get());
        object.reset(G_DBUS_OBJECT(skeleton.release()));
    }
    g_dbus_object_skeleton_add_interface(G_DBUS_OBJECT_SKELETON(object.get()), service.getInterface());
}

void DbusObjectManager::removeService(const DbusService &service)
{
    CPointer<GDBusObject> object(
        g_dbus_object_manager_get_object(G_DBUS_OBJECT_MANAGER(m_server.get()), service.getObjectPath().c_str()));
    if (object) {
        g_dbus_object_skeleton_remove_interface(G_DBUS_OBJECT_SKELETON(object.get()), service.getInterface());
    }
}

} // namespace Tools
} // namespace Morvex
