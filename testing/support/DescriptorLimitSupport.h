#pragma once

// The soft descriptor limit of the test process lowered for one test, so that the connection
// budget of its guarded servers (sonavera/systems/sonavera_server_guard.h) leaves room for this
// many connections beside the descriptors the process holds; restored afterwards.
//
// The budget counts connections only: once they fill it, what is left to the process is the
// limit's reserve less the descriptors it held already. A test that still makes clients of its
// own then (curl takes four descriptors to start) asks for that many to spare.

#include <sonavera/systems/sonavera_server_guard.h>

#include <dirent.h>
#include <sys/resource.h>

namespace DescriptorLimitSupport
{

class LoweredDescriptorLimit
{
public:
    explicit LoweredDescriptorLimit(rlim_t room, rlim_t spare = 0)
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        const rlim_t open = openDescriptors();
        rlimit lowered = m_saved;
        for (lowered.rlim_cur = open + room; lowered.rlim_cur < m_saved.rlim_cur; ++lowered.rlim_cur) {
            setrlimit(RLIMIT_NOFILE, &lowered);
            const rlim_t budget = sonavera_server_guard_get_connection_budget();
            if (budget >= open + room && (spare == 0 || lowered.rlim_cur - budget >= open + spare)) {
                break;
            }
        }
    }
    ~LoweredDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &m_saved); }
    LoweredDescriptorLimit(const LoweredDescriptorLimit &) = delete;
    LoweredDescriptorLimit &operator=(const LoweredDescriptorLimit &) = delete;

    static rlim_t openDescriptors()
    {
        rlim_t count = 0;
        if (DIR *dir = opendir("/proc/self/fd")) {
            while (const dirent *entry = readdir(dir)) {
                count += entry->d_name[0] != '.';
            }
            closedir(dir);
        }
        return count;
    }

private:
    rlimit m_saved{};
};

} // namespace DescriptorLimitSupport
