#include <sonaveramessaging/ContinuationQueue.h>

#include <sonaveracpp/CallbackExceptionHandler.h>

namespace Morvex
{
namespace Messaging
{
namespace Detail
{

ContinuationQueue::~ContinuationQueue()
{
    // Again while a dropped job's captures added new work when they went.
    for (;;) {
        clear();
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_jobs.empty() && m_sourceId == 0) {
            break;
        }
    }
}

void ContinuationQueue::add(Job job)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_jobs.push_back(std::move(job));
    if (m_sourceId == 0) {
        m_sourceId = g_idle_add_full(G_PRIORITY_DEFAULT, &ContinuationQueue::onIdle, this, nullptr);
    }
}

gboolean ContinuationQueue::onIdle(gpointer data)
{
    static_cast<ContinuationQueue *>(data)->dispatch();
    return G_SOURCE_REMOVE;
}

void ContinuationQueue::dispatch()
{
    std::list<Job> jobs;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_sourceId = 0;
        jobs.swap(m_jobs);
    }
    while (!jobs.empty()) {
        // Unlinked first, so that the job is destroyed right after it ran, also when it throws.
        std::list<Job> current;
        current.splice(current.begin(), jobs, jobs.begin());
        // An empty job is a programming error: calling it throws std::bad_function_call, which
        // is reported like any exception of a job.
        Tools::invokeCatching("ContinuationQueue job", [&current] { current.front()(); });
    }
}

void ContinuationQueue::clear()
{
    std::list<Job> dropped;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_sourceId != 0) {
            g_source_remove(m_sourceId);
            m_sourceId = 0;
        }
        dropped.swap(m_jobs);
    }
    // Destroyed outside the lock: a job's captures may add to the queue when they go.
}

} // namespace Detail
} // namespace Messaging
} // namespace Morvex
