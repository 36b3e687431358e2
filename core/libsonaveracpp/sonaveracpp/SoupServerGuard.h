#pragma once

// Keeps a libsoup server serving while some of its clients misbehave or descriptors run short.
// libsoup itself waits for ever for a request whose header block never ends, accepts as long as
// the kernel hands it descriptors, and gives a listening socket up for good after one failed
// accept. With a guard:
//   - the header block of each request must be complete within a time limit, counted for a
//     connection's first request from the accept and for a later one from the end of the request
//     before it (so a kept-alive connection stays idle that long); else the connection is closed;
//   - connections stay below a budget under the descriptor limit, shared by every guarded server
//     of the process, so that a reserve of descriptors is left to the rest of the process. A
//     connection past the budget closes the oldest connection whose request (or WebSocket
//     upgrade) is unfinished, or is itself closed when every other one has got that far;
//   - a listening socket that libsoup gave up is listened on again once a descriptor is free.
//
// Threads: construct, use and destroy a guard on the thread whose thread-default main context
// the server listens on (where soup_server_listen* ran), and destroy it before the server stops
// listening (soup_server_disconnect).

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace Morvex
{
namespace Tools
{

class SoupServerGuard
{
public:
    static constexpr std::chrono::milliseconds c_defaultHeaderTimeout{5000};

    struct Limits {
        std::chrono::milliseconds headerTimeout = c_defaultHeaderTimeout;
    };

    // name starts the guard's warnings. listenOptions: how the server's sockets listen (only
    // SOUP_SERVER_LISTEN_HTTPS matters), to listen again the same way. Watches the sockets the
    // server listens on now.
    SoupServerGuard(SoupServer *server, const char *name, SoupServerListenOptions listenOptions, const Limits &limits);
    SoupServerGuard(SoupServer *server, const char *name, SoupServerListenOptions listenOptions);
    SoupServerGuard(const SoupServerGuard &) = delete;
    SoupServerGuard &operator=(const SoupServerGuard &) = delete;
    ~SoupServerGuard();

    // Watches the sockets the server listens on that are not watched yet; call after each listen.
    void watchListeners();

    // Connections of this server that are open and not being closed.
    std::size_t getConnectionCount() const;

    // Connections all guarded servers of the process may hold together: the descriptor limit
    // less the reserve.
    static std::size_t getConnectionBudget();

private:
    struct Core;
    struct Connection;
    struct Listener;

    static void onRequestStarted(SoupServer *server, SoupServerMessage *message, gpointer data);
    static void onGotHeaders(SoupServerMessage *message, gpointer data);
    static void forgetConnection(gpointer data);
    static gboolean onTick(gpointer data);
    static gboolean onListenerStopped(GSocket *socket, GIOCondition condition, gpointer data);
    static gboolean onRelisten(gpointer data);

    void admit(Connection &connection, int descriptor);
    void drop(Connection &connection);
    void expireHeaderBlocks();
    void startTicking();
    void watch(Listener &listener);
    bool relisten(Listener &listener);
    void warn(const char *what);

    SoupServer *m_server;
    std::string m_name;
    SoupServerListenOptions m_listenOptions;
    Limits m_limits;
    std::shared_ptr<Core> m_core;
    gulong m_requestStartedHandler = 0;
    GSource *m_tick = nullptr;
    std::map<GSocket *, std::unique_ptr<Listener>> m_listeners;
    std::chrono::steady_clock::time_point m_lastWarning;
    unsigned m_quietDrops = 0;
};

} // namespace Tools
} // namespace Morvex
