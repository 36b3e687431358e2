#pragma once

// TLS handshakes run GnuTLS on GLib's worker threads, which then idle in GLib's pools for a
// while. This toolchain's LeakSanitizer crashes reading the dynamic TLS of such a thread at exit,
// so a test program that speaks TLS registers this environment to let those threads end first:
//
//     const auto *const s_poolThreadsEnd = testing::AddGlobalTestEnvironment(new GlibPoolThreadsEnd);

#include "MainLoopTestSupport.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <string>

// The worker threads of GLib's thread pools in this process ("pool-" and the program name).
inline int glibPoolThreadCount()
{
    int count = 0;
    GDir *dir = g_dir_open("/proc/self/task", 0, nullptr);
    while (const char *task = dir ? g_dir_read_name(dir) : nullptr) {
        char *name = nullptr;
        const std::string path = std::string("/proc/self/task/") + task + "/comm";
        if (g_file_get_contents(path.c_str(), &name, nullptr, nullptr) && g_str_has_prefix(name, "pool-") &&
            !g_str_has_prefix(name, "pool-spawner")) {
            ++count;
        }
        g_free(name);
    }
    if (dir) {
        g_dir_close(dir);
    }
    return count;
}

class GlibPoolThreadsEnd : public testing::Environment
{
public:
    void TearDown() override
    {
        g_thread_pool_set_max_unused_threads(0);
        MainLoopTestSupport::runUntil(
            [] {
                g_thread_pool_stop_unused_threads();
                return glibPoolThreadCount() == 0;
            },
            5000);
    }
};
