#pragma once

// The platform library's server guard (sonavera/systems/sonavera_server_guard.h) for C++ servers,
// its warnings going to the tracer: one request per connection, time limits for request heads and
// bodies, requests framed one way only, bounded request bodies, a connection budget shared by every
// guarded server of the process with a share for each client address, and listening again after a
// failed accept. The guard's header says what each does.
//
// Threads: construct, use and destroy a guard on the thread whose thread-default main context
// the server listens on (where soup_server_listen* ran), and destroy it before the server stops
// listening (soup_server_disconnect).

#include <sonavera/systems/sonavera_server_guard.h>

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <chrono>
#include <cstddef>

namespace Morvex
{
namespace Tools
{

class SoupServerGuard
{
public:
    static constexpr std::chrono::milliseconds c_defaultHeaderTimeout{SONAVERA_SERVER_GUARD_HEADER_TIMEOUT_MS};
    static constexpr std::chrono::milliseconds c_defaultBodyTimeout{SONAVERA_SERVER_GUARD_BODY_TIMEOUT_MS};

    struct Limits {
        std::chrono::milliseconds headerTimeout = c_defaultHeaderTimeout;
        std::chrono::milliseconds bodyTimeout = c_defaultBodyTimeout;
        // The most bytes a request body may have; 0: the server takes no body.
        std::size_t maxBodySize = 0;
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

    void setMaxBodySize(std::size_t bytes);

    // Connections of this server that are open and not being closed.
    std::size_t getConnectionCount() const;

    // Connections all guarded servers of the process may hold together: the descriptor limit
    // less the reserve.
    static std::size_t getConnectionBudget();

    // Connections one client address may hold on all guarded servers of the process together.
    static std::size_t getConnectionsPerAddress();

private:
    SonaveraServerGuard *m_guard;
};

} // namespace Tools
} // namespace Morvex
