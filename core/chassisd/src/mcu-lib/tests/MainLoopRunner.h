#pragma once

// Runs the default main context from a test: for a while, or until a condition holds.

#include <glib.h>

#include <chrono>
#include <functional>

namespace MainLoopRunner
{

inline gint64 nowMs()
{
    return g_get_monotonic_time() / 1000;
}

// Iterates until the condition holds or the time is up; true when the condition held.
inline bool runUntil(const std::function<bool()> &condition,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
{
    const gint64 deadline = nowMs() + timeout.count();
    // A short periodic wake-up, so that a blocking iteration re-checks the condition.
    const guint tick = g_timeout_add(
        5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool met = condition();
    while (!met && nowMs() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        met = condition();
    }
    g_source_remove(tick);
    return met;
}

inline void runFor(std::chrono::milliseconds duration)
{
    const gint64 end = nowMs() + duration.count();
    runUntil([end] { return nowMs() >= end; }, duration + std::chrono::milliseconds(1000));
}

} // namespace MainLoopRunner
