#pragma once

#include <sonaveracpp/CPointer.h>

#include <glib.h>

#include <functional>

namespace Morvex
{
namespace Tools
{

// An idle source of the default main context whose callback decides whether it runs again
// (true) or ends (false). Armed, cancelled and queried from any thread under the timer lock.
class IdleJob : private Uncopyable
{
public:
    explicit IdleJob(std::function<bool()> callback);
    virtual ~IdleJob();

    IdleJob &operator=(const std::function<bool()> &callback);

    // Cancels what is pending and adds an idle source at this GLib priority.
    void start(int priority = G_PRIORITY_DEFAULT_IDLE);
    // Also keeps a run in progress from being repeated.
    bool cancel();
    // False while the callback runs.
    bool isPending() const;

private:
    static gboolean onIdle(gpointer data);

    std::function<bool()> m_callback;
    guint m_sourceId = 0;
    guint m_runningSourceId = 0; // the source whose callback is running, 0 otherwise
};

} // namespace Tools
} // namespace Morvex
