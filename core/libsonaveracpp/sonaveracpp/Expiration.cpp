#include <sonaveracpp/Expiration.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/TimerLockPrivate.h>

#include <memory>

namespace Morvex
{
namespace Tools
{

namespace Detail
{

GRecMutex *timerMutex()
{
    // Statically allocated GRecMutex needs no initialisation.
    static GRecMutex s_mainThreadJobMutex;
    return &s_mainThreadJobMutex;
}

} // namespace Detail

using Detail::TimerLock;

Expiration::Expiration(std::function<void()> callback, Mode mode) : m_callback(std::move(callback)), m_mode(mode) {}

Expiration::Expiration(Mode mode) : m_mode(mode) {}

Expiration::~Expiration()
{
    std::function<void()> callback;
    {
        TimerLock lock;
        cancel();
        // Destroyed outside the lock: the callback may own objects whose destructors arm timers.
        callback.swap(m_callback);
    }
}

Expiration &Expiration::operator=(const std::function<void()> &callback)
{
    std::function<void()> old = callback;
    {
        TimerLock lock;
        m_callback.swap(old);
    }
    return *this;
}

void Expiration::refresh()
{
    TimerLock lock;
    cancel();
    m_sourceId = g_idle_add(&Expiration::onExpired, this);
}

void Expiration::refresh(unsigned seconds, unsigned milliseconds, int priority)
{
    armTimeout(seconds, milliseconds, priority);
}

void Expiration::refresh(const std::chrono::milliseconds &delay)
{
    // A negative delay means "already due", not a wrap-around to an interval of many days.
    armTimeout(0, delay.count() < 0 ? 0 : static_cast<guint64>(delay.count()), G_PRIORITY_DEFAULT);
}

void Expiration::refresh(std::chrono::steady_clock::time_point deadline)
{
    auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    refresh(delay < std::chrono::milliseconds::zero() ? std::chrono::milliseconds::zero() : delay);
}

void Expiration::armTimeout(unsigned seconds, guint64 milliseconds, int priority)
{
    TimerLock lock;
    cancel();
    if (seconds != 0 && milliseconds == 0) {
        m_sourceId = g_timeout_add_seconds_full(priority, seconds, &Expiration::onExpired, this, nullptr);
        return;
    }
    // Computed wide and capped, so that a long delay never wraps into a short one.
    guint64 interval = static_cast<guint64>(seconds) * 1000u + milliseconds;
    if (interval > G_MAXUINT) {
        interval = G_MAXUINT;
    }
    m_sourceId = g_timeout_add_full(priority, static_cast<guint>(interval), &Expiration::onExpired, this, nullptr);
}

bool Expiration::cancel()
{
    TimerLock lock;
    if (m_sourceId == 0) {
        return false;
    }
    g_source_remove(m_sourceId);
    m_sourceId = 0;
    return true;
}

bool Expiration::isPending() const
{
    TimerLock lock;
    return m_sourceId != 0;
}

gint64 Expiration::getReadyTime() const
{
    TimerLock lock;
    if (m_sourceId == 0) {
        return -1;
    }
    GSource *source = g_main_context_find_source_by_id(nullptr, m_sourceId);
    return source ? g_source_get_ready_time(source) : -1;
}

std::chrono::milliseconds Expiration::getRemainingTime() const
{
    gint64 ready = getReadyTime();
    if (ready == -1) {
        return std::chrono::milliseconds(-1);
    }
    gint64 remaining = (ready + 500 - g_get_monotonic_time()) / 1000;
    return std::chrono::milliseconds(remaining < 0 ? 0 : remaining);
}

gboolean Expiration::onExpired(gpointer data)
{
    std::function<void()> callback;
    Mode mode;
    {
        TimerLock lock;
        // Cancelled (or destroyed) on another thread after GLib picked the source: do not touch
        // the object, it may be gone.
        if (Detail::currentSourceWasRemoved()) {
            return G_SOURCE_REMOVE;
        }
        auto *self = static_cast<Expiration *>(data);
        callback = self->m_callback;
        mode = self->m_mode;
        if (mode == OneShot) {
            self->m_sourceId = 0;
        }
    }
    // The copy runs, so the callback may refresh, cancel or destroy its own Expiration.
    if (callback) {
        invokeCatching("Expiration", callback);
    }
    return mode == Repeating ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void Expiration::schedule(const std::function<void()> &callback, unsigned seconds, unsigned milliseconds)
{
    auto expiration = std::make_shared<Expiration>(OneShot);
    // The stored callback owns the Expiration until it has run; the copy taken at expiry keeps it
    // alive while it runs.
    *expiration = [self = expiration, callback]() {
        struct DropSelf {
            Expiration &expiration;
            ~DropSelf() { expiration = std::function<void()>(); }
        } dropSelf{*self};
        if (callback) {
            callback();
        }
    };
    expiration->refresh(seconds, milliseconds, G_PRIORITY_DEFAULT);
}

} // namespace Tools
} // namespace Morvex
