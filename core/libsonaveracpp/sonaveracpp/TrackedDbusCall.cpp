/*
 * Helpers for tracked D-Bus calls: GLib's precondition warning in the library's log domain, and a
 * test for GIO's cancellation error.
 */
#include <sonaveracpp/TrackedDbusCall.h>

namespace Morvex
{
namespace Tools
{

namespace Detail
{

void dbusCritical(const char *function, const char *condition)
{
    g_return_if_fail_warning("Sonaveracpp", function, condition);
}

bool isCancelledError(const GError *error)
{
    return error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

} // namespace Detail

} // namespace Tools
} // namespace Morvex
