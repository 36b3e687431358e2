#pragma once

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/String.h>

#include <gio/gio.h>

#include <memory>

namespace Morvex
{
namespace Tools
{

class DbusService;

// Serves several interfaces under one bus name: a GDBus object manager at a path, whose objects
// carry the skeletons of the DbusServices built on it. Services may be added and removed whether
// or not the manager is on a bus; the server exports its objects whenever it has a connection.
// Runs on the main loop of the thread that creates it.
class DbusObjectManager
{
public:
    DbusObjectManager(const String &objectPath, const String &busName);
    DbusObjectManager(const DbusObjectManager &) = delete;
    DbusObjectManager &operator=(const DbusObjectManager &) = delete;
    ~DbusObjectManager();

    // Connects to the bus (asynchronously) and then owns the bus name, if one was given. A request
    // still running is cancelled first.
    void attachToBus(GBusType busType);
    // Cancels a running request, gives the name up and unexports every object.
    void detachFromBus();

    void addService(const DbusService &service);
    void removeService(const DbusService &service);

    // Cancels the current bus request, if any; with renew a new cancellable replaces it.
    void cancelIfNeeded(bool renew);
    // Completion of the bus request.
    void onGotBus(GAsyncResult *result);

    GDBusObjectManagerServer *getServer() const { return m_server.get(); }

private:
    static void gotBus(GObject *source, GAsyncResult *result, gpointer data);

    CPointer<GDBusObjectManagerServer> m_server;
    String m_busName;
    guint32 m_ownerId = 0;
    CPointer<GCancellable> m_cancellable;
    // A bus request outlives the manager when the manager goes first; its completion only
    // reaches the manager through this token.
    std::shared_ptr<DbusObjectManager *> m_self;
};

} // namespace Tools
} // namespace Morvex
