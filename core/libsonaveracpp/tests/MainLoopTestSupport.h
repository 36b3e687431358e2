#pragma once

// Driving the default main context from tests. The time limits only guard against hangs; no
// test asserts on how long something took.

#include <glib.h>

#include <functional>

namespace MainLoopTestSupport
{

// Iterates the default main context until done() holds or guardMs passed; returns done(). A
// short polling timer wakes the loop, so that conditions changed by other threads are seen.
inline bool runUntil(const std::function<bool()> &done, unsigned guardMs = 10000)
{
    guint poll = g_timeout_add(
        2, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool expired = false;
    guint guard = g_timeout_add(
        guardMs,
        [](gpointer data) -> gboolean {
            *static_cast<bool *>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired) {
        g_main_context_iteration(nullptr, TRUE);
    }
    if (!expired) {
        g_source_remove(guard);
    }
    g_source_remove(poll);
    return done();
}

// Iterates the default main context for about ms milliseconds.
inline void runFor(unsigned ms)
{
    bool expired = false;
    g_timeout_add(
        ms,
        [](gpointer data) -> gboolean {
            *static_cast<bool *>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!expired) {
        g_main_context_iteration(nullptr, TRUE);
    }
}

// Dispatches whatever is ready now, without waiting.
inline void drain()
{
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

} // namespace MainLoopTestSupport
