#pragma once

// The router end of our WAMP layer: a broker and a dealer for one realm, serving WAMP over
// WebSocket (subprotocol "wamp.2.json") from a libsoup server, on an EventLoop thread.
//
// Behaviour beyond the plain basic profile that the players rely on:
//   - REGISTER with the option {"invoke": "replace"} takes the procedure over from the callee
//     that had it, silently: the old callee is not told, and its later UNREGISTER or departure
//     leaves the procedure with the new one. Without it a second REGISTER of a procedure gets
//     "wamp.error.procedure_already_exists".
//   - A publisher that is subscribed to the topic receives its own events.
//   - Error URIs a callee answers with are passed on; one that is no valid URI reaches the caller
//     as "wamp.error.invalid_argument", which strict peers accept.
//   - Calls in flight at a callee that leaves are answered with "wamp.error.canceled".
//   - Topics reserved with reserveTopic() carry only events published inside the router: a
//     session's PUBLISH to one is refused with "wamp.error.not_authorized" when it asked for
//     acknowledgement, and dropped otherwise (one warning per session).
// Procedures offered inside the router process (provide()) are called without a client session.
// Malformed messages (not JSON, wrong arity or element types, unknown or unexpected message
// types, binary frames) end the session with ABORT "wamp.error.protocol_violation"; requests with
// an invalid URI are answered with ERROR "wamp.error.invalid_uri". A connection must send HELLO
// within the logon time; WebSocket pings go out every ping interval and a peer that misses the
// set number of pongs in a row is dropped.
//
// What one peer may cost the router is bounded: a peer that does not read what is sent to it is
// dropped (LinkOptions::maxQueuedBytes, see ServerWebSocketLink); a session holds at most the set
// number of subscriptions and registrations, past which SUBSCRIBE and REGISTER get
// "wamp.error.invalid_argument" (and one warning); the upgrade request must arrive in time, a
// request with a body is refused with 413 before any of it is read, and connections stay within
// the process's connection budget (Tools::SoupServerGuard).

#include <sonaveramessaging/wamp/EventLoop.h>
#include <sonaveramessaging/wamp/Link.h>
#include <sonaveramessaging/wamp/Message.h>
#include <sonaveramessaging/wamp/Types.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace Morvex
{
namespace Tools
{
class SoupServerGuard;
}
} // namespace Morvex

namespace Morvex
{
namespace Messaging
{
namespace Wamp
{

struct RouterOptions {
    std::string realm = "sonavera"; // HELLO for another realm gets ABORT "wamp.error.no_such_realm"
    LinkOptions link;
    unsigned logonTimeoutMs = 30000;
    // Past these a session's SUBSCRIBE or REGISTER gets "wamp.error.invalid_argument".
    std::size_t maxSubscriptionsPerSession = 1000;
    std::size_t maxRegistrationsPerSession = 1000;
};

class Router
{
    struct Gate;
    struct Peer;

public:
    // The answer to one call of a procedure offered with provide(). Copies share the call; the
    // first answer is sent, later ones are dropped, and nothing is sent once the caller has gone.
    // Safe from any thread.
    class Reply
    {
    public:
        void result(Arguments arguments) const;
        void error(const std::string &errorUri, Arguments arguments = Arguments()) const;

    private:
        friend class Router;
        Reply(std::shared_ptr<Gate> gate, Id session, Id request)
            : m_gate(std::move(gate)), m_session(session), m_request(request)
        {
        }
        void answer(Message message) const;

        std::shared_ptr<Gate> m_gate;
        Id m_session;
        Id m_request;
    };
    // Runs on the router's loop thread for each CALL of the procedure.
    using Procedure =
        std::function<void(const Arguments &arguments, const nlohmann::json &details, const Reply &reply)>;

    struct ListenResult {
        bool listening = false;
        int errorNumber = 0; // errno value of the failure (EADDRINUSE for a taken port)
        std::string message; // GLib's description of the failure
    };
    // One listen request handed to the loop thread.
    class ListenAttempt
    {
    public:
        // Waits at most timeout for the outcome; true once it is known.
        bool waitFor(std::chrono::milliseconds timeout);
        // Withdraws an attempt the loop thread has not started yet (true: nothing will listen).
        // One that has started is waited for instead (false: its outcome is then known).
        bool cancel();
        ListenResult getResult() const;

    private:
        friend class Router;
        enum class State { Waiting, Running, Done, Cancelled };
        mutable std::mutex m_lock;
        std::condition_variable m_changed;
        State m_state = State::Waiting;
        ListenResult m_result;
    };

    // Starts a loop thread of its own.
    explicit Router(const RouterOptions &options = RouterOptions());
    // Runs on a loop the caller drives; construct and destroy it on that loop's thread.
    Router(EventLoop &loop, const RouterOptions &options);
    Router(const Router &) = delete;
    Router &operator=(const Router &) = delete;
    // Ends every session and stops listening.
    ~Router();

    // Listens for WebSocket connections on the port of every IPv4 address.
    std::shared_ptr<ListenAttempt> listen(std::uint16_t port);

    // Offers a procedure inside the router (it replaces a client's registration of the same
    // URI). Safe from any thread.
    void provide(const std::string &procedure, Procedure handler);
    // Publishes an event from inside the router to every subscriber of the topic. Safe from any
    // thread; an invalid topic is dropped.
    void publish(const std::string &topic, Arguments arguments, nlohmann::json options = nlohmann::json::object());
    // Keeps the topic for publish(): sessions may no longer publish on it until it has been
    // released as often as it was reserved. Safe from any thread; an invalid topic is ignored.
    void reserveTopic(const std::string &topic);
    void releaseTopic(const std::string &topic);

    // Serves a connection that is already up (tests, fuzzing). Loop thread only. Returns the
    // handler the link reports to.
    LinkHandler *attachLink(std::unique_ptr<Link> link);

    EventLoop &getLoop() { return *m_loop; }
    // Sessions connected now (welcomed or not). Loop thread only.
    size_t getPeerCount() const { return m_peers.size(); }

private:
    struct Gate {
        std::mutex lock;
        Router *router;
    };
    enum class PeerState { AwaitingHello, Established, Closing, Closed };
    struct Invocation {
        Id callerSession;
        Id callerRequest;
    };
    struct Peer : LinkHandler {
        Router *router = nullptr;
        Id sessionId = 0;
        PeerState state = PeerState::AwaitingHello;
        std::unique_ptr<Link> link;
        GSource *logonTimer = nullptr;
        std::unordered_set<Id> subscriptions;
        std::unordered_set<Id> registrations;
        std::unordered_map<Id, Invocation> invocations; // by the INVOCATION request id we sent
        Id lastInvocationId = 0;
        std::unordered_set<Id> internalCalls; // CALL request ids waiting for a provided procedure
        bool warnedOfSubscriptions = false;   // the cap was logged once
        bool warnedOfRegistrations = false;
        bool warnedOfReservedTopics = false; // a refused PUBLISH was logged once

        void onLinkMessage(std::string_view text, bool binary) override;
        void onLinkClosed() override;
        ~Peer() override;
    };
    struct Topic {
        Id subscriptionId = 0;
        std::vector<Peer *> subscribers;
    };
    struct Registration {
        Id registrationId = 0;
        Peer *callee = nullptr; // null for a procedure provided inside the router
        Procedure internal;
    };

    void init();
    // Runs the job on the loop thread now or later, not once the router has gone.
    void runOnLoop(std::function<void(Router &)> job);
    void startListening(const std::shared_ptr<ListenAttempt> &attempt, std::uint16_t port);
    static void onRequest(SoupServer *server, SoupServerMessage *message, const char *path, GHashTable *query,
                          gpointer data);
    static void onUpgraded(SoupServerMessage *message, gpointer data);

    void handleMessage(Peer &peer, std::string_view text, bool binary);
    void handleEstablished(Peer &peer, Message &message);
    void handleHello(Peer &peer, Message &message);
    void handleSubscribe(Peer &peer, Message &message);
    void handleUnsubscribe(Peer &peer, Message &message);
    void handlePublish(Peer *publisher, Message &message);
    void handleRegister(Peer &peer, Message &message);
    void handleUnregister(Peer &peer, Message &message);
    void handleCall(Peer &peer, Message &message);
    void handleCalleeAnswer(Peer &peer, Message &message);
    void answerInternal(Id session, Id request, Message &message);

    // SUBSCRIBED, UNSUBSCRIBED, REGISTERED, UNREGISTERED or PUBLISHED.
    void sendReply(Peer &peer, MessageType type, Id requestId, Id id = 0);
    void sendError(Peer &peer, MessageType requestType, Id requestId, const char *uri);
    void send(Peer &peer, const Message &message);
    void abort(Peer &peer, const char *reason, const std::string &why);
    void peerClosed(Peer &peer);
    void removePeer(Id sessionId);
    void leaveTopic(Peer &peer, Id subscriptionId);
    // Drops a registration whatever holds it (callee or router); the callee's list is kept.
    void dropRegistration(const std::string &procedure);
    // Drops the registration of a callee that leaves it (the callee has taken it out of its list).
    void dropRegistration(Id registrationId);
    Id newSessionId();
    Id newGlobalId();

    RouterOptions m_options;
    std::shared_ptr<Gate> m_gate;
    std::unique_ptr<EventLoop> m_ownLoop;
    EventLoop *m_loop;
    SoupServer *m_server = nullptr;
    std::unique_ptr<Tools::SoupServerGuard> m_guard;

    // Loop thread only.
    std::unordered_map<Id, std::shared_ptr<Peer>> m_peers;
    std::unordered_map<std::string, Topic> m_topics;
    std::unordered_map<Id, std::string> m_topicsById;
    std::unordered_map<std::string, unsigned> m_reservedTopics; // how often each was reserved
    std::unordered_map<std::string, Registration> m_procedures;
    std::unordered_map<Id, std::string> m_proceduresById;
    Id m_lastRouterId = 0;
    std::mt19937_64 m_random;
};

} // namespace Wamp
} // namespace Messaging
} // namespace Morvex
