/*
 * Coalesces tasks on a one-shot main-loop timer. The newest task waits for the timer, and each run
 * rearms the timer for the interval, so a burst of tasks yields one run per interval.
 */
#include <sonaveracpp/Throttler.h>

namespace Morvex
{
namespace Tools
{

Throttler::Throttler(std::chrono::nanoseconds interval)
    : m_timer([this] { delayedCallback(); }, Expiration::OneShot), m_interval(interval)
{
}

void Throttler::doTask(std::function<void()> &&task)
{
    m_task = std::move(task);
    if (!m_timer.isPending()) {
        m_timer.refresh(0, 1, G_PRIORITY_DEFAULT);
    }
}

void Throttler::delayedCallback()
{
    std::function<void()> task = std::move(m_task);
    m_task = nullptr;
    if (!task) {
        return;
    }
    task();
    m_timer.refresh(std::chrono::duration_cast<std::chrono::milliseconds>(m_interval));
}

} // namespace Tools
} // namespace Morvex
