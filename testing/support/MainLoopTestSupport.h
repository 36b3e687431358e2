#pragma once

// Driving the default main context from tests, one set of helpers for every test program. Times
// are milliseconds. The limits only keep a broken test from hanging; no test asserts on how long
// something took. c_defaultGuardMs is generous on purpose: on a shared machine whose cores are all
// busy a sanitizer-built test and its peers (a TLS handshake, a stand-in making its keys) take
// many seconds for what otherwise takes milliseconds.

#include <glib.h>

#include <functional>

namespace MainLoopTestSupport
{

constexpr unsigned c_defaultGuardMs = 60000;

// Iterates the default main context until done() holds or guardMs passed; returns done(). A
// short polling timer wakes the loop, so that conditions changed by other threads are seen.
inline bool runUntil(const std::function<bool()> &done, unsigned guardMs = c_defaultGuardMs)
{
    const gint64 end = g_get_monotonic_time() + gint64(guardMs) * 1000;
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

// Iterates the default main context for about ms milliseconds.
inline void runFor(unsigned ms)
{
    const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
    runUntil([end] { return g_get_monotonic_time() >= end; }, ms + 1000);
}

// Dispatches whatever is ready now, without waiting.
inline void drain()
{
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

} // namespace MainLoopTestSupport
