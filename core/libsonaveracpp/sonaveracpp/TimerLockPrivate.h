#pragma once

#include <glib.h>

namespace Morvex
{
namespace Tools
{
namespace Detail
{

// The one recursive lock that guards the source ids and callbacks of every Expiration and
// IdleJob, so that timers may be armed, cancelled and queried from any thread. Callbacks run
// outside it.
GRecMutex *timerMutex();

class TimerLock
{
public:
    TimerLock() { g_rec_mutex_lock(timerMutex()); }
    ~TimerLock() { g_rec_mutex_unlock(timerMutex()); }
    TimerLock(const TimerLock &) = delete;
    TimerLock &operator=(const TimerLock &) = delete;
};

// True when the source being dispatched on this thread was removed after GLib picked it for
// dispatch: a cancel on another thread won the race, so the callback must not run. Call with the
// lock held that the cancelling side holds around g_source_remove.
inline bool currentSourceWasRemoved()
{
    GSource *current = g_main_current_source();
    return current && g_source_is_destroyed(current);
}

} // namespace Detail
} // namespace Tools
} // namespace Morvex
