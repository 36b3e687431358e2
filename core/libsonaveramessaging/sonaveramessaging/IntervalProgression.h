#pragma once

// The back-off that spaces discovery requests: a start phase at the start interval, then the
// interval doubles after every repeat count of steps until it reaches the maximum.

#include <chrono>
#include <cstdint>

namespace Morvex
{
namespace Messaging
{
namespace Detail
{

class IntervalProgression
{
public:
    // startInterval > 0, startInterval <= maxInterval and intervalRepeatCount > 0, else a GLib
    // assertion stops the program. The start phase lasts startPhase / startInterval steps (at
    // least one).
    IntervalProgression(std::chrono::milliseconds startInterval, std::chrono::milliseconds maxInterval,
                        std::chrono::milliseconds startPhase, std::uint32_t intervalRepeatCount);

    // The next interval; the first after construction or restart() is the start interval.
    std::chrono::milliseconds getNext();
    void restart();

private:
    std::chrono::milliseconds m_startInterval;
    std::chrono::milliseconds m_currentInterval;
    std::chrono::milliseconds m_maxInterval;
    std::uint32_t m_counter = 0;
    std::uint32_t m_startPhaseSteps;
    std::uint32_t m_repeatCount;
};

} // namespace Detail
} // namespace Messaging
} // namespace Morvex
