#pragma once

#include <sonaveracpp/Expiration.h>

#include <chrono>
#include <functional>

namespace Morvex
{
namespace Tools
{

// Runs the latest of a burst of tasks, at most once per interval. Main loop only.
class Throttler
{
public:
    explicit Throttler(std::chrono::nanoseconds interval);

    // Replaces a pending task that has not run; the first task after a quiet period runs about
    // 1 ms later.
    void doTask(std::function<void()> &&task);

private:
    void delayedCallback();

    Expiration m_timer;
    std::chrono::nanoseconds m_interval;
    std::function<void()> m_task;
};

} // namespace Tools
} // namespace Morvex
