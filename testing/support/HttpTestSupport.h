#pragma once

// The peers of the HTTP client tests: testing/http-test-server on 127.0.0.1, which reports
// every request it receives, and the main loop that carries the replies.

#include "MainLoopTestSupport.h"

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace HttpTestSupport
{

// A child process whose standard output the test reads line by line on the main loop.
class Peer
{
public:
    explicit Peer(const std::vector<std::string> &argv)
    {
        std::vector<const char *> args;
        for (const std::string &arg : argv) {
            args.push_back(arg.c_str());
        }
        args.push_back(nullptr);
        GError *error = nullptr;
        m_process = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
        if (!m_process) {
            ADD_FAILURE() << "cannot start " << argv[0] << ": " << error->message;
            g_error_free(error);
            return;
        }
        m_output = g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_process));
        m_cancellable = g_cancellable_new();
        readNextLine();
    }

    ~Peer()
    {
        if (m_cancellable) {
            g_cancellable_cancel(m_cancellable);
        }
        if (m_process) {
            g_subprocess_force_exit(m_process);
            g_subprocess_wait(m_process, nullptr, nullptr);
        }
        // Let the cancelled read report back before the stream goes.
        MainLoopTestSupport::runUntil([this] { return !m_reading; }, 2000);
        g_clear_object(&m_output);
        g_clear_object(&m_cancellable);
        g_clear_object(&m_process);
    }

    const std::vector<std::string> &lines() const { return m_lines; }

    // Waits for the first line that starts with prefix; returns its rest, or "" after the guard time.
    std::string waitForLineStartingWith(const std::string &prefix)
    {
        std::string found;
        MainLoopTestSupport::runUntil([&] {
            for (const std::string &line : m_lines) {
                if (line.compare(0, prefix.size(), prefix) == 0) {
                    found = line.substr(prefix.size());
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    void readNextLine()
    {
        m_reading = true;
        g_data_input_stream_read_line_async(m_output, G_PRIORITY_DEFAULT, m_cancellable, &Peer::onLine, this);
    }

    static void onLine(GObject *source, GAsyncResult *result, gpointer data)
    {
        GError *error = nullptr;
        char *line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, nullptr, &error);
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) {
            g_error_free(error);
        }
        if (cancelled) {
            // The peer object is going: leave it alone but for the flag it waits on.
            static_cast<Peer *>(data)->m_reading = false;
            return;
        }
        auto *self = static_cast<Peer *>(data);
        if (!line) {
            self->m_reading = false;
            return;
        }
        self->m_lines.emplace_back(line);
        g_free(line);
        self->readNextLine();
    }

    GSubprocess *m_process = nullptr;
    GDataInputStream *m_output = nullptr;
    GCancellable *m_cancellable = nullptr;
    std::vector<std::string> m_lines;
    bool m_reading = false;
};

// The lines of a peer that hold JSON objects (one request each), oldest first.
inline std::vector<nlohmann::json> jsonLines(const Peer &peer)
{
    std::vector<nlohmann::json> result;
    for (const std::string &line : peer.lines()) {
        if (!line.empty() && line[0] == '{') {
            result.push_back(nlohmann::json::parse(line));
        }
    }
    return result;
}

// A port on 127.0.0.1 that nobody listens on: bound, then closed again.
inline int closedLoopbackPort()
{
    GSocket *socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress *loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress *address = g_inet_socket_address_new(loopback, 0);
    int port = 0;
    if (socket && g_socket_bind(socket, address, FALSE, nullptr)) {
        GSocketAddress *bound = g_socket_get_local_address(socket, nullptr);
        port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
        g_object_unref(bound);
    }
    g_object_unref(address);
    g_object_unref(loopback);
    if (socket) {
        g_object_unref(socket);
    }
    return port;
}

// A temporary folder of the test's own, removed with the files in it.
class ScratchFolder
{
public:
    explicit ScratchFolder(const char *prefix)
    {
        gchar *folder = g_dir_make_tmp((std::string(prefix) + "-XXXXXX").c_str(), nullptr);
        EXPECT_NE(folder, nullptr);
        m_path = folder ? folder : "/nonexistent";
        g_free(folder);
    }
    ~ScratchFolder()
    {
        GDir *dir = g_dir_open(m_path.c_str(), 0, nullptr);
        if (dir) {
            while (const char *name = g_dir_read_name(dir)) {
                g_remove((m_path + "/" + name).c_str());
            }
            g_dir_close(dir);
        }
        g_rmdir(m_path.c_str());
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

// testing/http-test-server: counts what reaches it.
class TestServer
{
public:
    TestServer()
        : m_peer({"/usr/bin/python3",
                  std::string(g_getenv("SONAVERA_TESTING_DIR") ? g_getenv("SONAVERA_TESTING_DIR") : "testing") +
                      "/http-test-server/http-test-server.py"})
    {
        m_port = std::atoi(m_peer.waitForLineStartingWith("PORT ").c_str());
        EXPECT_GT(m_port, 0) << "the test server did not start";
    }

    int port() const { return m_port; }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    // The requests that reached the server, oldest first.
    std::vector<nlohmann::json> requests() const { return jsonLines(m_peer); }

    // How many requests for exactly this path (with query) reached the server.
    int hits(const std::string &path) const
    {
        int count = 0;
        for (const nlohmann::json &request : requests()) {
            if (request["path"] == path) {
                ++count;
            }
        }
        return count;
    }

    // Waits until this path has reached the server count times.
    bool waitForHits(const std::string &path, int count)
    {
        return MainLoopTestSupport::runUntil([&] { return hits(path) >= count; });
    }

    // The request headers of the last request for this path, in the order sent.
    std::vector<std::pair<std::string, std::string>> lastHeaders(const std::string &path) const
    {
        std::vector<std::pair<std::string, std::string>> headers;
        for (const nlohmann::json &request : requests()) {
            if (request["path"] == path) {
                headers.clear();
                for (const auto &header : request["headers"]) {
                    headers.emplace_back(header[0].get<std::string>(), header[1].get<std::string>());
                }
            }
        }
        return headers;
    }

private:
    Peer m_peer;
    int m_port = 0;
};

// testing/http-stub/http-stub.py: answers from a replies table the test writes (read anew for every
// request) and reports every request. Plain HTTP, or HTTPS with the given certificate and key.
class StubServer
{
public:
    struct Tls {
        std::string certificate;
        std::string key;
    };

    // The replies file lives in folder; port 0 lets the system pick one.
    explicit StubServer(const std::string &folder, int port = 0, const Tls *tls = nullptr)
        : m_repliesFile(folder + "/replies.json"), m_secure(tls != nullptr), m_peer(arguments(m_repliesFile, port, tls))
    {
        m_port = std::atoi(m_peer.waitForLineStartingWith("PORT ").c_str());
        EXPECT_GT(m_port, 0) << "the HTTP stub did not start";
    }

    // key: "METHOD /path" or "/path"; reply: {"status", "body", "contentType", "headers"}.
    void setReplies(const nlohmann::json &replies)
    {
        const std::string text = replies.dump();
        GError *error = nullptr;
        if (!g_file_set_contents(m_repliesFile.c_str(), text.c_str(), -1, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
    }

    int port() const { return m_port; }
    std::string url(const std::string &path) const
    {
        return std::string(m_secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
    }

    // Every request so far, oldest first: {"method", "path", "headers": [[name, value]], "body"}.
    std::vector<nlohmann::json> requests() const { return jsonLines(m_peer); }

    bool waitForRequests(size_t count)
    {
        return MainLoopTestSupport::runUntil([&] { return requests().size() >= count; });
    }

    // The values of every header of that name (case ignored) in one recorded request.
    static std::vector<std::string> headerValues(const nlohmann::json &request, const std::string &name)
    {
        std::vector<std::string> values;
        for (const auto &header : request["headers"]) {
            if (g_ascii_strcasecmp(header[0].get<std::string>().c_str(), name.c_str()) == 0) {
                values.push_back(header[1].get<std::string>());
            }
        }
        return values;
    }

private:
    static std::vector<std::string> arguments(const std::string &replies, int port, const Tls *tls)
    {
        const char *testing = g_getenv("SONAVERA_TESTING_DIR");
        std::vector<std::string> argv = {
            "/usr/bin/python3", std::string(testing ? testing : "testing") + "/http-stub/http-stub.py",
            "--replies",        replies,
            "--port",           std::to_string(port)};
        if (tls) {
            argv.insert(argv.end(), {"--tls", tls->certificate, tls->key});
        }
        return argv;
    }

    std::string m_repliesFile;
    bool m_secure;
    Peer m_peer;
    int m_port = 0;
};

// A self-signed certificate for 127.0.0.1 made by openssl in folder; empty paths when openssl
// failed.
inline StubServer::Tls makeSelfSignedCertificate(const std::string &folder)
{
    StubServer::Tls tls{folder + "/certificate.pem", folder + "/key.pem"};
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                                tls.key + " -out " + tls.certificate +
                                " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1";
    gint status = -1;
    if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) ||
        !g_spawn_check_wait_status(status, nullptr)) {
        ADD_FAILURE() << "openssl req failed";
        return StubServer::Tls();
    }
    return tls;
}

} // namespace HttpTestSupport
