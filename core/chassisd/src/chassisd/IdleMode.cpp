/*
 * Start and cancel set the idle flag, prepareAutoStandby arms the one-shot timer only while idle,
 * and its expiry clears the flag before sending readyForAutoStandby.
 */
#include "IdleMode.h"

#include <sonaveracpp/Tracer.h>

#include <algorithm>

namespace Morvex
{
namespace HW
{

using Tools::trace;
using Tools::Tracer;

IdleMode::IdleMode(AutoStandbyDelay delay, std::chrono::seconds minimum)
    : m_delay(delay), m_timer([this] { onExpired(); }, Tools::Expiration::OneShot), m_minimum(minimum)
{
}

void IdleMode::start()
{
    trace(Tracer::Info, "IdleMode: starting idle mode");
    m_idle = true;
}

void IdleMode::cancel()
{
    // Cancelled before the idle check, so the countdown stops in every case; the result only picks
    // the log line.
    const bool wasCountingDown = m_timer.cancel();
    const bool wasIdle = m_idle;
    m_idle = false;
    if (!wasIdle)
        return;
    if (wasCountingDown)
        trace(Tracer::Info, "IdleMode: canceling idle mode and auto standby timer");
    else
        trace(Tracer::Info, "IdleMode: canceling idle mode");
}

void IdleMode::prepareAutoStandby(bool restart)
{
    if (!m_idle)
        return;
    // A delay of 0 switches auto standby off, so a running countdown is stopped, not left to fire.
    if (m_delay.getValue() == 0) {
        trace(Tracer::Info, "IdleMode: not preparing auto standby (disabled)");
        m_timer.cancel();
        return;
    }
    if (!restart && m_timer.isPending())
        return;
    // The minimum is a floor: a 30 s delay with a 60 s minimum waits 60 s.
    const std::chrono::seconds wait = std::max(std::chrono::seconds(m_delay.getValue()), m_minimum);
    trace(Tracer::Info, "IdleMode: auto standby is entered in", static_cast<long long>(wait.count()), "seconds");
    m_timer.refresh(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
}

void IdleMode::updateAutoStandbyDelay(AutoStandbyDelay delay)
{
    // An unchanged delay leaves a running countdown alone instead of restarting it.
    if (delay == m_delay)
        return;
    trace(Tracer::Info, "IdleMode: auto standby timer changed to", delay.getValue(), "seconds");
    m_delay = delay;
    prepareAutoStandby(true);
}

void IdleMode::onExpired()
{
    trace(Tracer::Info, "IdleMode: ready for auto standby");
    // Cleared before the signal, so handlers already see idle mode ended; prepareAutoStandby does
    // nothing until start is called again.
    m_idle = false;
    readyForAutoStandby.send();
}

} // namespace HW
} // namespace Morvex
