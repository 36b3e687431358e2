#include <sonaveracpp/MainLoopCallback.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/MainLoopCallbackHelper.h>

#include <glib.h>

#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "Sonaveracpp"

namespace Morvex
{
namespace Tools
{

std::string to_string(MainLoopCallback::SchedulingPolicy policy)
{
    switch (policy) {
    case MainLoopCallback::Idle:
        return "Idle";
    case MainLoopCallback::Urgent:
        return "Urgent";
    }
    g_return_val_if_reached("Unknown");
}

MainLoopCallback::MainLoopCallback(std::function<void()> callback, SchedulingPolicy policy)
    : m_callback(std::move(callback)), m_policy(policy)
{
}

MainLoopCallback::~MainLoopCallback()
{
    if (m_destroyed) {
        *m_destroyed = true;
    }
    MainLoopCallbackHelper::get(m_policy).removeIfScheduled(this);
}

void MainLoopCallback::setCallback(std::function<void()> callback)
{
    m_callback = std::move(callback);
}

void MainLoopCallback::schedule()
{
    if (m_scheduled.exchange(true)) {
        return;
    }
    m_done = false;
    MainLoopCallbackHelper::get(m_policy).schedule(this);
}

void MainLoopCallback::doCallback()
{
    // Cleared first, so that a schedule() from inside the callback queues another run.
    m_scheduled = false;
    // The copy runs, so the callback may replace itself or destroy this object.
    std::function<void()> callback = m_callback;
    bool destroyed = false;
    bool *outer = m_destroyed;
    // The flag is unhooked again below, unless the destructor ran and this object is gone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    m_destroyed = &destroyed;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    if (callback) {
        invokeCatching("MainLoopCallback", callback);
    }
    if (destroyed) {
        if (outer) {
            *outer = true;
        }
        return;
    }
    m_destroyed = outer;
    m_done = true;
}

} // namespace Tools
} // namespace Morvex
