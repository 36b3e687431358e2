/*
 * Ties host discovery to one session. The finder's first usable host is handed to the session to
 * connect to. The session's state changes then decide whether discovery starts again at once (lost
 * connection) or resumes after its back-off (failed attempt), and each change is passed on to the
 * optional state callback. A process-wide provider is created on first use and can be replaced.
 */
#include <sonaveramessaging/ConnectToHostSession.h>

#include <sonaveramessaging/SessionPrivate.h>

#include <sonaveracpp/Tracer.h>

namespace Morvex
{
namespace Messaging
{

using Tools::trace;
using Tools::Tracer;

ConnectToHostSession::ConnectToHostSession(unsigned short discoveryPort, unsigned short wampPort,
                                           StateCallback stateCallback)
    : m_finder(
          [this](const Tools::String &address, const Tools::String &, const Tools::String &) { onHostFound(address); },
          discoveryPort),
      m_wampPort(wampPort), m_stateCallback(std::move(stateCallback))
{
    m_stateConnection = m_session.stateChanged.connect([this](Session::State state) { onConnectionChange(state); });
    m_finder.start();
}

ConnectToHostSession::ConnectToHostSession(StateCallback stateCallback)
    : ConnectToHostSession(c_defaultDiscoveryPort, c_defaultWampPort, std::move(stateCallback))
{
}

ConnectToHostSession::~ConnectToHostSession()
{
    m_stateConnection.disconnect();
    m_stateCallback = nullptr;
    m_host.clear();
    // The session and then the finder go with the members.
}

void ConnectToHostSession::onHostFound(const Tools::String &address)
{
    // HostFinder stops its discovery before calling here, so no second host arrives while this
    // attempt runs; only a state change below starts discovery again.
    m_host = address;
    const std::error_code error = m_session.connectAsync(address, m_wampPort, c_realm);
    if (error) {
        trace(Tracer::Error, "ConnectToHostSession: failed to connect to", address, unsigned(m_wampPort),
              "- error:", error.message());
    }
}

void ConnectToHostSession::onConnectionChange(Session::State state)
{
    switch (state) {
    case Session::Connected:
        trace(Tracer::Notice, "ConnectToHostSession: connected to", m_host, unsigned(m_wampPort));
        break;
    case Session::Disconnected:
        trace(Tracer::Warning, "ConnectToHostSession: session got disconnected, starting new discovery ...");
        // start() resets the progression and broadcasts at once, while resume() below waits for
        // the progression's next interval instead.
        m_finder.start();
        break;
    case Session::ConnectFailed:
        trace(Tracer::Warning, "ConnectToHostSession: connecting to session failed, continuing discovery ...");
        m_finder.resume();
        break;
    }
    // Runs after discovery has been restarted, and reports the host of the last attempt, since
    // m_host is kept after a failure.
    if (m_stateCallback) {
        m_stateCallback(m_host, m_wampPort, state);
    }
}

// ---- the process's session ----

Session &getSession()
{
    if (!s_theSessionProvider) {
        s_theSessionProvider = std::make_unique<ConnectToHostSession>(ConnectToHostSession::StateCallback());
    }
    return s_theSessionProvider->getSession();
}

void setSessionProvider(std::unique_ptr<SessionProvider> &&provider)
{
    // The new provider is installed before the old one is destroyed, so a getSession() call made
    // during that teardown reaches the new provider.
    std::unique_ptr<SessionProvider> previous = std::move(s_theSessionProvider);
    s_theSessionProvider = std::move(provider);
    previous.reset();
}

} // namespace Messaging
} // namespace Morvex
