/*
 * Merges two sources of updates servers into one pair of callbacks: the broker's appeared and
 * disappeared signals through the subscriber, and a HEAD poll of this player's own port while the
 * session is not connected. The session's state signal drives the switch. onSessionStateChanged
 * stops polling and withdraws the local URL on Connected; otherwise it schedules
 * pollLocalUpdatesServer on the one-shot timer, which reschedules itself after each poll. Poll
 * answers reach onLocalPollAnswer through a weak pointer to m_self, and m_localUpdatesServerFound
 * makes each change of the local server be reported once.
 */
#include <sonaveradiscovery/UpdatesServerMonitor.h>

#include <sonaveradiscovery/BasePath.h>
#include <sonaveradiscovery/UpdatesServerInfo.h>

#include <sonaveracpp/Http.h>
#include <sonaveracpp/Tracer.h>

#include <utility>

namespace Morvex
{
namespace Discovery
{

using Messaging::Session;
using Tools::trace;
using Tools::Tracer;

UpdatesServerMonitor::UpdatesServerMonitor(Callback appeared, Callback disappeared, seconds localPollDelay,
                                           seconds localPollInterval)
    : m_appeared(std::move(appeared)), m_disappeared(std::move(disappeared)), m_localPollDelay(localPollDelay),
      m_localPollInterval(localPollInterval),
      m_subscriber(BasePath::UpdatesServer, getDiscoverableType<UpdatesServerInfo>(),
                   &isValidDiscoverable<UpdatesServerInfo>),
      m_self(std::make_shared<UpdatesServerMonitor *>(this))
{
    m_connections.push_back(m_subscriber.connectDiscoverableAppeared<UpdatesServerInfo>(
        [this](const UpdatesServerInfo &info) { m_appeared(info.url); }));
    m_connections.push_back(m_subscriber.connectDiscoverableDisappeared<UpdatesServerInfo>(
        [this](const UpdatesServerInfo &info) { m_disappeared(info.url); }));
    Session &session = Messaging::getSession();
    m_connections.push_back(
        session.stateChanged.connect([this](Session::State state) { onSessionStateChanged(state); }));
    m_localPollTimer = [this] { pollLocalUpdatesServer(); };
    m_localUpdatesServerUrl = Tools::buildString("http://127.0.0.1:", c_localUpdatesServerPort, "/");
    m_localUpdatesServerFound = false;
    // The slot connected above handles later changes; this applies the state at construction, so a
    // monitor built without a session starts polling after localPollDelay.
    onSessionStateChanged(session.isConnected() ? Session::Connected : Session::Disconnected);
}

UpdatesServerMonitor::~UpdatesServerMonitor()
{
    // Answers still on their way find no monitor.
    m_self.reset();
    // Stops further polls; m_disappeared is not called, even if the local server was found.
    m_localPollTimer.cancel();
}

bool UpdatesServerMonitor::isPollingForLocalUpdatesServer() const
{
    return m_localPollTimer.isPending();
}

void UpdatesServerMonitor::onSessionStateChanged(Session::State state)
{
    if (state == Session::Connected) {
        // Cancelled first, so a poll pending when the session connects never runs.
        m_localPollTimer.cancel();
        if (m_localUpdatesServerFound) {
            m_localUpdatesServerFound = false;
            m_disappeared(m_localUpdatesServerUrl);
        }
        return;
    }
    // Every state other than Connected schedules the first poll localPollDelay ahead; the
    // following ones are scheduled by pollLocalUpdatesServer.
    m_localPollTimer.refresh(std::chrono::duration_cast<std::chrono::milliseconds>(m_localPollDelay));
}

void UpdatesServerMonitor::pollLocalUpdatesServer()
{
    trace(Tracer::Info, "UpdatesServerMonitor: looking for local updates-server at", m_localUpdatesServerUrl, "...");
    // Only a weak reference goes into the answer, so after the destructor's reset of m_self a late
    // answer does nothing.
    std::weak_ptr<UpdatesServerMonitor *> weakSelf = m_self;
    const int job = Tools::Http::retrieveURLAsync(
        "HEAD", m_localUpdatesServerUrl,
        [weakSelf](Tools::Http::DocumentPointer document, int) {
            const std::shared_ptr<UpdatesServerMonitor *> self = weakSelf.lock();
            if (!self) {
                return;
            }
            (*self)->onLocalPollAnswer(document && document->status >= 200 && document->status <= 299);
        },
        -1, 0, Tools::String(), Tools::Http::HeaderList(), Tools::String(), false);
    // The next poll is scheduled whatever this one's answer turns out to be, so polling goes on
    // every localPollInterval until the session connects or the monitor is destroyed.
    m_localPollTimer.refresh(std::chrono::duration_cast<std::chrono::milliseconds>(m_localPollInterval));
    if (job == 0) {
        // No request was made and no answer will come: a failed poll.
        onLocalPollAnswer(false);
    }
}

void UpdatesServerMonitor::onLocalPollAnswer(bool found)
{
    // Only changes are reported: e.g. three 2xx answers in a row give one appeared, and a failure
    // before anything was found gives nothing.
    if (found == m_localUpdatesServerFound) {
        return;
    }
    m_localUpdatesServerFound = found;
    if (found) {
        m_appeared(m_localUpdatesServerUrl);
    } else {
        m_disappeared(m_localUpdatesServerUrl);
    }
}

} // namespace Discovery
} // namespace Morvex
