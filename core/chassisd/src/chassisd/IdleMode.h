#pragma once

// Decides when the device has been left alone long enough to go to automatic standby on its own:
// a flag (the device is idle) and one countdown, armed only while idle, for the auto-standby delay
// but never less than a minimum. When it runs out the idle mode ends and readyForAutoStandby is
// sent. A delay of 0 switches auto standby off. The power-state handler owns it and decides when
// the device is idle. Main thread only.

#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/NumericProperty.h>
#include <sonaveracpp/Signal.h>

#include <chrono>

namespace Morvex
{
namespace HW
{

class IdleMode
{
public:
    Tools::Signal<void()> readyForAutoStandby;

    IdleMode(AutoStandbyDelay delay, std::chrono::seconds minimum);

    // Idle from now; arms nothing.
    void start();
    // Not idle; the countdown stops.
    void cancel();
    // Arms the countdown when idle: with restart false a running countdown goes on, with restart
    // true it starts afresh.
    void prepareAutoStandby(bool restart);
    // Takes a new delay; while idle the countdown starts afresh with it (or stops for 0).
    void updateAutoStandbyDelay(AutoStandbyDelay delay);

    bool isIdle() const { return m_idle; }
    bool isCountingDown() const { return m_timer.isPending(); }
    // -1 ms when no countdown runs.
    std::chrono::milliseconds getRemainingTime() const { return m_timer.getRemainingTime(); }
    AutoStandbyDelay getDelay() const { return m_delay; }

private:
    void onExpired();

    AutoStandbyDelay m_delay;
    Tools::Expiration m_timer;
    std::chrono::seconds m_minimum;
    bool m_idle = false;
};

} // namespace HW
} // namespace Morvex
