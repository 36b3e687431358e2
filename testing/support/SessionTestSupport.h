#pragma once

// What the tests of the default session, the host finder and the device settings share: a record
// of session states and the router program in a process of its own. Waiting happens on the main
// loop with guards against hangs only.

#include <sonaveramessaging/Session.h>

#include "MainLoopTestSupport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace SessionTestSupport
{

using Morvex::Messaging::Session;

inline const char *stateName(Session::State state)
{
    switch (state) {
    case Session::Connected:
        return "Connected";
    case Session::Disconnected:
        return "Disconnected";
    case Session::ConnectFailed:
        return "ConnectFailed";
    }
    return "?";
}

inline const char *endpointStateName(Morvex::Messaging::EndpointState state)
{
    switch (state) {
    case Morvex::Messaging::Registered:
        return "Registered";
    case Morvex::Messaging::Unregistered:
        return "Unregistered";
    case Morvex::Messaging::RegistrationFailed:
        return "RegistrationFailed";
    }
    return "?";
}

// The household router program (WAMP on 55555, discovery on 55554) in a process of its own.
class RouterProgram
{
public:
    ~RouterProgram()
    {
        if (m_pid > 0) {
            kill(SIGKILL);
        }
    }

    // Starts it and waits until it says it listens.
    bool start()
    {
        const char *build = std::getenv("SONAVERA_BUILD_DIR");
        const std::string program = std::string(build ? build : ".") + "/testing/wamp-router/wamp-router";
        char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
        GError *error = nullptr;
        int out = -1;
        if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                                      &m_pid, nullptr, &out, nullptr, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return false;
        }
        fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
        std::string said;
        const bool ready = MainLoopTestSupport::runUntil([&] {
            char buffer[64];
            const ssize_t n = read(out, buffer, sizeof buffer);
            if (n > 0) {
                said.append(buffer, static_cast<size_t>(n));
            }
            return said.find("ready\n") != std::string::npos;
        });
        close(out);
        EXPECT_TRUE(ready) << "the router program did not start: " << said;
        return ready;
    }

    // Ends it with the signal and reaps it.
    void kill(int signal = SIGKILL)
    {
        if (m_pid <= 0) {
            return;
        }
        ::kill(m_pid, signal);
        int status = 0;
        waitpid(m_pid, &status, 0);
        g_spawn_close_pid(m_pid);
        m_pid = 0;
    }

private:
    GPid m_pid = 0;
};

} // namespace SessionTestSupport
