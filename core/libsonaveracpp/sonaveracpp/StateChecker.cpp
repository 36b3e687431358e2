/*
 * Evaluates the predicate at once. While it fails, a one-shot timer is re-armed to evaluate it
 * again after the interval, and once it holds the stored callback runs.
 */
#include <sonaveracpp/StateChecker.h>

#include <glib.h>

#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "Sonaveracpp"

namespace Morvex
{
namespace Tools
{

StateChecker::StateChecker(const std::function<bool()> &predicate, int intervalSeconds)
    : m_predicate(predicate), m_intervalSeconds(intervalSeconds),
      m_timer([this] { invokeCallbackOrRefreshTimeout(); }, Expiration::OneShot)
{
    g_warn_if_fail(m_predicate);
}

StateChecker::~StateChecker() = default;

void StateChecker::invokeCallbackOnceStateIsReached(const std::function<void()> &callback)
{
    m_callback = callback;
    invokeCallbackOrRefreshTimeout();
}

void StateChecker::invokeCallbackOrRefreshTimeout()
{
    if (!m_predicate) {
        return;
    }
    if (!m_predicate()) {
        // A negative interval is passed as zero seconds.
        m_timer.refresh(static_cast<unsigned>(m_intervalSeconds > 0 ? m_intervalSeconds : 0), 0, G_PRIORITY_DEFAULT);
        return;
    }
    // Moving the callback out and clearing it first makes it run only once, and lets it install a
    // new callback without that one being lost.
    std::function<void()> callback = std::move(m_callback);
    m_callback = nullptr;
    if (callback) {
        callback();
    }
}

} // namespace Tools
} // namespace Morvex
