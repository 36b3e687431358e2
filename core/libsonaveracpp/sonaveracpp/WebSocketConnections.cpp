/*
 * Keeps a strong reference to each added libsoup WebSocket connection and connects to its "closed"
 * signal once, so the connection drops out of the set when it closes. broadcast sends only to
 * connections that are still open. It walks a copy of the set, because a send can close a
 * connection and change the set during the loop. The destructor disconnects this object's handlers
 * from every connection still held, so no closed callback can reach a destroyed object.
 */
#include <sonaveracpp/WebSocketConnections.h>

#include <sonaveracpp/CallbackExceptionHandler.h>

namespace Morvex
{
namespace Tools
{

WebSocketConnections::~WebSocketConnections()
{
    for (const CPointer<SoupWebsocketConnection> &connection : m_connections) {
        // Disconnects only the handlers whose data is this object; other listeners on the
        // connection stay connected.
        g_signal_handlers_disconnect_by_data(connection.get(), this);
    }
}

void WebSocketConnections::add(SoupWebsocketConnection *connection)
{
    g_return_if_fail(SOUP_IS_WEBSOCKET_CONNECTION(connection));
    CPointer<SoupWebsocketConnection> owned = CPointer<SoupWebsocketConnection>::fromBorrowed(connection);
    // Returning before g_signal_connect keeps a second add of the same connection from connecting
    // a second closed handler.
    if (m_connections.count(owned) != 0) {
        return;
    }
    g_signal_connect(connection, "closed", G_CALLBACK(&WebSocketConnections::closedCallback), this);
    m_connections.insert(std::move(owned));
}

void WebSocketConnections::broadcast(const String &text) const
{
    // A copy: a failed send may close a connection, and with it change the set, at once.
    const ConnectionSet connections = m_connections;
    for (const CPointer<SoupWebsocketConnection> &connection : connections) {
        // libsoup refuses to send on a connection that is closing.
        if (soup_websocket_connection_get_state(connection.get()) == SOUP_WEBSOCKET_STATE_OPEN) {
            soup_websocket_connection_send_text(connection.get(), text.c_str());
        }
    }
}

void WebSocketConnections::closedCallback(SoupWebsocketConnection *connection, gpointer data)
{
    auto *self = static_cast<WebSocketConnections *>(data);
    invokeCatching("WebSocketConnections::closed", [&] {
        // The handler is disconnected before the erase, because the erase may drop the set's
        // reference, which can be the last one to the connection.
        g_signal_handlers_disconnect_by_data(connection, self);
        self->m_connections.erase(CPointer<SoupWebsocketConnection>::fromBorrowed(connection));
    });
}

} // namespace Tools
} // namespace Morvex
