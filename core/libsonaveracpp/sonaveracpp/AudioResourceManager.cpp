/*
 * Drives one consumer's share of the audio hardware from the consumer service's signals and the
 * program's confirmations. requestAndDo queues callbacks while a request or a load is under way; a
 * grant moves to Loading and calls load, acquiredResources moves to Acquired and answers the queue
 * with true, and deny or revoke answer it with false. Revoke moves an owning or requesting manager
 * to ReleasePending and calls unload, and releasedResources returns it to Released and tells the
 * service. Each answering pass empties the queue first, and m_alive lets the pass notice that a
 * callback destroyed the manager.
 */
#include <sonaveracpp/AudioResourceManager.h>

#include <sonaveracpp/Tracer.h>

#include <utility>

namespace Morvex
{
namespace Tools
{

AudioResourceManager::AudioResourceManager(HW::Resource::Consumer consumer, std::function<void()> load,
                                           std::function<void()> unload, uint32_t maxPendingRequests)
    : m_consumer(consumer), m_load(std::move(load)), m_unload(std::move(unload)), m_consumerService(consumer),
      m_maxPendingRequests(maxPendingRequests), m_consumerName(HW::getStringFromValue(consumer))
{
    // Each slot captures this; the consumer-changed slot forwards the new owner only when a
    // handler has been set.
    m_connections[0] = m_consumerService.granted.connect([this] { onGrantResources(); });
    m_connections[1] = m_consumerService.revoked.connect([this] { onRevokeResources(); });
    m_connections[2] = m_consumerService.denied.connect([this] { onDenyResources(); });
    m_connections[3] = m_consumerService.consumerChanged.connect([this](HW::Resource::Consumer owner) {
        if (m_consumerChangedHandler) {
            m_consumerChangedHandler(owner);
        }
    });
}

AudioResourceManager::~AudioResourceManager()
{
    // Every request is answered exactly once: those still waiting hear that the hardware will
    // not be theirs through this manager.
    std::vector<RequestCallback> callbacks = std::move(m_pendingCallbacks);
    // A moved-from vector is only valid but unspecified, so clear() makes it surely empty.
    m_pendingCallbacks.clear();
    for (auto &callback : callbacks) {
        try {
            callback(false);
        } catch (const std::exception &e) {
            trace(Tracer::Error, NoSpace, "AudioResourceManager (", m_consumerName,
                  "): a request callback threw while the manager was destroyed: ", e.what());
        } catch (...) {
            trace(Tracer::Error, NoSpace, "AudioResourceManager (", m_consumerName,
                  "): a request callback threw while the manager was destroyed");
        }
    }
}

bool AudioResourceManager::doPendingCallbacks()
{
    // Callbacks that arrive during this pass wait for a later one. A callback may destroy this
    // manager: the callbacks after it then hear false, and nothing of the manager is touched.
    std::vector<RequestCallback> callbacks = std::move(m_pendingCallbacks);
    m_pendingCallbacks.clear();
    // The weak copy does not keep the flag alive: once the manager is destroyed, expired() is true
    // and the short-circuit keeps m_state from being read.
    std::weak_ptr<char> alive = m_alive;
    for (auto &callback : callbacks) {
        // Example: three callbacks wait when the hardware is acquired; if the first destroys the
        // manager, the second and third are answered false.
        callback(!alive.expired() && m_state == Acquired);
    }
    return !alive.expired();
}

void AudioResourceManager::requestAndDo(RequestCallback callback)
{
    trace(Tracer::Info, NoSpace, "AudioResourceManager (", m_consumerName, "): requesting audio resource");
    switch (m_state) {
    case Released:
        trace(Tracer::Notice, NoSpace, "AudioResourceManager (", m_consumerName, "): requesting audio resource");
        // Any leftover callbacks are answered first, false because the state is Released; if that
        // destroyed the manager, the new callback is answered false and nothing else is touched.
        if (!doPendingCallbacks()) {
            callback(false);
            return;
        }
        // State and queue are set before publishing, so a grant or deny that arrives inside
        // requestResources finds Requesting and the new callback waiting.
        m_state = Requesting;
        m_pendingCallbacks.push_back(std::move(callback));
        m_consumerService.requestResources();
        break;
    case ReleasePending:
        trace(Tracer::Notice, NoSpace, "AudioResourceManager (", m_consumerName,
              "): not requesting audio resource because release is pending");
        Tracer::require(m_pendingCallbacks.empty(), "pending callbacks on request although state is release pending");
        callback(false);
        break;
    case Requesting:
    case Loading: {
        // The count includes the new request: with a limit of 2 and two already queued, waiting is
        // 3 and the new one is refused, leaving the queue unchanged.
        const std::size_t waiting = m_pendingCallbacks.size() + 1;
        if (m_maxPendingRequests != 0 && waiting > m_maxPendingRequests) {
            // A program that asks too often gets a refusal, not the end of its process.
            trace(Tracer::Error, NoSpace, "AudioResourceManager (", m_consumerName,
                  "): too many pending requests, refusing the new one");
            callback(false);
            break;
        }
        m_pendingCallbacks.push_back(std::move(callback));
        trace(Tracer::Notice, NoSpace, "AudioResourceManager (", m_consumerName,
              "): request for audio resource is pending with ", static_cast<unsigned long>(waiting), " callbacks");
        break;
    }
    case Acquired:
        Tracer::require(m_pendingCallbacks.empty(), "pending callbacks on request although state is acquired");
        // Already held: publish keep, which withdraws any abandon, and answer at once without
        // queueing.
        keepResources();
        callback(true);
        break;
    }
}

void AudioResourceManager::onGrantResources()
{
    trace(Tracer::Notice, NoSpace, "AudioResourceManager (", m_consumerName, ") was granted resources");
    // A grant in Loading, Acquired or ReleasePending is ignored, so a repeated grant does not call
    // load a second time.
    if (m_state == Released || m_state == Requesting) {
        m_state = Loading;
        m_load();
    }
}

void AudioResourceManager::acquiredResources()
{
    trace(Tracer::Notice, NoSpace, "AudioResourceManager (", m_consumerName, ") acquired resources");
    m_state = Acquired;
    // Setting Acquired before the pass is what makes the waiting callbacks hear true.
    doPendingCallbacks();
}

void AudioResourceManager::onDenyResources()
{
    trace(Tracer::Notice, NoSpace, "AudioResourceManager (", m_consumerName, ") was denied resources");
    // A deny in any state drops to Released, so the pass answers false.
    m_state = Released;
    doPendingCallbacks();
}

void AudioResourceManager::onRevokeResources()
{
    trace(Tracer::Notice, NoSpace, "AudioResourceManager (", m_consumerName, ") was revoked resources");
    switch (m_state) {
    case Released:
        trace(Tracer::Info, NoSpace, "AudioResourceManager (", m_consumerName, "): not owning resources, releasing...");
        Tracer::require(m_pendingCallbacks.empty(), "pending callbacks on revoke although state is released");
        // Nothing is loaded, so the release is confirmed to the service right away.
        releasedResources();
        break;
    case ReleasePending:
        trace(Tracer::Info, NoSpace, "AudioResourceManager (", m_consumerName, "): release already pending...");
        Tracer::require(m_pendingCallbacks.empty(), "pending callbacks on revoke although state is release pending");
        break;
    case Requesting:
    case Acquired:
    case Loading:
        trace(Tracer::Info, NoSpace, "AudioResourceManager (", m_consumerName, "): unloading resources");
        m_state = ReleasePending;
        // The pass answers false since the state is now ReleasePending; unload runs only if the
        // manager survived, and the program then confirms with releasedResources.
        if (doPendingCallbacks()) {
            m_unload();
        }
        break;
    }
}

void AudioResourceManager::releasedResources()
{
    trace(Tracer::Notice, NoSpace, "AudioResourceManager (", m_consumerName, ") released resources");
    m_state = Released;
    m_consumerService.releaseResources();
}

void AudioResourceManager::keepResources()
{
    trace(Tracer::Notice, NoSpace, "AudioResourceManager (", m_consumerName, "):", Space, m_consumerName, "keeps",
          HW::getStringFromValue(HW::Resource::Type::AudioHardware));
    m_consumerService.keepResources();
}

void AudioResourceManager::abandonResources(uint32_t delay)
{
    // Abandoning is published only in Acquired or Loading; in any other state the call does
    // nothing.
    if (!ownsResources()) {
        return;
    }
    trace(Tracer::Notice, NoSpace, "AudioResourceManager (", m_consumerName, "):", Space, m_consumerName, "abandons",
          HW::getStringFromValue(HW::Resource::Type::AudioHardware), "(delay:", static_cast<unsigned>(delay),
          "seconds)");
    m_consumerService.abandonResources(delay);
}

void AudioResourceManager::setConsumerChangedHandler(std::function<void(HW::Resource::Consumer)> handler)
{
    m_consumerChangedHandler = std::move(handler);
}

} // namespace Tools
} // namespace Morvex
