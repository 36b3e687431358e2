/*
 * Fills a ProcessInfo from a /proc-style folder: readStatus parses the status file's key-value
 * lines into the figures, name and state, and readStat takes the four CPU tick counts from the
 * stat file. The time getters divide those ticks by ticksPerSec. A figure is overwritten only when
 * its key or field is found, so a later update keeps old values for anything missing.
 */
#include <sonaveracpp/ProcessInfo.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace Morvex
{
namespace Tools
{

const long ticksPerSec = ::sysconf(_SC_CLK_TCK);

const std::map<String, ProcessInfo::Key> ProcessInfo::s_keys = {
    {"Pid", Pid},
    {"PPid", ParentPid},
    {"FDSize", FileDescriptorSlots},
    {"VmRSS", ResidentSetSize},
    {"VmHWM", PeakResidentSetSize},
    {"VmSize", VirtualMemorySize},
    {"VmPeak", PeakVirtualMemorySize},
    {"voluntary_ctxt_switches", VoluntaryContextSwitches},
    {"nonvoluntary_ctxt_switches", NonVoluntaryContextSwitches},
};

ProcessInfo::ProcessInfo()
{
    update("/proc/self");
}

ProcessInfo::ProcessInfo(unsigned pid)
{
    update(buildString("/proc/", pid));
}

void ProcessInfo::update()
{
    // Reads /proc/<pid> for the Pid read last, not /proc/self, so the default constructor pins the
    // process id from its first read.
    update(buildString("/proc/", getPid()));
}

void ProcessInfo::update(const String &directory)
{
    // Status comes first: when it cannot be opened the exception leaves before stat is read, so
    // nothing changes.
    readStatus(directory + "/status");
    readStat(directory + "/stat");
}

void ProcessInfo::readStatus(const String &path)
{
    std::ifstream in(path);
    if (!in) {
        throw std::system_error(ENOENT, std::generic_category());
    }
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        // Lines with nothing after the colon are skipped; for "VmRSS:\t  1234 kB" strtol reads
        // from "1234 kB", stops at the space and stores 1234.
        const size_t value = line.find_first_not_of(" \t", colon + 1);
        if (value == std::string::npos) {
            continue;
        }
        const String key(line.substr(0, colon));
        const auto figure = s_keys.find(key);
        if (figure != s_keys.end()) {
            m_figures[figure->second] = std::strtol(line.c_str() + value, nullptr, 10);
        } else if (key == "Name") {
            // Name and State keep the whole rest of the line, such as "S (sleeping)" for State.
            m_processCommand = line.substr(value);
        } else if (key == "State") {
            m_currentState = line.substr(value);
        }
    }
}

void ProcessInfo::readStat(const String &path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return;
    }
    // The command name is enclosed in parentheses and may itself hold blanks and parentheses, so
    // the fields are counted from behind its last ')'. The temporaries are as wide as the
    // conversions, whatever the host's word size.
    unsigned long userTicks = 0;
    unsigned long systemTicks = 0;
    long childrenUserTicks = 0;
    long childrenSystemTicks = 0;
    int fields;
    const size_t close = line.rfind(')');
    if (close != std::string::npos) {
        // After the ')' come the state, five signed and five unsigned fields that are skipped,
        // then the user, system, children's user and children's system ticks.
        fields = std::sscanf(line.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu %ld %ld",
                             &userTicks, &systemTicks, &childrenUserTicks, &childrenSystemTicks);
    } else {
        // Without a ')' the pid and the command are skipped as single words.
        fields = std::sscanf(line.c_str(), "%*d %*s %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu %ld %ld",
                             &userTicks, &systemTicks, &childrenUserTicks, &childrenSystemTicks);
    }
    // sscanf returns the number of values it assigned, or EOF on early failure, so each field is
    // stored only when it was converted; a short line keeps the older values.
    if (fields >= 1) {
        m_userTicks = static_cast<uint32_t>(userTicks);
    }
    if (fields >= 2) {
        m_systemTicks = static_cast<uint32_t>(systemTicks);
    }
    if (fields >= 3) {
        // The children's counts are signed in the format; a negative one becomes 0.
        m_childrenUserTicks = childrenUserTicks < 0 ? 0 : static_cast<uint32_t>(childrenUserTicks);
    }
    if (fields >= 4) {
        m_childrenSystemTicks = childrenSystemTicks < 0 ? 0 : static_cast<uint32_t>(childrenSystemTicks);
    }
}

double ProcessInfo::getUserTime() const
{
    // For example, 250 ticks at 100 ticks per second give 2.5 s.
    return static_cast<double>(m_userTicks) / static_cast<double>(ticksPerSec);
}

double ProcessInfo::getSystemTime() const
{
    return static_cast<double>(m_systemTicks) / static_cast<double>(ticksPerSec);
}

double ProcessInfo::getChildrenUserTime() const
{
    return static_cast<double>(m_childrenUserTicks) / static_cast<double>(ticksPerSec);
}

double ProcessInfo::getChildrenSystemTime() const
{
    return static_cast<double>(m_childrenSystemTicks) / static_cast<double>(ticksPerSec);
}

double ProcessInfo::getTotalTime() const
{
    // Includes the children's times, so it can exceed the process's own user plus system time.
    return getUserTime() + getSystemTime() + getChildrenUserTime() + getChildrenSystemTime();
}

} // namespace Tools
} // namespace Morvex
