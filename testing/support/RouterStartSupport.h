#pragma once

// Starting a router in a test or a stand-in program. The router gives its listen 250 ms and
// throws "timeout during router listen" when the listen has not finished by then; on a machine
// whose cores are all busy the router's thread may not have got to it. A failed start may be
// tried again, so this tries until it listens, for a minute at most, and then lets the last
// failure through.

#include <glib.h>

#include <cstring>
#include <stdexcept>

namespace RouterStartSupport
{

template <typename Start> void startListening(Start &&start)
{
    const gint64 end = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
    for (;;) {
        try {
            start();
            return;
        } catch (const std::runtime_error &failure) {
            if (std::strcmp(failure.what(), "timeout during router listen") != 0 || g_get_monotonic_time() > end)
                throw;
        }
    }
}

} // namespace RouterStartSupport
