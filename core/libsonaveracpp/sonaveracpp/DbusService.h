#pragma once

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/String.h>

#include <gio/gio.h>

#include <functional>

namespace Morvex
{
namespace Tools
{

class DbusObjectManager;

// The server side of one generated interface: creates the skeleton, owns a bus name and exports
// the skeleton at the object path as soon as the bus connection is there. The owner connects the
// skeleton's "handle-" signals in the bus-acquired callback, which runs before the export, so no
// call arrives before its handler. Alternatively the service becomes one interface of an object
// under a DbusObjectManager and owns no name of its own.
//
// Callbacks are set right after construction: the bus reports from the main loop, never from
// inside the constructor. Runs on the main loop of the thread that creates it.
class DbusService
{
public:
    DbusService(GBusType busType, const String &busName, const String &objectPath, GType skeletonType);
    // On the session bus.
    DbusService(const String &busName, const String &objectPath, GType skeletonType);
    // As an interface of the object at objectPath under the manager.
    DbusService(DbusObjectManager &manager, const String &objectPath, GType skeletonType);
    DbusService(const DbusService &) = delete;
    DbusService &operator=(const DbusService &) = delete;
    ~DbusService();

    void setBusAcquiredCallback(const std::function<void()> &callback) { m_busAcquiredCallback = callback; }
    void setNameAcquiredCallback(const std::function<void()> &callback) { m_nameAcquiredCallback = callback; }
    void setNameLostCallback(const std::function<void()> &callback) { m_nameLostCallback = callback; }

    bool isNameOwned() const { return m_nameOwned; }
    const String &getObjectPath() const { return m_objectPath; }
    // The skeleton; cast it to its generated type to connect handlers, set properties and emit.
    GDBusInterfaceSkeleton *getInterface() const { return m_interface.get(); }

    static void busAcquired(GDBusConnection *connection, const gchar *name, gpointer service);
    static void nameAcquired(GDBusConnection *connection, const gchar *name, gpointer service);
    static void nameLost(GDBusConnection *connection, const gchar *name, gpointer service);

private:
    void createSkeleton(GType skeletonType);

    DbusObjectManager *m_objectManager = nullptr;
    String m_busName;
    String m_objectPath;
    std::function<void()> m_busAcquiredCallback;
    std::function<void()> m_nameAcquiredCallback;
    std::function<void()> m_nameLostCallback;
    CPointer<GDBusInterfaceSkeleton> m_interface;
    guint32 m_ownerId = 0;
    bool m_nameOwned = false;
};

} // namespace Tools
} // namespace Morvex
