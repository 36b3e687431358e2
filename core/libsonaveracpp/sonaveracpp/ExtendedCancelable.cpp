/*
 * Wraps a shared Cancelable. An explicit cancel forwards to it and then runs the extra callback;
 * destruction only cancels the inner one.
 */
#include <sonaveracpp/ExtendedCancelable.h>

#include <glib.h>

#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "Sonaveracpp"

namespace Morvex
{
namespace Tools
{

ExtendedCancelable::ExtendedCancelable(std::shared_ptr<Cancelable> inner, std::function<void()> extra)
    : m_inner(std::move(inner)), m_extra(std::move(extra))
{
}

ExtendedCancelable::~ExtendedCancelable()
{
    if (m_inner) {
        m_inner->cancel();
    }
}

void ExtendedCancelable::cancel()
{
    // With either one unset, GLib logs a critical and nothing is cancelled.
    g_return_if_fail(m_inner);
    g_return_if_fail(m_extra);
    m_inner->cancel();
    m_extra();
}

} // namespace Tools
} // namespace Morvex
