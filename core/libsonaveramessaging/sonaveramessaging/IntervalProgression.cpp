/*
 * Steps a back-off: each getNext() counts a step and, after the start phase, doubles the interval
 * at set steps up to the maximum; restart() returns to step zero.
 */
#include <sonaveramessaging/IntervalProgression.h>

#include <glib.h>

#include <algorithm>

#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "Sonavera:Messaging"

namespace Morvex
{
namespace Messaging
{
namespace Detail
{

IntervalProgression::IntervalProgression(std::chrono::milliseconds startInterval, std::chrono::milliseconds maxInterval,
                                         std::chrono::milliseconds startPhase, std::uint32_t intervalRepeatCount)
    : m_startInterval(startInterval), m_currentInterval(startInterval), m_maxInterval(maxInterval),
      m_repeatCount(intervalRepeatCount)
{
    g_assert(startInterval.count() > 0);
    g_assert(startInterval.count() <= maxInterval.count());
    g_assert(intervalRepeatCount > 0u);
    // A start phase shorter than one interval, or zero, still gives one step.
    m_startPhaseSteps = static_cast<std::uint32_t>(std::max<std::int64_t>(1, startPhase / startInterval));
}

std::chrono::milliseconds IntervalProgression::getNext()
{
    if (m_currentInterval < m_maxInterval) {
        // Example: 1 s start, 5 s phase (5 steps), repeat count 2 gives 1, 1, 1, 1, 1, 2, 2, 4, 4,
        // 8 s and so on. The counter stops growing once the maximum is reached.
        if (m_counter >= m_startPhaseSteps && (m_counter - m_startPhaseSteps) % m_repeatCount == 0) {
            m_currentInterval = std::min(m_currentInterval * 2, m_maxInterval);
        }
        ++m_counter;
    }
    return m_currentInterval;
}

void IntervalProgression::restart()
{
    m_currentInterval = m_startInterval;
    m_counter = 0;
}

} // namespace Detail
} // namespace Messaging
} // namespace Morvex
