// ctest: net
// Our WAMP layer end to end: client sessions through the router on loopback.

#include "WampTestSupport.h"

#include <sonaveramessaging/wamp/ErrorUri.h>
#include <sonaveramessaging/wamp/Router.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace WampTestSupport;

namespace
{

// The router in every test listens on this fixed loopback port; ConnectAndHelloFailures also
// relies on the next port up having no listener.
constexpr std::uint16_t c_port = 55555;

// Holds one event loop for the client sessions, the router under test and every session opened
// through it, so teardown can close whatever a test left open.
class WampLayerTest : public ::testing::Test
{
protected:
    // Uses default options; tests that need other limits call startRouter again, which replaces
    // this router.
    void SetUp() override { startRouter(RouterOptions()); }
    void TearDown() override
    {
        // Skips null entries and sessions that are already closed, whether the test closed them
        // itself or the router dropped them.
        for (auto &session : m_sessions) {
            if (session && !session->isClosed()) {
                closeSession(session);
            }
        }
        m_sessions.clear();
        // The router is destroyed last, after every open session was closed while the router still
        // served it.
        m_router.reset();
    }

    void startRouter(const RouterOptions &options)
    {
        // The old router is destroyed before the new one is built, so two routers never exist at
        // once on the same port.
        m_router.reset();
        m_router = std::make_unique<Router>(options);
        auto attempt = m_router->listen(c_port);
        // A fatal gtest assertion inside a void helper returns only from the helper; the test is
        // marked failed, but the calling test body goes on running.
        ASSERT_TRUE(attempt->waitFor(c_guard));
        ASSERT_TRUE(attempt->getResult().listening) << attempt->getResult().message;
    }

    // The session is recorded for teardown even when opening failed; tests check the result
    // themselves, and teardown skips null entries.
    std::shared_ptr<ClientSession> open(const LinkOptions &options = LinkOptions())
    {
        auto session = openSession(m_loop, c_port, "sonavera", options);
        m_sessions.push_back(session);
        return session;
    }

    // Registers a procedure whose invocations the given function answers.
    static ClientSession::Reply provide(const std::shared_ptr<ClientSession> &callee, const std::string &procedure,
                                        std::function<void(ClientSession &, const ClientSession::Invocation &)> answer,
                                        json options = json::object())
    {
        // The invocation handler holds the callee only weakly, so it adds no owning reference to
        // the session; once the session is gone, an invocation is dropped unanswered.
        std::weak_ptr<ClientSession> weak = callee;
        // request hands this lambda a ReplyHandler and returns the reply delivered to it, so
        // provide returns either REGISTERED with its id or the error.
        return request([&](ClientSession::ReplyHandler handler) {
            callee->registerProcedure(procedure, std::move(options), std::move(handler),
                                      [weak, answer](const ClientSession::Invocation &invocation) {
                                          if (auto session = weak.lock()) {
                                              answer(*session, invocation);
                                          }
                                      });
        });
    }

    static auto answering(json value)
    {
        // Every invocation is answered with the given value as its single positional argument.
        return [value](ClientSession &session, const ClientSession::Invocation &invocation) {
            session.yield(invocation.requestId, Arguments::single(value));
        };
    }

    // The number of connections the router serves now.
    size_t peerCount()
    {
        std::promise<size_t> count;
        // The count is read on the router's own loop thread; the reference captures stay valid
        // because waitFor returns the future's value only after set_value ran.
        m_router->getLoop().post([&] { count.set_value(m_router->getPeerCount()); });
        return waitFor(count.get_future());
    }

    // Waits until the router serves the given number of connections.
    bool waitForPeers(size_t expected)
    {
        // Polls every 5 ms until the count matches or the guard time has passed, because
        // connections end asynchronously and one read right after a close may still see the old
        // count.
        const auto end = std::chrono::steady_clock::now() + c_guard;
        while (peerCount() != expected) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Client sessions run on this loop, which is separate from the router's own loop.
    EventLoop m_loop;
    std::unique_ptr<Router> m_router;
    std::vector<std::shared_ptr<ClientSession>> m_sessions;
};

TEST_F(WampLayerTest, CallReachesAnotherSessionsProcedure)
{
    auto callee = open();
    auto caller = open();
    ASSERT_TRUE(callee && caller);
    const ClientSession::Reply registered =
        provide(callee, "com.example.add", [](ClientSession &session, const ClientSession::Invocation &invocation) {
            const json &args = invocation.arguments.args;
            // Positional arguments arrive in args; for the call below, [2, 3] is yielded as the
            // single result 2 + 3 = 5.
            session.yield(invocation.requestId, Arguments::single(args[0].get<int>() + args[1].get<int>()));
        });
    ASSERT_EQ(registered.error, "");
    EXPECT_NE(registered.id, 0u);

    const ClientSession::Reply result =
        call(*caller, "com.example.add", Arguments(json::array({2, 3}), json::object()));
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.arguments.args, json::array({5}));

    // Keyword arguments travel too, both ways.
    provide(callee, "com.example.keywords", [](ClientSession &session, const ClientSession::Invocation &invocation) {
        // Sends the received kwargs back with an empty positional list, so the caller can compare
        // them unchanged.
        session.yield(invocation.requestId, Arguments(json::array(), invocation.arguments.kwargs));
    });
    EXPECT_EQ(call(*caller, "com.example.keywords", Arguments(json::array(), json{{"a", 1}})).arguments.kwargs,
              json({{"a", 1}}));
}

TEST_F(WampLayerTest, CalleeErrorsReachTheCallerAsUris)
{
    auto callee = open();
    auto caller = open();
    ASSERT_TRUE(callee && caller);
    // The callee raises, as its error, whatever text the call's first argument holds, always with
    // "why" as argument; each case therefore picks the error sent.
    provide(callee, "com.example.fails", [](ClientSession &session, const ClientSession::Invocation &invocation) {
        session.invocationError(invocation.requestId, invocation.arguments.args[0].get<std::string>(),
                                Arguments::single("why"));
    });
    const struct {
        const char *sent;
        const char *received;
    } cases[] = {
        {"com.example.refused", "com.example.refused"},
        {"com.sonavera.error.errno.95", "com.sonavera.error.errno.95"},
        // What older players answered: a text that is no URI reaches the caller as a URI.
        {"Invalid argument", "wamp.error.invalid_argument"},
        {"Operation not supported", "wamp.error.invalid_argument"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sent);
        // For example, sending "Invalid argument" makes the callee raise that text; the caller
        // sees wamp.error.invalid_argument and still receives ["why"].
        const ClientSession::Reply reply = call(*caller, "com.example.fails", Arguments::single(c.sent));
        EXPECT_EQ(reply.error, c.received);
        EXPECT_EQ(reply.arguments.args, json::array({"why"}));
    }
    EXPECT_EQ(call(*caller, "com.example.nobody", Arguments()).error, ErrorUri::c_noSuchProcedure);
    // The empty part between the two dots makes the URI invalid, so the call is refused as an
    // invalid URI rather than as no such procedure.
    EXPECT_EQ(call(*caller, "com.example..bad", Arguments()).error, ErrorUri::c_invalidUri);
}

TEST_F(WampLayerTest, ReplaceTakesAProcedureOverSilently)
{
    auto first = open();
    auto second = open();
    auto caller = open();
    ASSERT_TRUE(first && second && caller);
    const ClientSession::Reply old = provide(first, "com.example.svc", answering("first"));
    ASSERT_EQ(old.error, "");
    // Without "replace" the procedure is taken.
    EXPECT_EQ(provide(second, "com.example.svc", answering("second")).error, ErrorUri::c_procedureAlreadyExists);
    // An explicit "single" invoke policy is refused in the same way as no policy at all while the
    // first session holds the procedure.
    EXPECT_EQ(provide(second, "com.example.svc", answering("second"), json{{"invoke", "single"}}).error,
              ErrorUri::c_procedureAlreadyExists);

    const ClientSession::Reply taken =
        provide(second, "com.example.svc", answering("second"), json{{"invoke", "replace"}});
    ASSERT_EQ(taken.error, "");
    // The replacement is a new registration with its own id; the old id is not handed over.
    EXPECT_NE(taken.id, old.id);
    EXPECT_EQ(call(*caller, "com.example.svc", Arguments()).arguments.args, json::array({"second"}));

    // The old callee no longer holds it: its UNREGISTER fails, and its leaving changes nothing.
    const ClientSession::Reply unregistered =
        request([&](ClientSession::ReplyHandler handler) { first->unregisterProcedure(old.id, std::move(handler)); });
    EXPECT_EQ(unregistered.error, ErrorUri::c_noSuchRegistration);
    // Closing the first callee must not remove the registration that the second one now holds.
    closeSession(first);
    EXPECT_EQ(call(*caller, "com.example.svc", Arguments()).arguments.args, json::array({"second"}));

    // The new one withdraws it properly.
    const ClientSession::Reply withdrawn = request(
        [&](ClientSession::ReplyHandler handler) { second->unregisterProcedure(taken.id, std::move(handler)); });
    EXPECT_EQ(withdrawn.error, "");
    // UNREGISTERED carries the id of the registration it withdrew.
    EXPECT_EQ(withdrawn.id, taken.id);
    EXPECT_EQ(call(*caller, "com.example.svc", Arguments()).error, ErrorUri::c_noSuchProcedure);
}

TEST_F(WampLayerTest, PublisherReceivesItsOwnEvents)
{
    auto publisher = open();
    auto other = open();
    ASSERT_TRUE(publisher && other);
    // Event handlers run on the client loop's thread while this thread reads events, so both sides
    // take this lock.
    std::mutex lock;
    std::vector<std::pair<std::string, json>> events;
    auto subscribe = [&](const std::shared_ptr<ClientSession> &session, const std::string &who) {
        return request([&](ClientSession::ReplyHandler handler) {
            session->subscribe("com.example.topic", json::object(), std::move(handler),
                               [&, who](const ClientSession::Event &event) {
                                   std::lock_guard<std::mutex> guard(lock);
                                   events.emplace_back(who, event.arguments.args);
                               });
        });
    };
    const ClientSession::Reply mine = subscribe(publisher, "publisher");
    const ClientSession::Reply theirs = subscribe(other, "other");
    ASSERT_EQ(mine.error, "");
    EXPECT_EQ(mine.id, theirs.id); // one subscription id per topic

    const ClientSession::Reply published = request([&](ClientSession::ReplyHandler handler) {
        // With acknowledge set, the router answers PUBLISHED with a publication id, so request
        // gets a reply to return.
        publisher->publish("com.example.topic", Arguments::single(1), json{{"acknowledge", true}}, std::move(handler));
    });
    EXPECT_EQ(published.error, "");
    EXPECT_NE(published.id, 0u);
    // An event from inside the router goes the same way.
    m_router->publish("com.example.topic", Arguments::single(2));

    // Waits for four events: two publications, each delivered to both subscribers, the publisher
    // included.
    const auto end = std::chrono::steady_clock::now() + c_guard;
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (events.size() >= 4) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> guard(lock);
    // Sorting removes arrival order, which may differ between sessions; pairs compare by name
    // first, so "other" comes before "publisher", then 1 before 2.
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::pair<std::string, json>>{{"other", json::array({1})},
                                                                 {"other", json::array({2})},
                                                                 {"publisher", json::array({1})},
                                                                 {"publisher", json::array({2})}}));
}

TEST_F(WampLayerTest, UnsubscribedSessionGetsNoMoreEvents)
{
    auto subscriber = open();
    auto publisher = open();
    ASSERT_TRUE(subscriber && publisher);
    // Atomic because the handler would run on the client loop's thread.
    std::atomic<int> received{0};
    const ClientSession::Reply subscribed = request([&](ClientSession::ReplyHandler handler) {
        subscriber->subscribe("com.example.t", json::object(), std::move(handler),
                              [&](const ClientSession::Event &) { ++received; });
    });
    const ClientSession::Reply unsubscribed = request(
        [&](ClientSession::ReplyHandler handler) { subscriber->unsubscribe(subscribed.id, std::move(handler)); });
    EXPECT_EQ(unsubscribed.error, "");
    // A second unsubscribe of the same id is refused, which shows the first one really removed the
    // subscription.
    const ClientSession::Reply again = request(
        [&](ClientSession::ReplyHandler handler) { subscriber->unsubscribe(subscribed.id, std::move(handler)); });
    EXPECT_EQ(again.error, ErrorUri::c_noSuchSubscription);
    // The router answered the acknowledged publication after it handed out the events.
    request([&](ClientSession::ReplyHandler handler) {
        publisher->publish("com.example.t", Arguments(), json{{"acknowledge", true}}, std::move(handler));
    });
    // A round trip to the subscriber's own session: events sent before the answer would have
    // arrived first.
    call(*subscriber, "com.example.nobody", Arguments());
    EXPECT_EQ(received.load(), 0);
}

TEST_F(WampLayerTest, CallsInFlightAtALeavingCalleeAreCancelled)
{
    auto callee = open();
    auto caller = open();
    ASSERT_TRUE(callee && caller);
    // Set once, when the invocation reaches the callee; the handler never yields, so the call
    // stays open.
    std::promise<void> invoked;
    provide(callee, "com.example.slow",
            [&](ClientSession &, const ClientSession::Invocation &) { invoked.set_value(); }); // never answers
    // The reply callback owns the promise through the shared_ptr, so the promise stays valid
    // whenever the reply arrives.
    auto reply = std::make_shared<std::promise<ClientSession::Reply>>();
    caller->call("com.example.slow", Arguments(), json::object(),
                 [reply](const ClientSession::Reply &r) { reply->set_value(r); });
    // The callee closes only after the invocation arrived, so the call is truly in flight at the
    // callee when it leaves.
    waitFor(invoked.get_future());
    closeSession(callee);
    EXPECT_EQ(waitFor(reply->get_future()).error, ErrorUri::c_canceled);
    // The leaving callee's registration went with it.
    EXPECT_EQ(call(*caller, "com.example.slow", Arguments()).error, ErrorUri::c_noSuchProcedure);
}

TEST_F(WampLayerTest, ProvidedProceduresAnswerOnceFromAnyThread)
{
    std::atomic<int> calls{0};
    // Served inside the router: the handler receives a Reply that it may answer later and from any
    // thread.
    m_router->provide("com.example.internal",
                      [&](const Arguments &arguments, const json &, const Router::Reply &reply) {
                          ++calls;
                          // Answered from another thread, twice: only the first answer counts.
                          std::thread([reply, arguments] {
                              reply.result(arguments);
                              reply.error(ErrorUri::c_canceled);
                          }).detach();
                      });
    auto caller = open();
    ASSERT_TRUE(caller);
    EXPECT_EQ(call(*caller, "com.example.internal", Arguments::single("a")).arguments.args, json::array({"a"}));
    // The second call still gets an ordinary result, so the stray error sent after the first
    // call's answer did not leak into it.
    const ClientSession::Reply second = call(*caller, "com.example.internal", Arguments::single("b"));
    EXPECT_EQ(second.error, "");
    EXPECT_EQ(second.arguments.args, json::array({"b"}));
    EXPECT_EQ(calls.load(), 2);
    // A client cannot take a router-internal procedure over.
    auto callee = open();
    // Even with "replace", a client cannot take over a procedure the router provides.
    EXPECT_EQ(provide(callee, "com.example.internal", answering(0), json{{"invoke", "replace"}}).error,
              ErrorUri::c_procedureAlreadyExists);
}

TEST_F(WampLayerTest, ConnectionInfoNamesBothEnds)
{
    auto session = open();
    ASSERT_TRUE(session);
    const ClientSession::ConnectionInfo info = session->getConnectionInfo();
    EXPECT_TRUE(info.connected);
    EXPECT_EQ(info.host, "127.0.0.1");
    EXPECT_EQ(info.port, c_port);
    EXPECT_EQ(info.peerAddress, "127.0.0.1");
    EXPECT_EQ(info.peerPort, c_port);
    EXPECT_EQ(info.localAddress, "127.0.0.1");
    EXPECT_NE(info.localPort, 0);
    closeSession(session);
    EXPECT_TRUE(session->isClosed());
    // After close, the info reports not connected and a peer port of zero.
    EXPECT_FALSE(session->getConnectionInfo().connected);
    EXPECT_EQ(session->getConnectionInfo().peerPort, 0);
    // Requests are refused once closed.
    EXPECT_FALSE(session->call("com.example.x", Arguments(), json::object(), nullptr));
    // The router also lets go of its side of the closed connection.
    EXPECT_TRUE(waitForPeers(0));
}

TEST_F(WampLayerTest, StateHandlerHearsOpenAndClose)
{
    // Built directly rather than through open() so the state handler is in place before
    // connecting; it is still recorded for teardown.
    auto session = ClientSession::create(m_loop);
    m_sessions.push_back(session);
    std::mutex lock;
    std::vector<bool> states;
    // Receives true on open and false on close; the lock guards against this thread reading states
    // at the same time.
    session->setStateHandler([&](bool open) {
        std::lock_guard<std::mutex> guard(lock);
        states.push_back(open);
    });
    auto connected = std::make_shared<std::promise<ClientSession::ConnectResult>>();
    // The promise is held through a shared_ptr so the callback can outlive this scope.
    session->connect("127.0.0.1", c_port, [connected](ClientSession::ConnectResult result, const std::string &) {
        connected->set_value(result);
    });
    // Connected means only that the transport is up; the WAMP session begins with the hello below.
    ASSERT_EQ(waitFor(connected->get_future()), ClientSession::ConnectResult::Connected);
    // A second connect on the same object is refused.
    auto again = std::make_shared<std::promise<ClientSession::ConnectResult>>();
    session->connect("127.0.0.1", c_port,
                     [again](ClientSession::ConnectResult result, const std::string &) { again->set_value(result); });
    EXPECT_EQ(waitFor(again->get_future()), ClientSession::ConnectResult::AlreadyUsed);
    auto welcomed = std::make_shared<std::promise<ClientSession::HelloResult>>();
    session->hello("sonavera", [welcomed](const ClientSession::HelloResult &result) { welcomed->set_value(result); });
    const ClientSession::HelloResult hello = waitFor(welcomed->get_future());
    EXPECT_TRUE(hello.welcomed);
    EXPECT_NE(hello.sessionId, 0u);
    // The WELCOME details list the router's two roles, broker and dealer, each with an empty
    // feature map.
    EXPECT_EQ(hello.details, json::parse(R"({"roles": {"broker": {}, "dealer": {}}})"));
    // The router goes away: the session hears of it.
    m_router.reset();
    const auto end = std::chrono::steady_clock::now() + c_guard;
    while (!session->isClosed() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(session->isClosed());
    std::lock_guard<std::mutex> guard(lock);
    // Exactly one open and then one close, with no repeated notification.
    EXPECT_EQ(states, (std::vector<bool>{true, false}));
}

TEST_F(WampLayerTest, ConnectAndHelloFailures)
{
    // Nothing listens on the port.
    auto refused = ClientSession::create(m_loop);
    auto result = std::make_shared<std::promise<ClientSession::ConnectResult>>();
    // Nothing listens on c_port + 1 in this test, so the connect fails and leaves the session
    // closed.
    refused->connect("127.0.0.1", c_port + 1,
                     [result](ClientSession::ConnectResult r, const std::string &) { result->set_value(r); });
    EXPECT_EQ(waitFor(result->get_future()), ClientSession::ConnectResult::ConnectionFailed);
    EXPECT_TRUE(refused->isClosed());

    // Another realm is refused with ABORT.
    auto session = ClientSession::create(m_loop);
    m_sessions.push_back(session);
    auto connected = std::make_shared<std::promise<ClientSession::ConnectResult>>();
    session->connect("127.0.0.1", c_port,
                     [connected](ClientSession::ConnectResult r, const std::string &) { connected->set_value(r); });
    ASSERT_EQ(waitFor(connected->get_future()), ClientSession::ConnectResult::Connected);
    auto hello = std::make_shared<std::promise<ClientSession::HelloResult>>();
    // The router serves the "sonavera" realm, so this one is answered with ABORT and reported as
    // not welcomed, with no-such-realm as the reason.
    session->hello("elsewhere", [hello](const ClientSession::HelloResult &r) { hello->set_value(r); });
    const ClientSession::HelloResult outcome = waitFor(hello->get_future());
    EXPECT_FALSE(outcome.welcomed);
    EXPECT_EQ(outcome.reason, ErrorUri::c_noSuchRealm);

    // A connect that is given up is cancelled.
    auto cancelled = ClientSession::create(m_loop);
    auto gaveUp = std::make_shared<std::promise<ClientSession::ConnectResult>>();
    cancelled->connect("127.0.0.1", c_port,
                       [gaveUp](ClientSession::ConnectResult r, const std::string &) { gaveUp->set_value(r); });
    // Closed right after the connect started, which races the connect.
    closeSession(cancelled);
    const ClientSession::ConnectResult late = waitFor(gaveUp->get_future());
    // Either it was still connecting (cancelled) or it had just come up (then closed).
    EXPECT_TRUE(late == ClientSession::ConnectResult::Cancelled || late == ClientSession::ConnectResult::Connected);
    EXPECT_TRUE(cancelled->isClosed());
}

// A TCP client that upgrades to WebSocket and then says nothing and reads nothing.
class SilentClient
{
public:
    explicit SilentClient(std::uint16_t port)
    {
        // Blocking GIO calls on the test thread, outside any event loop; the client object is
        // needed only for the connect.
        GSocketClient *client = g_socket_client_new();
        m_connection = g_socket_client_connect_to_host(client, "127.0.0.1", port, nullptr, nullptr);
        g_object_unref(client);
        EXPECT_TRUE(m_connection);
        // A minimal WebSocket upgrade request asking for the wamp.2.json subprotocol.
        const std::string upgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                    "Sec-WebSocket-Protocol: wamp.2.json\r\n\r\n";
        GOutputStream *out = g_io_stream_get_output_stream(G_IO_STREAM(m_connection));
        EXPECT_TRUE(g_output_stream_write_all(out, upgrade.data(), upgrade.size(), nullptr, nullptr, nullptr));
        // The 101 answer ends with an empty line.
        std::string answer;
        GInputStream *in = g_io_stream_get_input_stream(G_IO_STREAM(m_connection));
        char byte;
        // Reads one byte at a time so that nothing past the end of the handshake is consumed and
        // the first frame is left for readFrame.
        while (answer.find("\r\n\r\n") == std::string::npos &&
               g_input_stream_read(in, &byte, 1, nullptr, nullptr) == 1) {
            answer += byte;
        }
        // rfind from position 0 tests for a prefix: the status line must report 101, the HTTP
        // switch of protocol.
        EXPECT_EQ(answer.rfind("HTTP/1.1 101", 0), 0u) << answer;
    }
    ~SilentClient() { g_object_unref(m_connection); }

    // Reads (and drops) until the router closes the connection.
    bool waitForClose()
    {
        GSocket *socket = g_socket_connection_get_socket(m_connection);
        // Bounds each receive by the guard time, in whole seconds.
        g_socket_set_timeout(socket, std::chrono::duration_cast<std::chrono::seconds>(c_guard).count());
        char buffer[256];
        for (;;) {
            GError *error = nullptr;
            // A receive returns 0 on an orderly close; any data that arrives is dropped and the
            // loop reads again.
            const gssize n = g_socket_receive(socket, buffer, sizeof buffer, nullptr, &error);
            if (n == 0) {
                return true;
            }
            if (n < 0) {
                // A timeout means the router never closed the connection, so the result is false;
                // any other error, such as a reset, counts as closed.
                const bool reset = !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
                g_error_free(error);
                return reset;
            }
        }
    }
    void sendText(const std::string &text) { sendFrame('\x81', text); }
    // One frame with the given first byte (FIN and opcode), masked with a zero key unless told
    // otherwise; payloads up to 125 bytes.
    void sendFrame(char first, const std::string &payload, bool masked = true)
    {
        // The second byte is the mask bit plus the 7-bit length; that field holds at most 125
        // directly, because 126 and 127 announce an extended length.
        std::string frame{first, static_cast<char>((masked ? 0x80 : 0) | payload.size())};
        if (masked) {
            // The four-byte masking key follows the length byte.
            frame.append(4, '\0');
        }
        sendRaw(frame + payload);
    }
    void sendRaw(const std::string &bytes)
    {
        GOutputStream *out = g_io_stream_get_output_stream(G_IO_STREAM(m_connection));
        g_output_stream_write_all(out, bytes.data(), bytes.size(), nullptr, nullptr, nullptr);
    }
    // The next frame from the router as its first byte and payload; first byte 0 when the
    // connection ended (or nothing came within the guard time).
    std::pair<unsigned char, std::string> readFrame()
    {
        GSocket *socket = g_socket_connection_get_socket(m_connection);
        g_socket_set_timeout(socket, std::chrono::duration_cast<std::chrono::seconds>(c_guard).count());
        GInputStream *in = g_io_stream_get_input_stream(G_IO_STREAM(m_connection));
        unsigned char header[2];
        gsize read = 0;
        // A failed or short read of the two header bytes means the connection ended or the timeout
        // passed.
        if (!g_input_stream_read_all(in, header, 2, &read, nullptr, nullptr) || read < 2) {
            return {0, std::string()};
        }
        // No masking key is read, so frames from the router are expected unmasked, as WebSocket
        // requires of a server.
        std::size_t size = header[1] & 0x7F;
        // 126 announces a 16-bit length in the next two bytes and 127 a 64-bit length in the next
        // eight, both big-endian: bytes 0x02 and 0x0A give 2 × 256 + 10 = 522.
        if (size >= 126) {
            unsigned char extended[8];
            const gsize count = size == 126 ? 2 : 8;
            g_input_stream_read_all(in, extended, count, &read, nullptr, nullptr);
            size = 0;
            for (gsize i = 0; i < count; ++i) {
                size = (size << 8) | extended[i];
            }
        }
        std::string payload(size, '\0');
        // A payload of length zero needs no read.
        if (size > 0 && (!g_input_stream_read_all(in, &payload[0], size, &read, nullptr, nullptr) || read < size)) {
            return {0, std::string()};
        }
        // The first byte is returned whole, FIN bit and opcode together, so tests compare it with
        // the first byte they expect.
        return {header[0], payload};
    }

private:
    GSocketConnection *m_connection = nullptr;
};

TEST_F(WampLayerTest, RouterKeepsToTheWebSocketProtocol)
{
    RouterOptions options;
    // A 200-byte message limit, which a frame header alone can exceed below.
    options.link.maxMessageSize = 200;
    startRouter(options);
    const std::string code1000 = std::string("\x03\xe8", 2);
    {
        // A ping is answered; a HELLO in two fragments around a ping is one message; a close is
        // answered with its own code, and the connection ends.
        SilentClient client(c_port);
        // A ping with payload "p"; the pong must carry the same payload back.
        client.sendFrame('\x89', "p");
        EXPECT_EQ(client.readFrame(), std::make_pair(static_cast<unsigned char>(0x8A), std::string("p")));
        // The HELLO is split into a text frame without FIN and a continuation with FIN; the ping
        // sent between them is answered before the WELCOME and does not break the message.
        client.sendFrame('\x01', "[1,\"sonav");
        client.sendFrame('\x89', "q");
        client.sendFrame('\x80', "era\",{}]");
        EXPECT_EQ(client.readFrame(), std::make_pair(static_cast<unsigned char>(0x8A), std::string("q")));
        const auto welcome = client.readFrame();
        EXPECT_EQ(welcome.first, 0x81);
        // A WAMP WELCOME message starts with its type, 2, as the first array element.
        EXPECT_EQ(welcome.second.rfind("[2,", 0), 0u) << welcome.second;
        // A close payload is a two-byte status code followed by a reason text; the router's answer
        // echoes only the code.
        client.sendFrame('\x88', code1000 + "bye");
        EXPECT_EQ(client.readFrame(), std::make_pair(static_cast<unsigned char>(0x88), code1000));
        EXPECT_TRUE(client.waitForClose());
    }
    // Broken frames get a close with the reason's code, and the connection ends.
    const struct {
        const char *name;
        char first;
        std::string payload;
        bool masked;
        const char *code;
    } cases[] = {
        {"text that is not UTF-8", '\x81', "\xc3\x28", true, "\x03\xef"},
        {"unmasked frame", '\x81', "[1]", false, "\x03\xea"},
        {"unknown opcode", '\x83', "x", true, "\x03\xea"},
        {"continuation alone", '\x80', "x", true, "\x03\xea"},
        {"close with a reserved code", '\x88', std::string("\x03\xed", 2), true, "\x03\xea"},
    };
    // A fresh client for each case, because the router ends the connection after every broken
    // frame.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SilentClient client(c_port);
        client.sendFrame(c.first, c.payload, c.masked);
        const auto close = client.readFrame();
        EXPECT_EQ(close.first, 0x88);
        // Only the status code, the first two bytes of the payload, is compared; any reason text
        // after it is ignored.
        EXPECT_EQ(close.second.substr(0, 2), std::string(c.code, 2));
        EXPECT_TRUE(client.waitForClose());
    }
    {
        // Past the message size: 1009, on the frame's header alone.
        SilentClient client(c_port);
        // Only the frame header is sent, announcing a length over the limit, so the router has to
        // refuse the frame from the header alone.
        client.sendRaw(std::string("\x81\xfe\x01\x00\0\0\0\0", 8));
        const auto close = client.readFrame();
        EXPECT_EQ(close.first, 0x88);
        EXPECT_EQ(close.second.substr(0, 2), std::string("\x03\xf1", 2));
        EXPECT_TRUE(client.waitForClose());
    }
    // Every client above is gone, so the router serves none.
    EXPECT_TRUE(waitForPeers(0));
    // The router goes on serving.
    auto session = open();
    ASSERT_TRUE(session);
}

TEST_F(WampLayerTest, ConnectionWithoutHelloIsClosedAfterTheLogonTime)
{
    RouterOptions options;
    // The SilentClient upgrades but never sends HELLO, so the router closes it 300 ms later, well
    // within the guard time.
    options.logonTimeoutMs = 300;
    startRouter(options);
    SilentClient client(c_port);
    EXPECT_TRUE(client.waitForClose());
    EXPECT_TRUE(waitForPeers(0));
}

TEST_F(WampLayerTest, PeerThatMissesPongsIsDropped)
{
    RouterOptions options;
    // The router pings every second and drops a peer after two unanswered pings; SilentClient
    // never reads, so its pongs never come.
    options.link.pingIntervalSeconds = 1;
    options.link.maxMissedPongs = 2;
    startRouter(options);
    SilentClient client(c_port);
    // The HELLO makes this a full session, so its drop comes from the missed pongs rather than
    // from the logon timeout.
    client.sendText(R"([1,"sonavera",{}])");
    // Our own sessions answer pings: the same router keeps them.
    auto session = open();
    ASSERT_TRUE(session);
    EXPECT_TRUE(client.waitForClose());
    // The one peer left is our own session.
    EXPECT_TRUE(waitForPeers(1));
    EXPECT_TRUE(session->isOpen());
}

TEST_F(WampLayerTest, ListenThatIsLateCanBeWithdrawn)
{
    m_router.reset();
    // A fresh router with default options that does not listen yet, replacing the fixture's
    // router, which holds the port.
    m_router = std::make_unique<Router>();
    // The router's thread is busy: the listen request waits behind it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Blocks the router's loop until release is set, so the listen request waits behind it; the
    // shared_future is copied into the task.
    m_router->getLoop().post([released] { released.wait(); });
    auto late = m_router->listen(c_port);
    // The request cannot finish within 50 ms because the loop is still blocked.
    EXPECT_FALSE(late->waitFor(std::chrono::milliseconds(50)));
    // Cancel succeeds while the request is still queued.
    EXPECT_TRUE(late->cancel());
    release.set_value();
    // The withdrawn attempt never listened: a later one gets the port.
    auto next = m_router->listen(c_port);
    ASSERT_TRUE(next->waitFor(c_guard));
    EXPECT_TRUE(next->getResult().listening) << next->getResult().message;
    // The withdrawn attempt reports that it is not listening.
    EXPECT_FALSE(late->getResult().listening);
}

} // namespace
