#pragma once

// The I/O thread of our WAMP layer: a GLib main context that a thread of its own runs, on which
// the WebSocket connections of clients and of the router live. Everything a connection does
// happens on this thread; other threads hand it work with post().

#include <glib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Morvex
{
namespace Messaging
{
namespace Wamp
{

class EventLoop
{
public:
    // Starts a thread that runs a new main context, its thread-default context. The thread's
    // name (at most 15 characters) shows in debuggers and profiles.
    explicit EventLoop(const char *threadName = "wamp-loop");
    // Uses a context that the calling thread already runs (the default context when null): that
    // thread is the loop thread, and posted work runs when it iterates the context. For tests
    // and programs that want everything on one thread.
    explicit EventLoop(GMainContext *context);
    EventLoop(const EventLoop &) = delete;
    EventLoop &operator=(const EventLoop &) = delete;
    // Runs the work posted before, then ends the thread. Never call it on the loop thread.
    ~EventLoop();

    GMainContext *getContext() const { return m_context; }
    bool isLoopThread() const { return std::this_thread::get_id() == m_threadId; }

    // Runs job on the loop thread, after the jobs posted before it. Safe from any thread; work
    // posted once the loop has stopped is dropped. What a job throws is caught and handed to the
    // callback exception handler.
    void post(std::function<void()> job);
    // Runs job now when called on the loop thread, else posts it.
    void run(std::function<void()> job);

    // CPU time the loop thread has used so far (zero for a borrowed context).
    std::chrono::nanoseconds getThreadCpuTime() const;

private:
    static gboolean onJobs(gpointer data);
    void runJobs();

    GMainContext *m_context = nullptr;
    GMainLoop *m_loop = nullptr;
    std::thread m_thread;
    std::thread::id m_threadId;

    std::mutex m_lock;
    std::vector<std::function<void()>> m_jobs;
    GSource *m_jobSource = nullptr; // armed while jobs wait
    bool m_stopped = false;
};

} // namespace Wamp
} // namespace Messaging
} // namespace Morvex
