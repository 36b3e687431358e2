#pragma once

// The household's WAMP router, run by the host player's process: WAMP over WebSocket on TCP port
// 55555 in the realm "sonavera" without authentication, the UDP host-discovery server on port
// 55554, procedures offered from inside the process (addRpc) and events published from inside it
// (publish). Libraries add what the router offers beyond routing through extensions that run on
// every startRouter(). Topics that code inside the process publishes on can be kept from the
// sessions (reserveTopic), so that their events come only from that code.
//
// The WAMP side runs on a thread of its own; calls of procedures offered with addRpc reach their
// handlers on the main loop through a continuation queue. Everything else here is main-loop only.

#include <sonaveramessaging/Session.h>

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/String.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <set>

namespace Morvex
{
namespace Messaging
{

class Router
{
public:
    using Extension = void (*)(Router &);

    Router();
    Router(const Router &) = delete;
    Router &operator=(const Router &) = delete;
    ~Router();

    // Ports used by the next start().
    void setWampPort(unsigned short port);
    void setDiscoveryPort(unsigned short port);

    // Whether the router listens (its discovery server exists).
    bool isRunning() const;
    // Listens and starts the discovery server; nothing when already running. Throws
    // std::runtime_error "timeout during router listen" when listening did not finish in time
    // (the attempt is then withdrawn, so a later start can listen), or "listen failed: err " with
    // the errno value and the message when listening failed (the port is taken, ...).
    void start();

    // Offers a procedure inside the router: each call runs handler on the main loop with the
    // arguments and a reply function (callable once, from any thread). An empty Connection when
    // the URI already has a handler or is no valid URI. Dropping the Connection leaves callers
    // with "wamp.error.no_such_procedure".
    Tools::Connection addRpc(const Tools::String &uri, Session::RpcFunction handler);
    // Publishes one event (the value as the single argument) to the topic's subscribers.
    void publish(const Tools::String &topic, const nlohmann::json &value);
    // Keeps the topic for publish() while the returned Connection lives: a session's PUBLISH to
    // it is refused with "wamp.error.not_authorized" (dropped when it asked for no
    // acknowledgement). Every other topic stays open to sessions. An empty Connection for a topic
    // that is no valid URI.
    Tools::Connection reserveTopic(const Tools::String &topic);

    // Adds an extension that startRouter() runs; false when it was added before.
    static bool registerExtension(Extension extension);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

// The extensions registered so far, ordered by address.
std::set<Router::Extension> &getRouterExtensionFunctions();

// Creates the process's router on the first call; on every call runs each extension with it and
// then starts it. Throws what Router::start() throws.
void startRouter();

} // namespace Messaging
} // namespace Morvex
