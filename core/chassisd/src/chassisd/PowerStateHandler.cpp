/*
 * Tracks the desired power state together with a monotonic deadline for it. enterPowerState
 * records the state and a deadline 4 s ahead, cancels idle mode and may wait for the revoke
 * completion. continueEnter then runs the strategy and doEnterPowerState. commitPowerState marks
 * the deadline as confirmed when the hardware reports the desired state. setPowerState asks
 * isDesiredStateValid whether to enter a request in full or compare it with the current one.
 */
#include "PowerStateHandler.h"

#include <sonaveracpp/EnumStrings.h>

#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/Tracer.h>

#include <glib.h>

#include <ctime>
#include <limits>

namespace Morvex
{
namespace HW
{

using Tools::trace;
using Tools::Tracer;

namespace
{

// Larger than any real deadline, so isDesiredStateValid treats a confirmed state as valid forever.
constexpr int64_t c_confirmed = std::numeric_limits<int64_t>::max();

int64_t monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are scaled to nanoseconds and the fraction is added; for example, 12 s and 500 ns
    // give 12000000500.
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

Tools::String name(PowerState state)
{
    return describeValue(state);
}

} // namespace

PowerStateHandler::PowerStateHandler()
    : m_idleMode(Tools::Hardware::getDefaultAutoStandbyDelay(), c_minimumAutoStandbyDelay),
      m_strategy(std::make_unique<DefaultPowerStateStrategy>())
{
    m_idleConnection = m_idleMode.readyForAutoStandby.connect([this] { setPowerState(PowerState::AutomaticStandby); });
}

PowerStateHandler::~PowerStateHandler() = default;

void PowerStateHandler::initPowerStateStrategies(const RevokeFunction &revoke,
                                                 std::unique_ptr<PowerStateStrategy> strategy)
{
    m_revoke = revoke;
    // m_strategy is never null after this, as in the constructor.
    if (!strategy)
        strategy = std::make_unique<DefaultPowerStateStrategy>();
    m_strategy = std::move(strategy);
}

void PowerStateHandler::setPowerState(PowerState state)
{
    // Before any request, or once a request passed its deadline unconfirmed, the state is entered
    // in full, even when it equals the desired one. This is how an unconfirmed request gets
    // repeated.
    if (noRequestYet() || !isDesiredStateValid()) {
        forcePowerState(state);
        return;
    }
    trace(Tracer::Info, "PowerStateHandler: setPowerState called with", name(state),
          "- currently:", name(m_desiredPowerState));
    // When the state equals the desired one and is still valid, only Active restarts the
    // auto-standby timer; any other repeat does nothing.
    if (state != m_desiredPowerState)
        enterPowerState(state);
    else if (state == PowerState::Active)
        m_idleMode.prepareAutoStandby(true);
}

void PowerStateHandler::forcePowerState(PowerState state)
{
    trace(Tracer::Info, "PowerStateHandler: forcePowerState called with", name(state));
    enterPowerState(state);
}

void PowerStateHandler::commitPowerState(PowerState state)
{
    // A matching report confirms the request. A differing report is logged only before any request
    // or after the deadline; while the state is confirmed or the deadline has not passed, it is
    // taken as intermediate and ignored.
    if (state == m_desiredPowerState) {
        m_requestDeadline = c_confirmed;
    } else if (noRequestYet()) {
        trace(Tracer::Error, "PowerStateHandler: unexpected power state", name(state),
              "received although no request is pending");
    } else if (!isDesiredStateValid()) {
        trace(Tracer::Warning, "PowerStateHandler: unexpected power state", name(state), "received but we expected",
              name(m_desiredPowerState));
    }
}

void PowerStateHandler::setIdle(bool idle)
{
    if (idle)
        m_idleMode.start();
    else
        m_idleMode.cancel();
}

void PowerStateHandler::startAutoStandbyTimerIfIdle()
{
    m_idleMode.prepareAutoStandby(false);
}

void PowerStateHandler::restartAutoStandbyTimerIfIdle()
{
    m_idleMode.prepareAutoStandby(true);
}

void PowerStateHandler::updateAutoStandbyDelay(AutoStandbyDelay delay)
{
    m_idleMode.updateAutoStandbyDelay(delay);
}

void PowerStateHandler::enterPowerState(PowerState state)
{
    // An unsupported state leaves the desired state and the deadline untouched.
    if (!m_strategy->isSupported(state)) {
        trace(Tracer::Error, "PowerStateHandler: not entering power state", name(state),
              "because state is not supported on this device");
        return;
    }
    m_desiredPowerState = state;
    // For example, a request at 10 s of monotonic time expires at 14 s.
    m_requestDeadline = monotonicNanoseconds() + c_requestTimeout.count();
    m_idleMode.cancel();
    // Active, or a missing revoke function, skips the revoke and enters at once.
    if (state == PowerState::Active || !m_revoke) {
        continueEnter(state);
        return;
    }
    trace(Tracer::Notice, "PowerStateHandler: revoking resources");
    // The completion may come after this handler has gone: it then does nothing.
    std::weak_ptr<int> alive = m_alive;
    // Once the handler is destroyed, m_alive goes away and expired() turns true.
    m_revoke([this, alive, state] {
        if (!alive.expired())
            continueEnter(state);
    });
}

void PowerStateHandler::continueEnter(PowerState state)
{
    // A later request that changed m_desiredPowerState while the revoke was pending wins; this one
    // is dropped.
    if (state != m_desiredPowerState) {
        trace(Tracer::Info, "PowerStateHandler: not entering power state", name(state), "because",
              name(m_desiredPowerState), "was meanwhile requested");
        return;
    }
    // The platform acts before the hardware is told.
    m_strategy->enter(state);
    doEnterPowerState(state);
}

bool PowerStateHandler::isDesiredStateValid() const
{
    // Valid when confirmed, or when a request exists and now is not past its deadline.
    return m_requestDeadline == c_confirmed || (!noRequestYet() && monotonicNanoseconds() <= m_requestDeadline);
}

} // namespace HW
} // namespace Morvex
