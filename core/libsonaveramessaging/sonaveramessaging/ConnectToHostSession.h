#pragma once

// The session provider every program gets by default: it finds the household's host by UDP
// discovery, connects its session to the router there, and looks for the host again whenever the
// connection is lost (at once) or an attempt fails (after the back-off interval it had reached).
// Main-loop thread only.

#include <sonaveramessaging/HostDiscovery.h>
#include <sonaveramessaging/Session.h>

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/String.h>

#include <functional>

namespace Morvex
{
namespace Messaging
{

class ConnectToHostSession : public SessionProvider
{
public:
    // Told of every state change with the last host found and the WAMP port.
    using StateCallback = std::function<void(const Tools::String &host, unsigned short port, Session::State state)>;

    static constexpr unsigned short c_defaultDiscoveryPort = HostFinder::c_defaultPort;
    static constexpr unsigned short c_defaultWampPort = 55555;
    static constexpr const char *c_realm = "sonavera";

    // Queues the first discovery request before it returns. stateCallback may be empty.
    ConnectToHostSession(unsigned short discoveryPort, unsigned short wampPort, StateCallback stateCallback);
    explicit ConnectToHostSession(StateCallback stateCallback);
    // No state callback runs from here on; then the session goes (disconnecting), then discovery.
    ~ConnectToHostSession() override;

    // Usable at once: while no host is connected it keeps registrations and publications.
    Session &getSession() override { return m_session; }

    void onConnectionChange(Session::State state);

private:
    void onHostFound(const Tools::String &address);

    HostFinder m_finder;
    DefaultSession m_session;
    unsigned short m_wampPort;
    Tools::String m_host;
    StateCallback m_stateCallback;
    Tools::Connection m_stateConnection;
};

} // namespace Messaging
} // namespace Morvex
