/*
 * Wraps a libsoup WebSocket connection as a Link, forwarding its message and closed signals to the
 * LinkHandler and managing the connection's timers on the thread-default main context. Liveness is
 * checked with a ping timer that counts intervals without a pong and forces the stream shut after
 * too many. close() starts a normal closing handshake guarded by a grace timer that also ends in
 * forceClose(). Every way the connection ends funnels into finish(), which sets m_finished,
 * removes the timers and notifies the handler once. When a socket is given, send() corks it and a
 * custom source uncorks it on the next loop iteration.
 */
#include <sonaveramessaging/wamp/Link.h>

#include <sonaveracpp/CallbackExceptionHandler.h>

#include <libsoup/soup.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace Morvex
{
namespace Messaging
{
namespace Wamp
{

namespace
{
// How long a closing handshake may take before the socket is shut without it.
constexpr guint c_linkCloseGraceMs = 2000;
} // namespace

namespace
{
// A source with only a dispatch function: it is never ready by itself, and cork() makes it ready
// through g_source_set_ready_time.
GSourceFuncs s_uncorkFuncs = {nullptr,
                              nullptr,
                              [](GSource *, GSourceFunc callback, gpointer data) -> gboolean {
                                  return callback ? callback(data) : G_SOURCE_CONTINUE;
                              },
                              nullptr,
                              nullptr,
                              nullptr};
} // namespace

WebSocketLink::WebSocketLink(SoupWebsocketConnection *connection, GSocket *socket, const LinkOptions &options)
    : m_connection(SOUP_WEBSOCKET_CONNECTION(g_object_ref(connection))), m_options(options)
{
    if (socket) {
        m_socket = G_SOCKET(g_object_ref(socket));
        // Small messages answer each other: Nagle's delay would hold them for the peer's ACK.
        g_socket_set_option(m_socket, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
        // The uncork source is attached once and reused: cork() arms it and uncork() disarms it by
        // setting its ready time to -1.
        m_uncork = g_source_new(&s_uncorkFuncs, sizeof(GSource));
        g_source_set_callback(
            m_uncork,
            [](gpointer data) -> gboolean {
                auto *self = static_cast<WebSocketLink *>(data);
                self->uncork();
                return G_SOURCE_CONTINUE;
            },
            this, nullptr);
        g_source_attach(m_uncork, g_main_context_get_thread_default());
    }
    soup_websocket_connection_set_max_incoming_payload_size(m_connection, m_options.maxMessageSize);
    m_messageHandler = g_signal_connect(m_connection, "message", G_CALLBACK(&WebSocketLink::onMessage), this);
    m_closedHandler = g_signal_connect(m_connection, "closed", G_CALLBACK(&WebSocketLink::onClosed), this);
    if (m_options.pingIntervalSeconds > 0) {
        // libsoup sends the pings; it has no pong time-out, so missed pongs are counted here.
        m_pongHandler = g_signal_connect(m_connection, "pong", G_CALLBACK(&WebSocketLink::onPong), this);
        soup_websocket_connection_set_keepalive_interval(m_connection, m_options.pingIntervalSeconds);
        m_pingTimer = g_timeout_source_new_seconds(m_options.pingIntervalSeconds);
        g_source_set_callback(m_pingTimer, &WebSocketLink::onPingTick, this, nullptr);
        g_source_attach(m_pingTimer, g_main_context_get_thread_default());
    }
    // A connection that is already closed never emits closed to this object, so the link starts
    // finished and close() does nothing.
    if (soup_websocket_connection_get_state(m_connection) == SOUP_WEBSOCKET_STATE_CLOSED) {
        m_finished = true;
    }
}

WebSocketLink::~WebSocketLink()
{
    // Clearing the handler first means the close below and any signal during teardown reach no
    // handler, since onMessage and finish() check it.
    m_handler = nullptr;
    // Flushes anything still held by TCP_CORK before the socket reference is dropped.
    uncork();
    removeSource(m_uncork);
    g_clear_object(&m_socket);
    removeSource(m_pingTimer);
    removeSource(m_closeGrace);
    g_signal_handler_disconnect(m_connection, m_messageHandler);
    g_signal_handler_disconnect(m_connection, m_closedHandler);
    if (m_pongHandler) {
        g_signal_handler_disconnect(m_connection, m_pongHandler);
    }
    if (soup_websocket_connection_get_state(m_connection) == SOUP_WEBSOCKET_STATE_OPEN) {
        soup_websocket_connection_close(m_connection, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    }
    g_object_unref(m_connection);
}

void WebSocketLink::send(const std::string &text)
{
    if (soup_websocket_connection_get_state(m_connection) != SOUP_WEBSOCKET_STATE_OPEN) {
        return;
    }
    cork();
    GBytes *bytes = g_bytes_new(text.data(), text.size());
    soup_websocket_connection_send_message(m_connection, SOUP_WEBSOCKET_DATA_TEXT, bytes);
    g_bytes_unref(bytes);
}

void WebSocketLink::close()
{
    // A second call while the handshake is pending, or after the end, must not stack another grace
    // timer.
    if (m_finished || m_closeGrace) {
        return;
    }
    if (soup_websocket_connection_get_state(m_connection) == SOUP_WEBSOCKET_STATE_OPEN) {
        soup_websocket_connection_close(m_connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    }
    // Checked again in case finish() already ran during the close call, in which case no timer is
    // needed.
    if (!m_finished) {
        // A peer that never answers the close must not keep the connection.
        m_closeGrace = g_timeout_source_new(c_linkCloseGraceMs);
        g_source_set_callback(m_closeGrace, &WebSocketLink::onCloseGraceOver, this, nullptr);
        g_source_attach(m_closeGrace, g_main_context_get_thread_default());
    }
}

bool WebSocketLink::isOpen() const
{
    return !m_finished && soup_websocket_connection_get_state(m_connection) == SOUP_WEBSOCKET_STATE_OPEN;
}

void WebSocketLink::onMessage(SoupWebsocketConnection *, gint type, GBytes *message, gpointer data)
{
    auto *self = static_cast<WebSocketLink *>(data);
    if (!self->m_handler) {
        return;
    }
    gsize size = 0;
    const char *bytes = static_cast<const char *>(g_bytes_get_data(message, &size));
    Tools::invokeCatching("WAMP message handler", [&] {
        // An empty payload can give null data, which is replaced by an empty view. Any non-text
        // frame is reported as binary.
        self->m_handler->onLinkMessage(std::string_view(bytes ? bytes : "", size), type != SOUP_WEBSOCKET_DATA_TEXT);
    });
}

void WebSocketLink::onClosed(SoupWebsocketConnection *, gpointer data)
{
    static_cast<WebSocketLink *>(data)->finish();
}

void WebSocketLink::onPong(SoupWebsocketConnection *, GBytes *, gpointer data)
{
    auto *self = static_cast<WebSocketLink *>(data);
    self->m_pongSeen = true;
    self->m_missedPongs = 0;
}

gboolean WebSocketLink::onPingTick(gpointer data)
{
    auto *self = static_cast<WebSocketLink *>(data);
    // A pong since the last tick resets the count. Otherwise the count rises, and the connection
    // is forced closed when it reaches maxMissedPongs: with the defaults, 15 and 2, that happens
    // on the second tick in a row without a pong, about 30 seconds after the last pong. A value of
    // 0 closes on the first missed tick.
    if (self->m_pongSeen) {
        self->m_pongSeen = false;
        self->m_missedPongs = 0;
        return G_SOURCE_CONTINUE;
    }
    if (++self->m_missedPongs < self->m_options.maxMissedPongs) {
        return G_SOURCE_CONTINUE;
    }
    // The pointer is cleared before forceClose() so that finish() does not destroy the source from
    // inside its own dispatch; returning G_SOURCE_REMOVE detaches it instead.
    g_source_unref(self->m_pingTimer);
    self->m_pingTimer = nullptr;
    self->forceClose();
    return G_SOURCE_REMOVE;
}

gboolean WebSocketLink::onCloseGraceOver(gpointer data)
{
    auto *self = static_cast<WebSocketLink *>(data);
    // Same reason as in onPingTick: the member is cleared so finish() leaves the dispatching
    // source alone.
    g_source_unref(self->m_closeGrace);
    self->m_closeGrace = nullptr;
    self->forceClose();
    return G_SOURCE_REMOVE;
}

void WebSocketLink::forceClose()
{
    if (m_finished) {
        return;
    }
    // Closing the stream under libsoup ends its reads with an error, after which it reports the
    // connection closed; the handler hears of it here in any case.
    g_io_stream_close(soup_websocket_connection_get_io_stream(m_connection), nullptr, nullptr);
    finish();
}

void WebSocketLink::finish()
{
    if (m_finished) {
        return;
    }
    m_finished = true;
    removeSource(m_pingTimer);
    removeSource(m_closeGrace);
    if (m_handler) {
        // The handler pointer is copied so the callback does not go through this object.
        LinkHandler *handler = m_handler;
        Tools::invokeCatching("WAMP connection closed handler", [handler] { handler->onLinkClosed(); });
    }
}

void WebSocketLink::cork()
{
    // Only the first send of an iteration sets the option; later sends in the same iteration ride
    // on the cork already in place.
    if (!m_socket || m_corked) {
        return;
    }
    const int on = 1;
    // If setsockopt fails the link stays uncorked and each frame is written as usual.
    if (setsockopt(g_socket_get_fd(m_socket), IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0) {
        m_corked = true;
        // Ready at the next iteration of the loop, after everything ready in this one ran.
        g_source_set_ready_time(m_uncork, 0);
    }
}

void WebSocketLink::uncork()
{
    if (!m_corked) {
        return;
    }
    // The ready time goes back to -1 so the source stays idle until the next cork.
    m_corked = false;
    g_source_set_ready_time(m_uncork, -1);
    const int off = 0;
    setsockopt(g_socket_get_fd(m_socket), IPPROTO_TCP, TCP_CORK, &off, sizeof off);
}

void WebSocketLink::removeSource(GSource *&source)
{
    // Destroying detaches the source from its context and unref drops this object's reference.
    // Nulling the member makes repeat calls harmless.
    if (source) {
        g_source_destroy(source);
        g_source_unref(source);
        source = nullptr;
    }
}

} // namespace Wamp
} // namespace Messaging
} // namespace Morvex
