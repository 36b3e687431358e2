#pragma once

#include <glib.h>

#include <atomic>

namespace Morvex
{
namespace Tools
{

// A thread that repeats one unit of work (doBackgroundWork) until it returns false or the owner
// asks it to close. Owners call stopThread() or setThreadCloseFlag() before destruction.
class BackgroundWorker
{
public:
    BackgroundWorker() = default;
    virtual ~BackgroundWorker();
    BackgroundWorker(const BackgroundWorker &) = delete;
    BackgroundWorker &operator=(const BackgroundWorker &) = delete;

    void startThread();
    // Asks the thread to close and waits for it.
    void stopThread();
    // Asks the thread to close without waiting.
    void setThreadCloseFlag() { m_close = true; }
    bool shouldClose() const { return m_close; }

protected:
    // One unit of work, on the worker thread; return false to end the thread.
    virtual bool doBackgroundWork() = 0;

private:
    static gpointer run(gpointer data);

    GThread *m_thread = nullptr;
    // Set by the owner, read by the worker between units of work.
    std::atomic<bool> m_close{true};
};

} // namespace Tools
} // namespace Morvex
