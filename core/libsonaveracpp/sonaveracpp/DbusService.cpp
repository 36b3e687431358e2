/*
 * Publishes one GDBus interface skeleton, either under a bus name of its own or as an interface of
 * an object in a DbusObjectManager. With its own name, GIO calls the static handlers with this
 * object as user data. busAcquired runs the hook and exports the skeleton, while nameAcquired and
 * nameLost keep m_nameOwned and run their hooks. With a manager, the manager exports the skeleton
 * and the destructor removes it.
 */
#include <sonaveracpp/DbusService.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/DbusObjectManager.h>
#include <sonaveracpp/Tracer.h>

namespace Morvex
{
namespace Tools
{

DbusService::DbusService(GBusType busType, const String &busName, const String &objectPath, GType skeletonType)
    : m_busName(busName), m_objectPath(objectPath)
{
    createSkeleton(skeletonType);
    // Without flags the service neither replaces an owner that is there nor lets itself be replaced.
    m_ownerId = g_bus_own_name(busType, m_busName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, &busAcquired, &nameAcquired,
                               &nameLost, this, nullptr);
}

DbusService::DbusService(const String &busName, const String &objectPath, GType skeletonType)
    : DbusService(G_BUS_TYPE_SESSION, busName, objectPath, skeletonType)
{
}

DbusService::DbusService(DbusObjectManager &manager, const String &objectPath, GType skeletonType)
    : m_objectManager(&manager), m_objectPath(objectPath)
{
    createSkeleton(skeletonType);
    // Needs the skeleton, hence after createSkeleton; no name is owned here, so m_ownerId stays 0
    // and the destructor takes the manager branch.
    manager.addService(*this);
}

DbusService::~DbusService()
{
    if (m_ownerId != 0) {
        // The skeleton has a connection only once busAcquired has exported it.
        if (g_dbus_interface_skeleton_get_connection(m_interface.get()) != nullptr) {
            g_dbus_interface_skeleton_unexport(m_interface.get());
        }
        g_bus_unown_name(m_ownerId);
        m_ownerId = 0;
    } else if (m_objectManager != nullptr) {
        m_objectManager->removeService(*this);
    }
}

void DbusService::createSkeleton(GType skeletonType)
{
    m_interface.reset(G_DBUS_INTERFACE_SKELETON(g_object_new(skeletonType, nullptr)));
}

void DbusService::busAcquired(GDBusConnection *connection, const gchar *name, gpointer data)
{
    auto *self = static_cast<DbusService *>(data);
    invokeCatching("DbusService::busAcquired", [&] {
        trace(Tracer::Info, NoSpace, "DbusService::", "busAcquired");
        if (self->m_busAcquiredCallback) {
            // Runs a copy, so the hook can replace or clear the member without destroying the
            // function while it runs.
            std::function<void()> callback = self->m_busAcquiredCallback;
            // The hook runs before the export, while the skeleton is not yet on the bus.
            callback();
        }
        CPointer<GError> error;
        // A failed export is only logged; the service keeps its name without the interface.
        if (g_dbus_interface_skeleton_export(self->m_interface.get(), connection, self->m_objectPath.c_str(),
                                             error.assign())) {
            trace(Tracer::Info, "DbusService: exported", name, "at", self->m_objectPath);
        } else {
            trace(Tracer::Warning, "DbusService: error exporting", name, ":",
                  error ? error->message : "<unknown error>");
        }
    });
}

void DbusService::nameAcquired(GDBusConnection *, const gchar *name, gpointer data)
{
    auto *self = static_cast<DbusService *>(data);
    invokeCatching("DbusService::nameAcquired", [&] {
        trace(Tracer::Notice, "DbusService: name", name, "acquired at", self->m_objectPath);
        self->m_nameOwned = true;
        if (self->m_nameAcquiredCallback) {
            std::function<void()> callback = self->m_nameAcquiredCallback;
            callback();
        }
    });
}

void DbusService::nameLost(GDBusConnection *, const gchar *name, gpointer data)
{
    auto *self = static_cast<DbusService *>(data);
    invokeCatching("DbusService::nameLost", [&] {
        trace(Tracer::Warning, "DbusService: name", name, "lost");
        // GIO also calls this when the name cannot be acquired at all.
        self->m_nameOwned = false;
        if (self->m_nameLostCallback) {
            std::function<void()> callback = self->m_nameLostCallback;
            callback();
        }
    });
}

} // namespace Tools
} // namespace Morvex
