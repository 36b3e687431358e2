// ctest: net
// The router of the host player: internal procedures and events, extensions, starting and its
// failures, and an independent peer (python3-autobahn) talking to it.

#include <sonaveramessaging/Router.h>
#include <sonaveramessaging/wamp/ErrorUri.h>

#include "DbusTestSupport.h"
#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"
#include "RouterStartSupport.h"
#include "WampTestSupport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

using namespace WampTestSupport;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runUntil;
using Morvex::Messaging::Router;
using Morvex::Messaging::Session;

namespace
{

constexpr std::uint16_t c_wampPort = 55555;

// The router started on the main loop with procedures offered inside it for the peers to call.
class RouterTest : public ::testing::Test
{
protected:
    void startWithProcedures()
    {
        m_router = std::make_unique<Router>();
        Router &router = *m_router;
        m_connections.push_back(
            router.addRpc("com.example.router.echo", [](const json &arguments, const Session::ResultFunction &reply) {
                reply(std::error_code(), arguments);
            }));
        m_connections.push_back(router.addRpc("com.example.router.announce",
                                              [&router](const json &arguments, const Session::ResultFunction &reply) {
                                                  router.publish("com.example.router.topic", arguments);
                                                  reply(std::error_code(), json());
                                              }));
        m_connections.push_back(
            router.addRpc("com.example.router.unsupported", [](const json &, const Session::ResultFunction &reply) {
                reply(std::make_error_code(std::errc::operation_not_supported), json());
            }));
        m_connections.push_back(
            router.addRpc("com.example.router.throws", [](const json &, const Session::ResultFunction &) -> void {
                throw std::runtime_error("handler failed");
            }));
        m_connections.push_back(
            router.addRpc("com.example.router.missing", [](const json &, const Session::ResultFunction &reply) {
                reply(std::make_error_code(std::errc::not_connected), json());
            }));
        // Offered once, then its handler's Connection is dropped.
        router.addRpc("com.example.router.dropped", [](const json &, const Session::ResultFunction &reply) {
            reply(std::error_code(), json("should not answer"));
        });
        ASSERT_NO_THROW(RouterStartSupport::startListening([&] { router.start(); }));
        ASSERT_TRUE(router.isRunning());
    }

    void runPeer(const char *scenario)
    {
        const int status = runProgram(
            {"/usr/bin/python3", testScript("wamp_peer.py"), "ws://127.0.0.1:" + std::to_string(c_wampPort), scenario});
        EXPECT_EQ(status, 0) << "the autobahn peer's checks failed (see its output)";
    }

    // A session of our own layer: only the router's own thread is needed to open it.
    std::shared_ptr<ClientSession> openOwnSession() { return openSession(m_loop, c_wampPort); }

    // Waits for a reply while the main loop runs.
    ClientSession::Reply callWhileServing(ClientSession &session, const std::string &procedure, const json &value)
    {
        auto promise = std::make_shared<std::promise<ClientSession::Reply>>();
        auto future = promise->get_future();
        session.call(procedure, Arguments::single(value), json::object(),
                     [promise](const ClientSession::Reply &reply) { promise->set_value(reply); });
        EXPECT_TRUE(runUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return future.get();
    }

    EventLoop m_loop;
    std::unique_ptr<Router> m_router;
    std::vector<Morvex::Tools::Connection> m_connections;
};

TEST_F(RouterTest, AutobahnSessionsTalkThroughTheRouter)
{
    startWithProcedures();
    runPeer("interop");
}

TEST_F(RouterTest, AutobahnProcedureTakenOverWithReplace)
{
    startWithProcedures();
    runPeer("replace");
}

TEST_F(RouterTest, MalformedFramesFromAutobahnAreAnsweredAndSurvived)
{
    startWithProcedures();
    runPeer("malformed");
}

TEST_F(RouterTest, InternalProcedureErrorsMapBackToErrnoValues)
{
    startWithProcedures();
    std::shared_ptr<ClientSession> session = openOwnSession();
    ASSERT_TRUE(session);
    const struct {
        const char *procedure;
        const char *uri;
        int value;
    } cases[] = {
        {"com.example.router.unsupported", "com.sonavera.error.errno.95", EOPNOTSUPP},
        {"com.example.router.throws", "wamp.error.invalid_argument", EINVAL},
        {"com.example.router.missing", "wamp.error.no_such_procedure", ENOTCONN},
        {"com.example.router.dropped", "wamp.error.no_such_procedure", ENOTCONN},
        {"com.example.router.nowhere", "wamp.error.no_such_procedure", ENOTCONN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.procedure);
        const ClientSession::Reply reply = callWhileServing(*session, c.procedure, 1);
        EXPECT_EQ(reply.error, c.uri);
        EXPECT_EQ(Morvex::Messaging::Wamp::ErrorUri::toErrorCode(reply.error),
                  std::error_code(c.value, std::generic_category()));
    }
    const ClientSession::Reply echoed = callWhileServing(*session, "com.example.router.echo", json{{"k", -1}});
    EXPECT_EQ(echoed.error, "");
    EXPECT_EQ(echoed.arguments.args, json::array({json{{"k", -1}}}));
    closeSession(session);
}

TEST_F(RouterTest, SecondHandlerForAUriIsRefused)
{
    startWithProcedures();
    Morvex::Tools::Connection second =
        m_router->addRpc("com.example.router.echo", [](const json &, const Session::ResultFunction &reply) {
            reply(std::error_code(), json("second"));
        });
    EXPECT_FALSE(second.isConnected());
    // Not a URI at all.
    EXPECT_FALSE(m_router->addRpc("com..example", [](const json &, const Session::ResultFunction &) {}).isConnected());
    std::shared_ptr<ClientSession> session = openOwnSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(callWhileServing(*session, "com.example.router.echo", "first").arguments.args, json::array({"first"}));
    closeSession(session);
}

// Events published inside the router on its reserved topics reach the subscribers; a session's
// events there are refused (an error when it asked for acknowledgement, nothing otherwise), with
// one warning per session; every other topic stays open, and a released topic is open again.
TEST_F(RouterTest, SessionsMayNotPublishOnReservedTopics)
{
    LogLinesCapture log;
    startWithProcedures();
    const std::string reservedTopic = "com.example.router.reserved";
    const std::string openTopic = "com.example.router.open";
    Morvex::Tools::Connection reserved = m_router->reserveTopic(reservedTopic);
    EXPECT_TRUE(reserved.isConnected());
    EXPECT_FALSE(m_router->reserveTopic("com..example").isConnected());
    std::shared_ptr<ClientSession> session = openOwnSession();
    ASSERT_TRUE(session);

    // The events of both topics, in the order they arrive (on the session's loop thread).
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::string> events;
    for (const std::string &topic : {reservedTopic, openTopic}) {
        const ClientSession::Reply subscribed = request([&](ClientSession::ReplyHandler handler) {
            EXPECT_TRUE(session->subscribe(topic, json::object(), std::move(handler),
                                           [&, topic](const ClientSession::Event &event) {
                                               std::lock_guard<std::mutex> guard(lock);
                                               events.push_back(topic + " " + event.arguments.args.dump());
                                               arrived.notify_all();
                                           }));
        });
        ASSERT_EQ(subscribed.error, "") << topic;
    }
    auto publish = [&](const std::string &topic, const char *value) {
        return request([&](ClientSession::ReplyHandler handler) {
            EXPECT_TRUE(
                session->publish(topic, Arguments::single(value), json{{"acknowledge", true}}, std::move(handler)));
        });
    };
    auto waitForEvents = [&](size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        EXPECT_TRUE(arrived.wait_for(guard, c_guard, [&] { return events.size() >= count; })) << events.size();
        return events;
    };

    EXPECT_EQ(publish(reservedTopic, "forged").error, "wamp.error.not_authorized");
    EXPECT_EQ(publish(reservedTopic, "forged again").error, "wamp.error.not_authorized");
    EXPECT_TRUE(session->publish(reservedTopic, Arguments::single("forged, unacknowledged")));
    EXPECT_EQ(publish(openTopic, "open").error, "");
    m_router->publish(reservedTopic, "from the router");
    EXPECT_EQ(waitForEvents(2),
              (std::vector<std::string>{openTopic + " [\"open\"]", reservedTopic + " [\"from the router\"]"}));
    EXPECT_EQ(log.linesStartingWith("warning Wamp-Router: session").size(), 1u)
        << ::testing::PrintToString(log.lines());

    // The release reaches the router's thread on its own road: a publish may still meet the
    // reservation until it has arrived.
    reserved.disconnect();
    std::string error = "not tried";
    for (const gint64 end = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
         !error.empty() && g_get_monotonic_time() < end;) {
        error = publish(reservedTopic, "released").error;
        EXPECT_TRUE(error.empty() || error == "wamp.error.not_authorized") << error;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(waitForEvents(3).back(), reservedTopic + " [\"released\"]");
    closeSession(session);
}

int s_extensionRuns = 0;
void countingExtension(Router &)
{
    ++s_extensionRuns;
}

TEST_F(RouterTest, TakenPortFailsTheStartWithoutDiscoveryServer)
{
    // Someone else holds the WAMP port.
    GError *error = nullptr;
    GSocket *holder = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
    ASSERT_TRUE(holder);
    GInetAddress *any = g_inet_address_new_any(G_SOCKET_FAMILY_IPV4);
    GSocketAddress *address = g_inet_socket_address_new(any, c_wampPort);
    // Reuse only lets the bind past the earlier cases' connections in TIME_WAIT: a listening
    // socket still keeps the router off the port.
    ASSERT_TRUE(g_socket_bind(holder, address, TRUE, &error));
    ASSERT_TRUE(g_socket_listen(holder, &error));
    g_object_unref(address);
    g_object_unref(any);

    Router router;
    router.publish("com.example.early", json("nobody hears this"));
    try {
        RouterStartSupport::startListening([&] { router.start(); });
        ADD_FAILURE() << "start() did not throw";
    } catch (const std::runtime_error &failure) {
        EXPECT_EQ(std::string(failure.what()).rfind("listen failed: err " + std::to_string(EADDRINUSE) + ", ", 0), 0u)
            << failure.what();
    }
    EXPECT_FALSE(router.isRunning());

    // A request to the discovery port finds no server (the request goes unanswered; the port
    // is free for anyone to bind without address reuse).
    GSocket *udp = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &error);
    GInetAddress *loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress *discovery = g_inet_socket_address_new(loopback, 55554);
    EXPECT_TRUE(g_socket_bind(udp, discovery, FALSE, &error)) << (error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(udp);
    g_object_unref(discovery);
    g_object_unref(loopback);

    // Once the port is free, a later start succeeds.
    g_socket_close(holder, nullptr);
    g_object_unref(holder);
    EXPECT_NO_THROW(RouterStartSupport::startListening([&] { router.start(); }));
    EXPECT_TRUE(router.isRunning());
}

// The process-wide router this case starts holds the port until the process ends: it comes last.
TEST_F(RouterTest, StartRouterRunsExtensionsEveryTimeAndListensOnce)
{
    EXPECT_TRUE(Router::registerExtension(&countingExtension));
    EXPECT_FALSE(Router::registerExtension(&countingExtension));
    EXPECT_EQ(Morvex::Messaging::getRouterExtensionFunctions().count(&countingExtension), 1u);
    Morvex::Messaging::startRouter();
    EXPECT_EQ(s_extensionRuns, 1);
    EXPECT_NO_THROW(Morvex::Messaging::startRouter());
    EXPECT_EQ(s_extensionRuns, 2);
    std::shared_ptr<ClientSession> session = openOwnSession();
    EXPECT_TRUE(session);
    closeSession(session);
}

} // namespace
