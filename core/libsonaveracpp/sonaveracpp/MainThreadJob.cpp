#include <sonaveracpp/MainThreadJob.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/TimerLockPrivate.h>

#include <mutex>

namespace Morvex
{
namespace Tools
{

namespace
{

// Guards the pending source id and the task of every MainThreadJob. Not the timer lock:
// MultiThreadingObject assigns its job while holding its own mutex. A pthread-based mutex, so that
// thread checkers see it.
std::mutex s_mainThreadJobMutex;

class JobLock
{
public:
    JobLock() : m_lock(s_mainThreadJobMutex) {}

private:
    std::lock_guard<std::mutex> m_lock;
};

} // namespace

MainThreadJob::MainThreadJob(int priority) : m_priority(priority) {}

MainThreadJob::~MainThreadJob()
{
    std::function<void()> task;
    {
        JobLock lock;
        guint pending = m_pending.exchange(0);
        if (pending != 0) {
            g_source_remove(pending);
        }
        task.swap(m_task);
    }
}

MainThreadJob &MainThreadJob::operator=(const std::function<void()> &task)
{
    std::function<void()> old = task;
    {
        JobLock lock;
        m_task.swap(old);
        if (m_pending.load() == 0 && m_task) {
            m_pending = g_idle_add_full(m_priority, &MainThreadJob::onIdle, this, nullptr);
        }
    }
    return *this;
}

gboolean MainThreadJob::onIdle(gpointer data)
{
    std::function<void()> task;
    {
        JobLock lock;
        // Destroyed after GLib picked the source: the object may be gone.
        if (Detail::currentSourceWasRemoved()) {
            return G_SOURCE_REMOVE;
        }
        auto *self = static_cast<MainThreadJob *>(data);
        self->m_pending = 0;
        task = self->m_task;
    }
    if (task) {
        invokeCatching("MainThreadJob", task);
    }
    return G_SOURCE_REMOVE;
}

} // namespace Tools
} // namespace Morvex
