/*
 * Tests the process and network readers against files the tests write and against the live host.
 * The ProcFolder fixture builds a throwaway folder shaped like a process entry, fills its status
 * and stat files, and points ProcessInfo::update at it, so parsing edge cases can be pinned
 * exactly. Other tests compare readings of the running test process with ps output, and
 * NetworkInfo results with ip output and real sockets. runCommand is the shared helper that
 * captures a shell command's text for those comparisons.
 */
#include <sonaveracpp/NetworkInfo.h>
#include <sonaveracpp/ProcessInfo.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <ifaddrs.h>
#include <iterator>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

using namespace Morvex::Tools;

namespace
{

// Collects a command's standard output by reading the pipe in 256-byte pieces until end of file;
// it returns an empty string if popen fails and ignores the exit status, so callers check the text
// itself.
std::string runCommand(const std::string &command)
{
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return output;
    }
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe)) {
        output += buffer;
    }
    pclose(pipe);
    return output;
}

// A folder laid out like /proc/<pid>, with the files the test writes.
class ProcFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the array must be writable, and m_dir
        // is set only after the call has succeeded.
        char dirTemplate[] = "/tmp/procinfo-XXXXXX";
        // A fatal failure in SetUp makes gtest skip the test body, so no test writes into an unset
        // path.
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        m_dir = dirTemplate;
    }
    void TearDown() override
    {
        // Removes just the two files the tests create, because rmdir only succeeds on an empty
        // folder.
        unlink((m_dir + "/status").c_str());
        unlink((m_dir + "/stat").c_str());
        rmdir(m_dir.c_str());
    }
    // The temporary stream truncates the file and closes at the end of the statement, so the text
    // is on disk before the next update reads it.
    void write(const std::string &name, const std::string &text) { std::ofstream(m_dir + "/" + name) << text; }

    std::string m_dir;
};

// Status text with awkward lines: a name holding parentheses, virtual sizes beyond 32 bits, a line
// without a colon, a Threads value that is only whitespace and a non-numeric switch count; update
// is expected to read it without throwing.
const char *const c_status = "Name:\tmy (odd) prog\n"
                             "Umask:\t0022\n"
                             "State:\tS (sleeping)\n"
                             "Pid:\t4321\n"
                             "PPid:\t1\n"
                             "FDSize:\t64\n"
                             "VmPeak:\t  30000000000 kB\n"
                             "VmSize:\t  21990232555 kB\n"
                             "VmHWM:\t    2048 kB\n"
                             "VmRSS:\t    1234 kB\n"
                             "no colon on this line\n"
                             "Threads:\t\t \n"
                             "voluntary_ctxt_switches:\t17\n"
                             "nonvoluntary_ctxt_switches:\tmany\n";

TEST_F(ProcFolder, StatusFiguresAndTextsAreRead)
{
    write("status", c_status);
    ProcessInfo info;
    info.update(m_dir);
    // The command is taken from the Name line whole, parentheses and spaces included.
    EXPECT_EQ(info.getProcessCommand(), "my (odd) prog");
    EXPECT_EQ(info.getCurrentState(), "S (sleeping)");
    EXPECT_EQ(info.getPid(), 4321);
    EXPECT_EQ(info.getParentPid(), 1);
    EXPECT_EQ(info.getFileDescriptorSlotsAllocated(), 64);
    EXPECT_EQ(info.getResidentSetSize(), 1234);
    EXPECT_EQ(info.getPeakResidentSetSize(), 2048);
    // A 64-bit host's virtual sizes in kB do not fit into 32 bits.
    EXPECT_EQ(info.getVirtualMemorySize(), 21990232555LL);
    EXPECT_EQ(info.getPeakVirtualMemorySize(), 30000000000LL);
    EXPECT_EQ(info.getVoluntaryContextSwitches(), 17);
    // "many" is not a number, so the count is expected to read as 0 rather than raise an error.
    EXPECT_EQ(info.getNonVoluntaryContextSwitches(), 0);
}

TEST(ProcessInfo, KernelThreadHasNoMemoryFigures)
{
    // Kernel threads have no VmRSS line; kthreadd is one where the host's pids are seen.
    std::ifstream status("/proc/2/status");
    const std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
    // Skips when pid 2 cannot be read, for example in a separate pid namespace, or when it is an
    // ordinary process with memory lines.
    if (text.empty() || text.find("VmRSS") != std::string::npos) {
        GTEST_SKIP() << "pid 2 is no kernel thread here";
    }
    // The pid constructor reads at once; the absent Vm lines are expected to leave all four memory
    // figures at 0.
    const ProcessInfo info(2u);
    EXPECT_EQ(info.getPid(), 2);
    EXPECT_EQ(info.getResidentSetSize(), 0);
    EXPECT_EQ(info.getPeakResidentSetSize(), 0);
    EXPECT_EQ(info.getVirtualMemorySize(), 0);
    EXPECT_EQ(info.getPeakVirtualMemorySize(), 0);
}

TEST_F(ProcFolder, StatIsReadBehindTheLastParenthesis)
{
    write("status", c_status);
    struct Case {
        const char *stat;
        unsigned user, system, childrenUser, childrenSystem;
    };
    // Each case gives a stat line and the expected utime, stime, cutime and cstime ticks, counted
    // from after the last closing parenthesis. In the third case the command text is "a) b", so S
    // and 1 to 10 fill the state through cmajflt fields, and 11, 12, 13, 14 become the four times.
    // The first case has a negative children user time, which is expected to read as 0.
    const Case cases[] = {
        {"4321 (my) (odd prog) S 1 4321 4321 0 -1 4194560 100 0 0 0 250 125 -3 7 20 0 1 0 12345\n", 250, 125, 0, 7},
        {"4321 (plain) R 1 4321 4321 0 -1 4194560 100 0 0 0 4294967295 1 2 3 20 0\n", 4294967295u, 1, 2, 3},
        {"4321 (a) b) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14\n", 11, 12, 13, 14},
    };
    for (const Case &c : cases) {
        write("stat", c.stat);
        ProcessInfo info;
        info.update(m_dir);
        // Times are reported in seconds, ticks divided by ticksPerSec; for example, 250 ticks at
        // 100 per second would read 2.5.
        const double tick = 1.0 / static_cast<double>(ticksPerSec);
        EXPECT_DOUBLE_EQ(info.getUserTime(), c.user * tick) << c.stat;
        EXPECT_DOUBLE_EQ(info.getSystemTime(), c.system * tick) << c.stat;
        EXPECT_DOUBLE_EQ(info.getChildrenUserTime(), c.childrenUser * tick) << c.stat;
        EXPECT_DOUBLE_EQ(info.getChildrenSystemTime(), c.childrenSystem * tick) << c.stat;
        // The total is the sum of all four times, children included.
        EXPECT_DOUBLE_EQ(info.getTotalTime(), info.getUserTime() + info.getSystemTime() + info.getChildrenUserTime() +
                                                  info.getChildrenSystemTime());
    }
}

TEST_F(ProcFolder, ShortOrMissingStatKeepsEarlierTimes)
{
    write("status", c_status);
    write("stat", "1 (x) S 1 1 1 0 -1 0 0 0 0 0 50 60 70 80\n");
    ProcessInfo info;
    info.update(m_dir);
    const double tick = 1.0 / static_cast<double>(ticksPerSec);

    // This line stops after utime, so the user time takes the new 5 ticks while the fields it
    // lacks keep the 60, 70 and 80 from the first read.
    write("stat", "1 (x) S 1 1 1 0 -1 0 0 0 0 0 5\n");
    info.update(m_dir);
    EXPECT_DOUBLE_EQ(info.getUserTime(), 5 * tick);
    EXPECT_DOUBLE_EQ(info.getSystemTime(), 60 * tick);

    // With stat gone, update still succeeds and every time stays as it was.
    unlink((m_dir + "/stat").c_str());
    info.update(m_dir);
    EXPECT_DOUBLE_EQ(info.getUserTime(), 5 * tick);
    EXPECT_DOUBLE_EQ(info.getChildrenSystemTime(), 80 * tick);
}

TEST_F(ProcFolder, MissingStatusThrowsAndChangesNothing)
{
    write("status", c_status);
    ProcessInfo info;
    info.update(m_dir);
    try {
        // The error is expected to carry ENOENT in the generic category with only the plain errno
        // text as its message, and the values read earlier must survive the failed call.
        info.update(m_dir + "/nothing-here");
        FAIL() << "no exception";
    } catch (const std::system_error &error) {
        EXPECT_EQ(error.code(), std::error_code(ENOENT, std::generic_category()));
        EXPECT_STREQ(error.what(), std::generic_category().message(ENOENT).c_str());
    }
    EXPECT_EQ(info.getPid(), 4321);
    EXPECT_EQ(info.getProcessCommand(), "my (odd) prog");
}

TEST(ProcessInfo, OwnProcessMatchesPs)
{
    // Readings are taken before and after ps, so the ps figures sampled in between can be
    // bracketed.
    const ProcessInfo before;
    // ps prints resident and virtual size in kB with empty headers, the same units ProcessInfo
    // reports.
    const std::string ps = runCommand("ps -o rss=,vsz= -p " + std::to_string(getpid()));
    const ProcessInfo after;
    long long rss = 0, vsz = 0;
    ASSERT_EQ(std::sscanf(ps.c_str(), "%lld %lld", &rss, &vsz), 2) << ps;

    EXPECT_EQ(before.getPid(), getpid());
    EXPECT_EQ(before.getParentPid(), getppid());
    // The kernel keeps only the first 15 characters of a process name, so the expected command is
    // cut the same way.
    EXPECT_EQ(before.getProcessCommand(), std::string("libsonaveracpp-ProcessAndNetworkInfoTest").substr(0, 15));
    // Memory moves a little between the readings.
    const auto near = [](long long value, long long low, long long high) {
        // The allowed drift is 2 % of the later reading, but at least 1024 kB; for example, a
        // later reading of 100000 kB gives a slack of 2000 kB on either side of the before..after
        // range.
        const long long slack = std::max<long long>(1024, high / 50);
        return value >= std::min(low, high) - slack && value <= std::max(low, high) + slack;
    };
    EXPECT_TRUE(near(rss, before.getResidentSetSize(), after.getResidentSetSize()))
        << rss << " vs " << before.getResidentSetSize() << ".." << after.getResidentSetSize();
    EXPECT_TRUE(near(vsz, before.getVirtualMemorySize(), after.getVirtualMemorySize()))
        << vsz << " vs " << before.getVirtualMemorySize() << ".." << after.getVirtualMemorySize();
    EXPECT_GE(after.getPeakResidentSetSize(), after.getResidentSetSize());

    ProcessInfo byPid(static_cast<unsigned>(getpid()));
    EXPECT_EQ(byPid.getPid(), getpid());
    // update with no argument re-reads the same process and must keep its pid.
    byPid.update();
    EXPECT_EQ(byPid.getPid(), getpid());
    EXPECT_GE(byPid.getTotalTime(), 0.0);
}

TEST(ProcessInfo, MissingProcessThrows)
{
    // Beyond the kernel's largest pid.
    EXPECT_THROW(ProcessInfo(4194305u), std::system_error);
}

TEST(NetworkInfo, MtuOfLoopbackMatchesIp)
{
    const std::string output = runCommand("ip link show lo");
    std::smatch match;
    // The regex takes the first "mtu N" figure from ip's text as the reference value.
    ASSERT_TRUE(std::regex_search(output, match, std::regex("mtu ([0-9]+)"))) << output;
    EXPECT_EQ(NetworkInfo::getMtu("lo"), std::stoi(match[1]));
    EXPECT_EQ(NetworkInfo::getMtu("no-such-if0"), -1);
    // Longer than an interface name can be: cut, not overrun.
    EXPECT_EQ(NetworkInfo::getMtu(std::string(40, 'x')), -1);
}

TEST(NetworkInfo, TcpInfo)
{
    // Sentinel values show whether a call wrote into the struct.
    NetworkInfo::info_t info{-5, -6, -7};
    // An invalid descriptor fails and must leave all three fields untouched.
    EXPECT_FALSE(NetworkInfo::getTcpInfo(-1, info));
    EXPECT_EQ(info.receiveBufferSize, -5);
    EXPECT_EQ(info.sendBufferSize, -6);
    EXPECT_EQ(info.maxSegmentSize, -7);

    // The overload without a descriptor is expected to succeed with positive values for all three
    // fields.
    ASSERT_TRUE(NetworkInfo::getTcpInfo(info));
    EXPECT_GT(info.receiveBufferSize, 0);
    EXPECT_GT(info.sendBufferSize, 0);
    EXPECT_GT(info.maxSegmentSize, 0);

    // A datagram socket answers the buffer sizes but no segment size.
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(udp, 0);
    info = {-5, -6, -7};
    // The call returns false, yet the two buffer sizes are filled, so a false result does not mean
    // nothing was written.
    EXPECT_FALSE(NetworkInfo::getTcpInfo(udp, info));
    EXPECT_GT(info.receiveBufferSize, 0);
    EXPECT_GT(info.sendBufferSize, 0);
    EXPECT_EQ(info.maxSegmentSize, -7);
    close(udp);
}

TEST(NetworkInfo, InterfacesWithStatistics)
{
    std::vector<std::string> names;
    // Every entry the callback sees is expected to carry statistics data, and loopback must be
    // among them.
    ASSERT_TRUE(NetworkInfo::iterateInterfaces([&names](ifaddrs *entry) {
        EXPECT_NE(entry->ifa_data, nullptr);
        names.push_back(entry->ifa_name);
    }));
    EXPECT_NE(std::find(names.begin(), names.end(), "lo"), names.end());
}

} // namespace
