#pragma once

// What the ALSA control tests share: a private System V IPC namespace (the controls' shared
// segments are never removed, so they must not land in the machine's), the test sound card of
// testing/alsa-ctl-plugin as the device "default" with a state file of the test's own, outside
// programs as peers, and the log capture of testing/support.

#include "LogLinesCapture.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace AlsaTestSupport
{

inline std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

// Runs a program (no shell) and returns its exit status, standard output in out.
inline int run(const std::vector<std::string> &argv, std::string *out = nullptr)
{
    std::vector<char *> args;
    for (const auto &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    gchar *output = nullptr;
    gchar *errors = nullptr;
    gint status = -1;
    GError *error = nullptr;
    const gboolean started = g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &output,
                                          &errors, &status, &error);
    if (!started) {
        ADD_FAILURE() << "cannot run " << argv[0] << ": " << error->message;
        g_error_free(error);
        return -1;
    }
    if (out) {
        *out = output ? output : "";
    }
    g_free(output);
    g_free(errors);
    return g_spawn_check_wait_status(status, nullptr) ? 0 : (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// A fresh IPC namespace for this process and the programs it starts.
inline void enterPrivateIpcNamespace()
{
    ASSERT_EQ(unshare(CLONE_NEWIPC), 0) << "unshare(CLONE_NEWIPC) needs root: " << g_strerror(errno);
}

// The test sound card as "default", its values in a file of this test's own, which amixer
// started by the test shares.
class TestSoundCard
{
public:
    TestSoundCard()
    {
        m_folder = g_dir_make_tmp("alsa-test-XXXXXX", nullptr);
        const std::string config = env("SONAVERA_BUILD_DIR") + "/testing/alsa-ctl-plugin/asound.conf";
        g_setenv("ALSA_CONFIG_PATH", config.c_str(), TRUE);
        g_setenv("SONAVERA_TEST_ALSA_STATE", statePath().c_str(), TRUE);
        g_unsetenv("SONAVERA_MOCK_ALSA");
    }
    ~TestSoundCard()
    {
        g_unlink(statePath().c_str());
        g_rmdir(m_folder);
        g_free(m_folder);
    }
    TestSoundCard(const TestSoundCard &) = delete;
    TestSoundCard &operator=(const TestSoundCard &) = delete;

    std::string statePath() const { return std::string(m_folder) + "/state"; }

    // amixer's "values=" line of an element.
    static std::string amixerValues(const std::string &element)
    {
        std::string out;
        EXPECT_EQ(run({"amixer", "-D", "default", "cget", "name=" + element}, &out), 0) << out;
        const auto at = out.find(": values=");
        if (at == std::string::npos) {
            return "";
        }
        const auto end = out.find('\n', at);
        return out.substr(at + 9, end - at - 9);
    }

    static int amixerSet(const std::string &element, const std::string &value)
    {
        return run({"amixer", "-q", "-D", "default", "cset", "name=" + element, value});
    }

private:
    gchar *m_folder = nullptr;
};

// Every announcement of a control set or the store, in order.
struct Announcements {
    std::vector<std::pair<std::string, std::string>> seen;

    void add(const std::string &element, const std::string &value) { seen.emplace_back(element, value); }
    size_t count(const std::string &element) const
    {
        return std::count_if(seen.begin(), seen.end(), [&](const auto &entry) { return entry.first == element; });
    }
    std::string last(const std::string &element) const
    {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
            if (it->first == element) {
                return it->second;
            }
        }
        return "<none>";
    }
};

} // namespace AlsaTestSupport
