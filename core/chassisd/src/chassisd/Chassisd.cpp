/*
 * Builds and runs the daemon in stages. The constructor applies a hardware-type override from the
 * options, checks the platform and asks the factory for a hardware handler whose ready callback
 * calls startDbusService. That method installs the power-state strategy and creates the resource
 * lock. It then wires power state, consumer changes and configuration-service discovery together,
 * forces Active power and, after any initial values, builds the D-Bus service. As the lock's
 * power-state side, the object reacts to request states and consumer changes, and it holds a
 * consumer change until the owner is stored or the configuration service refuses it. A shared
 * m_alive token lets callbacks that outlive the object find that it is gone.
 */
#include "Chassisd.h"

#include "ChassisdDbusService.h"
#include "ConsumerChangeHandler.h"
#include "HardwareDataModel.h"
#include "HardwareHandler.h"
#include "HardwareHandlerFactory.h"
#include "Options.h"
#include "PowerStateStrategy.h"
#include "ResourceLock.h"
#include <sonaveracpp/EnumStrings.h>

#include <sonaveracpp/ConfigServiceDiscoveryProvider.h>
#include <sonaveracpp/EnumStrings.h>
#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/Tracer.h>

#include <glib.h>
#include <sys/utsname.h>

#include <string>
#include <utility>

namespace Morvex
{
namespace HW
{

using Tools::Hardware;
using Tools::NoSpace;
using Tools::String;
using Tools::trace;
using Tools::Tracer;

Chassisd::Chassisd()
{
    // s_hardwareTypeNotSet means no override. Otherwise the override is held for as long as this
    // object lives, and it is set before verifyPlatform and the factory run.
    if (Options::getHardwareType() != Options::s_hardwareTypeNotSet) {
        m_hardwareTypeOverride =
            std::make_unique<Tools::ScopedHardwareType>(static_cast<Platform>(Options::getHardwareType()));
    }
    verifyPlatform();
    // The ready callback holds only a weak copy of the token, so once the destructor has reset
    // m_alive, a late call does nothing.
    std::weak_ptr<char> alive = m_alive;
    m_hardwareHandler = HardwareHandlerFactory::create([this, alive] {
        if (!alive.expired()) {
            startDbusService();
        }
    });
}

Chassisd::~Chassisd()
{
    // Callbacks still queued somewhere find this object gone.
    m_alive.reset();
    // Members go in reverse order: the type override first, the handler last.
    m_hardwareTypeOverride.reset();
    m_connections.clear();
    m_dbusService.reset();
    m_consumerChangeHandler.reset();
    m_resourceLock.reset();
    m_consumerClients.clear();
    m_hardwareHandler.reset();
}

void Chassisd::verifyPlatform() const
{
    if (!Hardware::isPersonalComputer()) {
        return;
    }
    struct utsname name;
    const std::string machine = uname(&name) == 0 ? name.machine : "???";
    if (machine.find("x86_64") != std::string::npos) {
        trace(Tracer::Info, "Running on personal computer,", machine);
        return;
    }
    trace(Tracer::Error, "Could not not figure out hardware model, machine type is", machine);
    trace(Tracer::Error, "Chassisd will probably not work correctly - deactivating persistence layer");
    Options::deactivatePersistence();
}

void Chassisd::startDbusService()
{
    // If the factory calls back from inside create, m_hardwareHandler is not yet assigned, and
    // nothing is started.
    if (!m_hardwareHandler) {
        return;
    }
    // Throws on a platform without strategy; the exception leaves through the main loop's handler.
    std::unique_ptr<PowerStateStrategy> strategy = PowerStateStrategy::create();
    std::weak_ptr<char> alive = m_alive;
    // The revoke hook passes the continuation through the lock. Without a lock, or after
    // destruction, it runs the continuation at once, so the caller is not left waiting.
    m_hardwareHandler->initPowerStateStrategies(
        [this, alive](std::function<void()> continuation) {
            if (alive.expired() || !m_resourceLock) {
                if (continuation) {
                    continuation();
                }
                return;
            }
            m_resourceLock->revoke(std::move(continuation));
        },
        std::move(strategy));

    // The hook above reads m_resourceLock only when it is called, so the lock can come after the
    // strategies. It must come before setupConnections, which requires it.
    m_resourceLock = std::make_unique<ResourceLock>(*this);
    setupConnections();
    // Power is forced to Active before the D-Bus service exists.
    m_hardwareHandler->forcePowerState(PowerState::Active);

    auto start = [this, alive] {
        if (alive.expired() || !m_hardwareHandler) {
            return;
        }
        trace(Tracer::Notice, "Starting dbus service");
        m_hardwareHandler->setIdle(true);
        m_hardwareHandler->startAutoStandbyTimerIfIdle();
        // An earlier service is destroyed before the new one is built, so two never exist at once.
        m_dbusService.reset();
        m_dbusService =
            std::make_unique<ChassisdDbusService>(*m_hardwareHandler, [this](Resource::Consumer consumer, bool owner) {
                registerResourceConsumer(consumer, owner);
            });
    };
    // Only audio renderers and PCs wait for the initial values. Other platforms start the service
    // at once.
    if (Hardware::isAudioRenderer() || Hardware::isPersonalComputer()) {
        trace(Tracer::Notice, "Applying initial values...");
        m_hardwareHandler->loadInitialValues(start);
    } else {
        start();
    }
}

void Chassisd::setupConnections()
{
    g_return_if_fail(m_hardwareHandler != nullptr);
    g_return_if_fail(m_resourceLock != nullptr);

    // A second start-up builds a new lock; the connections of the old one go with it.
    m_connections.clear();

    PropertyWrapper *powerState = m_hardwareHandler->getDataModel().findProperty("power-state");
    if (powerState) {
        m_connections.push_back(powerState->onPropertyChanged<PowerState>([this](const PowerState &state) {
            if (m_resourceLock) {
                m_resourceLock->onPowerStateChanged(state);
            }
        }));
    } else {
        // An empty connection keeps the count the same whether or not the model has power-state,
        // so setup always leaves three connections.
        m_connections.emplace_back();
    }

    m_connections.push_back(m_resourceLock->connectToConsumerChangedSignal(
        [this](Resource::Consumer consumer) { onConsumerChanged(consumer); }));

    m_connections.push_back(Tools::ConfigServiceDiscoveryProvider::get().onConfigServiceDiscoveryChanged(
        [this](Tools::CPointer<ToolsConfigServiceDiscovery> discovery) {
            // Acts only when the service has appeared and no change is under way: the current
            // owner is written again, with no continuation.
            if (discovery && !m_consumerChangeHandler && m_resourceLock) {
                prepareForConsumerChange(m_resourceLock->getCurrentConsumer(), std::function<void()>());
            }
        }));
}

void Chassisd::prepareForConsumerChange(Resource::Consumer consumer, std::function<void()> done)
{
    if (!Tools::ConfigServiceDiscoveryProvider::get().isConfigServiceAvailable()) {
        if (done) {
            done();
        }
        return;
    }
    // The continuation runs once: when the write is stored, or earlier, when the configuration service
    // keeps refusing it, so that revocation and standby do not wait for the household preferences.
    // The write itself goes on until stored or replaced by a newer change.
    auto pending = std::make_shared<std::function<void()>>(std::move(done));
    // pending is shared by both callbacks and emptied on first use. Whichever of success and
    // refusal comes first runs done, and the other finds nothing to run.
    auto proceed = [pending] {
        std::function<void()> continuation = std::move(*pending);
        *pending = nullptr;
        if (continuation) {
            continuation();
        }
    };
    // The older handler is destroyed before the new one is built, so only one write is in flight
    // at a time.
    m_consumerChangeHandler.reset();
    auto handler = std::make_unique<ConsumerChangeHandler>(
        consumer,
        [this, proceed] {
            ConsumerChangeHandler *finished = m_consumerChangeHandler.get();
            proceed();
            // The continuation may have started a newer change; only this one is over.
            if (m_consumerChangeHandler.get() == finished) {
                m_consumerChangeHandler.reset();
            }
        },
        [proceed] {
            trace(Tracer::Warning, "Chassisd: the owner is not stored in the preferences yet; going on meanwhile");
            proceed();
        });
    m_consumerChangeHandler = std::move(handler);
}

void Chassisd::prepareForState(ResourceRequest::State state)
{
    // Nothing is prepared until start-up has built both the handler and the lock.
    if (!m_hardwareHandler || !m_resourceLock) {
        return;
    }
    switch (state) {
    case ResourceRequest::Released:
        // Released is passed on with the lock's current consumer, to decide between the standby
        // timer and revocation.
        handleResourceReleased(m_resourceLock->getCurrentConsumer());
        break;
    case ResourceRequest::Requesting:
        // Requesting and Owning mark the system busy, and only Owning also sets Active. Abandoning
        // marks it idle without starting the standby timer.
        m_hardwareHandler->setIdle(false);
        break;
    case ResourceRequest::Owning:
        m_hardwareHandler->setIdle(false);
        m_hardwareHandler->setPowerState(PowerState::Active);
        break;
    case ResourceRequest::Abandoning:
        m_hardwareHandler->setIdle(true);
        break;
    default:
        break;
    }
}

void Chassisd::handleResourceReleased(Resource::Consumer consumer)
{
    // Renderer, Bluetooth and SpotifySingleRoom are not revoked: only the standby timer starts.
    // Any other consumer is revoked, so the consumer becomes None.
    switch (consumer) {
    case Resource::Consumer::Renderer:
    case Resource::Consumer::Bluetooth:
    case Resource::Consumer::SpotifySingleRoom:
        trace(Tracer::Notice, NoSpace, "Chassisd: starting standby timer (", describeValue(consumer),
              " has abandoned resource)");
        m_hardwareHandler->startAutoStandbyTimerIfIdle();
        break;
    default:
        trace(Tracer::Notice, NoSpace, "Chassisd: setting consumer to None (", describeValue(consumer),
              " has abandoned resource)");
        m_resourceLock->revoke();
        break;
    }
}

bool Chassisd::isStandbyPending() const
{
    if (!m_hardwareHandler) {
        return false;
    }
    const PowerState desired = m_hardwareHandler->getDesiredPowerState();
    // The desired state is checked, not the current one, so a standby still on its way already
    // counts.
    return desired == PowerState::ManualStandby || desired == PowerState::AutomaticStandby;
}

void Chassisd::onConsumerChanged(Resource::Consumer consumer)
{
    // With no consumer left, the system is idle. Line-in is requested only when the service exists
    // and a line input is active.
    if (consumer == Resource::Consumer::None) {
        trace(Tracer::Notice, "Chassisd: consumer changed to none - trigger line-in and standby timer");
        m_hardwareHandler->setIdle(true);
        m_hardwareHandler->startAutoStandbyTimerIfIdle();
        if (m_dbusService && isLineInActive()) {
            m_dbusService->sendRequestLineIn();
        }
    }
    // The handler hears of every change, None included, after the idle handling above.
    m_hardwareHandler->onConsumerChanged(consumer);
}

bool Chassisd::isLineInActive() const
{
    // Without manual source selection, line-in counts as always active.
    if (!Hardware::hasManualInputSourceSelection()) {
        return true;
    }
    const Json source = m_hardwareHandler->getDataModel().getProperty("audio-input-source");
    // A missing or non-numeric source counts as not line-in.
    if (!source.is_number()) {
        return false;
    }
    const auto value = static_cast<uint8_t>(source.get<int64_t>());
    // Som and Spotify are the only sources that are not line-in. Any other value, unknown ones
    // included, counts as active.
    return value != static_cast<uint8_t>(AudioInputSource::Som) &&
           value != static_cast<uint8_t>(AudioInputSource::Spotify);
}

void Chassisd::registerResourceConsumer(Resource::Consumer consumer, bool owner)
{
    // Each consumer gets one ConsumerClient, made on its first registration and kept in the map
    // from then on.
    auto found = m_consumerClients.find(consumer);
    if (found == m_consumerClients.end()) {
        auto client = std::make_unique<ConsumerClient>(
            consumer,
            [this](Resource::Consumer appeared) {
                auto entry = m_consumerClients.find(appeared);
                if (m_resourceLock && entry != m_consumerClients.end()) {
                    m_resourceLock->registerConsumer(appeared, *entry->second);
                }
            },
            [this](Resource::Consumer vanished) {
                auto entry = m_consumerClients.find(vanished);
                if (entry != m_consumerClients.end()) {
                    // The program registers again when it comes back; then the name is watched anew.
                    entry->second->stopWatching();
                }
                // The lock forgets the consumer, but its ConsumerClient stays in the map for a
                // later registration.
                if (m_resourceLock) {
                    m_resourceLock->unregisterConsumer(vanished);
                }
            },
            [this](Resource::Consumer requester, const ResourceRequest &request) {
                if (m_resourceLock) {
                    m_resourceLock->onResourceRequest(requester, request);
                }
            });
        found = m_consumerClients.emplace(consumer, std::move(client)).first;
    }
    ConsumerClient &client = *found->second;
    // One watch per consumer: registering again before its name appeared keeps the running watch.
    if (!(m_resourceLock && m_resourceLock->hasRegisteredConsumer(consumer)) && !client.isWatching()) {
        client.startWatching();
    }
    // restoreOwner runs on every registration that has owner set, repeated ones included.
    if (owner) {
        trace(Tracer::Info, "Chassisd: registered consumer is current resource owner");
        if (m_resourceLock) {
            m_resourceLock->restoreOwner(consumer);
        }
    }
}

} // namespace HW
} // namespace Morvex
