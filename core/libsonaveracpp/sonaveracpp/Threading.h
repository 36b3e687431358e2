#pragma once

#include <glib.h>

#include <atomic>
#include <functional>

namespace Morvex
{
namespace Tools
{

// Which thread is the main thread, and the ways to pass tasks between the main loop and
// short-lived background threads.
class Threading
{
public:
    // Call first thing in main, on the thread that will run the main loop.
    static void setMainThread();
    static bool isMainThreadSet();
    static bool isMainThread();

    // On the main thread runs task, then done, at once; elsewhere queues both for the main loop
    // (idle priority) and returns.
    static void postToMainThread(const std::function<void()> &task, const std::function<void()> &done = {});
    // Runs task on the main loop and waits for it. What task throws is rethrown here.
    static void sendToMainThread(const std::function<void()> &task);
    // Runs task on a new detached thread, then done on the main loop (the thread waits for it).
    static void postToBackground(const std::function<void()> &task, const std::function<void()> &done = {});
    // Runs task on a new thread and waits for it. What task throws is rethrown here.
    static void sendToBackground(const std::function<void()> &task);

    // For long background loops: about every intervalMs, sleeps sleepMs. Always returns true.
    static bool relaxBackgroundWorker(int intervalMs, int sleepMs);

private:
    static std::atomic<GThread *> s_mainThread;
};

} // namespace Tools
} // namespace Morvex
