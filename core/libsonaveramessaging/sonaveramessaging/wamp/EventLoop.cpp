/*
 * Runs work handed in from any thread on one GLib main context. post() queues jobs under m_lock
 * and arms a single idle source, whose callback swaps out the whole batch and runs it on the loop
 * thread. The owning constructor starts a thread that makes a new context its thread-default and
 * runs a main loop on it; the borrowing constructor takes the calling thread as the loop thread
 * instead. Destruction queues a quit behind the jobs already waiting, marks the loop stopped so
 * later posts are dropped, joins the thread and discards anything left over.
 */
#include <sonaveramessaging/wamp/EventLoop.h>

#include <sonaveracpp/CallbackExceptionHandler.h>

#include <future>
#include <pthread.h>
#include <string>
#include <time.h>

namespace Morvex
{
namespace Messaging
{
namespace Wamp
{

EventLoop::EventLoop(const char *threadName) : m_context(g_main_context_new())
{
    m_loop = g_main_loop_new(m_context, FALSE);
    std::promise<void> started;
    const std::string name(threadName ? threadName : "wamp-loop");
    // started lives on the constructor's stack and is captured by reference; that is only valid
    // because the constructor waits on its future before returning.
    m_thread = std::thread([this, &started, name] {
        // Thread names are limited to 16 bytes including the terminator, hence at most 15
        // characters.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        g_main_context_push_thread_default(m_context);
        started.set_value();
        g_main_loop_run(m_loop);
        // What was posted before the stop has run; sources that remain are dropped with the context.
        g_main_context_pop_thread_default(m_context);
    });
    m_threadId = m_thread.get_id();
    // Waiting here guarantees the context is the thread-default of the loop thread before any
    // caller can post to it.
    started.get_future().wait();
}

// The reference taken here balances the unref in the destructor. No loop or thread is created, so
// the destructor skips the quit and the join.
EventLoop::EventLoop(GMainContext *context)
    : m_context(g_main_context_ref(context ? context : g_main_context_default())),
      m_threadId(std::this_thread::get_id())
{
}

EventLoop::~EventLoop()
{
    if (m_thread.joinable()) {
        // The quit is posted rather than called, so it runs after the jobs queued before it.
        // m_stopped is set only afterwards, so that this quit job is still accepted.
        post([this] { g_main_loop_quit(m_loop); });
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopped = true;
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // Leftover jobs are destroyed outside the lock, so a captured object whose destructor calls
    // post() cannot block on m_lock.
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The source's callback holds this, so it is destroyed before the object goes away.
        if (m_jobSource) {
            g_source_destroy(m_jobSource);
            g_source_unref(m_jobSource);
            m_jobSource = nullptr;
        }
        dropped.swap(m_jobs);
    }
    dropped.clear();
    if (m_loop) {
        g_main_loop_unref(m_loop);
    }
    g_main_context_unref(m_context);
}

void EventLoop::post(std::function<void()> job)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_stopped) {
        return;
    }
    m_jobs.push_back(std::move(job));
    // One idle source serves any number of queued jobs; a new one is made only when none is armed.
    if (!m_jobSource) {
        m_jobSource = g_idle_source_new();
        g_source_set_priority(m_jobSource, G_PRIORITY_DEFAULT);
        g_source_set_callback(m_jobSource, &EventLoop::onJobs, this, nullptr);
        g_source_attach(m_jobSource, m_context);
    }
}

void EventLoop::run(std::function<void()> job)
{
    if (isLoopThread()) {
        Tools::invokeCatching("WAMP event loop job", job);
    } else {
        post(std::move(job));
    }
}

gboolean EventLoop::onJobs(gpointer data)
{
    static_cast<EventLoop *>(data)->runJobs();
    // runJobs has already dropped this object's reference and cleared m_jobSource, so the source
    // is removed here; the next post() arms a fresh one.
    return G_SOURCE_REMOVE;
}

void EventLoop::runJobs()
{
    std::vector<std::function<void()>> jobs;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The batch is taken under the lock and run outside it. Jobs that post more work arm a new
        // source, and that work runs in a later dispatch, not in this batch.
        jobs.swap(m_jobs);
        if (m_jobSource) {
            g_source_unref(m_jobSource);
            m_jobSource = nullptr;
        }
    }
    for (std::function<void()> &job : jobs) {
        Tools::invokeCatching("WAMP event loop job", job);
        // Releases what the job captured as soon as it has run, rather than when the whole batch
        // ends.
        job = nullptr;
    }
}

std::chrono::nanoseconds EventLoop::getThreadCpuTime() const
{
    // A borrowed context has no owned thread and reports zero, as does a failed clock query.
    if (!m_thread.joinable()) {
        return std::chrono::nanoseconds(0);
    }
    clockid_t clock;
    timespec now{};
    if (pthread_getcpuclockid(const_cast<std::thread &>(m_thread).native_handle(), &clock) != 0 ||
        clock_gettime(clock, &now) != 0) {
        return std::chrono::nanoseconds(0);
    }
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace Wamp
} // namespace Messaging
} // namespace Morvex
