/*
 * Arbitrates one resource among consumers. request records the newcomer as pending, and once the
 * power-state handler has prepared the change it tells the owner to revoke. The owner's release,
 * or releaseOwner acting for an owner with no registered client, clears the owner and grants the
 * pending consumer. That grant happens at once when the device is active or the pending consumer
 * is None; otherwise it waits until onPowerStateChanged sees Active. keep, abandon and the abandon
 * timer only steer the power-state handler and never change the owner, while m_alive lets
 * continuations and callbacks detect that the lock was destroyed.
 */
#include "ResourceLock.h"

#include <sonaveracpp/EnumStrings.h>

#include <sonaveracpp/String.h>
#include <sonaveracpp/Tracer.h>

#include <glib.h>

#include <utility>
#include <vector>

namespace Morvex
{
namespace HW
{

using Tools::NoSpace;
using Tools::String;
using Tools::trace;
using Tools::Tracer;

ResourceLock::ResourceLock(AbstractPowerStateHandler &powerStateHandler)
    : m_powerStateHandler(powerStateHandler), m_abandonTimer(Tools::Expiration::OneShot)
{
}

ResourceLock::~ResourceLock() = default;

void ResourceLock::onResourceRequest(Resource::Consumer consumer, const ResourceRequest &request)
{
    // Any other request state is ignored.
    switch (request.state) {
    case ResourceRequest::Released:
        release(consumer);
        break;
    case ResourceRequest::Requesting:
        this->request(consumer);
        break;
    case ResourceRequest::Owning:
        keep(consumer);
        break;
    case ResourceRequest::Abandoning:
        abandon(consumer, request.delay);
        break;
    default:
        break;
    }
}

void ResourceLock::request(Resource::Consumer consumer)
{
    trace(Tracer::Info, "ResourceLock:", describeValue(consumer), "requests resource");
    // A new request cancels a running abandon delay and refuses whatever waited before, unless it
    // is the same consumer asking again.
    m_abandonTimer.cancel();
    denyPendingRequest(consumer);
    trace(Tracer::Info, "ResourceLock: resource needs to be revoked from owner", describeValue(m_owner));
    m_pending = consumer;
    // m_revoking keeps onPowerStateChanged from granting while the owner is being asked to let go.
    m_revoking = true;

    // The owner is captured now so the continuation acts only if nobody took over meanwhile. When
    // nobody owns and no client is registered under None, the continuation releases None, which
    // grants the pending consumer straight away.
    const Resource::Consumer expectedOwner = m_owner;
    std::weak_ptr<char> alive = m_alive;
    m_powerStateHandler.prepareForConsumerChange(consumer, [this, alive, expectedOwner] {
        // The lock may be gone by the time the power-state handler calls back.
        if (alive.expired()) {
            return;
        }
        // The owner may have changed while the preferences were written.
        if (m_owner != expectedOwner) {
            trace(Tracer::Warning, "ResourceLock: not revoking resources: current consumer is", describeValue(m_owner),
                  NoSpace, ", expected ", describeValue(expectedOwner));
            return;
        }
        if (ResourceConsumer *owner = getConsumer(m_owner)) {
            owner->revokeResources();
        } else {
            // Nobody can answer for it: released on its behalf.
            releaseOwner(m_owner);
        }
    });
}

void ResourceLock::keep(Resource::Consumer consumer)
{
    // Only the owner may keep; keeping also stops a running abandon delay.
    if (consumer != m_owner) {
        trace(Tracer::Error, "ResourceLock:", describeValue(consumer), "keeps resource it does not even own!");
        return;
    }
    trace(Tracer::Info, "ResourceLock:", describeValue(consumer), "keeps resource");
    m_abandonTimer.cancel();
    m_powerStateHandler.prepareForState(ResourceRequest::Owning);
}

void ResourceLock::abandon(Resource::Consumer consumer, unsigned delaySeconds)
{
    if (consumer != m_owner) {
        return;
    }
    // A real successor waiting means the owner loses the resource anyway. None and Undefined do
    // not count, so abandoning during a plain revoke still starts the delay.
    if (m_pending != m_owner && m_pending != Resource::Consumer::None && m_pending != Resource::Consumer::Undefined) {
        trace(Tracer::Info, "ResourceLock:", describeValue(m_owner),
              "abandons resource while it is about to being revoked. Ignoring request.");
        return;
    }
    trace(Tracer::Info, "ResourceLock:", describeValue(m_owner), "abandons resource with", delaySeconds,
          "seconds delay");
    // A pending standby wins over abandoning, and no timer is started.
    if (isStandbyPending()) {
        trace(Tracer::Info, "ResourceLock: not abandoning because standby mode is pending");
        return;
    }
    m_powerStateHandler.prepareForState(ResourceRequest::Abandoning);
    // Each abandon sets the callback anew and restarts the delay; expiry only asks for the
    // released state and leaves m_owner as it is.
    m_abandonTimer = [this] { onAbandonExpired(); };
    m_abandonTimer.refresh(delaySeconds, 0, G_PRIORITY_DEFAULT);
}

void ResourceLock::onAbandonExpired()
{
    trace(Tracer::Notice, NoSpace, "ResourceLock: abandon expiration expired (", describeValue(m_owner), ")");
    m_powerStateHandler.prepareForState(ResourceRequest::Released);
}

void ResourceLock::release(Resource::Consumer consumer)
{
    // A release from anyone but the owner is ignored.
    if (consumer != m_owner) {
        return;
    }
    releaseOwner(consumer);
}

void ResourceLock::releaseOwner(Resource::Consumer consumer)
{
    m_revoking = false;
    trace(Tracer::Info, "ResourceLock:", describeValue(consumer), "releases resource");
    m_owner = Resource::Consumer::None;

    // The completion is moved out and cleared before it runs, so a revoke(done) from inside it
    // installs a new completion instead of being wiped. The completion may destroy the lock, hence
    // the check.
    if (m_revokeCompletion) {
        std::function<void()> completion = std::move(m_revokeCompletion);
        m_revokeCompletion = nullptr;
        std::weak_ptr<char> alive = m_alive;
        completion();
        if (alive.expired()) {
            return;
        }
    }

    trace(Tracer::Info, "ResourceLock: about to grant resource to", describeValue(m_pending));
    m_powerStateHandler.prepareForState(ResourceRequest::Requesting);
    // Example: the power state has not been reported yet (m_lastPowerState is -1) and a consumer
    // is pending. The Owning request then wakes the device, and onPowerStateChanged(Active)
    // performs the grant. Granting None needs no active device.
    if (m_lastPowerState == static_cast<int>(PowerState::Active) || m_pending == Resource::Consumer::None) {
        grantPendingConsumer();
    } else {
        // The grant follows once the device is active.
        m_powerStateHandler.prepareForState(ResourceRequest::Owning);
    }
}

void ResourceLock::revoke()
{
    request(Resource::Consumer::None);
}

void ResourceLock::revoke(std::function<void()> done)
{
    // With nothing to take, done runs at once and no request is made.
    if (m_owner == Resource::Consumer::None) {
        if (done) {
            done();
        }
        return;
    }
    // This replaces, and so drops, any earlier completion that had not run.
    m_revokeCompletion = std::move(done);
    request(Resource::Consumer::None);
}

void ResourceLock::denyPendingRequest(Resource::Consumer consumer)
{
    // The same consumer asking again keeps its pending place and gets no denial.
    if (m_pending == consumer) {
        return;
    }
    if (ResourceConsumer *pending = getConsumer(m_pending)) {
        trace(Tracer::Notice, "ResourceLock: denying pending request of", describeValue(m_pending), "in favor of",
              describeValue(consumer));
        pending->denyResources();
    }
    // Pending is cleared even when the waiting consumer was not registered and could not be told.
    m_pending = Resource::Consumer::Undefined;
}

void ResourceLock::grantPendingConsumer()
{
    // Undefined means nothing waits. None is a real grant that leaves the resource free and is
    // still announced.
    if (m_pending == Resource::Consumer::Undefined) {
        trace(Tracer::Info, "Not granting, as no consumer is pending");
        return;
    }
    m_owner = m_pending;
    m_pending = Resource::Consumer::Undefined;
    trace(Tracer::Notice, "ResourceLock: granting resource to", describeValue(m_owner));
    if (ResourceConsumer *owner = getConsumer(m_owner)) {
        owner->grantResources();
    } else if (m_owner != Resource::Consumer::None) {
        Tools::Tracer::require(false, "ResourceLock: granting resource to disconnected consumer",
                               describeValue(m_owner));
    }
    // While standby is pending the grant is made but not announced.
    if (!isStandbyPending()) {
        consumerChanged(m_owner);
    }
}

void ResourceLock::consumerChanged(Resource::Consumer consumer)
{
    trace(Tracer::Info, "ResourceLock: propagating changed consumer:", describeValue(consumer));
    // A client may go away while it is told; walk a copy of the list.
    std::vector<ResourceConsumer *> clients;
    for (const auto &entry : m_consumers) {
        clients.push_back(entry.second);
    }
    for (ResourceConsumer *client : clients) {
        client->consumerChanged(consumer);
    }
    // Registered clients hear first, then the signal's connections.
    m_consumerChanged.send(consumer);
}

void ResourceLock::registerConsumer(Resource::Consumer consumer, ResourceConsumer &client)
{
    trace(Tracer::Info, "ResourceLock: registering consumer", describeValue(consumer));
    // Registering again under the same key replaces the earlier client. A client that is not the
    // owner learns the current owner at once.
    m_consumers[consumer] = &client;
    if (consumer != m_owner) {
        client.consumerChanged(m_owner);
    }
}

void ResourceLock::unregisterConsumer(Resource::Consumer consumer)
{
    trace(Tracer::Info, "ResourceLock: consumer", describeValue(consumer), "disconnected");
    m_consumers.erase(consumer);
    // Losing the owner or the waiting consumer hands the resource to None. Its entry is already
    // erased, so it is not denied and the revoke continuation releases on its behalf.
    if (consumer == m_owner || consumer == m_pending) {
        request(Resource::Consumer::None);
    }
}

void ResourceLock::restoreOwner(Resource::Consumer consumer)
{
    // While someone else owns the resource, the restoring consumer has to request it like any
    // other.
    if (m_owner != Resource::Consumer::None && m_owner != consumer) {
        trace(Tracer::Warning, "ResourceLock: restoring consumer", describeValue(consumer), "was",
              describeValue(m_owner));
        request(consumer);
        return;
    }
    trace(Tracer::Notice, "ResourceLock: restoring consumer", describeValue(consumer));
    m_abandonTimer.cancel();
    // A waiting request is dropped without being denied.
    m_pending = Resource::Consumer::Undefined;
    // m_owner is set only after the announcement and the power-state call, so callbacks during
    // them still see the old owner. Either call may destroy the lock.
    if (consumer != m_owner) {
        std::weak_ptr<char> alive = m_alive;
        consumerChanged(consumer);
        if (alive.expired()) {
            return;
        }
        m_powerStateHandler.prepareForConsumerChange(consumer, std::function<void()>());
        if (alive.expired()) {
            return;
        }
    }
    m_owner = consumer;
}

void ResourceLock::onPowerStateChanged(PowerState state)
{
    const int value = static_cast<int>(state);
    // The stored value starts at -1, so the first report always counts, and repeated writes of one
    // value are dropped.
    if (value == m_lastPowerState) {
        return;
    }
    m_lastPowerState = value;
    if (state != PowerState::Active) {
        return;
    }
    if (m_owner == Resource::Consumer::None && m_pending == Resource::Consumer::Undefined) {
        // Formally handed to None, so that None reaches the consumers, the daemon and the preferences.
        request(Resource::Consumer::None);
    } else if (!m_revoking) {
        // During a revocation the grant waits for the owner's release. Otherwise a waiting
        // consumer is granted now; with nothing pending this does nothing.
        grantPendingConsumer();
    }
}

Tools::Connection ResourceLock::connectToConsumerChangedSignal(std::function<void(Resource::Consumer)> callback)
{
    return m_consumerChanged.connect(std::move(callback));
}

bool ResourceLock::isStandbyPending() const
{
    return m_powerStateHandler.isStandbyPending();
}

ResourceConsumer *ResourceLock::getConsumer(Resource::Consumer consumer) const
{
    const auto found = m_consumers.find(consumer);
    return found == m_consumers.end() ? nullptr : found->second;
}

bool ResourceLock::hasRegisteredConsumer(Resource::Consumer consumer) const
{
    return getConsumer(consumer) != nullptr;
}

} // namespace HW
} // namespace Morvex
