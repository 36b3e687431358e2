#pragma once

// The base of the HTTP and HTTPS servers that programs built on this library run: one libsoup
// server whose requests go to the virtual handlers of a derived class, WebSocket connections
// dispatched by path, TCP keep-alive on every client connection, an optional watch that finishes
// a held request once its client went away, and request and response logging when
// SONAVERA_DEBUG_HTTP asks for it. A SoupServerGuard keeps the server serving under misbehaving
// clients; among other things it closes each connection after its answer (a WebSocket goes on), so
// a client sends its next request on a new connection; it answers 400 to a request whose length
// two readers could take differently, and refuses with 413, before reading any of it, a request
// body larger than the server's limit (c_defaultMaxRequestBodySize unless set) and any body of a
// WebSocket handshake.
//
// Everything runs on the thread of the default main context.

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/SoupServerGuard.h>
#include <sonaveracpp/String.h>

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace Morvex
{
namespace Tools
{

class HttpServer
{
public:
    using tWebSocketHandler = std::function<void(SoupWebsocketConnection *)>;

    // The device API's requests carry a few hundred bytes of JSON or text at most.
    static constexpr std::size_t c_defaultMaxRequestBodySize = 64 * 1024;

    // Serves requests under path (null: all paths) on every interface; port 0 lets the system
    // choose. HTTPS with this certificate when one is given, else HTTP. Failing to listen ends
    // the process.
    HttpServer(int port, const char *path, GTlsCertificate *certificate);
    // Plain HTTP on one numeric IP address, all paths; sets the base URI.
    HttpServer(const String &address, int port);
    virtual ~HttpServer();

    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    int getPort() const { return m_port; }
    SoupServer *getSoupServer() const { return m_soupServer.get(); }
    // The first URI the server listens on; empty (and an error logged) unless it was made for
    // one address.
    String getBaseURI() const;

    // The most bytes a request body may have, for a derived server whose handlers take more (or
    // less) than the default.
    void setMaxRequestBodySize(std::size_t bytes);

    // Serves WebSocket connections for exactly this path. libsoup hands the server only
    // connections at or below the first path added, so later paths must lie below it. Throws
    // std::logic_error when the path already has a handler.
    void addWebSocketHandler(const String &path, const tWebSocketHandler &handler);

    // "http://host:port/path", the port left out when it is 80 (or no port number at all); the
    // path is escaped where it has to be, escapes in it are kept.
    static String buildURL(const String &host, int port, const String &path);

    // Notice entries at SONAVERA_DEBUG_HTTP levels above 0; credentials masked.
    void logRequest(SoupServerMessage *message, const String &path, GHashTable *query) const;
    void logResponse(SoupServerMessage *message) const;

    // Keep-alive with probes after 120 s idle, every 60 s, 3 of them.
    static void configureSocketOptions(GSocket *socket);

protected:
    // What the base does with a request: logs an error and leaves the message alone.
    virtual void handleRequest(SoupServerMessage *message, const String &path, GHashTable *query);
    // Called for every request; the base calls handleRequest.
    virtual void handleRequestWithAllData(SoupServer *server, SoupServerMessage *message, const String &path,
                                          GHashTable *query);
    // The message's response went out (or its connection failed).
    virtual void onMessageFinished(SoupServerMessage *message);
    // True makes the client watch also look for a client that closed its connection while its
    // request is held paused, and finish the request then.
    virtual bool peerDisconnectCheckingEnabled() const;

private:
    void addRequestHandler(const char *path);
    void onRequest(SoupServer *server, SoupServerMessage *message, const char *path, GHashTable *query);
    void onFinished(SoupServerMessage *message);
    void watchClientSocket(SoupServerMessage *message, GSocket *socket);
    void dispatchWebSocket(SoupServerMessage *message, const char *path, SoupWebsocketConnection *connection);

    static void requestCallback(SoupServer *server, SoupServerMessage *message, const char *path, GHashTable *query,
                                gpointer self);
    static void finishedCallback(SoupServerMessage *message, gpointer self);
    static void messageGone(gpointer self, GObject *message);
    static void originCheckCallback(SoupServer *server, SoupServerMessage *message, const char *path, GHashTable *query,
                                    gpointer self);
    static void webSocketCallback(SoupServer *server, SoupServerMessage *message, const char *path,
                                  SoupWebsocketConnection *connection, gpointer self);
    // The condition arrives as plain bits: it may hold one poll() bit that GIOCondition lacks.
    static gboolean socketConditionCallback(GSocket *socket, guint condition, gpointer message);

    CPointer<SoupServer> m_soupServer;
    String m_baseURI;
    int m_port = 0;
    int m_logLevel = 0;
    std::map<String, tWebSocketHandler> m_webSocketHandlers;
    // Where the request handler is registered; empty for all paths.
    String m_requestPath;
    // Where the WebSocket dispatcher is registered: the first path added.
    String m_webSocketPath;
    // Messages whose "finished" this server is connected to, so that none calls back into a
    // server that is gone.
    std::set<SoupServerMessage *> m_messages;
    // Time limit for request headers, bounded bodies, connection budget, listening again after a
    // failed accept.
    std::unique_ptr<SoupServerGuard> m_guard;
};

} // namespace Tools
} // namespace Morvex
