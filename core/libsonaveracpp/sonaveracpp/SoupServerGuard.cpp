#include <sonaveracpp/SoupServerGuard.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Tracer.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>

namespace Morvex
{
namespace Tools
{

namespace
{

using Clock = std::chrono::steady_clock;

// Descriptors left to the rest of the process: a quarter of the limit, within these bounds.
constexpr rlim_t c_minReserve = 16;
constexpr rlim_t c_maxReserve = 256;
// How often a listening socket that libsoup gave up is tried again while no descriptor is free.
constexpr guint c_relistenRetryMs = 200;
// Warnings about closed connections: one at first, then at most one per interval, with a count.
constexpr std::chrono::seconds c_warningInterval(60);

// Connections of every guarded server that are open and not being closed.
std::atomic<std::size_t> s_liveConnections{0};

GQuark connectionQuark()
{
    static const GQuark s_quark = g_quark_from_static_string("sonaveracpp-guarded-connection");
    return s_quark;
}

} // namespace

struct SoupServerGuard::Core {
    std::mutex lock;
    std::list<Connection *> connections; // in the order they were accepted
    std::size_t live = 0;
};

// Attached to the client socket; goes when the socket does.
struct SoupServerGuard::Connection {
    std::shared_ptr<Core> core;
    GSocket *socket = nullptr;
    std::list<Connection *>::iterator position;
    Clock::time_point deadline;
    bool pending = true; // its current request's header block is not complete yet
    bool reused = false; // a kept-alive connection waiting for its next request
    bool dropped = false;
};

struct SoupServerGuard::Listener {
    SoupServerGuard *guard = nullptr;
    GSocket *socket = nullptr;
    GSource *watch = nullptr;
    GSource *retry = nullptr;

    ~Listener()
    {
        for (GSource *source : {watch, retry}) {
            if (source) {
                g_source_destroy(source);
                g_source_unref(source);
            }
        }
        g_clear_object(&socket);
    }
};

SoupServerGuard::SoupServerGuard(SoupServer *server, const char *name, SoupServerListenOptions listenOptions,
                                 const Limits &limits)
    : m_server(SOUP_SERVER(g_object_ref(server))), m_name(name ? name : "HTTP server"),
      m_listenOptions(SoupServerListenOptions(listenOptions & SOUP_SERVER_LISTEN_HTTPS)), m_limits(limits),
      m_core(std::make_shared<Core>())
{
    m_requestStartedHandler =
        g_signal_connect(m_server, "request-started", G_CALLBACK(&SoupServerGuard::onRequestStarted), this);
    watchListeners();
}

SoupServerGuard::SoupServerGuard(SoupServer *server, const char *name, SoupServerListenOptions listenOptions)
    : SoupServerGuard(server, name, listenOptions, Limits())
{
}

SoupServerGuard::~SoupServerGuard()
{
    g_signal_handler_disconnect(m_server, m_requestStartedHandler);
    if (m_tick) {
        g_source_destroy(m_tick);
        g_source_unref(m_tick);
    }
    m_listeners.clear();
    // Connections still open keep their records (and their place in the budget) until they close.
    g_object_unref(m_server);
}

void SoupServerGuard::watchListeners()
{
    for (GSList *item = soup_server_get_listeners(m_server); item; item = item->next) {
        auto *socket = static_cast<GSocket *>(item->data);
        if (m_listeners.count(socket)) {
            continue;
        }
        auto listener = std::make_unique<Listener>();
        listener->guard = this;
        listener->socket = G_SOCKET(g_object_ref(socket));
        watch(*listener);
        m_listeners.emplace(socket, std::move(listener));
    }
}

std::size_t SoupServerGuard::getConnectionCount() const
{
    std::lock_guard<std::mutex> guard(m_core->lock);
    return m_core->live;
}

std::size_t SoupServerGuard::getConnectionBudget()
{
    rlimit limits{};
    rlim_t limit = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limits) == 0) {
        limit = limits.rlim_cur == RLIM_INFINITY ? rlim_t(1) << 20 : limits.rlim_cur;
    }
    const rlim_t reserve = std::clamp(limit / 4, c_minReserve, c_maxReserve);
    return limit > reserve ? std::size_t(limit - reserve) : 0;
}

void SoupServerGuard::onRequestStarted(SoupServer *, SoupServerMessage *message, gpointer data)
{
    auto *self = static_cast<SoupServerGuard *>(data);
    invokeCatching("SoupServerGuard::onRequestStarted", [&] {
        GSocket *socket = soup_server_message_get_socket(message);
        if (!socket) {
            return;
        }
        const Clock::time_point deadline = Clock::now() + self->m_limits.headerTimeout;
        auto *connection = static_cast<Connection *>(g_object_get_qdata(G_OBJECT(socket), connectionQuark()));
        if (!connection) {
            connection = new Connection;
            connection->core = self->m_core;
            connection->socket = socket;
            connection->deadline = deadline;
            {
                std::lock_guard<std::mutex> guard(self->m_core->lock);
                connection->position = self->m_core->connections.insert(self->m_core->connections.end(), connection);
                ++self->m_core->live;
            }
            ++s_liveConnections;
            g_object_set_qdata_full(G_OBJECT(socket), connectionQuark(), connection,
                                    &SoupServerGuard::forgetConnection);
            self->admit(*connection, g_socket_get_fd(socket));
        } else if (!connection->dropped) {
            // The next request on a kept-alive connection.
            connection->pending = true;
            connection->reused = true;
            connection->deadline = deadline;
        }
        if (!connection->dropped) {
            g_signal_connect(message, "got-headers", G_CALLBACK(&SoupServerGuard::onGotHeaders), nullptr);
            self->startTicking();
        }
    });
}

void SoupServerGuard::onGotHeaders(SoupServerMessage *message, gpointer)
{
    if (GSocket *socket = soup_server_message_get_socket(message)) {
        if (auto *connection = static_cast<Connection *>(g_object_get_qdata(G_OBJECT(socket), connectionQuark()))) {
            connection->pending = false;
        }
    }
}

void SoupServerGuard::forgetConnection(gpointer data)
{
    auto *connection = static_cast<Connection *>(data);
    {
        std::lock_guard<std::mutex> guard(connection->core->lock);
        connection->core->connections.erase(connection->position);
        if (!connection->dropped) {
            --connection->core->live;
        }
    }
    if (!connection->dropped) {
        --s_liveConnections;
    }
    delete connection;
}

void SoupServerGuard::admit(Connection &connection, int descriptor)
{
    const std::size_t budget = getConnectionBudget();
    // A descriptor number at or past the budget means at least that many are open in the process.
    if (s_liveConnections <= budget && descriptor >= 0 && std::size_t(descriptor) < budget) {
        return;
    }
    Connection *victim = &connection;
    {
        std::lock_guard<std::mutex> guard(m_core->lock);
        for (Connection *other : m_core->connections) {
            if (other != &connection && other->pending && !other->dropped) {
                victim = other;
                break;
            }
        }
    }
    drop(*victim);
    warn(victim == &connection ? "refused a connection: the server holds as many as it may"
                               : "closed the oldest connection with an unfinished request to make room");
}

void SoupServerGuard::drop(Connection &connection)
{
    if (connection.dropped) {
        return;
    }
    connection.dropped = true;
    connection.pending = false;
    {
        std::lock_guard<std::mutex> guard(m_core->lock);
        --m_core->live;
    }
    --s_liveConnections;
    // libsoup reads the end of the stream and lets the connection go; closing the descriptor
    // under it instead could hand its number to the next connection while libsoup still polls it.
    g_socket_shutdown(connection.socket, TRUE, TRUE, nullptr);
}

void SoupServerGuard::startTicking()
{
    if (m_tick) {
        return;
    }
    const auto interval =
        std::clamp(m_limits.headerTimeout / 4, std::chrono::milliseconds(50), std::chrono::milliseconds(1000));
    m_tick = g_timeout_source_new(guint(interval.count()));
    g_source_set_callback(m_tick, &SoupServerGuard::onTick, this, nullptr);
    g_source_attach(m_tick, g_main_context_get_thread_default());
}

gboolean SoupServerGuard::onTick(gpointer data)
{
    auto *self = static_cast<SoupServerGuard *>(data);
    bool stillPending = false;
    invokeCatching("SoupServerGuard::onTick", [&] {
        self->expireHeaderBlocks();
        std::lock_guard<std::mutex> guard(self->m_core->lock);
        stillPending = std::any_of(self->m_core->connections.begin(), self->m_core->connections.end(),
                                   [](const Connection *connection) { return connection->pending; });
    });
    if (stillPending) {
        return G_SOURCE_CONTINUE;
    }
    g_source_unref(self->m_tick);
    self->m_tick = nullptr;
    return G_SOURCE_REMOVE;
}

void SoupServerGuard::expireHeaderBlocks()
{
    const Clock::time_point now = Clock::now();
    std::list<Connection *> late;
    {
        std::lock_guard<std::mutex> guard(m_core->lock);
        for (Connection *connection : m_core->connections) {
            if (connection->pending && !connection->dropped && connection->deadline <= now) {
                late.push_back(connection);
            }
        }
    }
    for (Connection *connection : late) {
        drop(*connection);
        // A kept-alive connection that stays idle is closed as any server does, without a word.
        if (!connection->reused) {
            warn("closed a connection whose request header did not arrive in time");
        }
    }
}

void SoupServerGuard::watch(Listener &listener)
{
    // libsoup accepts at the default priority; when this lower one is dispatched for a pending
    // connection, libsoup's own watch on the socket is gone.
    listener.watch = g_socket_create_source(listener.socket, G_IO_IN, nullptr);
    g_source_set_priority(listener.watch, G_PRIORITY_LOW);
    g_source_set_callback(listener.watch, G_SOURCE_FUNC(&SoupServerGuard::onListenerStopped), &listener, nullptr);
    g_source_attach(listener.watch, g_main_context_get_thread_default());
}

gboolean SoupServerGuard::onListenerStopped(GSocket *socket, GIOCondition, gpointer data)
{
    auto *listener = static_cast<Listener *>(data);
    g_source_unref(listener->watch);
    listener->watch = nullptr;
    if (g_socket_is_closed(socket)) {
        return G_SOURCE_REMOVE;
    }
    invokeCatching("SoupServerGuard::onListenerStopped", [&] {
        listener->guard->warn("stopped accepting after a failed accept; listening again once a descriptor is free");
    });
    listener->retry = g_timeout_source_new(c_relistenRetryMs);
    g_source_set_callback(listener->retry, &SoupServerGuard::onRelisten, listener, nullptr);
    g_source_attach(listener->retry, g_main_context_get_thread_default());
    return G_SOURCE_REMOVE;
}

gboolean SoupServerGuard::onRelisten(gpointer data)
{
    auto *listener = static_cast<Listener *>(data);
    bool done = true;
    invokeCatching("SoupServerGuard::onRelisten", [&] { done = listener->guard->relisten(*listener); });
    if (!done) {
        return G_SOURCE_CONTINUE;
    }
    g_source_unref(listener->retry);
    listener->retry = nullptr;
    return G_SOURCE_REMOVE;
}

bool SoupServerGuard::relisten(Listener &listener)
{
    if (g_socket_is_closed(listener.socket)) {
        return true;
    }
    // libsoup gives a socket up again when its accept fails: wait until one descriptor is free.
    const int spare = fcntl(g_socket_get_fd(listener.socket), F_DUPFD_CLOEXEC, 0);
    if (spare < 0) {
        return false;
    }
    close(spare);
    GError *error = nullptr;
    if (!soup_server_listen_socket(m_server, listener.socket, m_listenOptions, &error)) {
        trace(Tracer::Warning, m_name + ":", "cannot listen again:", error ? error->message : "unknown error");
        g_clear_error(&error);
        return false;
    }
    watch(listener);
    return true;
}

void SoupServerGuard::warn(const char *what)
{
    const Clock::time_point now = Clock::now();
    if (m_lastWarning != Clock::time_point() && now - m_lastWarning < c_warningInterval) {
        ++m_quietDrops;
        return;
    }
    if (m_quietDrops > 0) {
        trace(Tracer::Warning, m_name + ":", what, buildString("(", m_quietDrops, " more since the last warning)"));
    } else {
        trace(Tracer::Warning, m_name + ":", what);
    }
    m_lastWarning = now;
    m_quietDrops = 0;
}

} // namespace Tools
} // namespace Morvex
