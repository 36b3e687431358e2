#pragma once

// The client side's one contact with our WAMP layer: one WAMP session at a time to a router,
// with blocking connects that have a time limit, payloads converted to single JSON values and
// error URIs to errno values. Everything that reaches a user runs on the main loop, through the
// continuation queue given at construction. It keeps nothing across connections: the default
// session does that on top of it.
//
// Threads: connect() may run on any thread that owns the adapter meanwhile (the default
// session's connect thread); every other operation runs on the main loop. The layer's callbacks
// arrive on the I/O thread ("kernel"), which only converts payloads and queues jobs.

#include <sonaveramessaging/ContinuationQueue.h>
#include <sonaveramessaging/Session.h>

#include <sonaveracpp/Signal.h>
#include <sonaveracpp/String.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

namespace Morvex
{
namespace Messaging
{
namespace Wamp
{
class ClientSession;
class EventLoop;
} // namespace Wamp

namespace Detail
{

class WampSession
{
public:
    using RegistrationId = std::uint64_t;
    // The outcome of a registration, subscription, unregistration or unsubscription.
    using RegistrationCb = std::function<void(std::error_code, RegistrationId)>;
    using ConnectionInfo = Session::ConnectionInfo;

    static constexpr RegistrationId c_maxRegistrationId = RegistrationId(1) << 53;
    // A call whose reply has not come after this long is answered with ETIMEDOUT.
    static constexpr std::chrono::milliseconds c_defaultCallTimeout{30000};

    // Sent on the main loop when the current WAMP session has gone (closed by the peer or lost),
    // and in the caller's thread by disconnect().
    Tools::Signal<void()> disconnected;

    explicit WampSession(ContinuationQueue &queue);
    WampSession(const WampSession &) = delete;
    WampSession &operator=(const WampSession &) = delete;
    // Releases the session and ends the I/O thread; does not close the session (call disconnect()
    // first).
    ~WampSession();

    // Opens TCP and the WebSocket, then the WAMP session in the realm, each wait limited to
    // timeout: success, EISCONN, ETIMEDOUT, EINVAL (no connection, refused by the router) or
    // ENOTCONN (lost again at once).
    std::error_code connect(const Tools::String &host, std::uint16_t port, const Tools::String &realm,
                            std::chrono::milliseconds timeout);
    // Closes the current session and sends disconnected; nothing when not connected.
    void disconnect();
    bool isConnected() const;

    // The requests return true when sent; false when not connected (or the handler is empty), and
    // then no callback runs. Callbacks and handlers run on the main loop.
    bool registerFunction(const Tools::String &path, Session::RpcFunction &&handler, RegistrationCb &&callback);
    bool unregisterFunction(RegistrationId id, RegistrationCb &&callback);
    bool subscribe(const Tools::String &topic, Session::VoidFunction &&handler, RegistrationCb &&callback);
    bool unsubscribe(RegistrationId id, RegistrationCb &&callback);
    // The callback (may be empty) gets the result, the mapped error, or ETIMEDOUT when no reply
    // came within the call time limit.
    bool callFunction(const Tools::String &path, const nlohmann::json &arguments, Session::ResultFunction &&callback);
    bool publish(const Tools::String &topic, const nlohmann::json &value);
    ConnectionInfo getConnectionInfo() const;

    void setCallTimeout(std::chrono::milliseconds timeout) { m_callTimeout = timeout; }

    void enqueue(ContinuationQueue::Job job) { m_queue.add(std::move(job)); }

    struct Call; // a call with a time limit, in flight

private:
    std::shared_ptr<Wamp::ClientSession> getSession() const;
    std::error_code attempt(const std::shared_ptr<Wamp::ClientSession> &session, const Tools::String &host,
                            std::uint16_t port, const Tools::String &realm);
    void onSessionState(const Wamp::ClientSession *session, bool open);
    void reset();
    bool withdraw(RegistrationId id, RegistrationCb &&callback, bool subscription);

    std::unique_ptr<Wamp::EventLoop> m_kernel;
    mutable std::mutex m_lock; // guards m_session: the connect thread sets it, the kernel reads it
    std::shared_ptr<Wamp::ClientSession> m_session;
    std::atomic<std::chrono::milliseconds> m_timeout{std::chrono::milliseconds(0)}; // of the last connect()
    std::chrono::milliseconds m_callTimeout = c_defaultCallTimeout;
    ContinuationQueue &m_queue;
    std::set<std::shared_ptr<Call>> m_calls; // main loop
    // Jobs and kernel callbacks hold it weakly, so that nothing reaches an adapter that has gone.
    std::shared_ptr<WampSession *> m_life;
};

// The errno value of a WAMP error URI (success for an empty one).
std::error_code mapWampError(const std::string &uri);

} // namespace Detail
} // namespace Messaging
} // namespace Morvex
