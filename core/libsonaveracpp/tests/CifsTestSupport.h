#pragma once

// The stand-ins of the SMB programs (testing/cifs-stubs: mount.cifs, umount, sonavera-cifs) on
// PATH for one test: a folder of their own records every call and holds what each call answers.

#include "MainLoopTestSupport.h"
#include "TraceTestHelpers.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace CifsTesting
{

// One recorded call: the program's name and arguments, and USER and PASSWD as it saw them.
struct Call {
    std::vector<std::string> argv;
    std::string user;
    std::string passwd;
};

class CifsStubs
{
public:
    CifsStubs()
    {
        gchar *dir = g_dir_make_tmp("cifs-stubs-XXXXXX", nullptr);
        m_dir = dir ? dir : "";
        g_free(dir);
        const char *testing = g_getenv("SONAVERA_TESTING_DIR");
        m_stubs = std::string(testing ? testing : "testing") + "/cifs-stubs";
        const char *path = g_getenv("PATH");
        m_oldPath = path ? path : "/usr/bin:/bin";
        g_setenv("CIFS_STUB_DIR", m_dir.c_str(), TRUE);
        g_setenv("PATH", (m_stubs + ":" + m_oldPath).c_str(), TRUE);
    }
    ~CifsStubs()
    {
        g_setenv("PATH", m_oldPath.c_str(), TRUE);
        g_unsetenv("CIFS_STUB_DIR");
        TraceTesting::removeTree(m_dir);
    }
    CifsStubs(const CifsStubs &) = delete;
    CifsStubs &operator=(const CifsStubs &) = delete;

    // The stubs are no longer found (nor the real programs, which this machine may have).
    void removeFromPath() { g_setenv("PATH", "/nonexistent", TRUE); }

    // What call number n (from 1) of the program does; n 0 sets what every other call does.
    void answer(const std::string &program, int n, const std::string &out, const std::string &err = "",
                int exitStatus = 0, int sleepSeconds = 0)
    {
        const std::string folder = m_dir + "/" + program + (n > 0 ? "." + std::to_string(n) : "");
        TraceTesting::removeTree(folder);
        g_mkdir_with_parents(folder.c_str(), 0755);
        if (!out.empty())
            TraceTesting::writeFile(folder + "/stdout", out);
        if (!err.empty())
            TraceTesting::writeFile(folder + "/stderr", err);
        if (exitStatus != 0)
            TraceTesting::writeFile(folder + "/exit", std::to_string(exitStatus));
        if (sleepSeconds != 0)
            TraceTesting::writeFile(folder + "/sleep", std::to_string(sleepSeconds));
    }

    std::vector<Call> calls(const std::string &program = "") const
    {
        std::vector<Call> result;
        const std::string text = TraceTesting::readFile(m_dir + "/calls");
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            Call call;
            std::vector<std::string> fields;
            size_t at = start;
            while (true) {
                const size_t tab = text.find('\t', at);
                if (tab == std::string::npos || tab > end) {
                    fields.push_back(text.substr(at, end - at));
                    break;
                }
                fields.push_back(text.substr(at, tab - at));
                at = tab + 1;
            }
            start = end + 1;
            if (fields.size() < 3)
                continue;
            call.passwd = fields.back().substr(7);
            fields.pop_back();
            call.user = fields.back().substr(5);
            fields.pop_back();
            call.argv = fields;
            if (program.empty() || call.argv[0] == program)
                result.push_back(call);
        }
        return result;
    }

    // The process id of call n of the program, -1 before it started.
    int pid(const std::string &program, int n) const
    {
        const std::string text = TraceTesting::readFile(m_dir + "/" + program + "." + std::to_string(n) + ".pid");
        return text.empty() ? -1 : std::atoi(text.c_str());
    }

    const std::string &dir() const { return m_dir; }

private:
    std::string m_dir;
    std::string m_stubs;
    std::string m_oldPath;
};

// True once the process no longer exists (it ended and was reaped).
inline bool processIsGone(int pid)
{
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace CifsTesting
