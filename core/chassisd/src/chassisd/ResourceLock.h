#pragma once

// The arbitration of the audio hardware among the playback programs: the newest request wins. The
// owner of the resource is told to give it up, a request still waiting is refused in favour of the
// newer one, and every change of owner is announced to all registered consumers and to the daemon.
// The resource follows the power state: a grant waits until the device is active, keeping or
// receiving the resource wakes the device, abandoning it lets the device go idle, and standby first
// takes the resource back. Main loop only.

#include "AbstractPowerStateHandler.h"

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/ConsumerIncludes.h>
#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/Signal.h>

#include <functional>
#include <map>
#include <memory>

namespace Morvex
{
namespace HW
{

class ResourceLock
{
public:
    explicit ResourceLock(AbstractPowerStateHandler &powerStateHandler);
    ~ResourceLock();
    ResourceLock(const ResourceLock &) = delete;
    ResourceLock &operator=(const ResourceLock &) = delete;

    // A registered consumer published a new request state.
    void onResourceRequest(Resource::Consumer consumer, const ResourceRequest &request);

    void request(Resource::Consumer consumer);
    void keep(Resource::Consumer consumer);
    void abandon(Resource::Consumer consumer, unsigned delaySeconds);
    void release(Resource::Consumer consumer);

    // Takes the resource from its owner without a successor.
    void revoke();
    // The same, then done once the owner has released (at once when nobody owns the resource).
    // A newer completion replaces an older one, which never runs.
    void revoke(std::function<void()> done);

    // The lock does not own the consumer; it stays registered until unregisterConsumer.
    void registerConsumer(Resource::Consumer consumer, ResourceConsumer &client);
    void unregisterConsumer(Resource::Consumer consumer);
    // A consumer that says it already plays (after a restart of the daemon).
    void restoreOwner(Resource::Consumer consumer);

    // Every write of the power-state property, also of an unchanged value.
    void onPowerStateChanged(PowerState state);

    Tools::Connection connectToConsumerChangedSignal(std::function<void(Resource::Consumer)> callback);

    Resource::Consumer getCurrentConsumer() const { return m_owner; }
    // Undefined while no request waits; None during a revocation.
    Resource::Consumer getPendingConsumer() const { return m_pending; }
    bool isLocked() const { return m_owner != Resource::Consumer::None; }
    bool isStandbyPending() const;
    bool isRevoking() const { return m_revoking; }
    bool isAbandonPending() const { return m_abandonTimer.isPending(); }
    ResourceConsumer *getConsumer(Resource::Consumer consumer) const;
    bool hasRegisteredConsumer(Resource::Consumer consumer) const;

private:
    void releaseOwner(Resource::Consumer consumer);
    void denyPendingRequest(Resource::Consumer consumer);
    void grantPendingConsumer();
    void consumerChanged(Resource::Consumer consumer);
    void onAbandonExpired();

    AbstractPowerStateHandler &m_powerStateHandler;
    Resource::Consumer m_owner = Resource::Consumer::None;
    Resource::Consumer m_pending = Resource::Consumer::Undefined;
    int m_lastPowerState = -1;
    Tools::Expiration m_abandonTimer;
    std::map<Resource::Consumer, ResourceConsumer *> m_consumers;
    std::function<void()> m_revokeCompletion;
    bool m_revoking = false;
    Tools::Signal<void(Resource::Consumer)> m_consumerChanged;
    // Continuations handed out may outlive the lock.
    std::shared_ptr<char> m_alive = std::make_shared<char>(0);
};

} // namespace HW
} // namespace Morvex
