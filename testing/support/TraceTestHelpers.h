// Helpers of the trace, problem report and key pair tests: child processes, a private /dev/log
// and a reader of published problem reports.
#ifndef SONAVERA_TESTS_TRACE_TEST_HELPERS_H
#define SONAVERA_TESTS_TRACE_TEST_HELPERS_H

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Cases that write the device's own paths (/tmp/reports, /var/...) run only inside testing/sandbox.
#define REQUIRE_SANDBOX()                                                                                              \
    do {                                                                                                               \
        if (!g_getenv("SANDBOX_DIR"))                                                                                  \
            GTEST_SKIP() << "runs only inside testing/sandbox";                                                        \
    } while (0)

namespace TraceTesting
{

// What a child process left behind.
struct ChildResult {
    int status = 0;     // as from waitpid
    std::string output; // everything it wrote to standard output and standard error
    bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    bool killedBy(int signal) const { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }
};

// Runs body in a forked child whose standard output and error are collected; the child exits
// with body's result. The child is single-threaded, so it may also change namespaces.
inline ChildResult runInChild(const std::function<int()> &body)
{
    int fds[2];
    if (pipe(fds) != 0)
        abort();
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        int rc = body();
        fflush(stdout);
        fflush(stderr);
        _exit(rc);
    }
    close(fds[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        result.output.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
    }
    return result;
}

// Binds a copy of a script over a program, in a mount namespace of the calling child only.
inline bool replaceProgram(const char *program, const std::string &script)
{
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    char path[] = "/tmp/stub.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, script.data(), script.size()) != static_cast<ssize_t>(script.size()))
        return false;
    close(fd);
    chmod(path, 0755);
    return mount(path, program, nullptr, MS_BIND, nullptr) == 0;
}

// Gives the calling, single-threaded process a mount namespace of its own in which /dev is an
// overlay and /dev/log is a datagram socket owned by the caller; the host's /dev stays untouched.
// Answers the socket, or -1.
//
// The namespace left behind is held open for the rest of the process: when the caller was its
// last member (a test program run directly by testing/sandbox), the kernel would otherwise detach
// its mounts, and /proc/self/maps would then show the caller's own files relative to the detached
// mount (a build under /tmp/x bound back by the sandbox appears as /build/...), so stack walks
// could no longer open them to name their functions.
inline int bindPrivateDevLog()
{
    if (open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC) < 0)
        return -1;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return -1;
    char scratch[] = "/tmp/devlog.XXXXXX";
    if (!mkdtemp(scratch) || mount("devlog", scratch, "tmpfs", 0, "mode=0755") != 0)
        return -1;
    const std::string upper = std::string(scratch) + "/upper";
    const std::string work = std::string(scratch) + "/work";
    mkdir(upper.c_str(), 0755);
    mkdir(work.c_str(), 0755);
    const std::string options = "lowerdir=/dev,upperdir=" + upper + ",workdir=" + work;
    if (mount("overlay", "/dev", "overlay", 0, options.c_str()) != 0)
        return -1;
    unlink("/dev/log");
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, "/dev/log");
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return -1;
    return fd;
}

// Every datagram waiting on the socket.
inline std::vector<std::string> drainDatagrams(int fd)
{
    std::vector<std::string> lines;
    char buffer[8192];
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0)
            break;
        lines.emplace_back(buffer, static_cast<size_t>(got));
    }
    return lines;
}

inline bool anyContains(const std::vector<std::string> &lines, const std::string &part)
{
    for (const auto &line : lines) {
        if (line.find(part) != std::string::npos)
            return true;
    }
    return false;
}

inline std::string readFile(const std::string &path)
{
    gchar *contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
        return {};
    std::string text(contents, length);
    g_free(contents);
    return text;
}

inline void writeFile(const std::string &path, const std::string &contents, int mode = 0644)
{
    gchar *dir = g_path_get_dirname(path.c_str());
    g_mkdir_with_parents(dir, 0755);
    g_free(dir);
    g_file_set_contents(path.c_str(), contents.data(), static_cast<gssize>(contents.size()), nullptr);
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

inline void removeTree(const std::string &path)
{
    const gchar *argv[] = {"/bin/rm", "-rf", path.c_str(), nullptr};
    g_spawn_sync(nullptr, const_cast<gchar **>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr);
}

// Names of the plain entries of a folder, sorted.
inline std::vector<std::string> listFolder(const std::string &path)
{
    std::vector<std::string> names;
    GDir *dir = g_dir_open(path.c_str(), 0, nullptr);
    if (!dir)
        return names;
    while (const gchar *name = g_dir_read_name(dir))
        names.emplace_back(name);
    g_dir_close(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// A published report, decompressed by gzip itself.
struct Report {
    bool valid = false;
    uint32_t type = 0;
    std::vector<std::pair<uint32_t, std::string>> records;

    std::vector<uint32_t> ids() const
    {
        std::vector<uint32_t> result;
        for (const auto &record : records)
            result.push_back(record.first);
        return result;
    }
    const std::string *find(uint32_t id) const
    {
        for (const auto &record : records) {
            if (record.first == id)
                return &record.second;
        }
        return nullptr;
    }
    size_t count(uint32_t id) const
    {
        size_t n = 0;
        for (const auto &record : records)
            n += record.first == id;
        return n;
    }
};

inline std::string gunzip(const std::string &path)
{
    const gchar *argv[] = {"/bin/gzip", "-dc", path.c_str(), nullptr};
    gint status = 0;
    GError *error = nullptr;
    // Binary output: read it from a pipe rather than through g_spawn_sync's text buffers.
    GPid pid;
    gint outFd = -1;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar **>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                  nullptr, &pid, nullptr, &outFd, nullptr, &error)) {
        g_clear_error(&error);
        return {};
    }
    std::string data;
    char buffer[4096];
    ssize_t got;
    while ((got = read(outFd, buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        data.append(buffer, static_cast<size_t>(got));
    }
    close(outFd);
    waitpid(pid, &status, 0);
    g_spawn_close_pid(pid);
    return data;
}

inline Report parseReport(const std::string &data)
{
    Report report;
    if (data.size() < 4)
        return report;
    memcpy(&report.type, data.data(), 4);
    size_t offset = 4;
    while (offset + 8 <= data.size()) {
        uint32_t id;
        uint32_t length;
        memcpy(&id, data.data() + offset, 4);
        memcpy(&length, data.data() + offset + 4, 4);
        offset += 8;
        if (offset + length > data.size())
            return report;
        report.records.emplace_back(id, data.substr(offset, length));
        offset += length;
    }
    report.valid = offset == data.size();
    return report;
}

inline Report readReport(const std::string &path)
{
    return parseReport(gunzip(path));
}

} // namespace TraceTesting

#endif
