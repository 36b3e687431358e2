/*
 * Times scopes and reports them per thread. Static maps keyed by the GThread hold each thread's
 * nesting depth and its report lines, newest first. A timer pushes its indented line at
 * construction and, through the iterator kept in m_line, rewrites it with the elapsed seconds at
 * destruction. When a thread's depth falls back to zero, its lines are traced in construction
 * order and the list is cleared. Disabled timers never touch the shared maps.
 */
#include <sonaveracpp/PerfTimer.h>

#include <sonaveracpp/Tracer.h>

#include <vector>

namespace Morvex
{
namespace Tools
{

bool PerfTimer::enable = false;
std::map<GThread *, int> PerfTimer::indentions;
std::map<GThread *, PerfTimer::Lines> PerfTimer::traceStacks;
std::mutex PerfTimer::s_tablesMutex;

// Whether the timer measures is fixed here, and changing enable later does not affect a timer that
// already exists.
PerfTimer::PerfTimer(const String &name, PerfTimerFlags flags)
    : m_name(name), m_enabled(flags == PerfTimerAlways || enable)
{
    doTimer();
}

PerfTimer::PerfTimer(const String &function, int line) : m_enabled(enable)
{
    if (m_enabled) {
        // The name is formatted only when enabled, so a disabled timer costs no formatting.
        m_name = String::printString("Function %s, Line %d", function.c_str(), line);
    }
    doTimer();
}

void PerfTimer::doTimer()
{
    if (!m_enabled) {
        return;
    }
    GThread *self = g_thread_self();
    {
        std::lock_guard<std::mutex> lock(s_tablesMutex);
        int &depth = indentions[self];
        Lines &lines = traceStacks[self];
        // Three spaces per level: a timer at depth 2 gets six. List iterators survive push_front,
        // so m_line stays valid until the outermost timer clears the list.
        lines.push_front(String(static_cast<size_t>(3 * depth), ' ') + m_name);
        m_line = lines.begin();
        ++depth;
    }
    // Started after the lock is released, so time spent waiting for the mutex is not counted.
    m_timer = g_timer_new();
}

PerfTimer::~PerfTimer()
{
    if (!m_enabled) {
        return;
    }
    g_timer_stop(m_timer);
    const double elapsed = g_timer_elapsed(m_timer, nullptr);
    g_timer_destroy(m_timer);

    GThread *self = g_thread_self();
    std::vector<String> report;
    {
        std::lock_guard<std::mutex> lock(s_tablesMutex);
        *m_line = String::printString("%s took %f", m_line->c_str(), elapsed);
        int &depth = indentions[self];
        // Inner timers end before outer ones, so at zero every line is complete; reversing turns
        // B, A (newest first) back into A then B.
        if (--depth == 0) {
            Lines &lines = traceStacks[self];
            report.assign(lines.rbegin(), lines.rend());
            lines.clear();
        }
    }
    // Logged outside the lock: a log sink may itself be timed.
    for (const String &line : report) {
        trace(Tracer::Info, "PerfTimer:", line);
    }
}

} // namespace Tools
} // namespace Morvex
