// ctest: net
// The default session: the property protocol, local calls, what it keeps across connects, and
// its traffic with the router of this library (in this process, on its own thread).

#include <sonaveramessaging/Router.h>
#include <sonaveramessaging/Session.h>
#include <sonaveramessaging/WampSession.h>

#include "LogCatcher.h"
#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"
#include "RouterStartSupport.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

using namespace Morvex::Messaging;
using namespace SessionTestSupport;
using LogLinesTesting::LogCatcher;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::drain;
using MainLoopTestSupport::runUntil;
using Morvex::Tools::Connection;
using Morvex::Tools::String;
using json = nlohmann::json;

namespace
{

// The port the router listens on and every session connects to; ConnectionInfoAndFailedAttempts
// also expects it back as the service string "55555".
constexpr std::uint16_t c_port = 55555;

std::error_code errnoValue(int value)
{
    // Expected errors are built as generic-category errno codes, so they compare equal with what
    // the session reports in these tests.
    return std::error_code(value, std::generic_category());
}

// Filled by recordInto's callback; done tells the waiting loop that an answer came, even when
// error and value are both empty.
struct Outcome {
    bool done = false;
    std::error_code error;
    json value;
};

// A callback that records one outcome.
Session::ResultFunction recordInto(Outcome &outcome)
{
    // Captures outcome by reference, so the Outcome must outlive the call; callAndWait keeps it
    // alive until done is set.
    return [&outcome](std::error_code error, const json &value) {
        outcome.done = true;
        outcome.error = error;
        outcome.value = value;
    };
}

// Uses EXPECT rather than ASSERT, so a refused call or a missing answer fails the test but still
// returns, with done left false.
Outcome callAndWait(Session &session, const String &path, const json &arguments)
{
    Outcome outcome;
    EXPECT_TRUE(session.callFunction(path, arguments, recordInto(outcome)));
    EXPECT_TRUE(runUntil([&] { return outcome.done; })) << "no answer from " << path;
    return outcome;
}

class DefaultSessionTest : public ::testing::Test
{
protected:
    void startRouter()
    {
        m_router = std::make_unique<Router>();
        // ASSERT_NO_THROW ends the test at once if starting throws; keeping the router in m_router
        // lets a test drop it partway through.
        ASSERT_NO_THROW(RouterStartSupport::startListening([this] { m_router->start(); }));
    }

    // Records the session's states and the registration states in one list, in order.
    void follow(DefaultSession &session)
    {
        // The Connection is kept in m_connections, so the slot stays attached for the whole test.
        m_connections.push_back(
            session.stateChanged.connect([this](Session::State state) { events.push_back(stateName(state)); }));
    }
    Session::EndpointStateFunction endpointRecorder()
    {
        // Endpoint states go into the same events list as session states, so the order between the
        // two kinds can be checked.
        return [this](EndpointState state) { events.push_back(endpointStateName(state)); };
    }

    void connect(DefaultSession &session)
    {
        // A zero system-category code means success; "sonavera" is the realm the router serves,
        // since "elsewhere" is refused with EINVAL further down.
        ASSERT_EQ(session.connect("127.0.0.1", c_port, "sonavera"), std::error_code(0, std::system_category()));
        ASSERT_TRUE(session.isConnected());
    }

    LogLinesCapture log;
    std::unique_ptr<Router> m_router;
    std::vector<std::string> events;
    std::vector<Connection> m_connections;
};

// The table shows how a property request is read: a list with the action first, an object with
// action and value, or a bare string, with the action's case ignored and "PUT" taken as set. get
// passes null to the getter; set passes the value, or null when there is none.
TEST_F(DefaultSessionTest, PropertyRequestsReachGetterAndSetter)
{
    DefaultSession session;
    std::vector<std::string> seen;
    Connection property = session.registerProperty(
        "com.example.property",
        [&](const json &value, const Session::ResultFunction &reply) {
            seen.push_back("get " + value.dump());
            reply(std::error_code(), json(7));
        },
        [&](const json &value, const Session::ResultFunction &reply) {
            seen.push_back("set " + value.dump());
            reply(std::error_code(), json());
        },
        Session::EndpointStateFunction());
    ASSERT_TRUE(property.isConnected());

    // seen and logged use "" for nothing, which is turned into an empty vector or an absent
    // warning below.
    const struct {
        json request;
        const char *seen;   // what the property saw, or "" for nothing
        int error;          // errno value of the answer
        const char *logged; // the warning, or ""
    } cases[] = {
        {json::array({"set", 5}), "set 5", 0, ""},
        {json{{"action", "PUT"}, {"value", 5}}, "set 5", 0, ""},
        {json("Get"), "get null", 0, ""},
        {json::array({"get"}), "get null", 0, ""},
        {json::array({"SET"}), "set null", 0, ""},
        {json{{"value", 1}}, "", EINVAL, "warning Session: invalid action in property handler "},
        {json::array({"reset"}), "", EINVAL, "warning Session: invalid action in property handler reset"},
        {json::array(), "", EINVAL, "warning Session: invalid argument in property handler"},
        {json(42), "", EINVAL, "warning Session: invalid argument in property handler"},
        {json::array({1, 2}), "", EINVAL, "warning Session: invalid argument in property handler"},
    };
    // seen and the log are emptied for each case, so each expectation sees only its own request.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request.dump());
        seen.clear();
        log.clear();
        const Outcome outcome = callAndWait(session, "com.example.property", c.request);
        EXPECT_EQ(outcome.error.value(), c.error);
        // When the request is refused, neither getter nor setter runs, and only the EINVAL error
        // shows the refusal.
        EXPECT_EQ(seen, std::string(c.seen).empty() ? std::vector<std::string>() : std::vector<std::string>{c.seen});
        if (std::string(c.logged).empty()) {
            EXPECT_TRUE(log.linesStartingWith("warning").empty());
        } else {
            EXPECT_EQ(log.linesStartingWith(c.logged).size(), 1u);
        }
    }
    // The getter's reply value, 7, reaches the caller.
    EXPECT_EQ(callAndWait(session, "com.example.property", json::array({"get"})).value, json(7));
}

TEST_F(DefaultSessionTest, LocalCallsSkipTheNetworkAndAnswerLater)
{
    DefaultSession session; // never connected
    std::vector<json> received;
    Connection echo = session.registerFunction(
        "com.example.echo",
        [&](const json &arguments, const Session::ResultFunction &reply) {
            received.push_back(arguments);
            reply(std::error_code(), arguments);
        },
        Session::EndpointStateFunction());
    Connection simple =
        session.registerSimpleFunction("com.example.simple", [&](const json &value) { received.push_back(value); });

    Outcome outcome;
    ASSERT_TRUE(session.callFunction("com.example.echo", json{{"a", 1}}, recordInto(outcome)));
    // The handler ran in the call; the answer comes as a job of its own.
    EXPECT_EQ(received.size(), 1u);
    // The reply does not reach the callback inside callFunction, even though the handler replied
    // synchronously.
    EXPECT_FALSE(outcome.done);
    ASSERT_TRUE(runUntil([&] { return outcome.done; }));
    EXPECT_EQ(outcome.value, json({{"a", 1}}));
    EXPECT_FALSE(outcome.error);

    // A simple function gives no reply of its own; the caller gets no error and a null value.
    const Outcome simpleOutcome = callAndWait(session, "com.example.simple", json("x"));
    EXPECT_FALSE(simpleOutcome.error);
    EXPECT_TRUE(simpleOutcome.value.is_null());

    // A cancelled call's callback never runs; a call without callback is fine.
    Outcome cancelled;
    // cancel() stops the callback, not the handler: json(2) still shows up in received.
    std::shared_ptr<Morvex::Cancelable> handle = session.callFunction("com.example.echo", 2, recordInto(cancelled));
    ASSERT_TRUE(handle);
    handle->cancel();
    // A call without a callback still returns a handle and still runs the handler.
    EXPECT_TRUE(session.callFunction("com.example.echo", 3, Session::ResultFunction()));
    drain();
    EXPECT_FALSE(cancelled.done);
    EXPECT_EQ(received, (std::vector<json>{json({{"a", 1}}), json("x"), json(2), json(3)}));

    // Not offered here and not connected: no handle, and the callback never runs.
    Outcome nowhere;
    // Offline, a path that no registration in this session offers gives a null handle.
    EXPECT_FALSE(session.callFunction("com.example.nowhere", 1, recordInto(nowhere)));
    drain();
    EXPECT_FALSE(nowhere.done);
}

TEST_F(DefaultSessionTest, OfflineRegistrationIsPostponedAndDroppedAtOnce)
{
    DefaultSession session;
    int stateCallbacks = 0;
    auto handler = [](const json &, const Session::ResultFunction &reply) { reply(std::error_code(), json()); };
    Connection first = session.registerFunction("com.example.f", handler, [&](EndpointState) { ++stateCallbacks; });
    EXPECT_TRUE(first.isConnected());
    EXPECT_EQ(log.linesStartingWith("info Session: postponing registration of Function at com.example.f").size(), 1u);

    // The path is taken while the first lives.
    EXPECT_FALSE(session.registerFunction("com.example.f", handler, nullptr).isConnected());
    EXPECT_EQ(
        log.linesStartingWith("warning Session: skipping registration of duplicate function com.example.f").size(), 1u);

    // Dropped while only known here: gone at once, without a state callback.
    first.disconnect();
    // The path is free again right after disconnect, with no wait for a router.
    Connection second = session.registerFunction("com.example.f", handler, nullptr);
    EXPECT_TRUE(second.isConnected());
    drain();
    // The state callback never runs for a registration that never reached a router.
    EXPECT_EQ(stateCallbacks, 0);
}

TEST_F(DefaultSessionTest, RegistrationsComeBackAfterEveryConnect)
{
    startRouter();
    DefaultSession session;
    follow(session);
    Connection function = session.registerFunction(
        "com.example.twice", [](const json &value, const Session::ResultFunction &reply) { reply({}, value); },
        endpointRecorder());

    connect(session);
    // events grows as both the session's and the registration's callbacks fire.
    ASSERT_TRUE(runUntil([&] { return events.size() == 2; }));
    // Connected is reported when the requests went out, before their replies.
    EXPECT_EQ(events, (std::vector<std::string>{"Connected", "Registered"}));

    // A second connect while connected, and two asynchronous ones.
    EXPECT_EQ(session.connect("127.0.0.1", c_port, "sonavera"), errnoValue(EISCONN));
    // disconnect reports Disconnected before it returns.
    session.disconnect();
    EXPECT_EQ(events.back(), "Disconnected");
    EXPECT_FALSE(session.isConnected());
    // connectAsync returns an empty code when the attempt starts; a second one while it runs gets
    // EALREADY.
    EXPECT_FALSE(session.connectAsync("127.0.0.1", c_port, "sonavera"));
    EXPECT_EQ(session.connectAsync("127.0.0.1", c_port, "sonavera"), errnoValue(EALREADY));
    ASSERT_TRUE(runUntil([&] { return events.size() == 5; }));
    // The registration made before the first connect comes back after the reconnect without being
    // made again.
    EXPECT_EQ(events, (std::vector<std::string>{"Connected", "Registered", "Disconnected", "Connected", "Registered"}));

    // Another session reaches it through the router.
    DefaultSession caller;
    connect(caller);
    const Outcome outcome = callAndWait(caller, "com.example.twice", json("again"));
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.value, json("again"));
}

TEST_F(DefaultSessionTest, DroppingARegisteredFunctionUnregistersIt)
{
    startRouter();
    DefaultSession session;
    connect(session);
    auto handler = [](const json &, const Session::ResultFunction &reply) { reply({}, json(1)); };
    Connection function = session.registerFunction("com.example.gone", handler, endpointRecorder());
    ASSERT_TRUE(runUntil([&] { return events.size() == 1; }));

    // Disconnecting the Connection starts an unregister whose reply arrives later.
    function.disconnect();
    EXPECT_EQ(log.linesStartingWith("info Session: unregistering Function at com.example.gone").size(), 1u);
    // Until the router's reply the path stays taken.
    EXPECT_FALSE(session.registerFunction("com.example.gone", handler, nullptr).isConnected());
    ASSERT_TRUE(runUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"Registered", "Unregistered"}));

    DefaultSession caller;
    connect(caller);
    // A call to a path no callee offers ends with ENOTCONN.
    EXPECT_EQ(callAndWait(caller, "com.example.gone", json()).error, errnoValue(ENOTCONN));
    // Free again.
    Connection again = session.registerFunction("com.example.gone", handler, endpointRecorder());
    ASSERT_TRUE(runUntil([&] { return events.size() == 3; }));
    // After the new registration is confirmed, the caller reaches the handler again.
    EXPECT_EQ(callAndWait(caller, "com.example.gone", json()).value, json(1));
}

TEST_F(DefaultSessionTest, WatchedPropertyOfThisProcess)
{
    startRouter();
    DefaultSession session;
    connect(session);
    json value = 1;
    int gets = 0;
    Connection property = session.registerProperty(
        "com.example.level",
        [&](const json &, const Session::ResultFunction &reply) {
            ++gets;
            reply({}, value);
        },
        [&](const json &newValue, const Session::ResultFunction &reply) {
            value = newValue;
            reply({}, json());
        },
        nullptr);

    std::vector<json> first, second;
    // Watching subscribes through the router; the first value comes from a get, done after the
    // router confirms.
    Connection firstWatch = session.watchProperty("com.example.level", [&](const json &v) { first.push_back(v); });
    // Once the router confirms the subscription the value is asked for, here, locally.
    ASSERT_TRUE(runUntil([&] { return first.size() == 1; }));
    EXPECT_EQ(first, std::vector<json>{json(1)});
    EXPECT_EQ(gets, 1);

    // A second watcher gets the cached value, alone and once.
    Connection secondWatch = session.watchProperty("com.example.level", [&](const json &v) { second.push_back(v); });
    ASSERT_TRUE(runUntil([&] { return second.size() == 1; }));
    EXPECT_EQ(second, std::vector<json>{json(1)});

    // Our own events come back through the router: the known value is not delivered again.
    EXPECT_TRUE(session.notifyProperty("com.example.level", json(1)));
    // Only the change to 2 reaches watchers; the repeated 1 matches the cached value and is
    // skipped.
    EXPECT_TRUE(session.notifyProperty("com.example.level", json(2)));
    ASSERT_TRUE(runUntil([&] { return first.size() == 2 && second.size() == 2; }));
    EXPECT_EQ(first, (std::vector<json>{json(1), json(2)}));
    EXPECT_EQ(second, (std::vector<json>{json(1), json(2)}));
    // No second get: the watchers were fed from the cache and from events.
    EXPECT_EQ(gets, 1);
}

TEST_F(DefaultSessionTest, WatchingAPlainSubscriptionIsRefused)
{
    DefaultSession session;
    // Catches glib criticals and warnings of the Sonavera:Messaging domain, so the precondition's
    // text can be checked.
    LogCatcher glib("Sonavera:Messaging", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    Connection plain = session.subscribe("com.example.topic", [](const json &) {});
    EXPECT_TRUE(plain.isConnected());
    EXPECT_FALSE(session.watchProperty("com.example.topic", [](const json &) {}).isConnected());
    // The failed precondition shows the refusal: a path subscribed to as a plain topic cannot also
    // be watched as a property.
    EXPECT_TRUE(glib.saw("isNew || it->second.isProperty() == property")) << ::testing::PrintToString(glib.messages());
}

TEST_F(DefaultSessionTest, OfflinePublicationsAreCappedOldestFirst)
{
    startRouter();
    DefaultSession session;
    std::vector<json> received;
    Connection subscription = session.subscribe("com.example.count", [&](const json &v) { received.push_back(v); });
    // Two more than the cap, so the two oldest must be dropped.
    const int total = static_cast<int>(DefaultSession::c_maxPendingPublications) + 2;
    for (int i = 0; i < total; ++i) {
        // publish reports false while offline, yet keeps the value to send after connecting.
        EXPECT_FALSE(session.publish("com.example.count", i));
    }
    EXPECT_EQ(log.linesStartingWith("warning Session: more than 1000 publications kept while offline").size(), 1u);

    connect(session);
    // The kept publications go out after connect and come back to this session's own subscription.
    ASSERT_TRUE(runUntil([&] { return received.size() == DefaultSession::c_maxPendingPublications; }));
    for (size_t i = 0; i < received.size(); ++i) {
        // Values 0 and 1 were dropped, so received[i] holds i + 2 and the first value received is
        // 2.
        ASSERT_EQ(received[i], json(int(i) + 2)) << "at " << i;
    }
}

TEST_F(DefaultSessionTest, RemoteCallErrorsAndTimeLimit)
{
    startRouter();
    DefaultSession callee;
    connect(callee);
    int silentCalls = 0;
    std::vector<Connection> offered{
        callee.registerFunction(
            "com.example.unsupported",
            [](const json &, const Session::ResultFunction &reply) {
                reply(std::make_error_code(std::errc::operation_not_supported), json());
            },
            endpointRecorder()),
        callee.registerFunction(
            "com.example.missing",
            [](const json &, const Session::ResultFunction &reply) {
                reply(std::make_error_code(std::errc::not_connected), json());
            },
            endpointRecorder()),
        // Never answers.
        callee.registerFunction(
            "com.example.silent", [&](const json &, const Session::ResultFunction &) { ++silentCalls; },
            endpointRecorder()),
    };
    // All three registrations are confirmed before any call is made.
    ASSERT_TRUE(runUntil([&] { return events.size() == 3; }));

    DefaultSession caller;
    // The short limit keeps the silent case quick; that call ends with ETIMEDOUT.
    caller.setCallTimeout(std::chrono::milliseconds(300));
    connect(caller);
    const struct {
        const char *path;
        int error;
    } cases[] = {
        {"com.example.unsupported", EOPNOTSUPP},
        {"com.example.missing", ENOTCONN},
        {"com.example.nowhere", ENOTCONN},
        {"com.example.silent", ETIMEDOUT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const Outcome outcome = callAndWait(caller, c.path, json(1));
        // An error from the callee reaches the caller as the same errno, and a path nobody offers
        // gives ENOTCONN.
        EXPECT_EQ(outcome.error, errnoValue(c.error));
        EXPECT_TRUE(outcome.value.is_null());
    }
    // The silent function ran once: the time limit ended the call without a second attempt.
    EXPECT_EQ(silentCalls, 1);
}

TEST_F(DefaultSessionTest, ConnectionInfoAndFailedAttempts)
{
    DefaultSession session;
    follow(session);
    // Before any connect, every field reads empty or zero.
    Session::ConnectionInfo info = session.getConnectionInfo();
    EXPECT_FALSE(info.connected);
    EXPECT_EQ(info.node, "");
    EXPECT_EQ(info.peerPort, 0);
    EXPECT_EQ(info.localPort, 0);

    // Nothing listens yet.
    const std::error_code refused = session.connect("127.0.0.1", c_port, "sonavera");
    // With nothing listening, the attempt fails with either of the two codes.
    EXPECT_TRUE(refused == errnoValue(EINVAL) || refused == errnoValue(ETIMEDOUT)) << refused.message();
    EXPECT_FALSE(session.isConnected());
    // A failed attempt still reports ConnectFailed.
    EXPECT_EQ(events, std::vector<std::string>{"ConnectFailed"});

    startRouter();
    // A realm the router does not serve.
    EXPECT_EQ(session.connect("127.0.0.1", c_port, "elsewhere"), errnoValue(EINVAL));

    connect(session);
    info = session.getConnectionInfo();
    EXPECT_TRUE(info.connected);
    EXPECT_EQ(info.node, "127.0.0.1");
    // service is the port written as a string.
    EXPECT_EQ(info.service, "55555");
    EXPECT_EQ(info.peerAddress, "127.0.0.1");
    EXPECT_EQ(info.peerPort, c_port);
    EXPECT_EQ(info.localAddress, "127.0.0.1");
    EXPECT_NE(info.localPort, 0);
}

TEST_F(DefaultSessionTest, RouterGoingAwayIsReportedOnTheMainLoop)
{
    startRouter();
    DefaultSession session;
    follow(session);
    connect(session);
    // Destroying the router ends the session's connection from the router's side.
    m_router.reset();
    ASSERT_TRUE(runUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"Connected", "Disconnected"}));
    const std::vector<std::string> lines = log.lines();
    // The log must show the session closed before it is reset.
    const auto closed = std::find(lines.begin(), lines.end(), "notice wamp session changed to closed");
    const auto reset = std::find(lines.begin(), lines.end(), "notice resetting wamp session");
    EXPECT_NE(closed, lines.end());
    EXPECT_GT(reset - lines.begin(), closed - lines.begin());
    EXPECT_FALSE(session.isConnected());
    EXPECT_FALSE(session.getConnectionInfo().connected);
}

TEST_F(DefaultSessionTest, DestroyedDuringAnAttemptReportsNothing)
{
    startRouter();
    int reports = 0;
    {
        DefaultSession session;
        m_connections.push_back(session.stateChanged.connect([&](Session::State) { ++reports; }));
        // The attempt is still under way when the session is destroyed at the end of the block.
        EXPECT_FALSE(session.connectAsync("127.0.0.1", c_port, "sonavera"));
    }
    drain();
    // Nothing is reported after destruction, even once the loop runs.
    EXPECT_EQ(reports, 0);
}

TEST_F(DefaultSessionTest, AdapterRefusesWithdrawingIdsThatCannotBeTheRouters)
{
    startRouter();
    // WampSession is driven directly, with its own continuation queue.
    Detail::ContinuationQueue queue;
    Detail::WampSession adapter(queue);
    // An empty error code means success, so ASSERT_FALSE requires a connected adapter.
    ASSERT_FALSE(adapter.connect("127.0.0.1", c_port, "sonavera", std::chrono::milliseconds(3000)));
    LogCatcher glib("Sonavera:Messaging", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    // Id 0 is refused quietly, with no critical logged.
    EXPECT_FALSE(adapter.unregisterFunction(0, nullptr));
    EXPECT_TRUE(glib.messages().empty());
    // An id above c_maxRegistrationId trips the precondition, which the catcher records.
    EXPECT_FALSE(adapter.unsubscribe(Detail::WampSession::c_maxRegistrationId + 1, nullptr));
    EXPECT_TRUE(glib.saw("id <= c_maxRegistrationId"));
    // Requests with empty handlers are refused too.
    EXPECT_FALSE(adapter.registerFunction("com.example.f", Session::RpcFunction(), nullptr));
    // Disconnects explicitly before the adapter and its queue go out of scope.
    adapter.disconnect();
}

} // namespace
