// Helpers of the update tests: files, outside tools, peers serving update locations on
// 127.0.0.1, a main loop that waits for a condition, and what signals delivered.
#ifndef SONAVERA_TESTS_UPDATE_TEST_HELPERS_H
#define SONAVERA_TESTS_UPDATE_TEST_HELPERS_H

#include "MainLoopTestSupport.h"
#include "TraceTestHelpers.h"

#include <sonavera/sonavera.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <arpa/inet.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace UpdateTesting
{

using namespace TraceTesting;

// ---------------------------------------------------------------------------------------------
// Files and outside tools

inline bool exists(const std::string &path)
{
    return g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
}

// Runs a program to its end; its standard output, or a failed assertion.
inline std::string run(const std::vector<std::string> &command)
{
    std::vector<const gchar *> argv;
    for (const auto &a : command)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    gchar *out = nullptr;
    gchar *err = nullptr;
    gint status = 0;
    GError *error = nullptr;
    const bool ran = g_spawn_sync(nullptr, const_cast<gchar **>(argv.data()), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                  nullptr, &out, &err, &status, &error);
    EXPECT_TRUE(ran) << command[0] << ": " << (error ? error->message : "");
    EXPECT_TRUE(ran && g_spawn_check_wait_status(status, nullptr)) << command[0] << " failed: " << (err ? err : "");
    g_clear_error(&error);
    std::string text = out ? out : "";
    g_free(out);
    g_free(err);
    return text;
}

inline std::string sha256sum(const std::string &path)
{
    return run({"sha256sum", path}).substr(0, 64);
}

inline std::string pattern(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    guint32 x = seed * 2654435761u + 1;
    for (auto &b : bytes) {
        x = x * 1103515245u + 12345u;
        b = char(x >> 24);
    }
    return bytes;
}

inline void flipByte(const std::string &path, size_t at)
{
    std::string bytes = readFile(path);
    ASSERT_LT(at, bytes.size());
    bytes[at] = char(bytes[at] ^ 0x01);
    writeFile(path, bytes);
}

// A scratch folder, removed with everything in it.
class TempDir
{
public:
    TempDir()
    {
        gchar *dir = g_dir_make_tmp("update-XXXXXX", nullptr);
        m_path = dir;
        g_free(dir);
    }
    ~TempDir() { removeTree(m_path); }
    const std::string &path() const { return m_path; }
    std::string operator/(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A signing key pair made by openssl for this test run.
struct SigningKey {
    explicit SigningKey(const TempDir &dir, const std::string &name)
        : privatePath(dir / (name + ".key")), publicPath(dir / (name + ".pub"))
    {
        run({"openssl", "genpkey", "-quiet", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
             privatePath});
        run({"openssl", "pkey", "-in", privatePath, "-pubout", "-out", publicPath});
        publicPem = readFile(publicPath);
    }
    void sign(const std::string &file, const std::string &signature) const
    {
        run({"openssl", "dgst", "-sha256", "-sign", privatePath, "-out", signature, file});
    }
    std::string privatePath, publicPath, publicPem;
};

// A location folder offering one update for a hardware type: its description, image and
// signature. The id is the image's sha256sum; returns it.
inline std::string offerUpdate(const std::string &folder, int hardwareType, const std::string &version,
                               const std::string &image, const SigningKey &key)
{
    const std::string staging = folder + "/staging";
    writeFile(staging, image);
    const std::string id = sha256sum(staging);
    g_rename(staging.c_str(), (folder + "/" + id).c_str());
    key.sign(folder + "/" + id, folder + "/" + id + ".sign");
    writeFile(folder + "/" + std::to_string(hardwareType) + ".updates",
              "[" + id + "]\ndescription=test update\nversion=" + version + "\nerror-after-num-files=7\n");
    return id;
}

// ---------------------------------------------------------------------------------------------
// Peers

// A child process that announces its listening port on its first line of output.
class Peer
{
public:
    explicit Peer(const std::vector<std::string> &command)
    {
        std::vector<const gchar *> argv;
        for (const auto &a : command)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        GError *error = nullptr;
        m_process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
        if (!m_process) {
            ADD_FAILURE() << command[0] << ": " << error->message;
            g_error_free(error);
            return;
        }
        GDataInputStream *lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_process));
        while (m_port == 0) {
            gchar *line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
            if (!line)
                break;
            // "PORT n", "Serving HTTP on 127.0.0.1 port n (...)" or "ACCEPT 127.0.0.1:n"
            std::string text = line;
            g_free(line);
            for (const char *marker : {"PORT ", " port ", "127.0.0.1:"}) {
                const size_t at = text.find(marker);
                if (at != std::string::npos) {
                    m_port = atoi(text.c_str() + at + strlen(marker));
                    break;
                }
            }
        }
        g_object_unref(lines);
        EXPECT_NE(m_port, 0) << command[0] << " announced no port";
    }
    ~Peer()
    {
        if (m_process) {
            g_subprocess_force_exit(m_process);
            g_subprocess_wait(m_process, nullptr, nullptr);
            g_object_unref(m_process);
        }
    }
    int port() const { return m_port; }
    std::string url(const std::string &scheme = "http") const
    {
        return scheme + "://127.0.0.1:" + std::to_string(m_port);
    }

private:
    GSubprocess *m_process = nullptr;
    int m_port = 0;
};

inline std::string locationScript()
{
    return std::string(g_getenv("SONAVERA_SOURCE_DIR")) + "/core/libsonavera/tests/update-location.py";
}

// A plain update location: python3 -m http.server over a folder.
inline std::unique_ptr<Peer> serveFolder(const std::string &folder)
{
    return std::make_unique<Peer>(std::vector<std::string>{"/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind",
                                                           "127.0.0.1", "--directory", folder});
}

// The handler that records requests, answers with one status or replies chunked.
inline std::unique_ptr<Peer> serveSpecial(const std::string &folder, const std::vector<std::string> &options)
{
    std::vector<std::string> command = {"/usr/bin/python3", locationScript(), "--directory", folder};
    command.insert(command.end(), options.begin(), options.end());
    return std::make_unique<Peer>(command);
}

// A location nothing listens on: a port the system handed out and took back.
inline std::string closedLocation()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

inline std::vector<nlohmann::json> recordedRequests(const std::string &file)
{
    std::vector<nlohmann::json> requests;
    std::string text = readFile(file);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        requests.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    return requests;
}

// ---------------------------------------------------------------------------------------------
// Main loop

// Runs the default main context until done() holds; false when it still fails after the timeout.
inline bool waitFor(const std::function<bool()> &done, guint timeoutMs = MainLoopTestSupport::c_defaultGuardMs)
{
    bool expired = false;
    const guint timer = g_timeout_add(
        timeoutMs,
        [](gpointer flag) {
            *static_cast<bool *>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    // Conditions that no event announces (files, threads) are looked at every few milliseconds.
    const guint tick = g_timeout_add(
        5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    if (!expired)
        g_source_remove(timer);
    return done();
}

// What a signal with one argument delivered.
template <typename T> struct Outcome {
    bool emitted = false;
    T value{};
    int count = 0;
};

inline void onBoolean(GObject *, gboolean value, gpointer data)
{
    auto *outcome = static_cast<Outcome<gboolean> *>(data);
    outcome->emitted = true;
    outcome->value = value;
    ++outcome->count;
}

inline void countDownload(GObject *, gpointer count)
{
    ++*static_cast<int *>(count);
}

inline void onInfo(GObject *, UpdateInfo *info, gpointer data)
{
    auto *outcome = static_cast<Outcome<UpdateInfo *> *>(data);
    outcome->emitted = true;
    g_clear_object(&outcome->value);
    outcome->value = info ? UPDATE_INFO(g_object_ref(info)) : nullptr;
    ++outcome->count;
}

} // namespace UpdateTesting

#endif
