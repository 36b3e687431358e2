/*
 * Wraps the platform's C server guard around a SoupServer. The constructor creates the guard with
 * a name and listen options, sends its warnings to the tracer, and applies header and body
 * timeouts and a body size cap; the destructor frees it. The connection budget and the per-address
 * limit are process-wide, so those getters are static.
 */
#include <sonaveracpp/SoupServerGuard.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Tracer.h>

namespace Morvex
{
namespace Tools
{

namespace
{

// Logs each warning from the guard as one Tracer warning, written as the name, a colon, and the
// text.
void warnThroughTracer(const gchar *name, const gchar *text)
{
    // Called from the guard's C code: nothing may unwind through it.
    invokeCatching("SoupServerGuard", [&] { trace(Tracer::Warning, String(name) + ":", text); });
}

} // namespace

SoupServerGuard::SoupServerGuard(SoupServer *server, const char *name, SoupServerListenOptions listenOptions,
                                 const Limits &limits)
    : m_guard(sonavera_server_guard_new(server, name, listenOptions))
{
    sonavera_server_guard_set_warn_func(m_guard, &warnThroughTracer);
    // Each Limits duration is passed as its raw count narrowed to guint, so its unit must be the
    // one the guard expects.
    sonavera_server_guard_set_header_timeout(m_guard, guint(limits.headerTimeout.count()));
    sonavera_server_guard_set_body_timeout(m_guard, guint(limits.bodyTimeout.count()));
    sonavera_server_guard_set_max_body_size(m_guard, limits.maxBodySize);
}

SoupServerGuard::SoupServerGuard(SoupServer *server, const char *name, SoupServerListenOptions listenOptions)
    : SoupServerGuard(server, name, listenOptions, Limits())
{
}

SoupServerGuard::~SoupServerGuard()
{
    sonavera_server_guard_free(m_guard);
}

void SoupServerGuard::watchListeners()
{
    sonavera_server_guard_watch_listeners(m_guard);
}

void SoupServerGuard::setMaxBodySize(std::size_t bytes)
{
    // Replaces the cap set from Limits at construction.
    sonavera_server_guard_set_max_body_size(m_guard, bytes);
}

std::size_t SoupServerGuard::getConnectionCount() const
{
    return sonavera_server_guard_get_connection_count(m_guard);
}

std::size_t SoupServerGuard::getConnectionBudget()
{
    return sonavera_server_guard_get_connection_budget();
}

std::size_t SoupServerGuard::getConnectionsPerAddress()
{
    return sonavera_server_guard_get_connections_per_address();
}

} // namespace Tools
} // namespace Morvex
