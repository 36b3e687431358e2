#pragma once

#include <sonaveracpp/CPointer.h>

#include <glib.h>

#include <atomic>
#include <functional>

namespace Morvex
{
namespace Tools
{

// A reusable slot for one task to run later on the main loop. Assigning several tasks before it
// runs gives one run of the last one. Tasks may be assigned from any thread; the job must be
// destroyed on the main thread or while no run can start.
class MainThreadJob : private Uncopyable
{
public:
    explicit MainThreadJob(int priority = G_PRIORITY_DEFAULT);
    virtual ~MainThreadJob();

    MainThreadJob &operator=(const std::function<void()> &task);

    bool isPending() const { return m_pending.load() != 0; }

private:
    static gboolean onIdle(gpointer data);

    std::atomic<guint> m_pending{0};
    int m_priority;
    std::function<void()> m_task;
};

} // namespace Tools
} // namespace Morvex
