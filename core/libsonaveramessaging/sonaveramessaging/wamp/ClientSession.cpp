/*
 * Implements the client end of one WAMP session over libsoup. connect() opens the WebSocket on the
 * loop thread and finishConnect() wraps it in a WebSocketLink, hello() sends HELLO and waits for
 * WELCOME or ABORT to decide the join, and close() sends GOODBYE and then closes the link.
 * Incoming text goes LinkShim, then onLinkMessage, then handleMessage, which handles session
 * messages itself, routes EVENT and INVOCATION to the handlers kept by id, and passes answers to
 * handleReply, which matches them to m_pending by request id. Outgoing requests pass through
 * request() and startRequest(), which number them and record the expected answer. When the link
 * closes, onLinkClosed() drops every pending request and handler, and reportClosed() notifies the
 * state handler and any close waiters.
 */
#include <sonaveramessaging/wamp/ClientSession.h>

#include <sonaveramessaging/wamp/ErrorUri.h>

#include <sonaveracpp/CallbackExceptionHandler.h>

#include <libsoup/soup.h>

namespace Morvex
{
namespace Messaging
{
namespace Wamp
{

namespace
{

using json = nlohmann::json;

// How long close() waits for the router's GOODBYE before it closes the WebSocket anyway.
constexpr guint c_goodbyeWaitMs = 1000;

// Returns the text form of an inet socket address and writes its port through port. For any other
// address kind, including null, the result is an empty string with port 0, because port is cleared
// first.
std::string addressText(GSocketAddress *address, std::uint16_t &port)
{
    port = 0;
    if (!G_IS_INET_SOCKET_ADDRESS(address)) {
        return std::string();
    }
    GInetSocketAddress *inet = G_INET_SOCKET_ADDRESS(address);
    port = g_inet_socket_address_get_port(inet);
    // g_inet_address_to_string returns a newly allocated string, which is copied into result and
    // then freed with g_free.
    gchar *text = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
    std::string result(text ? text : "");
    g_free(text);
    return result;
}

// The message that answers a request when it succeeds.
MessageType replyTo(MessageType request)
{
    // handleReply compares each non-ERROR answer against this. Any request not listed here, which
    // in practice means CALL, expects RESULT.
    switch (request) {
    case MessageType::Register:
        return MessageType::Registered;
    case MessageType::Unregister:
        return MessageType::Unregistered;
    case MessageType::Subscribe:
        return MessageType::Subscribed;
    case MessageType::Unsubscribe:
        return MessageType::Unsubscribed;
    case MessageType::Publish:
        return MessageType::Published;
    default:
        return MessageType::Result;
    }
}

template <typename F> void callHandler(const char *where, F &&f)
{
    // Every user handler runs through this, with a label naming the handler's kind.
    Tools::invokeCatching(where, std::forward<F>(f));
}

} // namespace

// ---- life ----

ClientSession::ClientSession(EventLoop &loop, const LinkOptions &options) : m_loop(loop), m_options(options) {}

std::shared_ptr<ClientSession> ClientSession::create(EventLoop &loop, const LinkOptions &options)
{
    // Uses new because the constructor is private, which std::make_shared cannot reach.
    return std::shared_ptr<ClientSession>(new ClientSession(loop, options));
}

std::shared_ptr<ClientSession> ClientSession::createOnLink(EventLoop &loop, std::unique_ptr<Link> link)
{
    // The link is already up, so the session starts in Connected with m_wasUp set. A later link
    // close then reports false to the state handler, and the caller still has to call hello().
    std::shared_ptr<ClientSession> session(new ClientSession(loop, LinkOptions()));
    session->m_state = State::Connected;
    session->m_wasUp = true;
    session->attachLink(std::move(link));
    return session;
}

ClientSession::~ClientSession()
{
    // Cancels a connect that is still in progress. onConnected's weak_ptr can no longer lock, so
    // finishConnect does not run for this object.
    if (m_connectCancellable) {
        g_cancellable_cancel(m_connectCancellable);
    }
    // GObjects and the link belong to the loop thread: they go there to be released (after a
    // message the link may be dispatching right now).
    std::shared_ptr<Link> link(std::move(m_link));
    // The shim is kept alive alongside the link, and the posted job resets the link first. The
    // link therefore never holds a pointer to a shim that has already been released.
    std::shared_ptr<LinkShim> shim(std::move(m_shim));
    SoupSession *soup = m_soup;
    GCancellable *cancellable = m_connectCancellable;
    // The socket is recorded only between the network event and finishConnect, and it is released
    // here rather than on the loop.
    g_clear_object(&m_socket);
    // Nothing is posted when there was never a connect or a link, as with an Idle session.
    if (link || soup || cancellable) {
        m_loop.post([link, shim, soup, cancellable]() mutable {
            link.reset();
            shim.reset();
            if (soup) {
                g_object_unref(soup);
            }
            if (cancellable) {
                g_object_unref(cancellable);
            }
        });
    }
}

void ClientSession::attachLink(std::unique_ptr<Link> link)
{
    // The shim holds only a weak_ptr, so the session must already be owned by a shared_ptr when
    // this runs; create() and createOnLink() ensure that.
    m_shim = std::make_unique<LinkShim>(weak_from_this());
    m_link = std::move(link);
    m_link->setHandler(m_shim.get());
}

void ClientSession::runOnLoop(std::function<void()> job)
{
    // On the loop thread the job runs at once, synchronously, inside this call. From any other
    // thread it is queued, so calls made from one thread keep their order.
    if (m_loop.isLoopThread()) {
        callHandler("WAMP client session", job);
    } else {
        m_loop.post(std::move(job));
    }
}

void ClientSession::setStateHandler(StateHandler handler)
{
    auto self = shared_from_this();
    // The handler is stored on the loop thread because only that thread reads m_stateHandler.
    runOnLoop([self, handler = std::move(handler)]() mutable { self->m_stateHandler = std::move(handler); });
}

ClientSession::ConnectionInfo ClientSession::getConnectionInfo() const
{
    std::lock_guard<std::mutex> guard(m_infoLock);
    return m_info;
}

void ClientSession::setState(State state)
{
    m_state = state;
}

Id ClientSession::nextRequestId()
{
    // Ids run 1..c_maxId and then wrap to 1, so 0 is never sent. For example, after c_maxId the
    // next id is 1.
    m_lastRequestId = m_lastRequestId >= c_maxId ? 1 : m_lastRequestId + 1;
    return m_lastRequestId;
}

// ---- connecting ----

void ClientSession::connect(const std::string &host, std::uint16_t port, ConnectHandler handler)
{
    auto self = shared_from_this();
    // The job holds self strongly, so a posted connect keeps the session alive until the job has
    // run.
    runOnLoop([self, host, port, handler = std::move(handler)]() mutable {
        // Only the first connect on an object proceeds. Any later one, even after close() left the
        // state Closed, gets AlreadyUsed.
        if (self->m_state != State::Idle) {
            if (handler) {
                callHandler("WAMP connect handler",
                            [&] { handler(ConnectResult::AlreadyUsed, "the session was connected before"); });
            }
            return;
        }
        self->setState(State::Connecting);
        self->m_connectHandler = std::move(handler);
        {
            // The host and port are visible to getConnectionInfo() from other threads while the
            // connect is still in progress, so they are written under m_infoLock.
            std::lock_guard<std::mutex> guard(self->m_infoLock);
            self->m_info.host = host;
            self->m_info.port = port;
        }
        self->m_soup = soup_session_new();
        // Players talk to each other directly, never through a proxy from the environment.
        soup_session_set_proxy_resolver(self->m_soup, nullptr);
        // WAMP messages are small: compressing each costs more than it saves.
        soup_session_remove_feature_by_type(self->m_soup, SOUP_TYPE_WEBSOCKET_EXTENSION_MANAGER);
        GUri *uri = g_uri_build(G_URI_FLAGS_NONE, "ws", nullptr, host.c_str(), port, "/", nullptr, nullptr);
        SoupMessage *message = soup_message_new_from_uri(SOUP_METHOD_GET, uri);
        g_uri_unref(uri);
        // G_SOCKET_CLIENT_CONNECTED fires once TCP is up and before the upgrade. The socket
        // recorded here is what lets finishConnect tell a failed handshake from a failed
        // connection. The heap weak_ptr is deleted by the destroy notifier when the handler is
        // disconnected.
        g_signal_connect_data(
            message, "network-event",
            G_CALLBACK(+[](SoupMessage *, GSocketClientEvent event, GIOStream *stream, gpointer data) {
                if (event != G_SOCKET_CLIENT_CONNECTED || !G_IS_SOCKET_CONNECTION(stream)) {
                    return;
                }
                auto *weak = static_cast<std::weak_ptr<ClientSession> *>(data);
                auto session = weak->lock();
                if (!session) {
                    return;
                }
                GSocketConnection *connection = G_SOCKET_CONNECTION(stream);
                // Any socket recorded by an earlier event is released before the new one is kept.
                g_clear_object(&session->m_socket);
                session->m_socket = G_SOCKET(g_object_ref(g_socket_connection_get_socket(connection)));
                GSocketAddress *peer = g_socket_connection_get_remote_address(connection, nullptr);
                GSocketAddress *local = g_socket_connection_get_local_address(connection, nullptr);
                std::lock_guard<std::mutex> guard(session->m_infoLock);
                session->m_info.peerAddress = addressText(peer, session->m_info.peerPort);
                session->m_info.localAddress = addressText(local, session->m_info.localPort);
                g_clear_object(&peer);
                g_clear_object(&local);
            }),
            new std::weak_ptr<ClientSession>(self),
            +[](gpointer data, GClosure *) { delete static_cast<std::weak_ptr<ClientSession> *>(data); },
            GConnectFlags(0));
        // close() and the destructor cancel through this object while the connect is in progress.
        self->m_connectCancellable = g_cancellable_new();
        char *protocols[] = {const_cast<char *>(c_subprotocol), nullptr};
        // The weak_ptr passed as user data is deleted in onConnected, so a session released
        // meanwhile is simply not reached.
        soup_session_websocket_connect_async(self->m_soup, message, nullptr, protocols, G_PRIORITY_DEFAULT,
                                             self->m_connectCancellable, &ClientSession::onConnected,
                                             new std::weak_ptr<ClientSession>(self));
        g_object_unref(message);
    });
}

void ClientSession::onConnected(GObject *source, GAsyncResult *result, gpointer data)
{
    // The weak_ptr is deleted before anything else, and the finish call always runs, so the
    // connection and error are released even when the session has gone.
    auto *weak = static_cast<std::weak_ptr<ClientSession> *>(data);
    std::shared_ptr<ClientSession> session = weak->lock();
    delete weak;
    GError *error = nullptr;
    SoupWebsocketConnection *connection = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
    if (session) {
        callHandler("WAMP connect", [&] { session->finishConnect(connection, error); });
    }
    g_clear_object(&connection);
    g_clear_error(&error);
}

void ClientSession::finishConnect(SoupWebsocketConnection *connection, GError *error)
{
    g_clear_object(&m_connectCancellable);
    // finishConnect takes over the recorded socket; its reference is dropped at the end whatever
    // the outcome.
    GSocket *socket = m_socket;
    m_socket = nullptr;
    ConnectResult result = ConnectResult::Connected;
    std::string message;
    if (!connection) {
        message = error ? error->message : "unknown error";
        if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            result = ConnectResult::Cancelled;
        } else {
            // A socket means TCP came up, so an error after it is a handshake failure. A refused
            // port never raises the CONNECTED event, which leaves socket null and gives
            // ConnectionFailed.
            result = socket ? ConnectResult::HandshakeFailed : ConnectResult::ConnectionFailed;
        }
    } else if (g_strcmp0(soup_websocket_connection_get_protocol(connection), c_subprotocol) != 0) {
        result = ConnectResult::HandshakeFailed;
        message = std::string("the server did not agree to the subprotocol ") + c_subprotocol;
        soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_PROTOCOL_ERROR, nullptr);
    }
    if (result == ConnectResult::Connected) {
        setState(State::Connected);
        m_wasUp = true;
        // The state becomes Connected before the handler runs, so a hello() issued from inside the
        // handler proceeds at once.
        attachLink(std::make_unique<WebSocketLink>(connection, socket, m_options));
        std::lock_guard<std::mutex> guard(m_infoLock);
        m_info.connected = true;
    } else {
        setState(State::Closed);
        std::lock_guard<std::mutex> guard(m_infoLock);
        m_info = ConnectionInfo();
    }
    g_clear_object(&socket);
    // The handler is moved out before it is called, so it runs at most once even if it calls back
    // into this session.
    ConnectHandler handler = std::move(m_connectHandler);
    if (handler) {
        callHandler("WAMP connect handler", [&] { handler(result, message); });
    }
    // On failure m_wasUp is still false, so the state handler is not called. A close() issued
    // during Connecting gets its done callback through here.
    if (result != ConnectResult::Connected) {
        reportClosed();
    }
}

void ClientSession::hello(const std::string &realm, HelloHandler handler)
{
    auto self = shared_from_this();
    runOnLoop([self, realm, handler = std::move(handler)]() mutable {
        // Without a WebSocket the handler gets welcomed false with reason transport_lost straight
        // away, and nothing is sent.
        if (self->m_state != State::Connected) {
            HelloResult result;
            result.reason = ErrorUri::c_transportLost;
            if (handler) {
                callHandler("WAMP hello handler", [&] { handler(result); });
            }
            return;
        }
        self->setState(State::Joining);
        self->m_helloHandler = std::move(handler);
        Message message;
        message.type = MessageType::Hello;
        message.uri = realm;
        // Advertises the four basic roles with no feature flags and no authentication.
        message.details = {{"roles",
                            {{"caller", json::object()},
                             {"callee", json::object()},
                             {"publisher", json::object()},
                             {"subscriber", json::object()}}}};
        self->send(message);
    });
}

void ClientSession::close(std::function<void()> done)
{
    auto self = shared_from_this();
    runOnLoop([self, done = std::move(done)]() mutable {
        const State state = self->m_state;
        // Nothing is open, so done runs at once. The state becomes Closed, so a later connect() on
        // this object is refused.
        if (state == State::Idle || state == State::Closed) {
            self->setState(State::Closed);
            if (done) {
                callHandler("WAMP close handler", done);
            }
            return;
        }
        // Each close() call adds its done to a chain, so every caller is told once, in call order,
        // when reportClosed runs.
        if (done) {
            std::function<void()> previous = std::move(self->m_closeDone);
            self->m_closeDone = [previous, done] {
                if (previous) {
                    previous();
                }
                done();
            };
        }
        switch (state) {
        case State::Connecting:
            // finishConnect then reports Cancelled and calls reportClosed, which runs the chained
            // done callbacks.
            g_cancellable_cancel(self->m_connectCancellable);
            break;
        case State::Connected:
        // No WAMP session is open yet, so there is no GOODBYE to send. The link is closed
        // directly, and onLinkClosed gives a waiting hello handler transport_lost.
        case State::Joining:
            self->setState(State::Closing);
            self->m_link->close();
            break;
        case State::Open: {
            self->setState(State::Closing);
            Message goodbye;
            goodbye.type = MessageType::Goodbye;
            goodbye.uri = ErrorUri::c_closeRealm;
            self->send(goodbye);
            std::weak_ptr<ClientSession> weak = self;
            // If the router's GOODBYE never arrives, this timer closes the link after
            // c_goodbyeWaitMs (1000 ms). A reply that arrives sooner closes the link from
            // handleMessage, and the timer's weak_ptr then finds no link or no session.
            GSource *timer = g_timeout_source_new(c_goodbyeWaitMs);
            g_source_set_callback(
                timer,
                +[](gpointer data) -> gboolean {
                    auto session = static_cast<std::weak_ptr<ClientSession> *>(data)->lock();
                    if (session && session->m_link) {
                        session->m_link->close();
                    }
                    return G_SOURCE_REMOVE;
                },
                new std::weak_ptr<ClientSession>(weak),
                +[](gpointer data) { delete static_cast<std::weak_ptr<ClientSession> *>(data); });
            // Attached to the calling thread's default main context; this code runs in the job on
            // the loop thread.
            g_source_attach(timer, g_main_context_get_thread_default());
            g_source_unref(timer);
            break;
        }
        default:
            break;
        }
    });
}

// ---- receiving ----

void ClientSession::LinkShim::onLinkMessage(std::string_view text, bool binary)
{
    // When the session has already been released, incoming messages and the close are dropped.
    if (auto session = m_session.lock()) {
        session->onLinkMessage(text, binary);
    }
}

void ClientSession::LinkShim::onLinkClosed()
{
    if (auto session = m_session.lock()) {
        session->onLinkClosed();
    }
}

void ClientSession::onLinkMessage(std::string_view text, bool binary)
{
    const State state = m_state;
    // Messages that arrive after the close are ignored, without a second ABORT.
    if (state == State::Closed) {
        return;
    }
    if (binary) {
        protocolViolation("binary message on a JSON session");
        return;
    }
    Message message;
    std::string error;
    if (!parseMessage(text, Role::Client, message, error)) {
        protocolViolation(error);
        return;
    }
    handleMessage(message);
}

void ClientSession::handleMessage(Message &message)
{
    // The first switch handles session messages in any state. Every other message is accepted only
    // in Open or Closing.
    const State state = m_state;
    switch (message.type) {
    case MessageType::Welcome: {
        if (state != State::Joining) {
            protocolViolation("WELCOME outside the opening handshake");
            return;
        }
        setState(State::Open);
        HelloResult result;
        result.welcomed = true;
        result.sessionId = message.id;
        result.details = std::move(message.details);
        HelloHandler handler = std::move(m_helloHandler);
        if (handler) {
            callHandler("WAMP hello handler", [&] { handler(result); });
        }
        // m_state is checked again because the hello handler may already have called close().
        if (m_stateHandler && m_state == State::Open) {
            callHandler("WAMP session state handler", [&] { m_stateHandler(true); });
        }
        return;
    }
    case MessageType::Abort: {
        // ABORT ends the session in any state; only during Joining is there a hello handler to
        // tell.
        if (state == State::Joining) {
            HelloResult result;
            result.reason = message.uri;
            result.details = std::move(message.details);
            HelloHandler handler = std::move(m_helloHandler);
            if (handler) {
                callHandler("WAMP hello handler", [&] { handler(result); });
            }
        }
        setState(State::Closing);
        if (m_link) {
            m_link->close();
        }
        return;
    }
    case MessageType::Goodbye:
        // In Open the router started the close, so this side answers with goodbye_and_out. In
        // Closing this is the router's reply to our own GOODBYE.
        if (state == State::Open) {
            Message reply;
            reply.type = MessageType::Goodbye;
            reply.uri = ErrorUri::c_goodbyeAndOut;
            send(reply);
        } else if (state != State::Closing) {
            protocolViolation("GOODBYE before the session opened");
            return;
        }
        setState(State::Closing);
        m_link->close();
        return;
    default:
        break;
    }
    // Closing still accepts events and answers, so requests sent before close() can still get
    // their replies.
    if (state != State::Open && state != State::Closing) {
        protocolViolation(std::string(messageTypeName(message.type)) + " before the session opened");
        return;
    }
    switch (message.type) {
    case MessageType::Event: {
        auto it = m_subscriptions.find(message.id);
        // Events for an id that has no handler, such as one just unsubscribed, are dropped.
        if (it == m_subscriptions.end() || !it->second) {
            return;
        }
        Event event;
        event.subscriptionId = message.id;
        event.publicationId = message.publicationId;
        event.details = std::move(message.details);
        event.arguments = std::move(message.arguments);
        // The handler is copied so that it can unsubscribe, which erases the map entry, without
        // destroying the function while it runs.
        EventHandler handler = it->second;
        callHandler("WAMP event handler", [&] { handler(event); });
        return;
    }
    case MessageType::Invocation: {
        auto it = m_registrations.find(message.id);
        // An invocation for an unknown registration is answered with no_such_registration, so the
        // router does not wait for it.
        if (it == m_registrations.end() || !it->second) {
            Message error;
            error.type = MessageType::Error;
            error.requestType = MessageType::Invocation;
            error.requestId = message.requestId;
            error.uri = ErrorUri::c_noSuchRegistration;
            send(error);
            return;
        }
        Invocation invocation;
        invocation.requestId = message.requestId;
        invocation.registrationId = message.id;
        invocation.details = std::move(message.details);
        invocation.arguments = std::move(message.arguments);
        InvocationHandler handler = it->second;
        callHandler("WAMP invocation handler", [&] { handler(invocation); });
        return;
    }
    default:
        handleReply(message);
        return;
    }
}

void ClientSession::handleReply(Message &message)
{
    auto it = m_pending.find(message.requestId);
    // Without an entry there is nothing to deliver; this includes an unacknowledged PUBLISH, which
    // is never recorded.
    if (it == m_pending.end()) {
        return; // an answer to nothing we asked: ignored
    }
    const MessageType request = it->second.request;
    const bool isError = message.type == MessageType::Error;
    // Example: an ERROR answering a REGISTER must carry requestType Register, and a success must
    // be REGISTERED. On a mismatch the entry is left alone, because protocolViolation closes the
    // link and onLinkClosed clears all pending entries.
    if (isError ? message.requestType != request : message.type != replyTo(request)) {
        protocolViolation(std::string(messageTypeName(message.type)) + " answers a " + messageTypeName(request));
        return;
    }
    // The entry leaves the map before the handler runs, so the handler can send new requests
    // freely.
    Pending pending = std::move(it->second);
    m_pending.erase(it);

    Reply reply;
    reply.details = std::move(message.details);
    reply.arguments = std::move(message.arguments);
    if (isError) {
        reply.error = std::move(message.uri);
    } else {
        reply.id = message.id;
        switch (request) {
        case MessageType::Register:
            // The callee or event handler is kept under the id the router assigned, and only once
            // the router has confirmed it.
            m_registrations[message.id] = std::move(pending.invocationHandler);
            break;
        case MessageType::Subscribe:
            m_subscriptions[message.id] = std::move(pending.eventHandler);
            break;
        case MessageType::Unregister:
            // For a withdrawal, reply.id is the id named in the request, taken from
            // pending.target.
            reply.id = pending.target;
            m_registrations.erase(pending.target);
            break;
        case MessageType::Unsubscribe:
            reply.id = pending.target;
            m_subscriptions.erase(pending.target);
            break;
        default:
            break;
        }
    }
    if (pending.handler) {
        callHandler("WAMP reply handler", [&] { pending.handler(reply); });
    }
}

void ClientSession::protocolViolation(const std::string &what)
{
    // Does nothing once the session is closed or before any link exists, as during Connecting.
    if (!m_link || m_state == State::Closed) {
        return;
    }
    Message abort;
    abort.type = MessageType::Abort;
    abort.uri = ErrorUri::c_protocolViolation;
    abort.details = {{"message", what}};
    send(abort);
    // During Joining the hello handler learns of the failure, since no WELCOME will come.
    if (m_state == State::Joining) {
        HelloResult result;
        result.reason = ErrorUri::c_protocolViolation;
        HelloHandler handler = std::move(m_helloHandler);
        if (handler) {
            callHandler("WAMP hello handler", [&] { handler(result); });
        }
    }
    setState(State::Closing);
    m_link->close();
}

void ClientSession::onLinkClosed()
{
    const State previous = m_state;
    setState(State::Closed);
    {
        std::lock_guard<std::mutex> guard(m_infoLock);
        m_info = ConnectionInfo();
    }
    // Every unanswered request is dropped without its handler being called, and all event and
    // invocation handlers are released.
    m_pending.clear();
    m_registrations.clear();
    m_subscriptions.clear();
    // A join still waiting when the link went is told transport_lost.
    if (previous == State::Joining) {
        HelloResult result;
        result.reason = ErrorUri::c_transportLost;
        HelloHandler handler = std::move(m_helloHandler);
        if (handler) {
            callHandler("WAMP hello handler", [&] { handler(result); });
        }
    }
    reportClosed();
}

void ClientSession::reportClosed()
{
    // Holds the session alive because a handler may release the last outside reference.
    auto self = shared_from_this();
    // m_wasUp ensures the false report is sent only once per WebSocket that actually came up.
    if (m_wasUp && m_stateHandler) {
        m_wasUp = false;
        callHandler("WAMP session state handler", [&] { m_stateHandler(false); });
    }
    std::function<void()> done = std::move(m_closeDone);
    if (done) {
        callHandler("WAMP close handler", done);
    }
}

// ---- sending ----

void ClientSession::send(const Message &message)
{
    // Without a link, for instance before the connect has finished, the message is dropped.
    if (m_link) {
        m_link->send(serializeMessage(message));
    }
}

bool ClientSession::request(Message message, Pending pending)
{
    // isOpen() is read on the caller's thread, so true means only that the session was open at the
    // moment of the call.
    if (!isOpen()) {
        return false;
    }
    if (m_loop.isLoopThread()) {
        startRequest(message, pending);
    } else {
        auto self = shared_from_this();
        m_loop.post([self, message = std::move(message), pending = std::move(pending)]() mutable {
            // The session may close before the posted job runs. startRequest then sends nothing,
            // and the handler is never called even though true was returned.
            self->startRequest(message, pending);
        });
    }
    return true;
}

void ClientSession::startRequest(Message &message, Pending &pending)
{
    if (m_state != State::Open) {
        return;
    }
    message.requestId = nextRequestId();
    // An unacknowledged PUBLISH gets no answer, so nothing is recorded for it. publish() has
    // already cleared its handler in that case.
    const bool answered = message.type != MessageType::Publish || pending.handler;
    if (answered) {
        m_pending[message.requestId] = std::move(pending);
    }
    send(message);
}

namespace
{
Message makeMessage(MessageType type, std::string uri, json details, Arguments arguments = Arguments(), Id id = 0)
{
    Message message;
    message.type = type;
    message.uri = std::move(uri);
    message.details = std::move(details);
    message.arguments = std::move(arguments);
    message.id = id;
    return message;
}
} // namespace

bool ClientSession::call(const std::string &procedure, Arguments arguments, json options, ReplyHandler handler)
{
    return request(makeMessage(MessageType::Call, procedure, std::move(options), std::move(arguments)),
                   Pending{MessageType::Call, std::move(handler), {}, {}, 0});
}

bool ClientSession::registerProcedure(const std::string &procedure, json options, ReplyHandler handler,
                                      InvocationHandler invocationHandler)
{
    return request(makeMessage(MessageType::Register, procedure, std::move(options)),
                   Pending{MessageType::Register, std::move(handler), std::move(invocationHandler), {}, 0});
}

bool ClientSession::unregisterProcedure(Id registrationId, ReplyHandler handler)
{
    return request(makeMessage(MessageType::Unregister, {}, json::object(), Arguments(), registrationId),
                   Pending{MessageType::Unregister, std::move(handler), {}, {}, registrationId});
}

bool ClientSession::subscribe(const std::string &topic, json options, ReplyHandler handler, EventHandler eventHandler)
{
    return request(makeMessage(MessageType::Subscribe, topic, std::move(options)),
                   Pending{MessageType::Subscribe, std::move(handler), {}, std::move(eventHandler), 0});
}

bool ClientSession::unsubscribe(Id subscriptionId, ReplyHandler handler)
{
    return request(makeMessage(MessageType::Unsubscribe, {}, json::object(), Arguments(), subscriptionId),
                   Pending{MessageType::Unsubscribe, std::move(handler), {}, {}, subscriptionId});
}

bool ClientSession::publish(const std::string &topic, Arguments arguments, json options, ReplyHandler handler)
{
    // Only a boolean true counts. For example, {"acknowledge": 1}, or options that are not an
    // object, mean no answer is expected.
    const auto acknowledge = options.is_object() ? options.find("acknowledge") : options.end();
    if (acknowledge == options.end() || !acknowledge->is_boolean() || !acknowledge->get<bool>()) {
        handler = nullptr; // no answer comes
    }
    return request(makeMessage(MessageType::Publish, topic, std::move(options), std::move(arguments)),
                   Pending{MessageType::Publish, std::move(handler), {}, {}, 0});
}

bool ClientSession::yield(Id requestId, Arguments arguments, json options)
{
    Message message;
    message.type = MessageType::Yield;
    message.requestId = requestId;
    message.details = std::move(options);
    message.arguments = std::move(arguments);
    // Neither YIELD nor an invocation error expects an answer, so these are sent without a pending
    // entry.
    return sendWhenOpen(std::move(message));
}

bool ClientSession::invocationError(Id requestId, const std::string &errorUri, Arguments arguments)
{
    Message message;
    message.type = MessageType::Error;
    message.requestType = MessageType::Invocation;
    message.requestId = requestId;
    message.uri = errorUri;
    message.arguments = std::move(arguments);
    return sendWhenOpen(std::move(message));
}

bool ClientSession::sendWhenOpen(Message message)
{
    if (!isOpen()) {
        return false;
    }
    if (m_loop.isLoopThread()) {
        send(message);
    } else {
        auto self = shared_from_this();
        m_loop.post([self, message = std::move(message)] {
            // The state is checked again on the loop, because the session may have left Open after
            // the call returned true.
            if (self->m_state == State::Open) {
                self->send(message);
            }
        });
    }
    return true;
}

} // namespace Wamp
} // namespace Messaging
} // namespace Morvex
