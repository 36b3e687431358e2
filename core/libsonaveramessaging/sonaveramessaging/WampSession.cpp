/*
 * Puts a WAMP client session, driven by a Wamp::EventLoop whose callbacks arrive on an I/O thread,
 * behind the messaging session interface. connect blocks until the TCP connect and the HELLO
 * finish or time out, and only then makes the session current under m_lock. The state handler and
 * disconnect clear the current session and send `disconnected`. Replies, invocations, events and
 * call results are posted to the ContinuationQueue, so user callbacks run on the main loop. Each
 * posted closure first locks the weak m_life pointer, so nothing reaches a destroyed WampSession.
 * Remote calls with a callback are tracked in m_calls together with a GLib timer that acts as
 * their time limit.
 */
#include <sonaveramessaging/WampSession.h>

#include <sonaveramessaging/JsonConversion.h>
#include <sonaveramessaging/wamp/ClientSession.h>
#include <sonaveramessaging/wamp/ErrorUri.h>
#include <sonaveramessaging/wamp/EventLoop.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Tracer.h>

#include <glib.h>

#include <atomic>
#include <future>
#include <set>
#include <string>

#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "Sonavera:Messaging"

namespace Morvex
{
namespace Messaging
{
namespace Detail
{

using Tools::trace;
using Tools::Tracer;
using Wamp::ClientSession;
using json = nlohmann::json;

namespace
{

std::error_code errnoCode(std::errc value)
{
    return std::make_error_code(value);
}

std::error_code success()
{
    return std::error_code(0, std::system_category());
}

// Waits for a value set on another thread, at most timeout.
template <typename T> bool waitFor(std::future<T> &future, std::chrono::milliseconds timeout)
{
    // After a timeout the promise stays pending. Because every caller keeps its promise in a
    // shared_ptr that the closure also holds, a late set_value still finds its state.
    return future.wait_for(timeout) == std::future_status::ready;
}

// The reply function of one invocation: what the handler answers goes back to the router, from
// whatever thread it is called on. Nothing is sent once the WAMP session has gone.
Session::ResultFunction makeReply(std::weak_ptr<ClientSession> weakSession, Wamp::Id requestId)
{
    // The weak pointer keeps a pending reply from holding a session alive after disconnect or
    // reset.
    return [weakSession = std::move(weakSession), requestId](std::error_code error, const json &value) {
        std::shared_ptr<ClientSession> session = weakSession.lock();
        if (!session) {
            return;
        }
        if (!error) {
            session->yield(requestId, toTheirArguments(value));
        } else {
            // Errno values travel as error URIs that peers accept and that map back to the same
            // value (ENOTCONN as no_such_procedure), not as the C library's message texts.
            session->invocationError(requestId, Wamp::ErrorUri::fromErrorCode(error));
        }
    };
}

// Closes the session and waits for the end, at most timeout.
void closeAndWait(ClientSession &session, std::chrono::milliseconds timeout)
{
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> closeOutcome = closed->get_future();
    session.close([closed] { closed->set_value(); });
    // The outcome is not checked: after the time limit the caller goes on as if closed.
    waitFor(closeOutcome, timeout);
}

// The reply handler of a registration, subscription or withdrawal: the callback gets the mapped
// error and the id (the router's, 0 on error; for a withdrawal the id asked for) on the main loop.
ClientSession::ReplyHandler onRegistered(std::weak_ptr<WampSession *> life, ContinuationQueue *queue,
                                         WampSession::RegistrationCb callback,
                                         WampSession::RegistrationId withdrawnId = 0)
{
    if (!callback) {
        return ClientSession::ReplyHandler();
    }
    return [life, queue, callback, withdrawnId](const ClientSession::Reply &reply) {
        const std::error_code error = mapWampError(reply.error);
        // For example, withdrawing id 42 that fails reports (error, 42), while a failed
        // registration reports (error, 0).
        const WampSession::RegistrationId id = withdrawnId ? withdrawnId : error ? 0 : reply.id;
        queue->add([life, callback, error, id] {
            // A callback posted before the WampSession was destroyed is dropped rather than run.
            if (life.lock()) {
                callback(error, id);
            }
        });
    };
}

} // namespace

// One remote call: answered once, by its reply or by its time limit, whichever comes first. The
// callback is only ever run and dropped on the main loop.
struct WampSession::Call {
    // Set by whichever comes first, the reply on the I/O thread or the timer on the main loop.
    // exchange lets exactly one of them answer.
    std::atomic<bool> done{false};
    Session::ResultFunction callback;
    // GLib source id of the time limit, 0 when none is pending.
    guint timer = 0; // main loop
};

namespace
{

// Heap data of the time-limit source, freed by its destroy notify. Its weak pointers let the timer
// keep neither the session nor the call alive.
struct TimerData {
    std::weak_ptr<WampSession *> life;
    std::weak_ptr<WampSession::Call> call;
};

} // namespace

// m_life points at this object. Closures hold weak copies and lock them to learn whether it still
// lives.
WampSession::WampSession(ContinuationQueue &queue) : m_queue(queue), m_life(std::make_shared<WampSession *>(this)) {}

WampSession::~WampSession()
{
    // Order matters here. The session is taken out under the lock and dropped before the event
    // loop it runs on. Only then is m_life reset, so queued continuations find the object gone.
    std::shared_ptr<ClientSession> session;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        session.swap(m_session);
    }
    session.reset();
    m_kernel.reset();
    m_life.reset();
    // Pending calls lose their timers and callbacks without ever being answered.
    for (const std::shared_ptr<Call> &call : m_calls) {
        if (call->timer) {
            g_source_remove(call->timer);
        }
        call->callback = nullptr;
    }
    m_calls.clear();
}

std::shared_ptr<ClientSession> WampSession::getSession() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_session;
}

bool WampSession::isConnected() const
{
    std::shared_ptr<ClientSession> session = getSession();
    return session && session->isOpen();
}

std::error_code WampSession::connect(const Tools::String &host, std::uint16_t port, const Tools::String &realm,
                                     std::chrono::milliseconds timeout)
{
    // Only a current session that reports open counts; a closing one is replaced below.
    if (isConnected()) {
        return errnoCode(std::errc::already_connected);
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_session && !m_session->isClosed()) {
            // The previous session is still closing: it is let go and closes by itself; its end
            // is no longer reported, since it is not the current session any more.
            g_return_if_fail_warning(G_LOG_DOMAIN, G_STRFUNC, "!m_session || m_session->isClosed()");
        }
        m_session.reset();
    }
    // Stored for the later waits in attempt, reset and disconnect.
    m_timeout = timeout;
    // One event loop is created on first connect and reused for every later session.
    if (!m_kernel) {
        m_kernel = std::make_unique<Wamp::EventLoop>("wamp-session");
    }
    std::shared_ptr<ClientSession> session = ClientSession::create(*m_kernel);
    std::weak_ptr<WampSession *> life = m_life;
    // The state handler identifies its session by a raw pointer instead of a shared_ptr, so the
    // session does not keep itself alive through its own handler.
    const ClientSession *raw = session.get();
    session->setStateHandler([life, raw](bool open) {
        if (std::shared_ptr<WampSession *> self = life.lock()) {
            (*self)->onSessionState(raw, open);
        }
    });
    const std::error_code result = attempt(session, host, port, realm);
    // A failed attempt was never made current, so onSessionState ignores its close and
    // `disconnected` is not sent.
    if (result) {
        session->close();
    }
    return result;
}

std::error_code WampSession::attempt(const std::shared_ptr<ClientSession> &session, const Tools::String &host,
                                     std::uint16_t port, const Tools::String &realm)
{
    auto connected = std::make_shared<std::promise<ClientSession::ConnectResult>>();
    std::future<ClientSession::ConnectResult> connectOutcome = connected->get_future();
    session->connect(host, port, [connected](ClientSession::ConnectResult outcome, const std::string &) {
        connected->set_value(outcome);
    });
    // Each phase gets the full timeout, so a 5000 ms timeout can block for up to 10 s in total.
    // Any outcome other than Connected, with the router's text ignored, becomes EINVAL.
    if (!waitFor(connectOutcome, m_timeout.load())) {
        return errnoCode(std::errc::timed_out);
    }
    if (connectOutcome.get() != ClientSession::ConnectResult::Connected) {
        return errnoCode(std::errc::invalid_argument);
    }

    auto welcomed = std::make_shared<std::promise<bool>>();
    std::future<bool> helloOutcome = welcomed->get_future();
    session->hello(realm,
                   [welcomed](const ClientSession::HelloResult &outcome) { welcomed->set_value(outcome.welcomed); });
    if (!waitFor(helloOutcome, m_timeout.load())) {
        return errnoCode(std::errc::timed_out);
    }
    // A router that answers the HELLO without a welcome, for example for an unknown realm, gives
    // EINVAL as well.
    if (!helloOutcome.get()) {
        return errnoCode(std::errc::invalid_argument);
    }
    // Decided under the lock the close handler takes: either the session counts as current and
    // its end is reported, or it is already over and the attempt fails.
    std::lock_guard<std::mutex> guard(m_lock);
    if (!session->isOpen()) {
        return errnoCode(std::errc::not_connected);
    }
    m_session = session;
    return success();
}

void WampSession::onSessionState(const ClientSession *session, bool open)
{
    // I/O thread.
    if (open) {
        // Opening only traces; the attempt records the session as current.
        trace(Tracer::Notice, "wamp session changed to", "open");
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_session.get() != session) {
            return; // an earlier or a dropped session
        }
    }
    trace(Tracer::Notice, "wamp session changed to", "closed");
    std::weak_ptr<WampSession *> life = m_life;
    // The reset runs on the main loop, where `disconnected` listeners expect it, and only if the
    // closed session is still current by then.
    m_queue.add([life, session] {
        std::shared_ptr<WampSession *> self = life.lock();
        // Only for the session that closed: disconnect() or a new connect may have replaced it.
        if (self && (*self)->getSession().get() == session) {
            (*self)->reset();
        }
    });
}

void WampSession::reset()
{
    std::shared_ptr<ClientSession> session = getSession();
    // Reached when the state said closed but the session disagrees; it is closed first, at most
    // for the stored timeout.
    if (session && !session->isClosed()) {
        trace(Tracer::Error, "wamp session should be closed but is still active");
        closeAndWait(*session, m_timeout.load());
    }
    trace(Tracer::Notice, "resetting wamp session");
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_session.reset();
    }
    session.reset();
    // Sent after m_session is cleared, so listeners already see isConnected() as false.
    disconnected.send();
}

void WampSession::disconnect()
{
    std::shared_ptr<ClientSession> session;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A session that is not open is left alone; a closing one is reset by its own close
        // report.
        if (!m_session || !m_session->isOpen()) {
            return;
        }
        // Taken out first, so that the end of this session is not reported a second time.
        session.swap(m_session);
    }
    // The wait happens outside m_lock because onSessionState takes that lock on the I/O thread
    // during the close. `disconnected` is sent here because that handler no longer finds this
    // session current.
    closeAndWait(*session, m_timeout.load());
    disconnected.send();
    session.reset();
}

bool WampSession::registerFunction(const Tools::String &path, Session::RpcFunction &&handler, RegistrationCb &&callback)
{
    std::shared_ptr<ClientSession> session = getSession();
    // An empty handler is refused, as is any registration while not connected.
    if (!session || !session->isOpen() || !handler) {
        return false;
    }
    auto holder = std::make_shared<Session::RpcFunction>(std::move(handler));
    std::weak_ptr<WampSession *> life = m_life;
    ContinuationQueue *queue = &m_queue;
    std::weak_ptr<ClientSession> weakSession = session;
    return session->registerProcedure(path, json{{"invoke", "replace"}}, onRegistered(life, queue, std::move(callback)),
                                      // Holds the handler for as long as the registration lives in the WAMP session.
                                      [holder, queue, weakSession](const ClientSession::Invocation &invocation) {
                                          // The arguments are converted on the I/O thread; the
                                          // handler runs later on the main loop.
                                          json value = toOurJson(invocation.arguments);
                                          Session::ResultFunction reply = makeReply(weakSession, invocation.requestId);
                                          std::weak_ptr<Session::RpcFunction> weakHolder = holder;
                                          queue->add([weakHolder, value = std::move(value), reply = std::move(reply)] {
                                              if (std::shared_ptr<Session::RpcFunction> handler = weakHolder.lock()) {
                                                  (*handler)(value, reply);
                                              } else {
                                                  // Once the registration, and with it the holder, is
                                                  // gone, a queued invocation is answered with
                                                  // ENOTCONN rather than dropped.
                                                  reply(errnoCode(std::errc::not_connected), json());
                                              }
                                          });
                                      });
}

bool WampSession::subscribe(const Tools::String &topic, Session::VoidFunction &&handler, RegistrationCb &&callback)
{
    std::shared_ptr<ClientSession> session = getSession();
    if (!session || !session->isOpen() || !handler) {
        return false;
    }
    auto holder = std::make_shared<Session::VoidFunction>(std::move(handler));
    std::weak_ptr<WampSession *> life = m_life;
    ContinuationQueue *queue = &m_queue;
    return session->subscribe(topic, json::object(), onRegistered(life, queue, std::move(callback)),
                              [holder, queue](const ClientSession::Event &event) {
                                  std::weak_ptr<Session::VoidFunction> weakHolder = holder;
                                  // Events that arrive after the subscription is gone are dropped
                                  // without a reply.
                                  queue->add([weakHolder, value = toOurJson(event.arguments)] {
                                      if (std::shared_ptr<Session::VoidFunction> handler = weakHolder.lock()) {
                                          (*handler)(value);
                                      }
                                  });
                              });
}

bool WampSession::unregisterFunction(RegistrationId id, RegistrationCb &&callback)
{
    return withdraw(id, std::move(callback), false);
}

bool WampSession::unsubscribe(RegistrationId id, RegistrationCb &&callback)
{
    return withdraw(id, std::move(callback), true);
}

bool WampSession::withdraw(RegistrationId id, RegistrationCb &&callback, bool subscription)
{
    // 0 is the id reported for failed registrations, so it is never withdrawn.
    if (id == 0) {
        return false;
    }
    std::shared_ptr<ClientSession> session = getSession();
    if (!session || !session->isOpen()) {
        return false;
    }
    // Ids above c_maxRegistrationId are refused with a warning before anything is sent.
    if (id > c_maxRegistrationId) {
        g_return_if_fail_warning(G_LOG_DOMAIN, G_STRFUNC, "id <= c_maxRegistrationId");
        return false;
    }
    std::weak_ptr<WampSession *> life = m_life;
    ContinuationQueue *queue = &m_queue;
    ClientSession::ReplyHandler onReply = onRegistered(life, queue, std::move(callback), id);
    return subscription ? session->unsubscribe(id, std::move(onReply))
                        : session->unregisterProcedure(id, std::move(onReply));
}

bool WampSession::callFunction(const Tools::String &path, const json &arguments, Session::ResultFunction &&callback)
{
    std::shared_ptr<ClientSession> session = getSession();
    if (!session || !session->isOpen()) {
        return false;
    }
    std::weak_ptr<WampSession *> life = m_life;
    ContinuationQueue *queue = &m_queue;
    std::shared_ptr<Call> call;
    // Without a callback the call is fire-and-forget: no Call record, no time limit, and the reply
    // is ignored.
    if (callback) {
        call = std::make_shared<Call>();
        call->callback = std::move(callback);
    }
    const bool sent = session->call(path, toTheirArguments(arguments), json::object(),
                                    [life, queue, call](const ClientSession::Reply &reply) {
                                        if (!call || call->done.exchange(true)) {
                                            return; // nobody waits, or the time limit answered already
                                        }
                                        const std::error_code error = mapWampError(reply.error);
                                        // The rest runs on the main loop. The call leaves m_calls
                                        // and its timer stops, and the callback is moved out
                                        // before it runs, so the Call no longer holds it.
                                        queue->add([life, call, error, value = toOurJson(reply.arguments)] {
                                            std::shared_ptr<WampSession *> self = life.lock();
                                            if (!self) {
                                                return;
                                            }
                                            (*self)->m_calls.erase(call);
                                            if (call->timer) {
                                                g_source_remove(call->timer);
                                                call->timer = 0;
                                            }
                                            Session::ResultFunction callback = std::move(call->callback);
                                            callback(error, value);
                                        });
                                    });
    if (!sent || !call) {
        return sent;
    }
    // A reply that never comes (a callee that does not answer, a router that drops it) ends the
    // call after the time limit instead of keeping its callback forever.
    m_calls.insert(call);
    auto *data = new TimerData{m_life, call};
    // m_callTimeout is given to GLib in milliseconds on the default main context.
    call->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(m_callTimeout.count()),
        [](gpointer pointer) -> gboolean {
            auto *timerData = static_cast<TimerData *>(pointer);
            std::shared_ptr<WampSession *> self = timerData->life.lock();
            std::shared_ptr<Call> expired = timerData->call.lock();
            // The session is destroyed or the Call is already released: there is no one left to
            // answer.
            if (!self || !expired) {
                return G_SOURCE_REMOVE;
            }
            expired->timer = 0;
            (*self)->m_calls.erase(expired);
            // The reply came first and its continuation is queued; the timer only removes its
            // bookkeeping.
            if (expired->done.exchange(true)) {
                return G_SOURCE_REMOVE;
            }
            Session::ResultFunction callback = std::move(expired->callback);
            // The callback gets ETIMEDOUT with null JSON and runs through Tools::invokeCatching.
            Tools::invokeCatching("WAMP call time limit",
                                  [&] { callback(std::make_error_code(std::errc::timed_out), json()); });
            return G_SOURCE_REMOVE;
        },
        data, [](gpointer pointer) { delete static_cast<TimerData *>(pointer); });
    return true;
}

bool WampSession::publish(const Tools::String &topic, const json &value)
{
    std::shared_ptr<ClientSession> session = getSession();
    if (!session || !session->isOpen()) {
        return false;
    }
    // The event is sent without acknowledgement; the result is only what ClientSession::publish
    // returns.
    return session->publish(topic, toTheirArguments(value));
}

WampSession::ConnectionInfo WampSession::getConnectionInfo() const
{
    ConnectionInfo info;
    std::shared_ptr<ClientSession> session = getSession();
    if (!session || !session->isOpen()) {
        // Not connected: the info stays default-constructed.
        return info;
    }
    const ClientSession::ConnectionInfo wamp = session->getConnectionInfo();
    info.connected = true;
    info.node = wamp.host;
    // The port is given as decimal text, for example 8080 as "8080".
    info.service = std::to_string(wamp.port);
    info.peerAddress = wamp.peerAddress;
    info.peerPort = wamp.peerPort;
    info.localAddress = wamp.localAddress;
    info.localPort = wamp.localPort;
    return info;
}

std::error_code mapWampError(const std::string &uri)
{
    // This is the reverse of the ErrorUri::fromErrorCode mapping that makeReply uses, so an errno
    // sent by a peer comes back as the same error code.
    return Wamp::ErrorUri::toErrorCode(uri);
}

} // namespace Detail
} // namespace Messaging
} // namespace Morvex
