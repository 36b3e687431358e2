#include <sonaveramessaging/wamp/ServerWebSocketLink.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Tracer.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace Morvex
{
namespace Messaging
{
namespace Wamp
{

namespace
{

// How long a closing handshake may take before the socket is shut without it.
constexpr guint c_serverCloseGraceMs = 2000;
// Reading: this much at a time, at most this often per wake-up, so that one busy peer does not
// hold the loop from the others.
constexpr std::size_t c_readSize = 16 * 1024;
constexpr int c_readRounds = 8;
// A write buffer that grew past this for a burst is given back once it is written.
constexpr std::size_t c_keptSendBufferSize = 64 * 1024;

// The link's own source: ready while a read or a flush waits, which it asks itself at every
// iteration (a ready time would wake the loop through its event descriptor each time it is set).
struct PendingSource {
    GSource source;
    ServerWebSocketLink *link;
};

std::string peerText(GSocket *socket)
{
    if (!socket) {
        return "?";
    }
    GSocketAddress *address = g_socket_get_remote_address(socket, nullptr);
    if (!address || !G_IS_INET_SOCKET_ADDRESS(address)) {
        g_clear_object(&address);
        return "?";
    }
    auto *inet = G_INET_SOCKET_ADDRESS(address);
    char *host = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
    std::string text = std::string(host) + ":" + std::to_string(g_inet_socket_address_get_port(inet));
    g_free(host);
    g_object_unref(address);
    return text;
}

} // namespace

ServerWebSocketLink::ServerWebSocketLink(GIOStream *stream, GSocket *socket, const LinkOptions &options)
    : m_stream(G_IO_STREAM(g_object_ref(stream))),
      m_input(G_POLLABLE_INPUT_STREAM(g_io_stream_get_input_stream(m_stream))),
      m_output(G_POLLABLE_OUTPUT_STREAM(g_io_stream_get_output_stream(m_stream))), m_options(options),
      m_reader(options.maxMessageSize)
{
    GMainContext *context = g_main_context_get_thread_default();
    if (socket) {
        m_socket = G_SOCKET(g_object_ref(socket));
        // Small messages answer each other: Nagle's delay would hold them for the peer's ACK.
        g_socket_set_option(m_socket, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
    }
    static GSourceFuncs s_pendingFuncs = {&ServerWebSocketLink::pendingPrepare,
                                          &ServerWebSocketLink::pendingCheck,
                                          &ServerWebSocketLink::pendingDispatch,
                                          nullptr,
                                          nullptr,
                                          nullptr};
    m_pending = g_source_new(&s_pendingFuncs, sizeof(PendingSource));
    reinterpret_cast<PendingSource *>(m_pending)->link = this;
    g_source_attach(m_pending, context);

    // Bytes that came with the upgrade request may wait in libsoup's buffer, which the socket's
    // readiness does not show (and a source made while they wait would never stop firing): the
    // connection is read at once, and watched only once a read found nothing more.
    m_readPending = true;

    if (m_options.pingIntervalSeconds > 0) {
        m_pingTimer = g_timeout_source_new_seconds(m_options.pingIntervalSeconds);
        g_source_set_callback(m_pingTimer, &ServerWebSocketLink::onPingTick, this, nullptr);
        g_source_attach(m_pingTimer, context);
    }
}

ServerWebSocketLink::~ServerWebSocketLink()
{
    m_handler = nullptr;
    if (!m_streamClosed) {
        if (!m_closeSent) {
            m_closeSent = true;
            appendWebSocketClose(m_out, WebSocketClose::c_goingAway);
        }
        // What the socket takes now; the rest is lost with the connection.
        flush();
        closeStream();
    }
    removeSource(m_readable);
    removeSource(m_writable);
    removeSource(m_pending);
    removeSource(m_pingTimer);
    removeSource(m_closeGrace);
    g_clear_object(&m_socket);
    g_object_unref(m_stream);
}

bool ServerWebSocketLink::isOpen() const
{
    return !m_closeSent && !m_streamClosed;
}

void ServerWebSocketLink::send(const std::string &text)
{
    if (!isOpen()) {
        return;
    }
    if (getQueuedBytes() > m_options.maxQueuedBytes) {
        // A burst larger than the bound may still be on its way to a peer that reads.
        if (!flush()) {
            return;
        }
        if (getQueuedBytes() > m_options.maxQueuedBytes) {
            Tools::trace(Tools::Tracer::Warning, "WAMP connection to", peerText(m_socket), "closed:", getQueuedBytes(),
                         "bytes wait for a peer that does not read");
            sendClose(WebSocketClose::c_policyViolation, "peer does not read");
            return;
        }
    }
    queueFrame(WebSocketOpcode::Text, text);
}

void ServerWebSocketLink::close()
{
    sendClose(WebSocketClose::c_normal, std::string_view());
}

bool ServerWebSocketLink::onWebSocketMessage(std::string_view payload, bool binary)
{
    // After our close only the peer's close matters.
    if (isOpen() && m_handler) {
        LinkHandler *handler = m_handler;
        Tools::invokeCatching("WAMP message handler", [&] { handler->onLinkMessage(payload, binary); });
    }
    return !m_streamClosed;
}

bool ServerWebSocketLink::onWebSocketPing(std::string_view payload)
{
    if (!m_closeSent) {
        queueFrame(WebSocketOpcode::Pong, payload);
    }
    return true;
}

bool ServerWebSocketLink::onWebSocketPong()
{
    m_pongSeen = true;
    m_missedPongs = 0;
    return true;
}

void ServerWebSocketLink::onWebSocketClose(unsigned short code, std::string_view)
{
    if (!m_closeSent) {
        // The peer's code goes back as the answer.
        m_closeSent = true;
        if (code == WebSocketClose::c_noStatus) {
            appendWebSocketFrame(m_out, WebSocketOpcode::Close, std::string_view());
        } else {
            appendWebSocketClose(m_out, code);
        }
    }
    closeAfterFlush();
}

void ServerWebSocketLink::onWebSocketFailure(unsigned short code, const char *why)
{
    sendClose(code, why);
    closeAfterFlush();
}

GSource *ServerWebSocketLink::createWatch(GIOCondition condition)
{
    const bool in = condition == G_IO_IN;
    GSource *source;
    if (m_socket) {
        // A stream's source has a child source on the socket, dispatched on its own.
        source = g_socket_create_source(m_socket, condition, nullptr);
        g_source_set_callback(source,
                              in ? G_SOURCE_FUNC(&ServerWebSocketLink::onSocketReadable)
                                 : G_SOURCE_FUNC(&ServerWebSocketLink::onSocketWritable),
                              this, nullptr);
    } else {
        source = in ? g_pollable_input_stream_create_source(m_input, nullptr)
                    : g_pollable_output_stream_create_source(m_output, nullptr);
        g_source_set_callback(source,
                              in ? G_SOURCE_FUNC(&ServerWebSocketLink::onReadable)
                                 : G_SOURCE_FUNC(&ServerWebSocketLink::onWritable),
                              this, nullptr);
    }
    // GLib takes a source's descriptors out of the poll set while it is dispatched unless it may
    // recurse, and putting them back wakes the loop through its event descriptor: a write for
    // every read. Nothing here runs the loop recursively.
    g_source_set_can_recurse(source, TRUE);
    g_source_attach(source, g_main_context_get_thread_default());
    return source;
}

gboolean ServerWebSocketLink::onReadable(GObject *, gpointer data)
{
    static_cast<ServerWebSocketLink *>(data)->read();
    return G_SOURCE_CONTINUE;
}

gboolean ServerWebSocketLink::onSocketReadable(GSocket *, GIOCondition, gpointer data)
{
    return onReadable(nullptr, data);
}

gboolean ServerWebSocketLink::onSocketWritable(GSocket *, GIOCondition, gpointer data)
{
    return onWritable(nullptr, data);
}

gboolean ServerWebSocketLink::pendingPrepare(GSource *source, gint *timeout)
{
    *timeout = -1;
    return pendingCheck(source);
}

gboolean ServerWebSocketLink::pendingCheck(GSource *source)
{
    const ServerWebSocketLink *self = reinterpret_cast<PendingSource *>(source)->link;
    return self->m_readPending || self->m_flushPending;
}

gboolean ServerWebSocketLink::pendingDispatch(GSource *source, GSourceFunc, gpointer)
{
    ServerWebSocketLink *self = reinterpret_cast<PendingSource *>(source)->link;
    if (self->m_readPending) {
        self->m_readPending = false;
        self->read();
    }
    if (self->m_flushPending && !self->m_streamClosed) {
        self->m_flushPending = false;
        self->flush();
    }
    return G_SOURCE_CONTINUE;
}

void ServerWebSocketLink::read()
{
    for (int round = 0; round < c_readRounds && !m_streamClosed && !m_reader.isEnded(); ++round) {
        GError *error = nullptr;
        char *space = m_reader.prepare(c_readSize);
        const gssize count = g_pollable_input_stream_read_nonblocking(m_input, space, c_readSize, nullptr, &error);
        if (count < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
            g_error_free(error);
            if (!m_readable) {
                m_readable = createWatch(G_IO_IN);
            }
            return;
        }
        g_clear_error(&error);
        if (count <= 0) {
            // The peer went without a close, or the connection failed.
            closeStream();
            finish();
            return;
        }
        m_reader.commit(std::size_t(count));
        m_reader.process(*this);
        if (m_readable && std::size_t(count) < c_readSize) {
            // Most likely all there was; the watch fires again if not.
            return;
        }
    }
    if (m_reader.isEnded()) {
        // Nothing after a close or a broken frame is read.
        removeSource(m_readable);
    } else if (!m_streamClosed) {
        // More may wait: read on at the next iteration, after the others had their turn.
        m_readPending = true;
    }
}

void ServerWebSocketLink::queueFrame(WebSocketOpcode opcode, std::string_view payload)
{
    if (m_streamClosed) {
        return;
    }
    appendWebSocketFrame(m_out, opcode, payload);
    scheduleFlush();
}

void ServerWebSocketLink::scheduleFlush()
{
    m_flushPending = true;
}

gboolean ServerWebSocketLink::onWritable(GObject *, gpointer data)
{
    auto *self = static_cast<ServerWebSocketLink *>(data);
    g_source_unref(self->m_writable);
    self->m_writable = nullptr;
    self->flush();
    return G_SOURCE_REMOVE;
}

bool ServerWebSocketLink::flush()
{
    if (m_streamClosed) {
        return false;
    }
    while (m_outStart < m_out.size()) {
        GError *error = nullptr;
        const gssize written = g_pollable_output_stream_write_nonblocking(m_output, m_out.data() + m_outStart,
                                                                          m_out.size() - m_outStart, nullptr, &error);
        if (written > 0) {
            m_outStart += std::size_t(written);
            continue;
        }
        if (written < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
            g_error_free(error);
            if (m_outStart > c_keptSendBufferSize && m_outStart > m_out.size() / 2) {
                m_out.erase(0, m_outStart);
                m_outStart = 0;
            }
            if (!m_writable) {
                m_writable = createWatch(G_IO_OUT);
            }
            return true;
        }
        g_clear_error(&error);
        closeStream();
        finish();
        return false;
    }
    m_outStart = 0;
    if (m_out.capacity() > c_keptSendBufferSize) {
        std::string().swap(m_out);
    } else {
        m_out.clear();
    }
    if (m_closeAfterFlush) {
        closeStream();
        finish();
    }
    return true;
}

void ServerWebSocketLink::sendClose(unsigned short code, std::string_view reason)
{
    if (m_closeSent || m_streamClosed) {
        return;
    }
    m_closeSent = true;
    appendWebSocketClose(m_out, code, reason);
    scheduleFlush();
    startCloseGrace();
}

void ServerWebSocketLink::closeAfterFlush()
{
    m_closeAfterFlush = true;
    startCloseGrace();
    flush();
}

void ServerWebSocketLink::startCloseGrace()
{
    if (m_closeGrace || m_finished) {
        return;
    }
    // A peer that never answers the close, or never reads it, must not keep the connection.
    m_closeGrace = g_timeout_source_new(c_serverCloseGraceMs);
    g_source_set_callback(m_closeGrace, &ServerWebSocketLink::onCloseGraceOver, this, nullptr);
    g_source_attach(m_closeGrace, g_main_context_get_thread_default());
}

gboolean ServerWebSocketLink::onCloseGraceOver(gpointer data)
{
    auto *self = static_cast<ServerWebSocketLink *>(data);
    g_source_unref(self->m_closeGrace);
    self->m_closeGrace = nullptr;
    self->closeStream();
    self->finish();
    return G_SOURCE_REMOVE;
}

gboolean ServerWebSocketLink::onPingTick(gpointer data)
{
    auto *self = static_cast<ServerWebSocketLink *>(data);
    if (self->m_pongSeen) {
        self->m_pongSeen = false;
        self->m_missedPongs = 0;
    } else if (++self->m_missedPongs >= self->m_options.maxMissedPongs) {
        g_source_unref(self->m_pingTimer);
        self->m_pingTimer = nullptr;
        self->closeStream();
        self->finish();
        return G_SOURCE_REMOVE;
    }
    if (!self->m_closeSent) {
        self->queueFrame(WebSocketOpcode::Ping, std::string_view());
    }
    return G_SOURCE_CONTINUE;
}

void ServerWebSocketLink::closeStream()
{
    if (m_streamClosed) {
        return;
    }
    m_streamClosed = true;
    removeSource(m_readable);
    removeSource(m_writable);
    removeSource(m_pending);
    g_io_stream_close(m_stream, nullptr, nullptr);
}

void ServerWebSocketLink::finish()
{
    if (m_finished) {
        return;
    }
    m_finished = true;
    removeSource(m_pingTimer);
    removeSource(m_closeGrace);
    if (m_handler) {
        LinkHandler *handler = m_handler;
        Tools::invokeCatching("WAMP connection closed handler", [handler] { handler->onLinkClosed(); });
    }
}

void ServerWebSocketLink::removeSource(GSource *&source)
{
    if (source) {
        g_source_destroy(source);
        g_source_unref(source);
        source = nullptr;
    }
}

} // namespace Wamp
} // namespace Messaging
} // namespace Morvex
