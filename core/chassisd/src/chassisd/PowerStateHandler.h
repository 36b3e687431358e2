#pragma once

// The power-state half of every device handler. It keeps the state the daemon wants the hardware
// in, starts each change (platform strategy first, then the handler's doEnterPowerState), has the
// audio resource taken from its owner before a standby state is entered, and for 4 s after each
// change treats other reports from the hardware as intermediate. Requests that the hardware never
// confirmed are repeated in full once those 4 s are over. It also owns the auto-standby idle mode,
// whose expiry asks for "automatic-standby". Main thread only.

#include "IdleMode.h"
#include "PowerStateStrategy.h"

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/NumericProperty.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace Morvex
{
namespace HW
{

class PowerStateHandler
{
public:
    // Takes the audio resource from its owner and calls the completion once it is free.
    using RevokeFunction = std::function<void(std::function<void()>)>;

    static constexpr std::chrono::seconds c_minimumAutoStandbyDelay{5};
    static constexpr std::chrono::nanoseconds c_requestTimeout{4000000000LL};

    PowerStateHandler();
    virtual ~PowerStateHandler();
    PowerStateHandler(const PowerStateHandler &) = delete;
    PowerStateHandler &operator=(const PowerStateHandler &) = delete;

    // Replaces the revoke function and the strategy (null: a DefaultPowerStateStrategy); the old
    // strategy is destroyed at once.
    void initPowerStateStrategies(const RevokeFunction &revoke, std::unique_ptr<PowerStateStrategy> strategy);

    // A request that leaves a change in progress alone unless it asks for another state.
    void setPowerState(PowerState state);
    // Enters the state whatever was asked before.
    void forcePowerState(PowerState state);
    // The hardware reports the state it is in.
    void commitPowerState(PowerState state);
    PowerState getDesiredPowerState() const { return m_desiredPowerState; }

    void setIdle(bool idle);
    void startAutoStandbyTimerIfIdle();
    void restartAutoStandbyTimerIfIdle();
    void updateAutoStandbyDelay(AutoStandbyDelay delay);

protected:
    // Performs the change on the hardware; once the hardware is in a state (at once or later) the
    // handler calls commitPowerState with it.
    virtual void doEnterPowerState(PowerState state) = 0;

private:
    void enterPowerState(PowerState state);
    void continueEnter(PowerState state);
    bool isDesiredStateValid() const;
    bool noRequestYet() const { return m_requestDeadline == 0; }

    IdleMode m_idleMode;
    Tools::Connection m_idleConnection;
    std::unique_ptr<PowerStateStrategy> m_strategy;
    RevokeFunction m_revoke;
    PowerState m_desiredPowerState = PowerState::Active;
    // Monotonic nanoseconds: 0 before the first request, the largest value once the hardware
    // confirmed the desired state, otherwise 4 s after the last request.
    int64_t m_requestDeadline = 0;
    // Revoke completions hold it weakly, to know whether the handler still exists.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace HW
} // namespace Morvex
