#pragma once

#include <sonaveracpp/CPointer.h>

#include <glib.h>

#include <chrono>
#include <functional>

namespace Morvex
{
namespace Tools
{

// One timer of the default main context, owned by the object whose callback it runs. It may be
// armed, cancelled and queried from any thread; the callback always runs on the thread of the
// default main context, outside the timer lock.
class Expiration : private Uncopyable
{
public:
    enum Mode {
        OneShot = 0,   // the timer ends after one expiry
        Repeating = 1, // the timer fires again after every interval
    };

    Expiration(std::function<void()> callback, Mode mode);
    explicit Expiration(Mode mode);
    virtual ~Expiration();

    // Replaces the callback; an armed timer stays armed.
    Expiration &operator=(const std::function<void()> &callback);

    // Runs the callback from the next idle cycle of the main loop.
    void refresh();
    // A whole-second timer when only seconds are given (GLib may shift it by up to a second to
    // group wake-ups), otherwise a millisecond timer of seconds * 1000 + milliseconds.
    void refresh(unsigned seconds, unsigned milliseconds, int priority);
    // A millisecond timer at the default priority; a negative delay fires at the next iteration.
    void refresh(const std::chrono::milliseconds &delay);
    void refresh(std::chrono::steady_clock::time_point deadline);

    // Returns true when something was pending. A callback already running completes.
    bool cancel();
    bool isPending() const;

    // Monotonic microseconds of the pending timer; -1 when nothing or an idle run is pending.
    gint64 getReadyTime() const;
    // -1 ms when getReadyTime() is -1, else the time left rounded to the nearest millisecond.
    std::chrono::milliseconds getRemainingTime() const;

    // Fire and forget: runs callback once after the delay; it cannot be cancelled.
    static void schedule(const std::function<void()> &callback, unsigned seconds, unsigned milliseconds);

private:
    static gboolean onExpired(gpointer data);
    void armTimeout(unsigned seconds, guint64 milliseconds, int priority);

    guint m_sourceId = 0;
    std::function<void()> m_callback;
    Mode m_mode;
};

} // namespace Tools
} // namespace Morvex
