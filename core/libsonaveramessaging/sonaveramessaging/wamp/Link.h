#pragma once

// The connection a WAMP peer talks over: one WAMP message per text frame of a WebSocket. The
// protocol ends (client session, router) see only this interface, so that they can also be
// driven without a network (tests, fuzzing).

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

typedef struct _SoupWebsocketConnection SoupWebsocketConnection;
typedef struct _GSocket GSocket;

namespace Morvex
{
namespace Messaging
{
namespace Wamp
{

class LinkHandler
{
public:
    virtual ~LinkHandler() = default;
    // One text message. A binary frame arrives with binary true (JSON peers never send one).
    virtual void onLinkMessage(std::string_view text, bool binary) = 0;
    // The connection is gone (closed by either end, lost, or dropped for missed pongs). Called
    // once; nothing arrives after it.
    virtual void onLinkClosed() = 0;
};

class Link
{
public:
    virtual ~Link() = default;
    // The handler must stay valid until the link is destroyed or closed; may be null.
    virtual void setHandler(LinkHandler *handler) = 0;
    // Sends one message; dropped once the link is closing.
    virtual void send(const std::string &text) = 0;
    // Closes the connection; onLinkClosed follows.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
};

struct LinkOptions {
    // A WebSocket ping goes out every interval; the connection is dropped after maxMissedPongs
    // intervals in a row without a pong. 0 switches pings off.
    unsigned pingIntervalSeconds = 15;
    unsigned maxMissedPongs = 2;
    // Larger messages end the connection (WebSocket close code 1009).
    std::uint64_t maxMessageSize = 4 * 1024 * 1024;
    // The router's connections: a peer for which more than this waits to be written when a
    // message is to be sent is not reading, and its connection is closed (1008).
    std::size_t maxQueuedBytes = 1024 * 1024;
};

// A Link over a libsoup WebSocket connection. Lives on the thread that runs the connection's
// main context (the context that was thread-default when the connection was made).
//
// libsoup writes every frame with a write of its own. Given the TCP socket under the connection,
// the link corks it (TCP_CORK) at the first message of a main-loop iteration and uncorks it at
// the start of the next, so that the messages of one burst leave in as few segments as possible.
class WebSocketLink : public Link
{
public:
    // Takes a reference to the connection and to the socket (may be null: no corking).
    WebSocketLink(SoupWebsocketConnection *connection, GSocket *socket, const LinkOptions &options);
    WebSocketLink(const WebSocketLink &) = delete;
    WebSocketLink &operator=(const WebSocketLink &) = delete;
    // Closes the connection if it is still open; the handler hears nothing more.
    ~WebSocketLink() override;

    void setHandler(LinkHandler *handler) override { m_handler = handler; }
    void send(const std::string &text) override;
    void close() override;
    bool isOpen() const override;

    SoupWebsocketConnection *getConnection() const { return m_connection; }

private:
    static void onMessage(SoupWebsocketConnection *connection, gint type, GBytes *message, gpointer data);
    static void onClosed(SoupWebsocketConnection *connection, gpointer data);
    static void onPong(SoupWebsocketConnection *connection, GBytes *message, gpointer data);
    static gboolean onPingTick(gpointer data);
    static gboolean onCloseGraceOver(gpointer data);
    void forceClose();
    void finish();
    void removeSource(GSource *&source);
    void cork();
    void uncork();

    SoupWebsocketConnection *m_connection;
    LinkHandler *m_handler = nullptr;
    LinkOptions m_options;
    gulong m_messageHandler = 0;
    gulong m_closedHandler = 0;
    gulong m_pongHandler = 0;
    GSource *m_pingTimer = nullptr;
    GSource *m_closeGrace = nullptr;
    GSocket *m_socket = nullptr;
    GSource *m_uncork = nullptr;
    bool m_corked = false;
    bool m_pongSeen = false;
    unsigned m_missedPongs = 0;
    bool m_finished = false;
};

} // namespace Wamp
} // namespace Messaging
} // namespace Morvex
