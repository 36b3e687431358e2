#pragma once

// The client end of our WAMP layer: one WAMP session over one WebSocket connection to a router,
// with the roles caller, callee, publisher and subscriber of the basic profile.
//
// Life of a session object (one connection; make a new object to connect again):
//   create() -> connect() opens TCP and the WebSocket (subprotocol "wamp.2.json")
//            -> hello() sends HELLO for a realm and waits for WELCOME or ABORT
//            -> open: call, register, subscribe, publish ...
//            -> close() says GOODBYE and closes the WebSocket; or the router ends the session
//               (GOODBYE, ABORT), or the connection is lost (WebSocket closed, pongs missed).
//
// Threads: the session lives on the thread of its EventLoop. Every public operation may be
// called from any thread; off the loop thread it is posted there and runs in the order of the
// calls. Every handler runs on the loop thread. A session object must be released before its
// EventLoop is destroyed.
//
// Requests (CALL, REGISTER, UNREGISTER, SUBSCRIBE, UNSUBSCRIBE, PUBLISH with acknowledgement) are
// answered through their handler exactly once when the router answers; a request that is still
// unanswered when the session closes, or that could not be sent because the session was not
// open, never gets its handler called. The operations return whether the session was open when
// they were called. The session keeps its handlers until it closes: a handler that needs the
// session holds a weak_ptr to it, or the two keep each other alive.

#include <sonaveramessaging/wamp/EventLoop.h>
#include <sonaveramessaging/wamp/Link.h>
#include <sonaveramessaging/wamp/Message.h>
#include <sonaveramessaging/wamp/Types.h>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

typedef struct _SoupSession SoupSession;

namespace Morvex
{
namespace Messaging
{
namespace Wamp
{

class ClientSession : public std::enable_shared_from_this<ClientSession>
{
public:
    // Outcome of connect().
    enum class ConnectResult {
        Connected = 0,    // the WebSocket is up; next: hello()
        ConnectionFailed, // no TCP connection (refused, unreachable, bad address)
        HandshakeFailed,  // TCP came up but the WebSocket upgrade or its subprotocol was refused
        Cancelled,        // close() was called, or the session was released, before the end
        AlreadyUsed,      // connect() was called before on this object
    };
    using ConnectHandler = std::function<void(ConnectResult result, const std::string &message)>;

    // Outcome of hello().
    struct HelloResult {
        bool welcomed = false;  // WELCOME arrived: the session is open
        Id sessionId = 0;       // the router's session id
        std::string reason;     // ABORT reason, or "wamp.close.transport_lost" when the connection went
        nlohmann::json details; // of the WELCOME (the router's roles) or ABORT
    };
    using HelloHandler = std::function<void(const HelloResult &result)>;

    // Called with true when the session opens (WELCOME) and with false once when a session that
    // had its WebSocket up ends, whatever the cause.
    using StateHandler = std::function<void(bool open)>;

    // The answer to a request: error is empty on success, else the ERROR's URI (whose details and
    // arguments are kept too). id is the registration, subscription or publication id; result
    // details and arguments come from RESULT.
    struct Reply {
        std::string error;
        Id id = 0;
        nlohmann::json details = nlohmann::json::object();
        Arguments arguments;
    };
    using ReplyHandler = std::function<void(const Reply &reply)>;

    struct Invocation {
        Id requestId = 0; // answer it with yield() or invocationError()
        Id registrationId = 0;
        nlohmann::json details = nlohmann::json::object();
        Arguments arguments;
    };
    using InvocationHandler = std::function<void(const Invocation &invocation)>;

    struct Event {
        Id subscriptionId = 0;
        Id publicationId = 0;
        nlohmann::json details = nlohmann::json::object();
        Arguments arguments;
    };
    using EventHandler = std::function<void(const Event &event)>;

    // The two ends of the TCP connection, known once connect() succeeded.
    struct ConnectionInfo {
        bool connected = false;
        std::string host;        // as given to connect()
        std::uint16_t port = 0;  // as given to connect()
        std::string peerAddress; // the router's address as text
        std::uint16_t peerPort = 0;
        std::string localAddress;
        std::uint16_t localPort = 0;
    };

    static std::shared_ptr<ClientSession> create(EventLoop &loop, const LinkOptions &options = LinkOptions());
    // A session over a link that is already connected (tests, fuzzing); call on the loop thread.
    static std::shared_ptr<ClientSession> createOnLink(EventLoop &loop, std::unique_ptr<Link> link);
    ~ClientSession();

    void setStateHandler(StateHandler handler);

    // Opens ws://host:port/ with the subprotocol "wamp.2.json". No proxy is used. There is no
    // time limit: a caller that gives up calls close() (the handler then gets Cancelled).
    void connect(const std::string &host, std::uint16_t port, ConnectHandler handler);
    // Sends HELLO for the realm (no authentication) once connected.
    void hello(const std::string &realm, HelloHandler handler);
    // Ends the session: GOODBYE and its answer when open, then the WebSocket close; a connect in
    // progress is cancelled. done (may be empty) runs on the loop thread once closed.
    void close(std::function<void()> done = {});

    // True from WELCOME until the session closes or close() was called.
    bool isOpen() const { return m_state.load() == State::Open; }
    // True once the session has ended (or was never connected and close() was called).
    bool isClosed() const { return m_state.load() == State::Closed; }
    ConnectionInfo getConnectionInfo() const;

    // ---- caller ----
    bool call(const std::string &procedure, Arguments arguments, nlohmann::json options, ReplyHandler handler);

    // ---- callee ----
    // The reply carries the registration id. Invocations for it reach the invocation handler.
    bool registerProcedure(const std::string &procedure, nlohmann::json options, ReplyHandler handler,
                           InvocationHandler invocationHandler);
    bool unregisterProcedure(Id registrationId, ReplyHandler handler);
    // Answers an invocation with a result, or with an error URI.
    bool yield(Id requestId, Arguments arguments, nlohmann::json options = nlohmann::json::object());
    bool invocationError(Id requestId, const std::string &errorUri, Arguments arguments = Arguments());

    // ---- subscriber ----
    // The reply carries the subscription id; subscribe to a topic once per session (the router
    // gives one id per topic, and one handler is kept per id).
    bool subscribe(const std::string &topic, nlohmann::json options, ReplyHandler handler, EventHandler eventHandler);
    bool unsubscribe(Id subscriptionId, ReplyHandler handler);

    // ---- publisher ----
    // With {"acknowledge": true} in options the handler gets PUBLISHED (its id) or ERROR;
    // otherwise no answer comes and the handler is not used.
    bool publish(const std::string &topic, Arguments arguments, nlohmann::json options = nlohmann::json::object(),
                 ReplyHandler handler = {});

    // Delivers one message text as if it had arrived from the router (fuzzing).
    void receiveForTesting(std::string_view text) { onLinkMessage(text, false); }

private:
    enum class State { Idle, Connecting, Connected, Joining, Open, Closing, Closed };
    struct Pending {
        MessageType request;
        ReplyHandler handler;
        InvocationHandler invocationHandler; // REGISTER
        EventHandler eventHandler;           // SUBSCRIBE
        Id target;                           // UNREGISTER, UNSUBSCRIBE: the id to withdraw
    };

    // Hears the link for the session without keeping it alive, so that the session can be
    // released on any thread while the link is still in use on the loop thread.
    class LinkShim : public LinkHandler
    {
    public:
        explicit LinkShim(std::weak_ptr<ClientSession> session) : m_session(std::move(session)) {}
        void onLinkMessage(std::string_view text, bool binary) override;
        void onLinkClosed() override;

    private:
        std::weak_ptr<ClientSession> m_session;
    };

    ClientSession(EventLoop &loop, const LinkOptions &options);
    void attachLink(std::unique_ptr<Link> link);

    void onLinkMessage(std::string_view text, bool binary);
    void onLinkClosed();

    static void onConnected(GObject *source, GAsyncResult *result, gpointer data);
    void finishConnect(SoupWebsocketConnection *connection, GError *error);
    void handleMessage(Message &message);
    void handleReply(Message &message);
    void protocolViolation(const std::string &what);
    void send(const Message &message);
    bool request(Message message, Pending pending);
    bool sendWhenOpen(Message message);
    void startRequest(Message &message, Pending &pending);
    void runOnLoop(std::function<void()> job);
    void setState(State state);
    void reportClosed();
    Id nextRequestId();

    EventLoop &m_loop;
    LinkOptions m_options;
    std::atomic<State> m_state{State::Idle};

    // Loop thread only.
    std::unique_ptr<Link> m_link;
    std::unique_ptr<LinkShim> m_shim;
    SoupSession *m_soup = nullptr;
    GCancellable *m_connectCancellable = nullptr;
    GSocket *m_socket = nullptr; // of the TCP connection, once up
    ConnectHandler m_connectHandler;
    HelloHandler m_helloHandler;
    StateHandler m_stateHandler;
    std::function<void()> m_closeDone;
    bool m_wasUp = false;
    Id m_lastRequestId = 0;
    std::unordered_map<Id, Pending> m_pending;
    std::unordered_map<Id, InvocationHandler> m_registrations;
    std::unordered_map<Id, EventHandler> m_subscriptions;

    mutable std::mutex m_infoLock;
    ConnectionInfo m_info;
};

} // namespace Wamp
} // namespace Messaging
} // namespace Morvex
