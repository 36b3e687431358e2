#pragma once

// Detects a main loop that stopped running. The main loop leaves a life sign every second; a
// thread of its own compares it with the clock every second and, once the main thread has been
// silent for the timeout, makes the main thread log its call stack and abort (SIGTRAP), the third
// time kills the process outright. Long blocking work suspends the watch.

#include <sonaveracpp/BackgroundWorker.h>
#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/Signal.h>

#include <atomic>
#include <pthread.h>

namespace Morvex
{

// The SIGTRAP action: logs the call stack of the thread it runs on, then aborts.
void sigTrap(int signalNumber);

namespace Tools
{

class WatchDog : public BackgroundWorker
{
public:
    // High GLib priority: the life sign must not starve behind ordinary work.
    static const int c_timerPriority = -100;

    // On the main thread.
    explicit WatchDog(int timeoutSeconds);
    ~WatchDog() override;

    // The latest watchdog, or none.
    static WatchDog *tryGetInstance() { return s_instance; }

    // Main thread only. suspend() twice is one suspension; resume() starts from a fresh life sign.
    void suspend();
    void resume();

    // The life-sign timer's callback (main thread).
    void onMainThread();

    // A debugger is attached (TracerPid in /proc/self/status); the watchdog never acts then.
    static bool isDebuggerPreset();
    static int getMonotonicTime();

    // Sent on the watchdog thread just before each trap or kill, while the main thread is stuck:
    // slots must not need the main loop.
    Signal<void()> aboutToKill;

protected:
    bool doBackgroundWork() override;

private:
    static std::atomic<WatchDog *> s_instance;

    Expiration m_lifeSignTimer;
    std::atomic<int> m_lastLifeSign{0};
    int m_timeout;
    int m_lateCount = 0;
    int m_killAttempts = 0;
    pthread_t m_mainThread;
    std::atomic<bool> m_suspended{false};
};

} // namespace Tools
} // namespace Morvex
