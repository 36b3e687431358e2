#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "Sonaveracpp"

#include <sonaveracpp/HttpServer.h>

#include "HttpServerPrivate.h"

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Http.h>
#include <sonaveracpp/Tracer.h>

#include <sonavera/systems/sonavera_platform.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <stdexcept>
#include <utility>

namespace Morvex
{
namespace Tools
{

namespace
{

const char *const c_serverKey = "soup-server";
const char *const c_closureKey = "socket-error-closure";
const char *const c_socketKey = "client-socket";

// The host of an Origin or Host text, without brackets or port; empty when it has none.
String hostOf(const String &schemeAndAuthority)
{
    char *host = nullptr;
    if (!g_uri_split_network(schemeAndAuthority.c_str(), G_URI_FLAGS_NONE, nullptr, &host, nullptr, nullptr)) {
        return String();
    }
    String result(host);
    g_free(host);
    return result;
}

// A browser names the page that opened a WebSocket in Origin. Only pages of the host the client
// addressed may connect: anything else is a page from elsewhere reaching into the LAN through the
// user's browser. Ports are not compared, so a page the device serves on another port still
// connects; "null" and unreadable origins name no host and are refused.
bool originNamesRequestHost(const char *origin, const char *hostHeader)
{
    if (!hostHeader || !*hostHeader) {
        return false;
    }
    const String originHost = hostOf(origin);
    const String requestHost = hostOf(buildString("http://", hostHeader));
    return !originHost.empty() && g_ascii_strcasecmp(originHost.c_str(), requestHost.c_str()) == 0;
}

String messageUri(SoupServerMessage *message)
{
    return Http::maskUri(String(soup_server_message_get_uri(message), false));
}

void setTcpOption(GSocket *socket, int option, int value, const char *name)
{
    GError *error = nullptr;
    if (!g_socket_set_option(socket, IPPROTO_TCP, option, value, &error)) {
        trace(Tracer::Warning, String::printString("error setting %s option: %s", name, error->message));
        g_error_free(error);
    }
}

// One notice entry per header, "< Name: value" or "> Name: value", secrets masked.
void logHeaders(SoupMessageHeaders *headers, const char *direction)
{
    soup_message_headers_foreach(
        headers,
        [](const char *name, const char *value, gpointer direction) {
            trace(Tracer::Notice, NoSpace, static_cast<const char *>(direction), name, ": ",
                  Http::maskHeaderValue(name, value));
        },
        const_cast<char *>(direction));
}

// Watches the client socket of a request through the source, bound to the message: the watch
// ends when the message goes away or its closure is invalidated.
void watchSocket(SoupServerMessage *message, GSocket *socket, GSource *source, GCallback callback)
{
    // One watch per message: a new one replaces the last.
    if (auto *previous = static_cast<GClosure *>(g_object_get_data(G_OBJECT(message), c_closureKey))) {
        g_closure_invalidate(previous);
    }
    GClosure *closure = g_cclosure_new(callback, message, nullptr);
    g_object_watch_closure(G_OBJECT(message), closure);
    g_source_set_closure(source, closure);
    g_object_set_data_full(G_OBJECT(message), c_closureKey, g_closure_ref(closure),
                           reinterpret_cast<GDestroyNotify>(g_closure_unref));
    g_object_set_data_full(G_OBJECT(message), c_socketKey, g_object_ref(socket), g_object_unref);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

SoupServerGuard::Limits guardLimits()
{
    SoupServerGuard::Limits limits;
    limits.maxBodySize = HttpServer::c_defaultMaxRequestBodySize;
    return limits;
}

} // namespace

HttpServer::HttpServer(int port, const char *path, GTlsCertificate *certificate) : m_logLevel(Http::getLogLevel())
{
    m_soupServer.reset(certificate ? soup_server_new("tls-certificate", certificate, nullptr)
                                   : soup_server_new(nullptr, nullptr));
    addRequestHandler(path);
    GError *error = nullptr;
    const SoupServerListenOptions options = certificate ? SOUP_SERVER_LISTEN_HTTPS : SoupServerListenOptions(0);
    if (!soup_server_listen_all(m_soupServer.get(), port, options, &error)) {
        Tracer::writeEntry(Tracer::Fatal, Tracer::s_processName, true, "HttpServer:", error->message);
        g_error_free(error);
        return;
    }
    m_guard = std::make_unique<SoupServerGuard>(m_soupServer.get(), "HttpServer", options, guardLimits());
    m_port = static_cast<int>(server_get_port(m_soupServer.get()));
}

HttpServer::HttpServer(const String &address, int port) : m_logLevel(Http::getLogLevel())
{
    m_soupServer.reset(soup_server_new(nullptr, nullptr));
    addRequestHandler(nullptr);
    CPointer<GSocketAddress> socketAddress(g_inet_socket_address_new_from_string(address.c_str(), port));
    if (!socketAddress) {
        Tracer::writeEntry(Tracer::Fatal, Tracer::s_processName, true, "HttpServer:", address,
                           "is not a numeric IP address");
        return;
    }
    GError *error = nullptr;
    if (!soup_server_listen(m_soupServer.get(), socketAddress.get(), SoupServerListenOptions(0), &error)) {
        Tracer::writeEntry(Tracer::Fatal, Tracer::s_processName, true, "HttpServer:", error->message);
        g_error_free(error);
        return;
    }
    m_guard =
        std::make_unique<SoupServerGuard>(m_soupServer.get(), "HttpServer", SoupServerListenOptions(0), guardLimits());
    CPointer<GUri> uri(server_get_uri(m_soupServer.get()));
    m_baseURI = String(uri.get(), false);
    m_port = uri ? g_uri_get_port(uri.get()) : 0;
}

HttpServer::~HttpServer()
{
    // Before the listening sockets close under its watches.
    m_guard.reset();
    // Requests still in flight finish without us.
    for (SoupServerMessage *message : m_messages) {
        g_signal_handlers_disconnect_by_data(message, this);
        g_object_weak_unref(G_OBJECT(message), &HttpServer::messageGone, this);
    }
    m_messages.clear();
    // Whoever else holds the libsoup server keeps an object that no longer calls us.
    soup_server_remove_handler(m_soupServer.get(), m_requestPath.empty() ? nullptr : m_requestPath.c_str());
    if (!m_webSocketPath.empty()) {
        soup_server_remove_handler(m_soupServer.get(), m_webSocketPath.c_str());
    }
    soup_server_disconnect(m_soupServer.get());
    m_webSocketHandlers.clear();
    m_baseURI.clear();
    m_soupServer.reset();
}

String HttpServer::getBaseURI() const
{
    if (m_baseURI.empty()) {
        trace(Tracer::Error, "you started the HttpServer without external IP address - the base URL is useless!");
    }
    return m_baseURI;
}

void HttpServer::setMaxRequestBodySize(std::size_t bytes)
{
    if (m_guard) {
        m_guard->setMaxBodySize(bytes);
    }
}

void HttpServer::addWebSocketHandler(const String &path, const tWebSocketHandler &handler)
{
    if (!path.startsWith("/", true)) {
        g_return_if_fail_warning(G_LOG_DOMAIN, G_STRFUNC, "path.startsWith(\"/\", true)");
        return;
    }
    // The dispatcher calls what it finds without looking.
    if (!handler) {
        g_return_if_fail_warning(G_LOG_DOMAIN, G_STRFUNC, "static_cast<bool>(handler)");
        return;
    }
    if (m_webSocketHandlers.count(path) != 0) {
        throw std::logic_error("Multiple handlers for path" + path);
    }
    if (m_webSocketHandlers.empty()) {
        // libsoup offers this one registration every connection at or below the path; no origin
        // is given to libsoup, which would compare it byte for byte, as the early handler checks
        // it against the request's own host before the handshake is answered.
        soup_server_add_early_handler(m_soupServer.get(), path.c_str(), &HttpServer::originCheckCallback, this,
                                      nullptr);
        soup_server_add_websocket_handler(m_soupServer.get(), path.c_str(), nullptr, nullptr,
                                          &HttpServer::webSocketCallback, this, nullptr);
        m_webSocketPath = path;
    }
    m_webSocketHandlers.emplace(path, handler);
}

String HttpServer::buildURL(const String &host, int port, const String &path)
{
    // Escaped as a path (existing escapes kept). libsoup 3 writes a default port as given.
    char *escapedPath = g_uri_escape_string(path.empty() ? "/" : path.c_str(), "!$&'()*+,;=:@/%", FALSE);
    // No port is written for 80, nor for a number that is no port at all.
    const int writtenPort = port == 80 || port < 1 || port > 65535 ? -1 : port;
    GUri *uri =
        g_uri_build(G_URI_FLAGS_ENCODED, "http", nullptr, host.c_str(), writtenPort, escapedPath, nullptr, nullptr);
    g_free(escapedPath);
    char *text = g_uri_to_string(uri);
    g_uri_unref(uri);
    String result(text);
    g_free(text);
    return result;
}

void HttpServer::logRequest(SoupServerMessage *message, const String &path, GHashTable *query) const
{
    if (m_logLevel == Http::LogNone) {
        return;
    }
    String target = path;
    if (query && g_hash_table_size(query) > 0) {
        String pairs;
        GHashTableIter iter;
        gpointer key = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&iter, query);
        while (g_hash_table_iter_next(&iter, &key, &value)) {
            if (!pairs.empty()) {
                pairs += '&';
            }
            pairs += buildString(static_cast<const char *>(key), "=", static_cast<const char *>(value));
        }
        // Query values may be tokens.
        target += "?" + Http::maskQuery(pairs);
    }
    trace(Tracer::Notice, "<", soup_server_message_get_method(message), target);
    if (m_logLevel > Http::LogMinimal) {
        logHeaders(soup_server_message_get_request_headers(message), "< ");
    }
}

void HttpServer::logResponse(SoupServerMessage *message) const
{
    if (m_logLevel == Http::LogNone) {
        return;
    }
    trace(Tracer::Notice, ">", soup_server_message_get_status(message), soup_server_message_get_reason_phrase(message));
    if (m_logLevel > Http::LogMinimal) {
        logHeaders(soup_server_message_get_response_headers(message), "> ");
    }
}

void HttpServer::configureSocketOptions(GSocket *socket)
{
    g_socket_set_keepalive(socket, TRUE);
    setTcpOption(socket, TCP_KEEPIDLE, 120, "TCP_KEEPIDLE");
    setTcpOption(socket, TCP_KEEPINTVL, 60, "TCP_KEEPINTVL");
    setTcpOption(socket, TCP_KEEPCNT, 3, "TCP_KEEPCNT");
}

void HttpServer::handleRequest(SoupServerMessage *, const String &, GHashTable *)
{
    trace(Tracer::Error, "HttpServer::handleRequest: soup message ignored by default implementation");
}

void HttpServer::handleRequestWithAllData(SoupServer *, SoupServerMessage *message, const String &path,
                                          GHashTable *query)
{
    handleRequest(message, path, query);
}

void HttpServer::onMessageFinished(SoupServerMessage *) {}

bool HttpServer::peerDisconnectCheckingEnabled() const
{
    return false;
}

void HttpServer::addRequestHandler(const char *path)
{
    m_requestPath = path ? path : "";
    soup_server_add_handler(m_soupServer.get(), path, &HttpServer::requestCallback, this, nullptr);
}

void HttpServer::onRequest(SoupServer *server, SoupServerMessage *message, const char *path, GHashTable *query)
{
    const String pathText(path);
    logRequest(message, pathText, query);
    g_object_set_data(G_OBJECT(message), c_serverKey, server);
    if (m_messages.insert(message).second) {
        g_signal_connect(message, "finished", G_CALLBACK(&HttpServer::finishedCallback), this);
        g_object_weak_ref(G_OBJECT(message), &HttpServer::messageGone, this);
    }
    if (GSocket *socket = soup_server_message_get_socket(message)) {
        configureSocketOptions(socket);
        GIOCondition condition = GIOCondition(G_IO_ERR | G_IO_HUP);
        if (peerDisconnectCheckingEnabled()) {
            condition = GIOCondition(condition | G_IO_IN);
        }
        watchSocket(message, socket, g_socket_create_source(socket, condition, nullptr),
                    G_CALLBACK(&HttpServer::socketConditionCallback));
    }
    handleRequestWithAllData(server, message, pathText, query);
}

void HttpServer::onFinished(SoupServerMessage *message)
{
    logResponse(message);
    onMessageFinished(message);
    g_object_set_data(G_OBJECT(message), c_serverKey, nullptr);
}

void HttpServer::dispatchWebSocket(SoupServerMessage *, const char *path, SoupWebsocketConnection *connection)
{
    const auto found = m_webSocketHandlers.find(String(path));
    if (found == m_webSocketHandlers.end()) {
        trace(Tracer::Warning, "Server: can't accept websocket connection for path", path);
        return;
    }
    // A copy: the handler may add or replace handlers.
    const tWebSocketHandler handler = found->second;
    handler(connection);
}

void HttpServer::requestCallback(SoupServer *server, SoupServerMessage *message, const char *path, GHashTable *query,
                                 gpointer self)
{
    invokeCatching("HttpServer::handleRequest",
                   [&] { static_cast<HttpServer *>(self)->onRequest(server, message, path, query); });
}

void HttpServer::finishedCallback(SoupServerMessage *message, gpointer data)
{
    auto *self = static_cast<HttpServer *>(data);
    invokeCatching("HttpServer::onMessageFinished", [&] { self->onFinished(message); });
    // One "finished" per message: let it go.
    g_signal_handlers_disconnect_by_data(message, self);
    g_object_weak_unref(G_OBJECT(message), &HttpServer::messageGone, self);
    self->m_messages.erase(message);
}

void HttpServer::messageGone(gpointer self, GObject *message)
{
    static_cast<HttpServer *>(self)->m_messages.erase(reinterpret_cast<SoupServerMessage *>(message));
}

void HttpServer::originCheckCallback(SoupServer *, SoupServerMessage *message, const char *path, GHashTable *, gpointer)
{
    invokeCatching("HttpServer::checkOrigin", [&] {
        SoupMessageHeaders *headers = soup_server_message_get_request_headers(message);
        if (!soup_message_headers_header_contains(headers, "Upgrade", "websocket")) {
            return;
        }
        const char *origin = soup_message_headers_get_one(headers, "Origin");
        if (!origin || originNamesRequestHost(origin, soup_message_headers_get_one(headers, "Host"))) {
            return;
        }
        trace(Tracer::Warning, "Server: refused websocket connection for path", path, "from origin", origin);
        soup_server_message_set_status(message, SOUP_STATUS_FORBIDDEN, nullptr);
        // The client has no use for the connection; libsoup would keep it open after the answer.
        soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection", "close");
    });
}

void HttpServer::webSocketCallback(SoupServer *, SoupServerMessage *message, const char *path,
                                   SoupWebsocketConnection *connection, gpointer self)
{
    invokeCatching("HttpServer::dispatchWebSocket",
                   [&] { static_cast<HttpServer *>(self)->dispatchWebSocket(message, path, connection); });
}

gboolean HttpServer::socketConditionCallback(GSocket *, guint condition, gpointer data)
{
    auto *message = static_cast<SoupServerMessage *>(data);
    gboolean keepWatching = FALSE;
    invokeCatching("HttpServer::onSocketConditionChange", [&] {
        auto *socket = static_cast<GSocket *>(g_object_get_data(G_OBJECT(message), c_socketKey));
        bool peerGone = false;
        if (socket && (condition & sonaveracpp_peer_closed_condition)) {
            peerGone = true;
        } else if (socket && (condition & G_IO_IN)) {
            char byte = 0;
            const ssize_t peeked = recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (peeked == 0) {
                peerGone = true;
            } else if (!(condition & (G_IO_ERR | G_IO_HUP))) {
                if (peeked > 0) {
                    // Bytes nobody reads while the request is held keep the socket readable:
                    // watching that would spin the main loop, and a peek never sees past them to
                    // the end of the stream. Ask the kernel to tell when the peer stops sending.
                    watchSocket(message, socket, sonaveracpp_peer_closed_source_new(socket),
                                G_CALLBACK(&HttpServer::socketConditionCallback));
                    return;
                }
                keepWatching = TRUE;
                return;
            }
        }
        if (peerGone) {
            trace(Tracer::Info, "onSocketConditionChange: peer disconnect", messageUri(message));
            g_socket_close(socket, nullptr);
        } else {
            trace(Tracer::Info, "onSocketConditionChange: socket error for uri", messageUri(message));
        }
        if (auto *closure = static_cast<GClosure *>(g_object_get_data(G_OBJECT(message), c_closureKey))) {
            g_closure_invalidate(closure);
            g_object_set_data(G_OBJECT(message), c_closureKey, nullptr);
        }
        // A request a derived class holds paused is finished by libsoup now; one that already
        // finished is left alone.
        if (g_object_get_data(G_OBJECT(message), c_serverKey)) {
            soup_server_message_unpause(message);
        }
    });
    return keepWatching;
}

} // namespace Tools
} // namespace Morvex
