#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace Morvex
{
namespace Tools
{

class MainLoopCallbackHelper;

// Lets any thread, real-time threads included, ask for a function to run once on the main loop.
// schedule() never blocks and allocates nothing: it flips a flag and pushes the object onto a
// lock-free stack; a helper thread per policy adds the GLib source. Pending callbacks run in the
// order they were scheduled; repeated schedule() calls before the run give one run; an object
// destroyed before its turn is skipped. Construction, setCallback and destruction belong to the
// main thread.
class MainLoopCallback
{
public:
    enum SchedulingPolicy {
        Idle = 0,   // from an idle source at GLib's default idle priority
        Urgent = 1, // from a zero-interval timeout at GLib's default priority
    };

    MainLoopCallback(std::function<void()> callback, SchedulingPolicy policy);
    virtual ~MainLoopCallback();
    MainLoopCallback(const MainLoopCallback &) = delete;
    MainLoopCallback &operator=(const MainLoopCallback &) = delete;

    void setCallback(std::function<void()> callback);
    // Safe from any thread.
    void schedule();
    bool isScheduled() const { return m_scheduled.load(); }

private:
    friend class MainLoopCallbackHelper;

    // On the main thread, from the helper's run.
    void doCallback();

    std::atomic<MainLoopCallback *> m_next{nullptr};
    std::atomic<bool> m_done{true};
    std::function<void()> m_callback;
    std::atomic<bool> m_scheduled{false};
    const SchedulingPolicy m_policy;
    // Set while doCallback runs, so that a callback destroying its own object is noticed.
    bool *m_destroyed = nullptr;
};

std::string to_string(MainLoopCallback::SchedulingPolicy policy);

} // namespace Tools
} // namespace Morvex
