#pragma once

// The one road from the WAMP I/O threads to the GLib main loop: jobs added from any thread run
// on the default main context, in the order they were added, a batch per idle source.

#include <glib.h>

#include <functional>
#include <list>
#include <mutex>

namespace Morvex
{
namespace Messaging
{
namespace Detail
{

class ContinuationQueue
{
public:
    using Job = std::function<void()>;

    ContinuationQueue() = default;
    ContinuationQueue(const ContinuationQueue &) = delete;
    ContinuationQueue &operator=(const ContinuationQueue &) = delete;
    // Drops the waiting jobs without running them; no idle source outlives the queue.
    ~ContinuationQueue();

    // Appends a job; safe from any thread. The first job of a batch arms one idle source of
    // default priority on the default main context.
    void add(Job job);
    // Runs the jobs waiting now, oldest first; jobs they add run in a later iteration. A job that
    // throws is handed to the callback exception handler and the batch goes on.
    void dispatch();
    // Removes the armed idle source and destroys the waiting jobs without running them.
    void clear();

private:
    static gboolean onIdle(gpointer data);

    std::list<Job> m_jobs;
    std::mutex m_lock;
    guint m_sourceId = 0;
};

} // namespace Detail
} // namespace Messaging
} // namespace Morvex
