#pragma once

// Outside programs run as children of a test that keeps iterating its main loop (the service or
// client under test lives in the test's own process, so blocking on a child would starve it).

#include "DbusTestSupport.h"

#include <sonaveracpp/CPointer.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace OutsideProcessTesting
{

using DbusTestSupport::runUntil;
using Morvex::Tools::CPointer;

inline std::string sourcePath(const std::string &relative)
{
    return std::string(std::getenv("SONAVERA_SOURCE_DIR")) + "/core/libsonaveracpp/" + relative;
}

inline std::vector<const char *> argvOf(const std::vector<std::string> &arguments)
{
    std::vector<const char *> argv;
    for (const std::string &argument : arguments) {
        argv.push_back(argument.c_str());
    }
    argv.push_back(nullptr);
    return argv;
}

struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs an outside program to its end.
inline ToolResult runTool(const std::vector<std::string> &arguments)
{
    ToolResult result;
    CPointer<GError> error;
    CPointer<GSubprocess> process(g_subprocess_newv(
        argvOf(arguments).data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
        error.assign()));
    EXPECT_TRUE(process) << (error ? error->message : "");
    if (!process) {
        return result;
    }
    struct Pending {
        bool done = false;
        CPointer<char> out, err;
    } pending;
    g_subprocess_communicate_utf8_async(
        process.get(), nullptr, nullptr,
        [](GObject *source, GAsyncResult *res, gpointer data) {
            auto *p = static_cast<Pending *>(data);
            g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), res, p->out.assign(), p->err.assign(), nullptr);
            p->done = true;
        },
        &pending);
    EXPECT_TRUE(runUntil([&] { return pending.done; }));
    EXPECT_TRUE(runUntil([&] { return g_subprocess_get_if_exited(process.get()) != FALSE; }));
    result.status = g_subprocess_get_exit_status(process.get());
    result.out = pending.out ? pending.out.get() : "";
    result.err = pending.err ? pending.err.get() : "";
    return result;
}

// A program that runs beside the test until stop() or the end of the object; its output lines
// are collected from the main loop.
class OutsideProcess
{
public:
    explicit OutsideProcess(const std::vector<std::string> &arguments)
    {
        CPointer<GError> error;
        m_process.reset(g_subprocess_newv(argvOf(arguments).data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, error.assign()));
        EXPECT_TRUE(m_process) << (error ? error->message : "");
        m_cancellable.reset(g_cancellable_new());
        if (m_process) {
            m_stdout.reset(g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_process.get())));
            readLine();
        }
    }
    OutsideProcess(const OutsideProcess &) = delete;
    OutsideProcess &operator=(const OutsideProcess &) = delete;
    ~OutsideProcess()
    {
        stop();
        g_cancellable_cancel(m_cancellable.get());
    }

    // Ends the program and waits for its end.
    void stop()
    {
        if (m_process && !m_stopped) {
            g_subprocess_send_signal(m_process.get(), SIGTERM);
            g_subprocess_wait(m_process.get(), nullptr, nullptr);
            m_stopped = true;
        }
    }

    bool hasLineContaining(const std::string &part) const
    {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string &line) { return line.find(part) != std::string::npos; });
    }
    // All output so far, lines joined with line breaks.
    std::string output() const
    {
        std::string all;
        for (const std::string &line : lines) {
            all += line + "\n";
        }
        return all;
    }

    std::vector<std::string> lines;

private:
    void readLine()
    {
        g_data_input_stream_read_line_async(
            m_stdout.get(), G_PRIORITY_DEFAULT, m_cancellable.get(),
            [](GObject *source, GAsyncResult *result, gpointer data) {
                CPointer<char> line(
                    g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, nullptr, nullptr));
                if (!line) {
                    return; // end of output, or cancelled with the object gone
                }
                auto *self = static_cast<OutsideProcess *>(data);
                self->lines.push_back(line.get());
                self->readLine();
            },
            this);
    }

    CPointer<GSubprocess> m_process;
    CPointer<GDataInputStream> m_stdout;
    CPointer<GCancellable> m_cancellable;
    bool m_stopped = false;
};

} // namespace OutsideProcessTesting
