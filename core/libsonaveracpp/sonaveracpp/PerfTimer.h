#pragma once

// Measures how long a scope takes. Nested timers of one thread form a tree that is logged in one
// block, indented by depth, when the thread's outermost timer ends. Off unless PerfTimer::enable
// is set or a timer is made to always measure.

#include <sonaveracpp/String.h>

#include <glib.h>

#include <list>
#include <map>
#include <mutex>

namespace Morvex
{
namespace Tools
{

enum PerfTimerFlags {
    PerfTimerAlways = 0,    // measures whether or not PerfTimer::enable is set
    PerfTimerIfEnabled = 1, // follows PerfTimer::enable (any value but 0 does)
};

class PerfTimer
{
public:
    // Switches the timers that follow it on; false at start.
    static bool enable;

    PerfTimer(const String &name, PerfTimerFlags flags);
    // Named "Function <function>, Line <line>"; measures only while enable is set.
    PerfTimer(const String &function, int line);
    virtual ~PerfTimer();

    PerfTimer(const PerfTimer &) = delete;
    PerfTimer &operator=(const PerfTimer &) = delete;

private:
    using Lines = std::list<String>;

    void doTimer();

    // Per thread: the nesting depth and the pending report, newest line first. Shared by all
    // threads, so every access holds s_tablesMutex.
    static std::map<GThread *, int> indentions;
    static std::map<GThread *, Lines> traceStacks;
    static std::mutex s_tablesMutex;

    String m_name;
    GTimer *m_timer = nullptr;
    Lines::iterator m_line;
    bool m_enabled;
};

} // namespace Tools
} // namespace Morvex
