#pragma once

// The peers of the HTTP client tests: tests/http-test-server.py on 127.0.0.1, which reports
// every request it receives, and the main loop that carries the replies.

#include "MainLoopTestSupport.h"

#include <gio/gio.h>
#include <glib.h>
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

// tests/http-test-server.py: counts what reaches it.
class TestServer
{
public:
    TestServer()
        : m_peer({"/usr/bin/python3",
                  std::string(g_getenv("SONAVERA_SOURCE_DIR") ? g_getenv("SONAVERA_SOURCE_DIR") : ".") +
                      "/core/libsonaveracpp/tests/http-test-server.py"})
    {
        m_port = std::atoi(m_peer.waitForLineStartingWith("PORT ").c_str());
        EXPECT_GT(m_port, 0) << "the test server did not start";
    }

    int port() const { return m_port; }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    // The requests that reached the server, oldest first.
    std::vector<nlohmann::json> requests() const
    {
        std::vector<nlohmann::json> result;
        for (const std::string &line : m_peer.lines()) {
            if (!line.empty() && line[0] == '{') {
                result.push_back(nlohmann::json::parse(line));
            }
        }
        return result;
    }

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

} // namespace HttpTestSupport
