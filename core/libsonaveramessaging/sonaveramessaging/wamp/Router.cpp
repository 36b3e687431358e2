/*
 * Runs a WAMP router (broker and dealer) behind a libsoup WebSocket server: each upgraded
 * connection becomes a Peer keyed by a random session id, and its text messages are parsed and
 * dispatched by the peer's state to the subscription, publication, registration and call handlers.
 * Router state is touched on the event loop thread: public calls from other threads reach it
 * through runOnLoop. A shared Gate holds a mutex-guarded pointer back to the router, which the
 * destructor nulls first, so posted jobs and Reply objects that outlive the router find it gone
 * and do nothing. A closed peer is removed in a later loop turn, which also frees its topics,
 * procedures and pending invocations.
 */
#include <sonaveramessaging/wamp/Router.h>

#include <sonaveramessaging/wamp/ErrorUri.h>
#include <sonaveramessaging/wamp/ServerWebSocketLink.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/SoupServerGuard.h>
#include <sonaveracpp/Tracer.h>

#include <libsoup/soup.h>

#include <algorithm>
#include <cerrno>
#include <future>

namespace Morvex
{
namespace Messaging
{
namespace Wamp
{

namespace
{

using json = nlohmann::json;

// Maps a GIO error to an errno value for ListenResult: for example G_IO_ERROR_ADDRESS_IN_USE gives
// EADDRINUSE. A null error, another error domain or an unlisted code gives EIO.
int errnoOf(const GError *error)
{
    // Codes are compared only within G_IO_ERROR, because the same number means something else in
    // another domain.
    if (!error || error->domain != G_IO_ERROR) {
        return EIO;
    }
    switch (error->code) {
    case G_IO_ERROR_ADDRESS_IN_USE:
        return EADDRINUSE;
    case G_IO_ERROR_PERMISSION_DENIED:
        return EACCES;
    case G_IO_ERROR_INVALID_ARGUMENT:
        return EINVAL;
    case G_IO_ERROR_NOT_SUPPORTED:
        return EOPNOTSUPP;
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
        return EADDRNOTAVAIL;
    default:
        return EIO;
    }
}

// Whether a match policy option asks for anything but exact matching (not supported here).
bool asksForPatternMatch(const json &options)
{
    // For example {"match":"prefix"} and {"match":5} both count as a pattern request, while no
    // "match" key or {"match":"exact"} does not.
    auto it = options.find("match");
    return it != options.end() && !(it->is_string() && it->get_ref<const std::string &>() == "exact");
}

} // namespace

// ---- listening ----

bool Router::ListenAttempt::waitFor(std::chrono::milliseconds timeout)
{
    // Returns true once the attempt is Done, or false if the timeout passes first. A cancelled
    // attempt never becomes Done, so waiting on it always times out.
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, timeout, [this] { return m_state == State::Done; });
}

// Returns true when the attempt had not started, so startListening will skip it. Once it is
// Running or Done the call blocks until it is Done and returns false, because the listen can no
// longer be stopped.
bool Router::ListenAttempt::cancel()
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_state == State::Waiting || m_state == State::Cancelled) {
        m_state = State::Cancelled;
        return true;
    }
    m_changed.wait(guard, [this] { return m_state == State::Done; });
    return false;
}

// The result is only meaningful after waitFor has returned true; before that it holds the default
// ListenResult.
Router::ListenResult Router::ListenAttempt::getResult() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_result;
}

// ---- life ----

Router::Router(const RouterOptions &options)
    : m_options(options), m_gate(std::make_shared<Gate>()), m_ownLoop(std::make_unique<EventLoop>("wamp-router")),
      m_loop(m_ownLoop.get())
{
    // Both constructors share init, which needs m_gate to exist already.
    init();
}

// The loop is borrowed here, so it must outlive the router; m_ownLoop stays empty.
Router::Router(EventLoop &loop, const RouterOptions &options)
    : m_options(options), m_gate(std::make_shared<Gate>()), m_loop(&loop)
{
    init();
}

void Router::init()
{
    // From here on, posted jobs that lock the gate can reach this router.
    m_gate->router = this;
    std::random_device seed;
    // Two 32-bit draws are combined into one 64-bit seed, so ids do not repeat across runs.
    m_random.seed((std::uint64_t(seed()) << 32) ^ seed());
}

Router::~Router()
{
    {
        // Nulled first and under the lock, so a Reply::answer that holds the lock has finished
        // posting before teardown starts, and any later job or answer finds no router.
        std::lock_guard<std::mutex> guard(m_gate->lock);
        m_gate->router = nullptr;
    }
    // Peers get a GOODBYE only when Established. The handler is cleared before each close because
    // every Peer is destroyed with m_peers right after.
    auto shutdown = [this] {
        for (auto &entry : m_peers) {
            Peer &peer = *entry.second;
            if (peer.state == PeerState::Established) {
                Message goodbye;
                goodbye.type = MessageType::Goodbye;
                goodbye.uri = ErrorUri::c_systemShutdown;
                send(peer, goodbye);
            }
            peer.link->setHandler(nullptr);
            peer.link->close();
        }
        m_peers.clear();
        m_topics.clear();
        m_procedures.clear();
        // The guard is dropped before the server is disconnected and released.
        m_guard.reset();
        if (m_server) {
            soup_server_disconnect(m_server);
            g_object_unref(m_server);
            m_server = nullptr;
        }
    };
    // With its own loop the shutdown runs on that loop thread, and this thread waits for it before
    // the loop itself is destroyed. With a borrowed loop it runs on the calling thread.
    if (m_ownLoop) {
        std::promise<void> done;
        m_loop->post([&] {
            shutdown();
            done.set_value();
        });
        done.get_future().wait();
        m_ownLoop.reset();
    } else {
        shutdown();
    }
}

// On the loop thread the job runs at once, with exceptions caught and reported. From any other
// thread it is posted and runs later, if at all.
void Router::runOnLoop(std::function<void(Router &)> job)
{
    if (m_loop->isLoopThread()) {
        Tools::invokeCatching("WAMP router", [&] { job(*this); });
        return;
    }
    // The router may be gone by the time the job runs (a loop the router does not own goes on).
    std::weak_ptr<Gate> weak = m_gate;
    // The posted job holds only a weak pointer to the gate, so a queued job neither keeps the
    // router alive nor touches it after destruction.
    m_loop->post([weak, job = std::move(job)] {
        std::shared_ptr<Gate> gate = weak.lock();
        Router *router = nullptr;
        if (gate) {
            std::lock_guard<std::mutex> guard(gate->lock);
            router = gate->router;
        }
        if (router) {
            job(*router);
        }
    });
}

// Returns at once. The caller polls or waits on the attempt, which startListening completes on the
// loop thread.
std::shared_ptr<Router::ListenAttempt> Router::listen(std::uint16_t port)
{
    auto attempt = std::make_shared<ListenAttempt>();
    runOnLoop([attempt, port](Router &router) { router.startListening(attempt, port); });
    return attempt;
}

// A cancel that arrived before the job ran wins: the attempt stays Cancelled and nothing is bound.
void Router::startListening(const std::shared_ptr<ListenAttempt> &attempt, std::uint16_t port)
{
    {
        std::lock_guard<std::mutex> guard(attempt->m_lock);
        if (attempt->m_state == ListenAttempt::State::Cancelled) {
            return;
        }
        attempt->m_state = ListenAttempt::State::Running;
    }
    ListenResult result;
    // The server is created once and reused, so a later listen adds ports to the same server.
    if (!m_server) {
        m_server = soup_server_new(nullptr, nullptr);
        // Any path: peers differ in the path they ask for.
        soup_server_add_handler(m_server, nullptr, &Router::onRequest, this, nullptr);
    }
    GError *error = nullptr;
    // Binds all IPv4 addresses on the port. A port of 0 lets the system choose one.
    if (soup_server_listen_all(m_server, port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        result.listening = true;
        // A second successful listen only asks the existing guard to watch the new listeners.
        if (m_guard) {
            m_guard->watchListeners();
        } else {
            // WebSocket handshakes are all it serves: the default limits let no request carry a body.
            m_guard = std::make_unique<Tools::SoupServerGuard>(m_server, "Wamp-Router", SoupServerListenOptions(0));
        }
    } else {
        result.errorNumber = errnoOf(error);
        result.message = error ? error->message : "unknown error";
        g_clear_error(&error);
    }
    // Result and state are published under the attempt's lock, so waitFor and cancel wake with a
    // complete result.
    std::lock_guard<std::mutex> guard(attempt->m_lock);
    attempt->m_result = result;
    attempt->m_state = ListenAttempt::State::Done;
    attempt->m_changed.notify_all();
}

void Router::onRequest(SoupServer *, SoupServerMessage *request, const char *, GHashTable *, gpointer data)
{
    // Only the router's one subprotocol is offered; a client that does not ask for it fails the
    // handshake.
    char *protocols[] = {const_cast<char *>(c_subprotocol), nullptr};
    // No extensions: WAMP messages are small, and compressing each costs more than it saves.
    // Anything but a valid upgrade gets libsoup's refusal.
    if (soup_websocket_server_process_handshake(request, nullptr, protocols, nullptr, nullptr)) {
        // The connection can be taken only after libsoup has written the informational (101)
        // answer, so the steal waits for that signal. The data pointer is the router given when
        // the handler was added.
        g_signal_connect(request, "wrote-informational", G_CALLBACK(&Router::onUpgraded), data);
    }
}

void Router::onUpgraded(SoupServerMessage *message, gpointer data)
{
    // The references taken here keep the message and socket alive while the connection is stolen;
    // both are released at the end.
    auto *router = static_cast<Router *>(data);
    // The connection leaves libsoup with the answer to the upgrade written; the message may go
    // with it.
    auto *request = SOUP_SERVER_MESSAGE(g_object_ref(message));
    GSocket *socket = soup_server_message_get_socket(request);
    if (socket) {
        g_object_ref(socket);
    }
    GIOStream *stream = soup_server_message_steal_connection(request);
    if (stream) {
        // If making the link throws, the error is reported and the connection is simply dropped;
        // libsoup's callback never sees the exception.
        Tools::invokeCatching("WAMP router connection", [&] {
            router->attachLink(std::make_unique<ServerWebSocketLink>(stream, socket, router->m_options.link));
        });
        g_object_unref(stream);
    }
    g_clear_object(&socket);
    g_object_unref(request);
}

// The peer is its link's handler, so incoming messages and the close reach handleMessage and
// peerClosed. The returned pointer is that same handler.
LinkHandler *Router::attachLink(std::unique_ptr<Link> link)
{
    auto peer = std::make_shared<Peer>();
    peer->router = this;
    peer->sessionId = newSessionId();
    peer->link = std::move(link);
    peer->link->setHandler(peer.get());
    // With logonTimeoutMs 0 or less there is no deadline for HELLO.
    if (m_options.logonTimeoutMs > 0) {
        peer->logonTimer = g_timeout_source_new(m_options.logonTimeoutMs);
        std::weak_ptr<Peer> weak = peer;
        g_source_set_callback(
            peer->logonTimer,
            +[](gpointer data) -> gboolean {
                // The timer holds only a weak pointer, so a peer removed meanwhile makes the
                // callback a no-op. The heap copy is freed by the destroy notify when the source
                // goes.
                auto peer = static_cast<std::weak_ptr<Peer> *>(data)->lock();
                if (peer && peer->state == PeerState::AwaitingHello) {
                    // No HELLO in time: the connection goes without a word.
                    peer->state = PeerState::Closing;
                    peer->link->close();
                }
                // Fires once: a peer that sends HELLO later than this has already been closed.
                return G_SOURCE_REMOVE;
            },
            new std::weak_ptr<Peer>(weak), +[](gpointer data) { delete static_cast<std::weak_ptr<Peer> *>(data); });
        // Attached to the router's loop context, so the callback runs on the loop thread next to
        // the message handlers.
        g_source_attach(peer->logonTimer, m_loop->getContext());
    }
    m_peers[peer->sessionId] = peer;
    return peer.get();
}

Router::Peer::~Peer()
{
    // A timer still pending (no HELLO came) is destroyed here, so it cannot fire for a freed peer.
    if (logonTimer) {
        g_source_destroy(logonTimer);
        g_source_unref(logonTimer);
    }
}

void Router::Peer::onLinkMessage(std::string_view text, bool binary)
{
    router->handleMessage(*this, text, binary);
}

void Router::Peer::onLinkClosed()
{
    router->peerClosed(*this);
}

// Draws random ids from 1 to c_maxId until one is not held by a live peer, so two sessions never
// share an id.
Id Router::newSessionId()
{
    std::uniform_int_distribution<Id> ids(1, c_maxId);
    Id id;
    do {
        id = ids(m_random);
    } while (m_peers.count(id));
    return id;
}

// Publication ids are random and not checked against earlier ones.
Id Router::newGlobalId()
{
    std::uniform_int_distribution<Id> ids(1, c_maxId);
    return ids(m_random);
}

// ---- receiving ----

void Router::handleMessage(Peer &peer, std::string_view text, bool binary)
{
    // Messages can still arrive from a link that has reported its close but has not been removed
    // yet; they are ignored.
    if (peer.state == PeerState::Closed) {
        return;
    }
    if (binary) {
        abort(peer, ErrorUri::c_protocolViolation, "binary message on a JSON session");
        return;
    }
    Message message;
    std::string error;
    // Arguments are passed on as they came, not decoded.
    if (!parseMessage(text, Role::Router, message, error, false)) {
        abort(peer, ErrorUri::c_protocolViolation, error);
        return;
    }
    switch (peer.state) {
    case PeerState::AwaitingHello:
        if (message.type != MessageType::Hello) {
            abort(peer, ErrorUri::c_protocolViolation, std::string(messageTypeName(message.type)) + " before HELLO");
            return;
        }
        handleHello(peer, message);
        return;
    case PeerState::Established:
        handleEstablished(peer, message);
        return;
    case PeerState::Closing:
        // After GOODBYE or ABORT only the other side's GOODBYE matters, and the close follows.
        return;
    case PeerState::Closed:
        return;
    }
}

// The logon timer is stopped on any HELLO, matching realm or not.
void Router::handleHello(Peer &peer, Message &message)
{
    if (peer.logonTimer) {
        g_source_destroy(peer.logonTimer);
        g_source_unref(peer.logonTimer);
        peer.logonTimer = nullptr;
    }
    // The realm must equal the configured one exactly. A mismatch ends the session with ABORT and
    // an explanation in details.message.
    if (message.uri != m_options.realm) {
        Message abortMessage;
        abortMessage.type = MessageType::Abort;
        abortMessage.uri = ErrorUri::c_noSuchRealm;
        abortMessage.details = {{"message", "no realm " + message.uri + " here"}};
        send(peer, abortMessage);
        peer.state = PeerState::Closing;
        peer.link->close();
        return;
    }
    peer.state = PeerState::Established;
    Message welcome;
    welcome.type = MessageType::Welcome;
    welcome.id = peer.sessionId;
    // Advertises only the broker and dealer roles, with no features in either.
    welcome.details = {{"roles", {{"broker", json::object()}, {"dealer", json::object()}}}};
    send(peer, welcome);
}

void Router::handleEstablished(Peer &peer, Message &message)
{
    switch (message.type) {
    case MessageType::Hello:
        abort(peer, ErrorUri::c_protocolViolation, "HELLO on an open session");
        return;
    // Answers GOODBYE with GOODBYE (goodbye_and_out) and closes. Messages arriving after that, in
    // the Closing state, are ignored.
    case MessageType::Goodbye: {
        Message reply;
        reply.type = MessageType::Goodbye;
        reply.uri = ErrorUri::c_goodbyeAndOut;
        send(peer, reply);
        peer.state = PeerState::Closing;
        peer.link->close();
        return;
    }
    // A client's ABORT gets no reply, only the close.
    case MessageType::Abort:
        peer.state = PeerState::Closing;
        peer.link->close();
        return;
    case MessageType::Subscribe:
        handleSubscribe(peer, message);
        return;
    case MessageType::Unsubscribe:
        handleUnsubscribe(peer, message);
        return;
    case MessageType::Publish:
        // A peer's PUBLISH goes through the same path as the router's own publish, which passes a
        // null publisher.
        handlePublish(&peer, message);
        return;
    case MessageType::Register:
        handleRegister(peer, message);
        return;
    case MessageType::Unregister:
        handleUnregister(peer, message);
        return;
    case MessageType::Call:
        handleCall(peer, message);
        return;
    case MessageType::Yield:
        handleCalleeAnswer(peer, message);
        return;
    case MessageType::Error:
        // A client may send ERROR only to answer an INVOCATION; any other request type ends the
        // session.
        if (message.requestType != MessageType::Invocation) {
            abort(peer, ErrorUri::c_protocolViolation, "ERROR from a client answers only an INVOCATION");
            return;
        }
        handleCalleeAnswer(peer, message);
        return;
    default:
        abort(peer, ErrorUri::c_protocolViolation,
              std::string(messageTypeName(message.type)) + " is not expected by a router");
        return;
    }
}

// ---- broker ----

void Router::handleSubscribe(Peer &peer, Message &message)
{
    // Checks are ordered: bad URI, then a pattern match request, then the per-session limit. Each
    // one refuses with an ERROR and the session stays open.
    if (!isValidUri(message.uri)) {
        sendError(peer, MessageType::Subscribe, message.requestId, ErrorUri::c_invalidUri);
        return;
    }
    if (asksForPatternMatch(message.details)) {
        sendError(peer, MessageType::Subscribe, message.requestId, ErrorUri::c_invalidArgument);
        return;
    }
    auto it = m_topics.find(message.uri);
    // Subscribing twice to one topic is answered with the same subscription id, and it neither
    // counts again against the limit nor adds the peer twice.
    const bool subscribed =
        it != m_topics.end() &&
        std::find(it->second.subscribers.begin(), it->second.subscribers.end(), &peer) != it->second.subscribers.end();
    // The limit counts only new subscriptions: with maxSubscriptionsPerSession 2 and two topics
    // held, a third topic is refused, but repeating one of the two is not.
    if (!subscribed && peer.subscriptions.size() >= m_options.maxSubscriptionsPerSession) {
        // The warning is traced once per session, however many times it is refused.
        if (!peer.warnedOfSubscriptions) {
            peer.warnedOfSubscriptions = true;
            Tools::trace(Tools::Tracer::Warning, "Wamp-Router: session", peer.sessionId, "holds",
                         peer.subscriptions.size(), "subscriptions; refusing more");
        }
        sendError(peer, MessageType::Subscribe, message.requestId, ErrorUri::c_invalidArgument);
        return;
    }
    // One subscription id per topic, shared by every subscriber: two peers subscribing to "a.b"
    // receive the same id. Router ids come from one counter shared with registrations.
    if (it == m_topics.end()) {
        it = m_topics.emplace(message.uri, Topic()).first;
        it->second.subscriptionId = ++m_lastRouterId;
        m_topicsById[it->second.subscriptionId] = message.uri;
    }
    Topic &topic = it->second;
    if (!subscribed) {
        topic.subscribers.push_back(&peer);
        peer.subscriptions.insert(topic.subscriptionId);
    }
    sendReply(peer, MessageType::Subscribed, message.requestId, topic.subscriptionId);
}

void Router::handleUnsubscribe(Peer &peer, Message &message)
{
    // Only the peer's own subscription ids are accepted; an unknown id or one held by another peer
    // is answered with no_such_subscription.
    if (peer.subscriptions.erase(message.id) == 0) {
        sendError(peer, MessageType::Unsubscribe, message.requestId, ErrorUri::c_noSuchSubscription);
        return;
    }
    leaveTopic(peer, message.id);
    sendReply(peer, MessageType::Unsubscribed, message.requestId);
}

// Removes the peer from the topic behind a subscription id. When the last subscriber leaves, the
// topic and its id are forgotten, so a later SUBSCRIBE creates a new id.
void Router::leaveTopic(Peer &peer, Id subscriptionId)
{
    auto byId = m_topicsById.find(subscriptionId);
    if (byId == m_topicsById.end()) {
        return;
    }
    auto it = m_topics.find(byId->second);
    if (it == m_topics.end()) {
        return;
    }
    auto &subscribers = it->second.subscribers;
    subscribers.erase(std::remove(subscribers.begin(), subscribers.end(), &peer), subscribers.end());
    if (subscribers.empty()) {
        m_topics.erase(it);
        m_topicsById.erase(byId);
    }
}

void Router::handlePublish(Peer *publisher, Message &message)
{
    // PUBLISHED or an ERROR is sent only when acknowledge is the boolean true; {"acknowledge":1}
    // is treated as false.
    const auto acknowledge = message.details.find("acknowledge");
    const bool acknowledged =
        acknowledge != message.details.end() && acknowledge->is_boolean() && acknowledge->get<bool>();
    // Without acknowledge, a bad topic is dropped without a word to the publisher.
    if (!isValidUri(message.uri)) {
        if (publisher && acknowledged) {
            sendError(*publisher, MessageType::Publish, message.requestId, ErrorUri::c_invalidUri);
        }
        return;
    }
    // Reserved topics refuse only peers: the router's own publish passes a null publisher and goes
    // through.
    if (publisher && m_reservedTopics.count(message.uri)) {
        // Only the router's own code publishes here (the discovery brokers, whose checks and
        // bounds a forged event would pass by).
        if (!publisher->warnedOfReservedTopics) {
            publisher->warnedOfReservedTopics = true;
            Tools::trace(Tools::Tracer::Warning, "Wamp-Router: session", publisher->sessionId, "may not publish on",
                         message.uri, "- refusing its events on the router's own topics");
        }
        if (acknowledged) {
            sendError(*publisher, MessageType::Publish, message.requestId, ErrorUri::c_notAuthorized);
        }
        return;
    }
    // An id is drawn even when nobody is subscribed, so an acknowledged publish gets PUBLISHED
    // either way.
    const Id publicationId = newGlobalId();
    auto it = m_topics.find(message.uri);
    if (it != m_topics.end()) {
        // One text for every subscriber: the subscription id is the topic's.
        Message event;
        event.type = MessageType::Event;
        event.id = it->second.subscriptionId;
        event.publicationId = publicationId;
        event.arguments = std::move(message.arguments);
        event.rawArguments = std::move(message.rawArguments);
        // Serialized once for all subscribers. A peer's raw arguments are passed on as text, and
        // the router's own decoded arguments are written out.
        const std::string text = serializeMessage(event);
        // A copy: a send may not change the list, but a closed peer is taken out only later.
        const std::vector<Peer *> subscribers = it->second.subscribers;
        for (Peer *subscriber : subscribers) {
            // Subscribers that are closing or closed, but not removed yet, get nothing.
            if (subscriber->state == PeerState::Established) {
                subscriber->link->send(text);
            }
        }
    }
    if (publisher && acknowledged) {
        sendReply(*publisher, MessageType::Published, message.requestId, publicationId);
    }
}

// Callable from any thread. The event goes out on the loop thread, or never if the router is gone
// first.
void Router::publish(const std::string &topic, Arguments arguments, json options)
{
    Message message;
    message.type = MessageType::Publish;
    message.uri = topic;
    message.details = std::move(options);
    // There is no session to acknowledge to, so the option is dropped.
    message.details.erase("acknowledge");
    message.arguments = std::move(arguments);
    runOnLoop([message = std::move(message)](Router &router) mutable { router.handlePublish(nullptr, message); });
}

// Reservations are counted: reserving twice and releasing once leaves the topic reserved. An
// invalid URI is ignored, since no peer could publish on it anyway.
void Router::reserveTopic(const std::string &topic)
{
    if (!isValidUri(topic)) {
        return;
    }
    runOnLoop([topic](Router &router) { ++router.m_reservedTopics[topic]; });
}

// Releasing a topic that is not reserved does nothing.
void Router::releaseTopic(const std::string &topic)
{
    runOnLoop([topic](Router &router) {
        auto it = router.m_reservedTopics.find(topic);
        if (it != router.m_reservedTopics.end() && --it->second == 0) {
            router.m_reservedTopics.erase(it);
        }
    });
}

// ---- dealer ----

void Router::handleRegister(Peer &peer, Message &message)
{
    if (!isValidUri(message.uri)) {
        sendError(peer, MessageType::Register, message.requestId, ErrorUri::c_invalidUri);
        return;
    }
    if (asksForPatternMatch(message.details)) {
        sendError(peer, MessageType::Register, message.requestId, ErrorUri::c_invalidArgument);
        return;
    }
    // The limit is checked before the replace case, so a peer at its limit cannot take over a
    // procedure either.
    if (peer.registrations.size() >= m_options.maxRegistrationsPerSession) {
        if (!peer.warnedOfRegistrations) {
            peer.warnedOfRegistrations = true;
            Tools::trace(Tools::Tracer::Warning, "Wamp-Router: session", peer.sessionId, "holds",
                         peer.registrations.size(), "registrations; refusing more");
        }
        sendError(peer, MessageType::Register, message.requestId, ErrorUri::c_invalidArgument);
        return;
    }
    // Only the string "replace" enables a takeover; any other invoke policy acts as single
    // registration.
    const auto invoke = message.details.find("invoke");
    const bool replace =
        invoke != message.details.end() && invoke->is_string() && invoke->get_ref<const std::string &>() == "replace";
    auto it = m_procedures.find(message.uri);
    if (it != m_procedures.end()) {
        // An internal procedure (no callee) can never be taken over by a peer.
        if (!replace || !it->second.callee) {
            sendError(peer, MessageType::Register, message.requestId, ErrorUri::c_procedureAlreadyExists);
            return;
        }
        // Taken over silently: the old callee keeps its calls in flight but loses the procedure.
        it->second.callee->registrations.erase(it->second.registrationId);
        m_proceduresById.erase(it->second.registrationId);
    } else {
        it = m_procedures.emplace(message.uri, Registration()).first;
    }
    Registration &registration = it->second;
    // A takeover gives the procedure a new registration id, so the old callee's id no longer
    // resolves.
    registration.registrationId = ++m_lastRouterId;
    registration.callee = &peer;
    // Clears any handler left over, since a peer now serves the procedure.
    registration.internal = nullptr;
    m_proceduresById[registration.registrationId] = message.uri;
    peer.registrations.insert(registration.registrationId);

    sendReply(peer, MessageType::Registered, message.requestId, registration.registrationId);
}

void Router::handleUnregister(Peer &peer, Message &message)
{
    // Only the peer's own registration ids are accepted; an unknown id or one held by another peer
    // gets no_such_registration.
    if (peer.registrations.erase(message.id) == 0) {
        sendError(peer, MessageType::Unregister, message.requestId, ErrorUri::c_noSuchRegistration);
        return;
    }
    dropRegistration(message.id);
    sendReply(peer, MessageType::Unregistered, message.requestId);
}

// Removes a procedure by name, whoever serves it, and takes the id out of its callee's set.
void Router::dropRegistration(const std::string &procedure)
{
    auto it = m_procedures.find(procedure);
    if (it == m_procedures.end()) {
        return;
    }
    if (it->second.callee) {
        it->second.callee->registrations.erase(it->second.registrationId);
    }
    m_proceduresById.erase(it->second.registrationId);
    m_procedures.erase(it);
}

// Leaves the callee's registration set alone. handleUnregister has already erased the id from it,
// and removePeer is discarding the peer.
void Router::dropRegistration(Id registrationId)
{
    auto byId = m_proceduresById.find(registrationId);
    if (byId != m_proceduresById.end()) {
        m_procedures.erase(byId->second);
        m_proceduresById.erase(byId);
    }
}

// Any registration of the name is dropped first, the id is taken out of a peer's set, and that
// peer is not told. The procedure then gets a new registration id.
void Router::provide(const std::string &procedure, Procedure handler)
{
    runOnLoop([procedure, handler = std::move(handler)](Router &router) mutable {
        router.dropRegistration(procedure);
        Registration &registration = router.m_procedures[procedure];
        registration.registrationId = ++router.m_lastRouterId;
        registration.callee = nullptr;
        registration.internal = std::move(handler);
        router.m_proceduresById[registration.registrationId] = procedure;
    });
}

// Calls carry no match or policy checks: the procedure URI must be registered exactly.
void Router::handleCall(Peer &peer, Message &message)
{
    if (!isValidUri(message.uri)) {
        sendError(peer, MessageType::Call, message.requestId, ErrorUri::c_invalidUri);
        return;
    }
    auto it = m_procedures.find(message.uri);
    if (it == m_procedures.end()) {
        sendError(peer, MessageType::Call, message.requestId, ErrorUri::c_noSuchProcedure);
        return;
    }
    Registration &registration = it->second;
    // Internal procedures run at once on the loop thread with decoded arguments. The request id is
    // recorded so that answerInternal accepts exactly one answer.
    if (!registration.callee) {
        decodeArguments(message);
        peer.internalCalls.insert(message.requestId);
        const Reply reply(m_gate, peer.sessionId, message.requestId);
        const Procedure handler = registration.internal;
        // If the handler fails inside invokeCatching, an invalid_argument error is sent. When the
        // handler has already answered on the loop thread, this second answer finds the request
        // gone and is dropped.
        if (!Tools::invokeCatching("WAMP router procedure",
                                   [&] { handler(message.arguments, message.details, reply); })) {
            reply.error(ErrorUri::c_invalidArgument);
        }
        return;
    }
    Peer &callee = *registration.callee;
    // Invocation ids count per callee from 1 and wrap from c_maxId back to 1. The map entry
    // records which caller and request the answer goes to.
    callee.lastInvocationId = callee.lastInvocationId >= c_maxId ? 1 : callee.lastInvocationId + 1;
    callee.invocations[callee.lastInvocationId] = Invocation{peer.sessionId, message.requestId};
    Message invocation;
    invocation.type = MessageType::Invocation;
    invocation.requestId = callee.lastInvocationId;
    invocation.id = registration.registrationId;
    // The INVOCATION carries the call's raw arguments and the default empty details; the call's
    // options are not passed on.
    invocation.rawArguments = std::move(message.rawArguments);
    send(callee, invocation);
}

void Router::handleCalleeAnswer(Peer &peer, Message &message)
{
    // Answers are looked up by the callee's own invocation id, so only the callee that was invoked
    // can answer it.
    auto it = peer.invocations.find(message.requestId);
    if (it == peer.invocations.end()) {
        return; // its caller has gone, or it was answered before
    }
    const Invocation invocation = it->second;
    peer.invocations.erase(it);
    auto caller = m_peers.find(invocation.callerSession);
    // The answer is dropped when the caller has left or is no longer Established.
    if (caller == m_peers.end() || caller->second->state != PeerState::Established) {
        return;
    }
    Message reply;
    reply.requestId = invocation.callerRequest;
    reply.rawArguments = std::move(message.rawArguments);
    if (message.type == MessageType::Yield) {
        reply.type = MessageType::Result;
    } else {
        reply.type = MessageType::Error;
        reply.requestType = MessageType::Call;
        reply.details = std::move(message.details);
        // Strict peers end the session on an error that is no URI.
        reply.uri = isValidUri(message.uri) ? std::move(message.uri) : std::string(ErrorUri::c_invalidArgument);
    }
    send(*caller->second, reply);
}

// A Reply may be used from any thread and after the router is gone; answer handles both.
void Router::Reply::result(Arguments arguments) const
{
    Message message;
    message.type = MessageType::Result;
    message.arguments = std::move(arguments);
    answer(std::move(message));
}

void Router::Reply::error(const std::string &errorUri, Arguments arguments) const
{
    Message message;
    message.type = MessageType::Error;
    message.requestType = MessageType::Call;
    // An invalid error URI is replaced by invalid_argument, as for peer errors.
    message.uri = isValidUri(errorUri) ? errorUri : std::string(ErrorUri::c_invalidArgument);
    message.arguments = std::move(arguments);
    answer(std::move(message));
}

void Router::Reply::answer(Message message) const
{
    // The gate lock is held while posting, so the destructor cannot clear the router pointer and
    // tear down until the job has been queued.
    std::unique_lock<std::mutex> guard(m_gate->lock);
    Router *router = m_gate->router;
    if (!router) {
        return;
    }
    if (router->m_loop->isLoopThread()) {
        // The router cannot go away under its own loop thread.
        guard.unlock();
        router->answerInternal(m_session, m_request, message);
        return;
    }
    // Posted under the gate, so that the router cannot be destroyed meanwhile.
    const Id session = m_session;
    const Id request = m_request;
    router->runOnLoop([session, request, message = std::move(message)](Router &router) mutable {
        router.answerInternal(session, request, message);
    });
}

// internalCalls.erase makes the first answer the only one: a second result or error for the same
// request finds nothing and is dropped. So is an answer for a peer that has left or is closing.
void Router::answerInternal(Id session, Id request, Message &message)
{
    auto it = m_peers.find(session);
    if (it == m_peers.end()) {
        return;
    }
    Peer &peer = *it->second;
    if (peer.internalCalls.erase(request) == 0 || peer.state != PeerState::Established) {
        return;
    }
    // The request id is set only here, because Reply builds the message without it.
    message.requestId = request;
    send(peer, message);
}

// ---- sending and ending ----

void Router::send(Peer &peer, const Message &message)
{
    peer.link->send(serializeMessage(message));
}

void Router::sendReply(Peer &peer, MessageType type, Id requestId, Id id)
{
    Message reply;
    reply.type = type;
    reply.requestId = requestId;
    reply.id = id;
    send(peer, reply);
}

void Router::sendError(Peer &peer, MessageType requestType, Id requestId, const char *uri)
{
    Message error;
    error.type = MessageType::Error;
    error.requestType = requestType;
    error.requestId = requestId;
    error.uri = uri;
    send(peer, error);
}

// The ABORT reason is the URI, and the human-readable text goes in details.message. The peer then
// ignores further messages until its close arrives.
void Router::abort(Peer &peer, const char *reason, const std::string &why)
{
    Message message;
    message.type = MessageType::Abort;
    message.uri = reason;
    message.details = {{"message", why}};
    send(peer, message);
    peer.state = PeerState::Closing;
    peer.link->close();
}

// A repeated close report does nothing. Marking the peer Closed at once makes handleMessage ignore
// anything that still arrives.
void Router::peerClosed(Peer &peer)
{
    if (peer.state == PeerState::Closed) {
        return;
    }
    peer.state = PeerState::Closed;
    // Taken out later: the link may be in the middle of reporting this.
    const Id session = peer.sessionId;
    std::weak_ptr<Gate> weak = m_gate;
    // Removal waits for a later loop turn and goes through the weak gate, so a router destroyed
    // meanwhile is not touched.
    m_loop->post([weak, session] {
        std::shared_ptr<Gate> gate = weak.lock();
        Router *router = nullptr;
        if (gate) {
            std::lock_guard<std::mutex> guard(gate->lock);
            router = gate->router;
        }
        if (router) {
            router->removePeer(session);
        }
    });
}

// A second removal of the same session finds nothing.
void Router::removePeer(Id sessionId)
{
    auto found = m_peers.find(sessionId);
    if (found == m_peers.end()) {
        return;
    }
    // The local shared_ptr keeps the peer alive for the cleanup below after its map entry is gone.
    // Because the entry is erased first, a peer that invoked itself gets no cancel error.
    std::shared_ptr<Peer> peer = found->second;
    m_peers.erase(found);

    // leaveTopic and dropRegistration(Id) leave these sets unchanged, so iterating them here is
    // stable.
    for (const Id subscription : peer->subscriptions) {
        leaveTopic(*peer, subscription);
    }
    for (const Id registration : peer->registrations) {
        dropRegistration(registration);
    }
    // Calls this callee still owed an answer are cancelled for their callers.
    for (const auto &entry : peer->invocations) {
        auto caller = m_peers.find(entry.second.callerSession);
        if (caller != m_peers.end() && caller->second->state == PeerState::Established) {
            sendError(*caller->second, MessageType::Call, entry.second.callerRequest, ErrorUri::c_canceled);
        }
    }
    // Done last, after every use of the peer as a subscriber, callee or caller has been taken out.
    peer->link->setHandler(nullptr);
}

} // namespace Wamp
} // namespace Messaging
} // namespace Morvex
