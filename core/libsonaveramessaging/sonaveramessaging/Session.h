#pragma once

// The messaging session of a program: how every part of the system talks to the household over
// WAMP without seeing WAMP. Payloads are single JSON values, failures errno values of the generic
// category (success: value 0 of the system category), and every registration or subscription
// lives as long as the Connection its owner keeps. A session keeps what its users hold across
// connection losses and sets it up again by itself; users watch stateChanged.
//
// Error values of the whole messaging library:
//   EEXIST (17)      the router already has the procedure
//   EINVAL (22)      invalid argument, any other WAMP error, no TCP connection, no WAMP session
//   EOPNOTSUPP (95)  a read-only device setting was asked to change
//   ENETDOWN (100)   network failure
//   EISCONN (106)    connect while connected
//   ENOTCONN (107)   not connected; no such procedure, registration or subscription; a
//                    procedure without handler
//   ETIMEDOUT (110)  the connection or the WAMP session did not come up in time
//   EALREADY (114)   connect while a connection attempt is in progress
//   ECANCELED (125)  the call was cancelled
//
// Main-loop thread only: every operation is called there and every callback, handler and signal
// runs there.

#include <sonaveracpp/Cancelable.h>
#include <sonaveracpp/Connection.h>
#include <sonaveracpp/Signal.h>
#include <sonaveracpp/String.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>

namespace Morvex
{
namespace Messaging
{

enum EndpointState {
    Registered = 0,         // the router accepted the registration (again after every reconnect)
    Unregistered = 1,       // withdrawn at the router after its last Connection was dropped
    RegistrationFailed = 2, // the router refused it; the session has forgotten the procedure
};

class Session
{
public:
    using json = nlohmann::json;
    using VoidFunction = std::function<void(const json &)>;
    using ResultFunction = std::function<void(std::error_code, const json &)>;
    using RpcFunction = std::function<void(const json &arguments, const ResultFunction &reply)>;
    using EndpointStateFunction = std::function<void(EndpointState)>;

    enum State {
        Connected = 0,     // an attempt succeeded and everything kept was sent again
        Disconnected = 1,  // an established connection went away
        ConnectFailed = 2, // an attempt failed, or the connection was lost while being set up
    };

    // Texts are empty and ports 0 while not connected.
    struct ConnectionInfo {
        bool connected = false;
        Tools::String node;        // the host the TCP connection was opened with
        Tools::String service;     // the port it was opened with, in decimal
        Tools::String peerAddress; // the router's address
        std::uint16_t peerPort = 0;
        Tools::String localAddress;
        std::uint16_t localPort = 0;
    };

    Tools::Signal<void(State)> stateChanged;

    virtual ~Session() = default;

    virtual bool isConnected() const = 0;
    // Registers a procedure that calls handler with the arguments and then answers success with a
    // null result (when the caller wants an answer); no state callback.
    virtual Tools::Connection registerSimpleFunction(const Tools::String &path, VoidFunction handler);
    // Offers the procedure at path; each invocation runs handler on the main loop, which answers
    // by calling reply once (error 0: the result; other values: an error). An empty Connection
    // when the path is already registered in this session. stateCallback may be empty.
    virtual Tools::Connection registerFunction(const Tools::String &path, RpcFunction handler,
                                               EndpointStateFunction stateCallback) = 0;
    // Calls the procedure with one JSON argument; callback (may be empty) runs later with the
    // error and the result. Returns the call's handle, or an empty pointer when not started.
    virtual std::shared_ptr<Cancelable> callFunction(const Tools::String &path, const json &arguments,
                                                     ResultFunction callback) = 0;
    // True when sent now, false when kept for the next connect.
    virtual bool publish(const Tools::String &topic, const json &value) = 0;
    virtual Tools::Connection subscribe(const Tools::String &topic, VoidFunction handler) = 0;
    // A procedure that understands the actions "get", "set" and "put" and passes them on.
    virtual Tools::Connection registerProperty(const Tools::String &path, RpcFunction getter, RpcFunction setter,
                                               EndpointStateFunction stateCallback) = 0;
    // handler gets the current value once known, then every changed value.
    virtual Tools::Connection watchProperty(const Tools::String &path, VoidFunction handler) = 0;
    // Announces a property's new value to its watchers; false when kept for the next connect.
    virtual bool notifyProperty(const Tools::String &path, const json &value) = 0;
    virtual ConnectionInfo getConnectionInfo() const = 0;
};

// The system's session: one WAMP session to a router, plus what long-lived programs need of it.
// It remembers every procedure, subscription and watched property its users hold and sets them up
// again after every connect, keeps publications made while offline and sends them, in order,
// after the next connect, answers calls of its own procedures without the network, and speaks the
// property protocol (a procedure answering "get", "set" and "put", and change events on the same
// path). Its owner decides where and when to connect.
class DefaultSession : public Session
{
public:
    // Each wait of a connection attempt (TCP and WebSocket, then the WAMP HELLO).
    static constexpr std::chrono::milliseconds c_connectTimeout{3000};
    // Plain publications kept while offline; past it the oldest is dropped (one warning per
    // offline spell), so the rest still go out in order. notifyProperty keeps one value per path
    // and is not counted.
    static constexpr std::size_t c_maxPendingPublications = 1000;

    // Connects nothing.
    DefaultSession();
    // Connects at once, blocking; the outcome shows only in isConnected().
    DefaultSession(const Tools::String &host, std::uint16_t port, const Tools::String &realm);
    DefaultSession(const DefaultSession &) = delete;
    DefaultSession &operator=(const DefaultSession &) = delete;
    // Waits for a running connection attempt, disconnects and reports nothing; no state callback
    // of a registration runs.
    ~DefaultSession() override;

    // Blocking attempt (up to two waits of c_connectTimeout): success, EISCONN, EALREADY (an
    // asynchronous attempt runs), or the attempt's failure. stateChanged reports Connected or
    // ConnectFailed before it returns.
    std::error_code connect(const Tools::String &host, std::uint16_t port, const Tools::String &realm);
    // The same attempt on a thread of its own; returns at once (EISCONN and EALREADY as above)
    // and reports the outcome through stateChanged on the main loop.
    std::error_code connectAsync(const Tools::String &host, std::uint16_t port, const Tools::String &realm);
    // Closes the WAMP session; stateChanged reports Disconnected at once. Nothing when not
    // connected.
    void disconnect();

    // Remote calls whose reply has not come after this time end with ETIMEDOUT (30 s unless set).
    void setCallTimeout(std::chrono::milliseconds timeout);

    bool isConnected() const override;
    Tools::Connection registerFunction(const Tools::String &path, RpcFunction handler,
                                       EndpointStateFunction stateCallback) override;
    std::shared_ptr<Cancelable> callFunction(const Tools::String &path, const json &arguments,
                                             ResultFunction callback) override;
    bool publish(const Tools::String &topic, const json &value) override;
    Tools::Connection subscribe(const Tools::String &topic, VoidFunction handler) override;
    Tools::Connection registerProperty(const Tools::String &path, RpcFunction getter, RpcFunction setter,
                                       EndpointStateFunction stateCallback) override;
    Tools::Connection watchProperty(const Tools::String &path, VoidFunction handler) override;
    bool notifyProperty(const Tools::String &path, const json &value) override;
    ConnectionInfo getConnectionInfo() const override;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Owns the process's session.
class SessionProvider
{
public:
    virtual ~SessionProvider() = default;
    virtual Session &getSession() = 0;
};

// The session of the installed provider. The first call, when no provider was installed before,
// installs a ConnectToHostSession with the default ports (so it starts host discovery).
// Main-loop thread only.
Session &getSession();
// Installs the provider, then destroys the one installed before (and with it its session:
// sessions obtained from it must not be used afterwards).
void setSessionProvider(std::unique_ptr<SessionProvider> &&provider);

} // namespace Messaging
} // namespace Morvex
