/*
 * Polls a callback and yields the processor between polls, until it reports Done or the wall-clock
 * deadline set at entry passes.
 */
#include <sonaveracpp/SpinLoop.h>

#include <glib.h>

#include <sched.h>

#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "Sonaveracpp"

namespace Morvex
{
namespace Tools
{

int SpinLoop::spin(std::chrono::milliseconds timeout, std::function<CallbackResult()> callback)
{
    g_return_val_if_fail(callback, 1);
    const auto deadline = std::chrono::system_clock::now() + timeout;
    for (;;) {
        if (callback() == Done) {
            return 0;
        }
        sched_yield();
        // The deadline is checked after each poll, so a zero timeout still polls once.
        if (std::chrono::system_clock::now() >= deadline) {
            return 1;
        }
    }
}

} // namespace Tools
} // namespace Morvex
