#pragma once

// Reports updates servers as they appear and disappear. While the process's WAMP session is
// connected it follows the household's broker; while it is not, it looks for an updates server on
// this player itself by polling "HEAD /" of http://127.0.0.1:55553/: first localPollDelay after
// the session was lost (or after construction without a session), then every localPollInterval.
// A 2xx answer reports the local URL appeared once, any other outcome (another status, a failed
// connection, a request that could not be started) reports it disappeared once if it was found.
// When the session connects the local server is reported disappeared (if found) and polling
// stops; the broker's servers follow.
//
// Main-loop thread only: state changes, events, the poll timer and HTTP answers arrive there, and
// so do the callbacks. Destroying the monitor reports nothing; an HTTP answer still on its way
// reaches it only through a weak reference and is then dropped.

#include <sonaveradiscovery/Subscriber.h>

#include <sonaveramessaging/Session.h>

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/String.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace Morvex
{
namespace Discovery
{

class UpdatesServerMonitor
{
public:
    using Callback = std::function<void(const Tools::String &url)>;
    using seconds = std::chrono::seconds;

    // The port the local updates server listens on.
    static constexpr unsigned c_localUpdatesServerPort = 55553;

    UpdatesServerMonitor(Callback appeared, Callback disappeared, seconds localPollDelay, seconds localPollInterval);
    UpdatesServerMonitor(const UpdatesServerMonitor &) = delete;
    UpdatesServerMonitor &operator=(const UpdatesServerMonitor &) = delete;
    ~UpdatesServerMonitor();

    // True while a poll of the local server is scheduled (never while the session is connected).
    bool isPollingForLocalUpdatesServer() const;

    // The slot on the session's state signal, and the poll timer's action.
    void onSessionStateChanged(Messaging::Session::State state);
    void pollLocalUpdatesServer();

private:
    void onLocalPollAnswer(bool found);

    Callback m_appeared;
    Callback m_disappeared;
    seconds m_localPollDelay;
    seconds m_localPollInterval;
    Subscriber m_subscriber;
    // The typed appeared slot, the typed disappeared slot, the slot on the session's state signal.
    std::vector<Tools::Connection> m_connections;
    Tools::Expiration m_localPollTimer{Tools::Expiration::OneShot};
    Tools::String m_localUpdatesServerUrl;
    bool m_localUpdatesServerFound = false;
    // What HTTP answers hold instead of the monitor itself.
    std::shared_ptr<UpdatesServerMonitor *> m_self;
};

} // namespace Discovery
} // namespace Morvex
