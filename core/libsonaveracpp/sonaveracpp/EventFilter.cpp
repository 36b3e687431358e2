/*
 * An accepted trigger becomes active; the one-shot timer's expiry sets it back to None.
 */
#include <sonaveracpp/EventFilter.h>

namespace Morvex
{
namespace Tools
{

EventFilter::EventFilter(unsigned windowMs)
    : m_windowMs(windowMs), m_timer([this] { m_active = None; }, Expiration::OneShot)
{
}

bool EventFilter::shouldHandle(Trigger trigger)
{
    if (m_active != None && m_active != trigger) {
        return false;
    }
    m_active = trigger;
    // Restarted on each accepted call, so steady traffic of one kind keeps the others out.
    m_timer.refresh(0, m_windowMs, G_PRIORITY_DEFAULT);
    return true;
}

} // namespace Tools
} // namespace Morvex
