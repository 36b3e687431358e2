#include <sonaveracpp/IdleJob.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/TimerLockPrivate.h>

namespace Morvex
{
namespace Tools
{

using Detail::TimerLock;

IdleJob::IdleJob(std::function<bool()> callback) : m_callback(std::move(callback)) {}

IdleJob::~IdleJob()
{
    std::function<bool()> callback;
    {
        TimerLock lock;
        cancel();
        callback.swap(m_callback);
    }
}

IdleJob &IdleJob::operator=(const std::function<bool()> &callback)
{
    std::function<bool()> old = callback;
    {
        TimerLock lock;
        m_callback.swap(old);
    }
    return *this;
}

void IdleJob::start(int priority)
{
    TimerLock lock;
    cancel();
    m_sourceId = g_idle_add_full(priority, &IdleJob::onIdle, this, nullptr);
}

bool IdleJob::cancel()
{
    TimerLock lock;
    if (m_runningSourceId != 0) {
        // Also stops the run in progress from continuing, so that a job cancelled or destroyed
        // while its callback runs is never touched or run again.
        g_source_remove(m_runningSourceId);
        m_runningSourceId = 0;
    }
    if (m_sourceId == 0) {
        return false;
    }
    g_source_remove(m_sourceId);
    m_sourceId = 0;
    return true;
}

bool IdleJob::isPending() const
{
    TimerLock lock;
    return m_sourceId != 0;
}

gboolean IdleJob::onIdle(gpointer data)
{
    auto *self = static_cast<IdleJob *>(data);
    std::function<bool()> callback;
    guint sourceId;
    {
        TimerLock lock;
        if (Detail::currentSourceWasRemoved()) {
            return G_SOURCE_REMOVE;
        }
        callback = self->m_callback;
        sourceId = self->m_sourceId;
        self->m_sourceId = 0;
        self->m_runningSourceId = sourceId;
    }
    bool again = false;
    if (callback) {
        invokeCatching("IdleJob", [&] { again = callback(); });
    }
    TimerLock lock;
    // Cancelled, restarted or destroyed while the callback ran: the source is gone and the object
    // may be too.
    if (Detail::currentSourceWasRemoved()) {
        return G_SOURCE_REMOVE;
    }
    self->m_runningSourceId = 0;
    if (!again) {
        return G_SOURCE_REMOVE;
    }
    self->m_sourceId = sourceId;
    return G_SOURCE_CONTINUE;
}

} // namespace Tools
} // namespace Morvex
