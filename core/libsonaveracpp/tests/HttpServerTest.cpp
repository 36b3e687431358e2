// HttpServer and WebSocketConnections against real clients on 127.0.0.1: curl for HTTP and
// HTTPS, Debian's python3-websockets (tests/websocket-client.py) for WebSockets, raw sockets for
// requests no proper client sends.

#include <sonaveracpp/HttpServer.h>

#include "DescriptorLimitSupport.h"
#include "GlibPoolThreadsEnd.h"
#include "HttpTestSupport.h"
#include "LogCatcher.h"
#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"

#include <sonaveracpp/Certificate.h>
#include <sonaveracpp/Http.h>
#include <sonaveracpp/SoupServerGuard.h>
#include <sonaveracpp/Tracer.h>
#include <sonaveracpp/WebSocketConnections.h>

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Morvex::Tools;
using HttpTestSupport::Peer;
using LogLinesTesting::LogCatcher;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runUntil;

namespace
{

// Answers /a with "hello" (and a cookie), holds /hold paused, and 404 for anything else.
class TestServer : public HttpServer
{
public:
    using HttpServer::HttpServer;

    bool checkPeer = false;
    std::vector<std::string> paths;
    int held = 0;
    SoupServerMessage *heldMessage = nullptr;
    int finished = 0;

protected:
    void handleRequest(SoupServerMessage *message, const String &path, GHashTable *) override
    {
        paths.push_back(path);
        if (path == "/hold") {
            soup_server_message_pause(message);
            heldMessage = message;
            ++held;
        } else if (path == "/a") {
            soup_message_headers_append(soup_server_message_get_response_headers(message), "Set-Cookie",
                                        "session=cookie-secret");
            soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
            soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_COPY, "hello", 5);
        } else {
            soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
            // A refused WebSocket client waits for the server to hang up.
            soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection", "close");
        }
    }
    void onMessageFinished(SoupServerMessage *) override { ++finished; }
    bool peerDisconnectCheckingEnabled() const override { return checkPeer; }
};

struct CurlResult {
    bool exited = false;
    int status = -1;
    std::string output;
};

// Runs curl to its end while the main loop serves it. Never through a proxy: the requests stay
// on loopback.
CurlResult runCurl(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"curl", "-sS", "--noproxy", "*", "--max-time", "20"});
    std::vector<const char *> argv;
    for (const std::string &argument : arguments) {
        argv.push_back(argument.c_str());
    }
    argv.push_back(nullptr);
    GError *error = nullptr;
    GSubprocess *process = g_subprocess_newv(
        argv.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE), &error);
    CurlResult result;
    if (!process) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return result;
    }
    struct State {
        bool done = false;
        std::string output;
    } state;
    g_subprocess_communicate_utf8_async(
        process, nullptr, nullptr,
        [](GObject *source, GAsyncResult *asyncResult, gpointer data) {
            auto *state = static_cast<State *>(data);
            char *output = nullptr;
            if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), asyncResult, &output, nullptr, nullptr)) {
                state->output = output ? output : "";
                g_free(output);
            }
            state->done = true;
        },
        &state);
    runUntil([&] { return state.done; }, 30000);
    if (state.done && g_subprocess_get_if_exited(process)) {
        result.exited = true;
        result.status = g_subprocess_get_exit_status(process);
    }
    result.output = state.output;
    if (!state.done) {
        g_subprocess_force_exit(process);
        runUntil([&] { return state.done; });
    }
    g_object_unref(process);
    return result;
}

std::string scriptPath(const char *name)
{
    const char *source = g_getenv("SONAVERA_SOURCE_DIR");
    return std::string(source ? source : ".") + "/core/libsonaveracpp/tests/" + name;
}

// A peer shared by the tests of several servers.
std::string supportPath(const char *name)
{
    const char *source = g_getenv("SONAVERA_SOURCE_DIR");
    return std::string(source ? source : ".") + "/testing/support/" + name;
}

// A python3-websockets client; its lines are "OPEN", "REFUSED <n>", "TEXT <t>", "CLOSED".
class WebSocketClient
{
public:
    WebSocketClient(int port, const std::string &path, const char *origin = nullptr)
        : m_peer(arguments(port, path, origin))
    {
    }

    // The first line that tells how the handshake went.
    std::string handshake()
    {
        runUntil([&] { return !m_peer.lines().empty(); });
        return m_peer.lines().empty() ? std::string() : m_peer.lines().front();
    }
    bool waitFor(const std::string &line)
    {
        return runUntil([&] { return has(line); });
    }
    bool has(const std::string &line) const
    {
        return std::find(m_peer.lines().begin(), m_peer.lines().end(), line) != m_peer.lines().end();
    }
    const std::vector<std::string> &lines() const { return m_peer.lines(); }

private:
    static std::vector<std::string> arguments(int port, const std::string &path, const char *origin)
    {
        std::vector<std::string> argv = {"/usr/bin/python3", scriptPath("websocket-client.py"),
                                         "ws://127.0.0.1:" + std::to_string(port) + path};
        if (origin) {
            argv.emplace_back(origin);
        }
        return argv;
    }

    Peer m_peer;
};

std::string url(const HttpServer &server, const std::string &path, const char *scheme = "http")
{
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(server.getPort()) + path;
}

bool hasLine(const Peer &peer, const std::string &line)
{
    return std::find(peer.lines().begin(), peer.lines().end(), line) != peer.lines().end();
}

const testing::Environment *const s_poolThreadsEnd = testing::AddGlobalTestEnvironment(new GlibPoolThreadsEnd);

} // namespace

TEST(HttpServer, ServesCurlOnTheChosenPortAndLogsWhatTheVariableAsks)
{
    const struct {
        const char *variable;
        size_t requestLines;
        size_t responseLines;
        bool headerLines;
    } rows[] = {
        {nullptr, 0, 0, false},
        {"minimal", 1, 1, false},
        {"headers", 1, 1, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.variable ? row.variable : "unset");
        if (row.variable) {
            g_setenv(Http::c_debugEnvironmentVariable, row.variable, TRUE);
        } else {
            g_unsetenv(Http::c_debugEnvironmentVariable);
        }
        LogLinesCapture trace;
        TestServer server(0, nullptr, nullptr);
        ASSERT_GT(server.getPort(), 0);

        const CurlResult curl = runCurl({"-v", "-H", "Authorization: Bearer bearer-secret", "-H", "X-Visible: shown",
                                         url(server, "/a?x=query-secret")});
        EXPECT_EQ(curl.status, 0) << curl.output;
        EXPECT_NE(curl.output.find("< HTTP/1.1 200 OK"), std::string::npos) << curl.output;
        EXPECT_NE(curl.output.find("hello"), std::string::npos) << curl.output;
        ASSERT_TRUE(runUntil([&] { return server.finished == 1; }));

        std::vector<std::string> requestLines;
        std::vector<std::string> responseLines;
        std::vector<std::string> headerLines;
        for (const std::string &line : trace.messages(Tracer::Notice)) {
            if (line.rfind("< GET", 0) == 0) {
                requestLines.push_back(line);
            } else if (line.rfind("> ", 0) == 0 && line.find(": ") == std::string::npos) {
                responseLines.push_back(line);
            } else if (line.rfind("< ", 0) == 0 || line.rfind("> ", 0) == 0) {
                headerLines.push_back(line);
            }
        }
        ASSERT_EQ(requestLines.size(), row.requestLines) << trace.text();
        ASSERT_EQ(responseLines.size(), row.responseLines) << trace.text();
        if (row.requestLines) {
            EXPECT_EQ(requestLines[0], "< GET /a?x=***");
            EXPECT_EQ(responseLines[0], "> 200 OK");
        }
        const auto hasHeader = [&](const std::string &line) {
            return std::find(headerLines.begin(), headerLines.end(), line) != headerLines.end();
        };
        EXPECT_EQ(hasHeader("< Authorization: ***"), row.headerLines) << trace.text();
        EXPECT_EQ(hasHeader("< X-Visible: shown"), row.headerLines) << trace.text();
        EXPECT_EQ(hasHeader("> Set-Cookie: ***"), row.headerLines) << trace.text();
        EXPECT_EQ(headerLines.empty(), !row.headerLines) << trace.text();
        for (const char *secret : {"query-secret", "bearer-secret", "cookie-secret"}) {
            EXPECT_FALSE(trace.containsText(secret)) << secret << "\n" << trace.text();
        }
    }
    g_unsetenv(Http::c_debugEnvironmentVariable);
}

TEST(HttpServer, ServesHttpsWithTheBuiltInIdentity)
{
    CPointer<GTlsCertificate> certificate = Certificate::get();
    ASSERT_TRUE(certificate);
    TestServer server(0, nullptr, certificate.get());
    ASSERT_GT(server.getPort(), 0);
    const CurlResult curl = runCurl({"-k", url(server, "/a", "https")});
    EXPECT_EQ(curl.status, 0) << curl.output;
    EXPECT_EQ(curl.output, "hello");
    // Without -k curl refuses the self-signed certificate: the server really speaks TLS.
    const CurlResult strict = runCurl({url(server, "/a", "https")});
    EXPECT_NE(strict.status, 0) << strict.output;
}

TEST(HttpServer, AddressConstructorSetsTheBaseUri)
{
    TestServer server(String("127.0.0.1"), 0);
    ASSERT_GT(server.getPort(), 0);
    EXPECT_EQ(server.getBaseURI(), "http://127.0.0.1:" + std::to_string(server.getPort()) + "/");
    EXPECT_EQ(runCurl({url(server, "/a")}).output, "hello");

    LogLinesCapture trace;
    TestServer anywhere(0, nullptr, nullptr);
    EXPECT_EQ(anywhere.getBaseURI(), "");
    EXPECT_TRUE(trace.containsText("without external IP address")) << trace.text();
}

TEST(HttpServer, BaseHandlerLogsTheRequestItIgnores)
{
    LogLinesCapture trace;
    HttpServer server(0, "/base", nullptr);
    // The message is left untouched, which libsoup answers with 500.
    EXPECT_EQ(runCurl({"-o", "/dev/null", "-w", "%{http_code}", url(server, "/base")}).output, "500");
    EXPECT_FALSE(trace.messages(Tracer::Error).empty()) << trace.text();
    EXPECT_TRUE(trace.containsText("HttpServer::handleRequest: soup message ignored by default implementation"));
}

TEST(HttpServer, HeldRequestFinishesWhenThePeerGoes)
{
    CPointer<GTlsCertificate> certificate = Certificate::get();
    for (const char *scheme : {"http", "https"}) {
        SCOPED_TRACE(scheme);
        LogLinesCapture trace;
        TestServer server(0, nullptr, std::string(scheme) == "https" ? certificate.get() : nullptr);
        server.checkPeer = true;
        {
            Peer curl({"curl", "-sS", "-k", "--noproxy", "*", url(server, "/hold", scheme)});
            ASSERT_TRUE(runUntil([&] { return server.held == 1; }));
            EXPECT_EQ(server.finished, 0);
            // Leaving the scope kills curl, and the kernel closes its connection.
        }
        ASSERT_TRUE(runUntil([&] { return server.finished == 1; })) << trace.text();
        EXPECT_TRUE(trace.containsText("onSocketConditionChange: peer disconnect")) << trace.text();
        // The server goes on serving.
        EXPECT_EQ(runCurl({"-k", url(server, "/a", scheme)}).output, "hello");
    }
}

TEST(HttpServer, HeldRequestOutlivesItsServer)
{
    auto server = std::make_unique<TestServer>(0, nullptr, nullptr);
    server->checkPeer = true;
    bool messageGone = false;
    {
        Peer curl({"curl", "-sS", "--noproxy", "*", url(*server, "/hold")});
        ASSERT_TRUE(runUntil([&] { return server->held == 1; }));
        g_object_weak_ref(
            G_OBJECT(server->heldMessage), [](gpointer gone, GObject *) { *static_cast<bool *>(gone) = true; },
            &messageGone);
        server.reset();
    }
    // The request ends once curl is gone, and nothing calls the server that went first.
    EXPECT_TRUE(runUntil([&] { return messageGone; }));
}

TEST(HttpServer, HeldRequestWithUnreadBytesDoesNotSpin)
{
    LogLinesCapture trace;
    TestServer server(0, nullptr, nullptr);
    server.checkPeer = true;
    // A client that sends its next request while the first is held: the bytes wait unread.
    GError *error = nullptr;
    GSocketClient *client = g_socket_client_new();
    GSocketConnection *connection =
        g_socket_client_connect_to_host(client, "127.0.0.1", static_cast<guint16>(server.getPort()), nullptr, &error);
    ASSERT_TRUE(connection) << error->message;
    const std::string first = "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string next = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
    GOutputStream *out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    ASSERT_TRUE(g_output_stream_write_all(out, first.data(), first.size(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(runUntil([&] { return server.held == 1; }));
    ASSERT_TRUE(g_output_stream_write_all(out, next.data(), next.size(), nullptr, nullptr, nullptr));
    // Count main-loop iterations over a short while: a readable watch that never stops firing
    // would run thousands.
    int iterations = 0;
    const gint64 end = g_get_monotonic_time() + 200000;
    while (g_get_monotonic_time() < end) {
        if (g_main_context_iteration(nullptr, FALSE)) {
            ++iterations;
        } else {
            g_usleep(1000);
        }
    }
    EXPECT_LT(iterations, 50);
    EXPECT_EQ(server.finished, 0);
    // The client going is still seen behind the unread bytes.
    g_object_unref(connection);
    g_object_unref(client);
    ASSERT_TRUE(runUntil([&] { return server.finished == 1; })) << trace.text();
    EXPECT_TRUE(trace.containsText("onSocketConditionChange: peer disconnect")) << trace.text();
}

namespace
{

struct RawExchange {
    std::string response;
    // The server closed the connection (rather than the client giving up after 20 s).
    bool closedByServer = false;
};

// Sends the bytes on one connection to 127.0.0.1 and reads until the server closes it, from a
// thread of its own while the main loop serves.
RawExchange exchangeRaw(int port, const std::string &bytes)
{
    RawExchange result;
    std::atomic<bool> done{false};
    std::thread client([&] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval timeout{20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
            char buffer[4096];
            for (;;) {
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    result.response.append(buffer, static_cast<size_t>(n));
                    continue;
                }
                result.closedByServer = n == 0 || errno == ECONNRESET;
                break;
            }
        }
        close(fd);
        done = true;
    });
    runUntil([&] { return done.load(); }, 30000);
    client.join();
    return result;
}

size_t countOf(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

} // namespace

TEST(HttpServer, RequestsFramedTwoWaysAreRefusedOnceAndNothingBehindThemIsRead)
{
    LogLinesCapture trace;
    TestServer server(0, nullptr, nullptr);
    // What follows each request's head: a body as one reading takes it, and behind it, as another
    // reading would take it, a request of its own.
    const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string past = std::to_string(HttpServer::c_defaultMaxRequestBodySize + 1);
    const struct {
        const char *name;
        const char *version;
        std::string headers;
        std::string body;
    } rows[] = {
        {"two differing lengths", "1.1", "Content-Length: 5\r\nContent-Length: 44\r\n", "hello" + smuggled},
        // Refused for its framing and for its length at once: taken from libsoup once only.
        {"two lengths, the last past the limit", "1.1", "Content-Length: 5\r\nContent-Length: " + past + "\r\n",
         "hello" + smuggled},
        {"identity coding and a length past the limit", "1.1",
         "Transfer-Encoding: identity\r\nContent-Length: " + past + "\r\n", smuggled},
        {"chunked and a length", "1.1", "Transfer-Encoding: chunked\r\nContent-Length: 44\r\n", "0\r\n\r\n" + smuggled},
        {"a length and chunked", "1.1", "Content-Length: 44\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n" + smuggled},
        {"chunked, identity and a length", "1.1", "Transfer-Encoding: chunked, identity\r\nContent-Length: 5\r\n",
         "hello" + smuggled},
        {"identity coding alone", "1.1", "Transfer-Encoding: identity\r\n", smuggled},
        {"a negative length read as 5", "1.1", "Content-Length: -18446744073709551611\r\n", "hello" + smuggled},
        {"a signed length", "1.1", "Content-Length: +5\r\n", "hello" + smuggled},
        {"lengths 49 then 0", "1.1", "Content-Length: 49\r\nContent-Length: 0\r\n", smuggled},
        {"chunked in HTTP/1.0", "1.0", "Transfer-Encoding: chunked\r\n", "0\r\n\r\n" + smuggled},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        server.paths.clear();
        const RawExchange exchange =
            exchangeRaw(server.getPort(), std::string("POST /a HTTP/") + row.version + "\r\nHost: x\r\n" + row.headers +
                                              "\r\n" + row.body);
        EXPECT_EQ(exchange.response.rfind(std::string("HTTP/") + row.version + " 400 ", 0), 0u) << exchange.response;
        EXPECT_EQ(countOf(exchange.response, "HTTP/1."), 1u) << exchange.response;
        EXPECT_NE(exchange.response.find("\r\nConnection: close\r\n"), std::string::npos) << exchange.response;
        EXPECT_TRUE(exchange.closedByServer);
        EXPECT_EQ(server.paths, std::vector<std::string>{}) << "the handler saw a request";
    }
    EXPECT_TRUE(trace.containsText("HttpServer: refused request with ambiguous length for /a")) << trace.text();

    // Control: sound framings are served, one request per connection. What a client sends behind
    // its request is never read: the answer says so, and the connection ends with it.
    const struct {
        const char *name;
        std::string headers;
        std::string body;
    } sound[] = {
        {"one length given twice", "Content-Length: 5\r\nContent-Length: 5\r\n", "hello"},
        {"a length with leading zeros", "Content-Length: 005\r\n", "hello"},
        {"chunked", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"},
        {"no body", "", ""},
    };
    for (const auto &row : sound) {
        SCOPED_TRACE(row.name);
        server.paths.clear();
        const RawExchange exchange = exchangeRaw(server.getPort(), "POST /a HTTP/1.1\r\nHost: x\r\n" + row.headers +
                                                                       "\r\n" + row.body + smuggled);
        EXPECT_EQ(exchange.response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << exchange.response;
        EXPECT_EQ(countOf(exchange.response, "HTTP/1."), 1u) << exchange.response;
        EXPECT_NE(exchange.response.find("\r\nConnection: close\r\n"), std::string::npos) << exchange.response;
        EXPECT_TRUE(exchange.closedByServer);
        EXPECT_EQ(server.paths, std::vector<std::string>{"/a"});
    }
}

TEST(HttpServer, BuildUrl)
{
    const struct {
        const char *host;
        int port;
        const char *path;
        const char *expected;
    } rows[] = {
        {"192.0.2.7", 80, "/x", "http://192.0.2.7/x"},
        {"192.0.2.7", 8080, "/x", "http://192.0.2.7:8080/x"},
        {"device.local", 443, "/a/b", "http://device.local:443/a/b"},
        {"::1", 8080, "/", "http://[::1]:8080/"},
        {"192.0.2.7", 8080, "", "http://192.0.2.7:8080/"},
        {"192.0.2.7", 8080, "/a b%20c", "http://192.0.2.7:8080/a%20b%20c"},
        {"192.0.2.7", 8080, "/a?b#c", "http://192.0.2.7:8080/a%3Fb%23c"},
        {"192.0.2.7", 0, "/x", "http://192.0.2.7/x"},
        {"192.0.2.7", 70000, "/x", "http://192.0.2.7/x"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(HttpServer::buildURL(row.host, row.port, row.path), row.expected) << row.host << " " << row.path;
    }
}

TEST(HttpServer, WebSocketHandlersByPathAndBroadcast)
{
    LogLinesCapture trace;
    TestServer server(0, nullptr, nullptr);
    WebSocketConnections connections;
    connections.broadcast("nobody listens");
    EXPECT_TRUE(connections.empty());

    std::vector<std::string> accepted;
    auto handlerFor = [&](const std::string &path) {
        return [&accepted, &connections, path](SoupWebsocketConnection *connection) {
            accepted.push_back(path);
            connections.add(connection);
        };
    };
    server.addWebSocketHandler("/ws", handlerFor("/ws"));
    server.addWebSocketHandler("/ws/events", handlerFor("/ws/events"));
    server.addWebSocketHandler("/other", handlerFor("/other"));
    EXPECT_THROW(server.addWebSocketHandler("/ws", handlerFor("/ws")), std::logic_error);
    try {
        server.addWebSocketHandler("/ws/events", handlerFor("again"));
    } catch (const std::logic_error &error) {
        EXPECT_STREQ(error.what(), "Multiple handlers for path/ws/events");
    }
    {
        LogCatcher criticals("Sonaveracpp", G_LOG_LEVEL_CRITICAL);
        server.addWebSocketHandler("ws/relative", handlerFor("relative"));
        server.addWebSocketHandler("/ws/empty", HttpServer::tWebSocketHandler());
        ASSERT_EQ(criticals.messages().size(), 2u);
        EXPECT_NE(criticals.messages()[0].find("path.startsWith(\"/\", true)"), std::string::npos);
        EXPECT_NE(criticals.messages()[1].find("handler"), std::string::npos);
    }
    // Refused through the warning path, so the path is still free.
    server.addWebSocketHandler("/ws/empty", handlerFor("/ws/empty"));

    WebSocketClient first(server.getPort(), "/ws");
    WebSocketClient second(server.getPort(), "/ws/events");
    ASSERT_EQ(first.handshake(), "OPEN");
    ASSERT_EQ(second.handshake(), "OPEN");
    ASSERT_TRUE(runUntil([&] { return std::distance(connections.begin(), connections.end()) == 2; }));
    EXPECT_TRUE(std::is_sorted(connections.begin(), connections.end()));

    connections.broadcast("one");
    EXPECT_TRUE(first.waitFor("TEXT one"));
    EXPECT_TRUE(second.waitFor("TEXT one"));

    // The first client closes; its connection leaves the set and hears nothing more.
    for (const auto &connection : connections) {
        if (soup_websocket_connection_get_uri(connection.get()) &&
            std::string(g_uri_get_path(soup_websocket_connection_get_uri(connection.get()))) == "/ws") {
            soup_websocket_connection_send_text(connection.get(), "close");
        }
    }
    ASSERT_TRUE(first.waitFor("CLOSED"));
    ASSERT_TRUE(runUntil([&] { return std::distance(connections.begin(), connections.end()) == 1; }));
    connections.broadcast("two");
    EXPECT_TRUE(second.waitFor("TEXT two"));
    EXPECT_FALSE(first.has("TEXT two"));

    // "/other" lies outside the first path: libsoup never hands its connections to the
    // dispatcher, and the request handler answers 404.
    WebSocketClient other(server.getPort(), "/other");
    EXPECT_EQ(other.handshake(), "REFUSED 404");
    // A path below the first one without a handler of its own is logged and dropped.
    WebSocketClient unknown(server.getPort(), "/ws/unknown");
    ASSERT_TRUE(runUntil([&] { return trace.containsText("Server: can't accept websocket connection for path"); }));
    EXPECT_TRUE(trace.containsText("can't accept websocket connection for path /ws/unknown")) << trace.text();

    std::sort(accepted.begin(), accepted.end());
    EXPECT_EQ(accepted, (std::vector<std::string>{"/ws", "/ws/events"}));
}

TEST(HttpServer, WebSocketRefusesPagesOfOtherHosts)
{
    LogLinesCapture trace;
    TestServer server(0, nullptr, nullptr);
    WebSocketConnections connections;
    int accepted = 0;
    server.addWebSocketHandler("/ws", [&](SoupWebsocketConnection *connection) {
        ++accepted;
        connections.add(connection);
    });
    const std::string port = std::to_string(server.getPort());
    const std::string sameHost = "http://127.0.0.1:" + port;
    const struct {
        const char *origin;
        const char *handshake;
    } rows[] = {
        {nullptr, "OPEN"},
        {sameHost.c_str(), "OPEN"},
        {"https://127.0.0.1", "OPEN"},
        {"http://evil.example", "REFUSED 403"},
        {"http://localhost", "REFUSED 403"},
        {"http://127.0.0.1.evil.example", "REFUSED 403"},
        {"null", "REFUSED 403"},
    };
    // All clients at once: each one is a Python start-up.
    std::vector<std::unique_ptr<WebSocketClient>> clients;
    for (const auto &row : rows) {
        clients.push_back(std::make_unique<WebSocketClient>(server.getPort(), "/ws", row.origin));
    }
    int opened = 0;
    for (size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(rows[i].origin ? rows[i].origin : "no origin");
        EXPECT_EQ(clients[i]->handshake(), rows[i].handshake);
        opened += std::string(rows[i].handshake) == "OPEN" ? 1 : 0;
    }
    EXPECT_TRUE(runUntil([&] { return accepted == opened; }));
    EXPECT_EQ(accepted, opened);
    EXPECT_TRUE(trace.containsText("from origin http://evil.example")) << trace.text();
}

namespace
{

// Runs a peer of testing/support against the server in this process: the script, this process's
// id, the port and the arguments. Returns what the peer said; its last line tells the outcome.
std::string runSupportPeer(const char *script, int port, const std::vector<std::string> &arguments)
{
    std::vector<std::string> argv{"/usr/bin/python3", supportPath(script), std::to_string(getpid()),
                                  std::to_string(port)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Peer peer(argv);
    const auto ended = [&] {
        return !peer.lines().empty() &&
               (peer.lines().back() == "all checks passed" || peer.lines().back().rfind("checks failed", 0) == 0);
    };
    runUntil(ended, 240000);
    std::string said;
    for (const std::string &line : peer.lines()) {
        said += line + "\n";
    }
    return said;
}

// testing/support/body_limit_peer.py with its rows (method, path, framing, size, answer; a refusal
// is also checked for the closed connection and this process's resident size).
std::string runBodyLimitPeer(int port, const std::vector<std::string> &rows)
{
    return runSupportPeer("body_limit_peer.py", port, rows);
}

bool endsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Counts the client sockets and the request messages of a server that are made and that are freed
// again.
class SocketCount
{
public:
    explicit SocketCount(SoupServer *server)
        : m_server(server), m_handler(g_signal_connect(server, "request-started", G_CALLBACK(&started), this))
    {
    }
    ~SocketCount()
    {
        g_signal_handler_disconnect(m_server, m_handler);
        for (auto *kind : {&m_sockets, &m_messages}) {
            for (GObject *object : kind->alive) {
                g_object_weak_unref(object, &freedCallback, kind);
            }
        }
    }
    std::size_t made() const { return m_sockets.made; }
    std::size_t alive() const { return m_sockets.alive.size(); }
    std::size_t messagesMade() const { return m_messages.made; }
    std::size_t messagesAlive() const { return m_messages.alive.size(); }

private:
    struct Kind {
        std::set<GObject *> alive;
        std::size_t made = 0;

        void add(gpointer object)
        {
            if (object && alive.insert(G_OBJECT(object)).second) {
                ++made;
                g_object_weak_ref(G_OBJECT(object), &freedCallback, this);
            }
        }
    };

    static void started(SoupServer *, SoupServerMessage *message, gpointer self)
    {
        auto *count = static_cast<SocketCount *>(self);
        count->m_sockets.add(soup_server_message_get_socket(message));
        count->m_messages.add(message);
    }
    static void freedCallback(gpointer kind, GObject *object) { static_cast<Kind *>(kind)->alive.erase(object); }

    SoupServer *m_server;
    gulong m_handler;
    Kind m_sockets;
    Kind m_messages;
};

} // namespace

TEST(HttpServer, KeptAliveClientsLeaveNeitherDescriptorsNorSocketsBehind)
{
    TestServer server(0, nullptr, nullptr);
    SocketCount sockets(server.getSoupServer());
    // Clients that ask to keep their connections, half of them closing first as curl does: each
    // answer says the connection closes, and descriptors are back to what they were.
    const std::string said = runSupportPeer("guard_peer.py", server.getPort(), {"keepalive", "1000", "/a", "200"});
    EXPECT_TRUE(endsWith(said, "all checks passed\n")) << said;
    // curl asks for three in one run, on a new connection for each.
    EXPECT_EQ(runCurl({url(server, "/a"), url(server, "/a"), url(server, "/a")}).output, "hellohellohello");
    // Every socket goes with its connection.
    EXPECT_GE(sockets.made(), 1000u);
    EXPECT_TRUE(runUntil([&] { return sockets.alive() == 0; })) << sockets.alive() << " of " << sockets.made();
}

TEST(HttpServer, HandshakesThatNeverCompleteGiveBackEverything)
{
    CPointer<GTlsCertificate> certificate = Certificate::get();
    LogLinesCapture trace;
    TestServer server(0, nullptr, certificate.get());
    SocketCount sockets(server.getSoupServer());
    // Port scans, plain HTTP sent to the HTTPS port, and clients that never begin: the socket, the
    // connection's first message and with it the TLS session go once the handshake has failed.
    const std::string said = runSupportPeer("guard_peer.py", server.getPort(), {"handshakes", "100", "10"});
    EXPECT_TRUE(endsWith(said, "all checks passed\n")) << said;
    EXPECT_TRUE(trace.containsText("HttpServer: closed a connection whose request header did not arrive in time"))
        << trace.text();
    EXPECT_GE(sockets.made(), 210u);
    EXPECT_TRUE(runUntil([&] { return sockets.alive() == 0 && sockets.messagesAlive() == 0; }))
        << sockets.alive() << " of " << sockets.made() << " sockets, " << sockets.messagesAlive() << " of "
        << sockets.messagesMade() << " messages";
    // The server serves on.
    EXPECT_EQ(runCurl({"-k", url(server, "/a", "https")}).output, "hello");
    EXPECT_TRUE(runUntil([&] { return sockets.alive() == 0 && sockets.messagesAlive() == 0; }));
}

TEST(HttpServer, UnfinishedRequestsNeitherExhaustDescriptorsNorStopTheServer)
{
    const struct {
        const char *name;
        const char *start;
        // Whether the test waits for the server to close every one: after the header limit.
        bool waitForAll;
    } rows[] = {
        {"request lines that never end", "GET /a HTT", true},
        // Those left at the body limit go later than the test waits for.
        {"bodies that never end", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nsome", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        LogLinesCapture trace;
        TestServer server(0, nullptr, nullptr);
        // This process starts curl while the budget is full.
        DescriptorLimitSupport::LoweredDescriptorLimit limit(40, 16);
        // Far more connections than the lowered limit leaves room for, from eight other devices:
        // one address may hold only a quarter of the budget.
        Peer slow({"/usr/bin/python3", supportPath("slow-http-client.py"),
                   "--from=127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5,127.0.0.6,127.0.0.7,127.0.0.8,127.0.0.9",
                   std::to_string(server.getPort()), "150", row.start});
        EXPECT_EQ(slow.waitForLineStartingWith("OPEN "), "150");
        // Another client is served meanwhile: it takes the place of the oldest unfinished one.
        EXPECT_EQ(runCurl({url(server, "/a")}).output, "hello");
        // Those that lost their place are closed at once, the rest once their time is up.
        if (row.waitForAll) {
            EXPECT_TRUE(runUntil([&] { return hasLine(slow, "ALL CLOSED"); }))
                << (slow.lines().empty() ? std::string() : slow.lines().back());
        }
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(runCurl({url(server, "/a")}).output, "hello") << "later client " << i;
        }
        EXPECT_TRUE(trace.containsText("HttpServer: closed the oldest connection with an unfinished request"))
            << trace.text();
    }
}

TEST(HttpServer, OneAddressHoldsAQuarterOfTheBudgetAndTheOthersAreServed)
{
    LogLinesCapture trace;
    TestServer server(0, nullptr, nullptr);
    DescriptorLimitSupport::LoweredDescriptorLimit limit(40);
    const std::string said = runSupportPeer("guard_peer.py", server.getPort(), {"address", "/a"});
    EXPECT_TRUE(endsWith(said, "all checks passed\n")) << said;
    // One warning for the address, however many it tried.
    EXPECT_EQ(countOf(trace.text(), "HttpServer: refused a connection from 127.0.0.3"), 1u) << trace.text();
    // The requests that came on refused connections ran no handler, whatever they held: only the
    // other address's was served.
    EXPECT_EQ(server.paths, std::vector<std::string>{"/a"});
}

TEST(HttpServer, AConnectionPastTheBudgetRunsNoHandler)
{
    LogLinesCapture trace;
    TestServer server(0, nullptr, nullptr);
    WebSocketConnections sessions;
    server.addWebSocketHandler("/ws", [&](SoupWebsocketConnection *connection) { sessions.add(connection); });
    // WebSocket sessions of four addresses hold every connection the budget has; a request that
    // comes on a connection past it, in the connection's first write, runs no handler.
    DescriptorLimitSupport::LoweredDescriptorLimit limit(64);
    const std::string port = std::to_string(server.getPort());
    const std::string said = runSupportPeer("guard_peer.py", server.getPort(), {"budget", port, "/ws", "/a"});
    EXPECT_TRUE(endsWith(said, "all checks passed\n")) << said;
    EXPECT_TRUE(trace.containsText("HttpServer: refused a connection: the server holds as many as it may"))
        << trace.text();
    // Only the request made once the sessions had gone.
    EXPECT_EQ(server.paths, std::vector<std::string>{"/a"});
}

TEST(HttpServer, BodiesInTinyPiecesAreRefusedBeforeTheyCostMoreThanTheLimit)
{
    LogLinesCapture trace;
    TestServer server(0, nullptr, nullptr);
    const std::string said = runSupportPeer("guard_peer.py", server.getPort(),
                                            {"pieces", "/a", std::to_string(HttpServer::c_defaultMaxRequestBodySize)});
    EXPECT_TRUE(endsWith(said, "all checks passed\n")) << said;
    EXPECT_TRUE(trace.containsText("HttpServer: refused a request whose body came in too many pieces")) << trace.text();
}

TEST(HttpServer, ABodyThatTricklesIsRefusedAtItsLimitWhileOthersAreServed)
{
    LogLinesCapture trace;
    TestServer server(0, nullptr, nullptr);
    // Meanwhile the largest body the server takes comes at the slowest rate the limit promises to
    // take: it is served.
    const std::string said =
        runSupportPeer("guard_peer.py", server.getPort(),
                       {"trickle", "/a", std::to_string(SoupServerGuard::c_defaultBodyTimeout.count() / 1000),
                        std::to_string(SONAVERA_SERVER_GUARD_SLOWEST_BODY_RATE),
                        std::to_string(HttpServer::c_defaultMaxRequestBodySize)});
    EXPECT_TRUE(endsWith(said, "all checks passed\n")) << said;
    EXPECT_TRUE(trace.containsText("HttpServer: closed a connection whose request body did not arrive in time"))
        << trace.text();
}

TEST(HttpServer, ConnectionsThatEndLeaveTheBudget)
{
    TestServer server(0, nullptr, nullptr);
    DescriptorLimitSupport::LoweredDescriptorLimit limit(8);
    // Each request closes its connection, so libsoup closes the socket: many times the budget in a
    // row are all served, the last as the first.
    const std::size_t requests = 3 * SoupServerGuard::getConnectionBudget();
    for (std::size_t i = 0; i < requests; ++i) {
        ASSERT_EQ(runCurl({"-H", "Connection: close", url(server, "/a")}).output, "hello") << "request " << i;
    }
}

TEST(HttpServer, RequestHeaderThatNeverEndsIsCutOffInHttpAndHttps)
{
    CPointer<GTlsCertificate> certificate = Certificate::get();
    for (const char *scheme : {"http", "https"}) {
        SCOPED_TRACE(scheme);
        LogLinesCapture trace;
        TestServer server(0, nullptr, std::string(scheme) == "https" ? certificate.get() : nullptr);
        const gint64 start = g_get_monotonic_time();
        // On HTTPS nothing is sent at all: the limit covers a handshake that never begins.
        const bool https = std::string(scheme) == "https";
        Peer slow({"/usr/bin/python3", supportPath("slow-http-client.py"), std::to_string(server.getPort()), "1",
                   https ? "" : "GET /a HTT"});
        EXPECT_EQ(slow.waitForLineStartingWith("OPEN "), "1");
        EXPECT_TRUE(runUntil([&] { return hasLine(slow, "ALL CLOSED"); }));
        // Not before the limit (with a second's slack for the start of the peer).
        EXPECT_GE(g_get_monotonic_time() - start, (SoupServerGuard::c_defaultHeaderTimeout.count() - 1000) * 1000);
        EXPECT_TRUE(trace.containsText("request header did not arrive in time")) << trace.text();
        EXPECT_EQ(runCurl({"-k", url(server, "/a", scheme)}).output, "hello");
    }
}

TEST(HttpServer, ListensAgainAfterAFailedAccept)
{
    LogLinesCapture trace;
    TestServer server(0, nullptr, nullptr);
    DescriptorLimitSupport::LoweredDescriptorLimit limit(24);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server.getPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A client socket made while descriptors are left; then the process runs out of them (only
    // plain calls until they are back: the sanitizers' checks may need a descriptor).
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    std::vector<int> filler;
    filler.reserve(4096);
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        filler.push_back(fd);
    }
    const int connected = connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address);
    // libsoup's accept fails, and it gives the listening socket up.
    const bool stopped = runUntil([&] { return trace.containsText("stopped accepting after a failed accept"); });
    for (int fd : filler) {
        close(fd);
    }
    ASSERT_EQ(connected, 0);
    EXPECT_TRUE(stopped) << trace.text();
    // Once descriptors are free again, the waiting client is served, and later ones too.
    const std::string request = "GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string response;
    fcntl(client, F_SETFL, O_NONBLOCK);
    EXPECT_TRUE(runUntil([&] {
        char buffer[4096];
        const ssize_t count = recv(client, buffer, sizeof buffer, 0);
        if (count > 0) {
            response.append(buffer, static_cast<size_t>(count));
        }
        return count == 0;
    })) << response;
    close(client);
    EXPECT_EQ(response.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(runCurl({url(server, "/a")}).output, "hello");
}

TEST(HttpServer, RequestBodiesPastTheLimitAreRefusedBeforeTheyAreRead)
{
    LogLinesCapture trace;
    TestServer server(0, nullptr, nullptr);
    server.addWebSocketHandler("/ws", [](SoupWebsocketConnection *) {});
    const std::size_t limit = HttpServer::c_defaultMaxRequestBodySize;
    const std::string within = std::to_string(limit);
    const std::string past = std::to_string(limit + 1);
    const std::string huge = std::to_string(128 << 20);
    const std::string said = runBodyLimitPeer(server.getPort(), {
                                                                    "POST /a length " + within + " 200",
                                                                    "POST /a chunked " + within + " 200",
                                                                    "POST /a length " + past + " 413",
                                                                    "POST /a chunked " + past + " 413",
                                                                    "POST /a length " + huge + " 413",
                                                                    "POST /a chunked " + huge + " 413",
                                                                    "PUT /other length " + huge + " 413",
                                                                    // A WebSocket handshake takes no body.
                                                                    "GET /ws length 1 413 upgrade",
                                                                    "GET /ws chunked " + huge + " 413 upgrade",
                                                                    "GET /ws length 0 101 upgrade",
                                                                });
    EXPECT_TRUE(endsWith(said, "all checks passed\n")) << said;
    EXPECT_TRUE(
        trace.containsText("HttpServer: refused a request whose body would pass the limit of " + within + " bytes"))
        << trace.text();
    // Only the requests within the limit reached the handler, and the server serves on.
    EXPECT_EQ(server.paths, (std::vector<std::string>{"/a", "/a"}));
    EXPECT_EQ(runCurl({url(server, "/a")}).output, "hello");

    // Over HTTPS as well, with curl as the client.
    CPointer<GTlsCertificate> certificate = Certificate::get();
    TestServer secure(0, nullptr, certificate.get());
    gchar *bodyPath = nullptr;
    const gint bodyFile = g_file_open_tmp("body-XXXXXX", &bodyPath, nullptr);
    ASSERT_GE(bodyFile, 0);
    const std::string body(4 * limit, 'x');
    ASSERT_EQ(write(bodyFile, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    close(bodyFile);
    const CurlResult refused = runCurl({"-k", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Expect:", "--data-binary",
                                        std::string("@") + bodyPath, url(secure, "/a", "https")});
    g_unlink(bodyPath);
    g_free(bodyPath);
    EXPECT_EQ(refused.output, "413");
    EXPECT_EQ(secure.paths, std::vector<std::string>{});
    EXPECT_EQ(runCurl({"-k", url(secure, "/a", "https")}).output, "hello");

    // A derived server may take more.
    server.setMaxRequestBodySize(4 * limit);
    const std::string larger =
        runBodyLimitPeer(server.getPort(), {"POST /a length " + std::to_string(4 * limit) + " 200",
                                            "POST /a chunked " + std::to_string(4 * limit + 1) + " 413"});
    EXPECT_TRUE(endsWith(larger, "all checks passed\n")) << larger;
}
