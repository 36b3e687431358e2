#pragma once

// A snapshot of one process's identity, memory, context switches and CPU times, read from a
// folder laid out like /proc/<pid>. For diagnostics; nothing is kept beyond the snapshot.

#include <sonaveracpp/String.h>

#include <cstdint>
#include <map>

namespace Morvex
{
namespace Tools
{

// Clock ticks per second (sysconf(_SC_CLK_TCK)), read once when the library is loaded.
extern const long ticksPerSec;

class ProcessInfo
{
public:
    // Indexes of the figures read from the status file.
    enum Key {
        Pid = 0,
        ParentPid = 1,
        FileDescriptorSlots = 2,
        ResidentSetSize = 3,
        PeakResidentSetSize = 4,
        VirtualMemorySize = 5,
        PeakVirtualMemorySize = 6,
        VoluntaryContextSwitches = 7,
        NonVoluntaryContextSwitches = 8,
        KeyCount = 9,
    };

    // Status keys and the figure each one fills.
    static const std::map<String, Key> s_keys;

    // The calling process. Both constructors throw std::system_error (ENOENT) when the process's
    // status file cannot be opened.
    ProcessInfo();
    explicit ProcessInfo(unsigned pid);

    // Reads again the process of getPid().
    void update();
    // Reads any folder laid out like /proc/<pid>; throws std::system_error (ENOENT) and changes
    // nothing when its status file cannot be opened. A missing stat file leaves the CPU times.
    void update(const String &directory);

    String getProcessCommand() const { return m_processCommand; }
    String getCurrentState() const { return m_currentState; }

    // Memory figures in kB as the kernel prints them. They are 64 bits wide: a 64-bit host's
    // virtual size in kB does not fit into 32.
    int64_t getPid() const { return m_figures[Pid]; }
    int64_t getParentPid() const { return m_figures[ParentPid]; }
    int64_t getFileDescriptorSlotsAllocated() const { return m_figures[FileDescriptorSlots]; }
    int64_t getResidentSetSize() const { return m_figures[ResidentSetSize]; }
    int64_t getPeakResidentSetSize() const { return m_figures[PeakResidentSetSize]; }
    int64_t getVirtualMemorySize() const { return m_figures[VirtualMemorySize]; }
    int64_t getPeakVirtualMemorySize() const { return m_figures[PeakVirtualMemorySize]; }
    int64_t getVoluntaryContextSwitches() const { return m_figures[VoluntaryContextSwitches]; }
    int64_t getNonVoluntaryContextSwitches() const { return m_figures[NonVoluntaryContextSwitches]; }

    // Seconds.
    double getUserTime() const;
    double getSystemTime() const;
    double getChildrenUserTime() const;
    double getChildrenSystemTime() const;
    double getTotalTime() const;

private:
    void readStatus(const String &path);
    void readStat(const String &path);

    String m_processCommand;
    String m_currentState;
    int64_t m_figures[KeyCount] = {};
    uint32_t m_userTicks = 0;
    uint32_t m_systemTicks = 0;
    uint32_t m_childrenUserTicks = 0;
    uint32_t m_childrenSystemTicks = 0;
};

} // namespace Tools
} // namespace Morvex
