#pragma once

// A set of open WebSocket connections to broadcast texts to. A connection leaves the set when it
// closes. Main loop only.

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/String.h>

#include <libsoup/soup.h>

#include <set>

namespace Morvex
{
namespace Tools
{

class WebSocketConnections
{
public:
    // Ordered by address.
    using ConnectionSet = std::set<CPointer<SoupWebsocketConnection>>;

    WebSocketConnections() = default;
    virtual ~WebSocketConnections();
    WebSocketConnections(const WebSocketConnections &) = delete;
    WebSocketConnections &operator=(const WebSocketConnections &) = delete;

    // Takes a reference; a connection already in the set stays in it once.
    void add(SoupWebsocketConnection *connection);
    // Sends the text as a text message on every open connection, in address order.
    void broadcast(const String &text) const;

    ConnectionSet::const_iterator begin() const { return m_connections.begin(); }
    ConnectionSet::const_iterator end() const { return m_connections.end(); }
    bool empty() const { return m_connections.empty(); }

private:
    static void closedCallback(SoupWebsocketConnection *connection, gpointer self);

    ConnectionSet m_connections;
};

} // namespace Tools
} // namespace Morvex
