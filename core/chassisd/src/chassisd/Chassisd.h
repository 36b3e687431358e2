#pragma once

// The daemon object: chooses the device handler, waits until its hardware is ready and then builds
// everything that rests on it (power strategy, audio-resource lock, the connections between data
// model, lock and configuration service, the D-Bus service). It is also the power-state side of
// the lock. Main loop only; main builds one per main-loop run.

#include "AbstractPowerStateHandler.h"

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/ConsumerClient.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/ScopedHardwareType.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace Morvex
{
namespace HW
{

class ChassisdDbusService;
class ConsumerChangeHandler;
class HardwareHandler;
class ResourceLock;

class Chassisd : public AbstractPowerStateHandler
{
public:
    Chassisd();
    ~Chassisd() override;
    Chassisd(const Chassisd &) = delete;
    Chassisd &operator=(const Chassisd &) = delete;

    // The handler's ready callback: builds the running daemon.
    void startDbusService();
    void setupConnections();

    void registerResourceConsumer(Resource::Consumer consumer, bool owner);
    void onConsumerChanged(Resource::Consumer consumer);
    void handleResourceReleased(Resource::Consumer consumer);
    bool isLineInActive() const;
    void verifyPlatform() const;

    void prepareForConsumerChange(Resource::Consumer consumer, std::function<void()> done) override;
    void prepareForState(ResourceRequest::State state) override;
    bool isStandbyPending() const override;

    // For tests: what the daemon has built so far (null until then).
    HardwareHandler *getHardwareHandler() const { return m_hardwareHandler.get(); }
    ResourceLock *getResourceLock() const { return m_resourceLock.get(); }
    ChassisdDbusService *getDbusService() const { return m_dbusService.get(); }
    bool hasConsumerChangeHandler() const { return m_consumerChangeHandler != nullptr; }
    std::size_t getConnectionCount() const { return m_connections.size(); }

private:
    std::shared_ptr<HardwareHandler> m_hardwareHandler;
    std::map<Resource::Consumer, std::unique_ptr<ConsumerClient>> m_consumerClients;
    std::unique_ptr<ResourceLock> m_resourceLock;
    std::unique_ptr<ConsumerChangeHandler> m_consumerChangeHandler;
    std::unique_ptr<ChassisdDbusService> m_dbusService;
    std::vector<Tools::Connection> m_connections;
    std::unique_ptr<Tools::ScopedHardwareType> m_hardwareTypeOverride;
    // Continuations handed to consumer change handlers may outlive this object's members.
    std::shared_ptr<char> m_alive = std::make_shared<char>(0);
};

} // namespace HW
} // namespace Morvex
