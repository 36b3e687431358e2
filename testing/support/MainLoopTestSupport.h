#pragma once

// Driving the default main context from tests. The time limits only keep a broken test from
// hanging; no test asserts on how long something took.

#include <glib.h>

#include <chrono>
#include <functional>

namespace MainLoopTestSupport
{

using namespace std::chrono_literals;

// Iterates the default main context until done() holds or the limit has passed; returns done().
// A short polling timer wakes the loop, so that conditions changed by other threads are seen.
inline bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 10s)
{
    const gint64 end = g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
    const guint poll = g_timeout_add(
        2, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool met = done();
    while (!met && g_get_monotonic_time() < end) {
        g_main_context_iteration(nullptr, TRUE);
        met = done();
    }
    g_source_remove(poll);
    return met;
}

// Iterates the default main context for about the given time.
inline void runFor(std::chrono::milliseconds duration)
{
    const gint64 end = g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    runUntil([end] { return g_get_monotonic_time() >= end; }, duration + 1s);
}

// Dispatches whatever is ready now, without waiting.
inline void drain()
{
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

} // namespace MainLoopTestSupport
