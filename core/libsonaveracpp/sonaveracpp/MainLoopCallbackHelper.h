#pragma once

#include <sonaveracpp/MainLoopCallback.h>

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace Morvex
{
namespace Tools
{

// One per scheduling policy, process-wide: a helper thread that adds the GLib source whenever
// MainLoopCallbacks are pending, so that the scheduling threads never block.
class MainLoopCallbackHelper
{
public:
    static MainLoopCallbackHelper &get(MainLoopCallback::SchedulingPolicy policy);

    ~MainLoopCallbackHelper();
    MainLoopCallbackHelper(const MainLoopCallbackHelper &) = delete;
    MainLoopCallbackHelper &operator=(const MainLoopCallbackHelper &) = delete;

    // Lock-free push, then a notification of the helper thread. Any thread.
    void schedule(MainLoopCallback *callback);
    // Takes a destroyed object off the pending stack and out of the run in progress. Main thread.
    void removeIfScheduled(MainLoopCallback *callback);

private:
    explicit MainLoopCallbackHelper(MainLoopCallback::SchedulingPolicy policy);

    static gboolean theCallback(gpointer data);
    void callback();
    void waitForScheduling();
    void addSource();

    const MainLoopCallback::SchedulingPolicy m_policy;
    guint m_source = 0;  // guarded by m_mutex
    bool m_quit = false; // guarded by m_mutex
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::atomic<MainLoopCallback *> m_head{nullptr};
    // The objects of each run in progress (runs nest when a callback iterates the main loop);
    // a destroyed object's entry is cleared. Main thread only.
    std::vector<std::vector<MainLoopCallback *> *> m_runs;
    std::thread m_thread;
};

} // namespace Tools
} // namespace Morvex
