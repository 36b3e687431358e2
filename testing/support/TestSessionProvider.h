#pragma once

// A session provider for tests of code that uses Messaging::getSession(): a DefaultSession
// connected straight to a router on 127.0.0.1 and a given port, or never connected. Install it
// with installTestSession() before the first getSession(): the default provider would start
// host discovery, whose broadcasts must not leave the test.
//
// Every test sees this folder; a test that includes this header links sonaveramessaging.

#include <sonaveramessaging/Session.h>

#include <cstdint>
#include <memory>

namespace MessagingTestSupport
{

class TestSessionProvider : public Morvex::Messaging::SessionProvider
{
public:
    // Never connected: registrations are kept, publications queued, remote calls not made;
    // calls of procedures offered in this session are answered locally.
    TestSessionProvider() = default;
    // Connected (blocking) to the router at 127.0.0.1:port in the realm "sonavera"; whether it
    // worked shows in getSession().isConnected().
    explicit TestSessionProvider(std::uint16_t port) : m_session("127.0.0.1", port, "sonavera") {}

    Morvex::Messaging::Session &getSession() override { return m_session; }
    Morvex::Messaging::DefaultSession &getDefaultSession() { return m_session; }

private:
    Morvex::Messaging::DefaultSession m_session;
};

// Installs a never-connected test session and returns it.
inline Morvex::Messaging::DefaultSession &installTestSession()
{
    auto provider = std::make_unique<TestSessionProvider>();
    Morvex::Messaging::DefaultSession &session = provider->getDefaultSession();
    Morvex::Messaging::setSessionProvider(std::move(provider));
    return session;
}

// Installs a test session connected to the router at 127.0.0.1:port and returns it.
inline Morvex::Messaging::DefaultSession &installTestSession(std::uint16_t port)
{
    auto provider = std::make_unique<TestSessionProvider>(port);
    Morvex::Messaging::DefaultSession &session = provider->getDefaultSession();
    Morvex::Messaging::setSessionProvider(std::move(provider));
    return session;
}

} // namespace MessagingTestSupport
