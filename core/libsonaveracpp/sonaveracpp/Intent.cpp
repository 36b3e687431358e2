/*
 * Drives an Intent through NotRunning, Running and Fulfilled. run() arms an optional timeout,
 * stores the done callback and checks the dependencies at once. handleChangedDependencies()
 * fulfils the intent only when no start delay is pending and every predicate holds. When the
 * timeout expires it calls cancel(true), which reports false; when the start delay expires it
 * checks the dependencies again.
 */
#include <sonaveracpp/Intent.h>

#include <sonaveracpp/Tracer.h>

#include <glib.h>

#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "Sonaveracpp"

namespace Morvex
{
namespace Tools
{

Intent::Intent()
    : m_timeout([this] { cancel(true); }, Expiration::OneShot),
      m_startDelay([this] { handleChangedDependencies(); }, Expiration::OneShot)
{
}

Intent::~Intent()
{
    // Neither the dependencies nor the done callback are called; the timers cancel themselves.
    m_dependencies = nullptr;
    m_doneCallback = nullptr;
}

void Intent::addDependency(std::function<bool()> predicate)
{
    if (!predicate) {
        return;
    }
    if (!m_dependencies) {
        m_dependencies = std::move(predicate);
        return;
    }
    // The combined predicate short-circuits: with A added before B, B is evaluated only when A
    // returns true.
    m_dependencies = [first = std::move(m_dependencies), second = std::move(predicate)]() {
        return first() && second();
    };
}

void Intent::setStartDelay(std::chrono::milliseconds delay)
{
    // The delay is only ever extended. With 300 ms still pending, a request for 100 ms keeps the
    // 300 ms.
    if (!m_startDelay.isPending() || m_startDelay.getRemainingTime() < delay) {
        m_startDelay.refresh(delay);
    }
}

void Intent::run(DoneCb done, std::chrono::milliseconds timeout)
{
    g_return_if_fail(!isFulfilled());
    // Any earlier run is ended without calling its old done callback, before the new callback
    // replaces it.
    cancel();
    if (timeout.count() > 0) {
        trace(Tracer::Info, "intent is timing out in", timeout.count(), "ms");
        m_timeout.refresh(timeout);
    }
    m_doneCallback = std::move(done);
    m_state = Running;
    handleChangedDependencies();
}

void Intent::handleChangedDependencies()
{
    if (m_state != Running || m_startDelay.isPending()) {
        return;
    }
    if (!m_dependencies || m_dependencies()) {
        fulfill();
    }
}

void Intent::cancel()
{
    if (m_state == Running) {
        cancel(false);
    }
}

void Intent::cancel(bool notify)
{
    m_state = NotRunning;
    m_timeout.cancel();
    // State and callback are reset before done runs, so done may call run() again without its new
    // callback being overwritten.
    DoneCb done = std::move(m_doneCallback);
    m_doneCallback = nullptr;
    if (notify && done) {
        done(false);
    }
}

void Intent::fulfill()
{
    m_state = Fulfilled;
    m_timeout.cancel();
    DoneCb done = std::move(m_doneCallback);
    m_doneCallback = nullptr;
    // doFulfill runs with the state already Fulfilled and before done(true), so done sees the
    // action's effects.
    doFulfill();
    if (done) {
        done(true);
    }
}

} // namespace Tools
} // namespace Morvex
