// chassisd, the hardware daemon: runs one daemon object in a GLib main loop until a quit signal
// arrives, building it anew should the loop ever end for another reason.

#include "Chassisd.h"
#include "Options.h"

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/Threading.h>
#include <sonaveracpp/Tracer.h>

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <system_error>
#include <unistd.h>

namespace Morvex
{

namespace
{

bool s_bQuit = false;
GMainLoop *theMainLoop = nullptr;
// The first exception a main-loop callback let out; main rethrows it once the loop has ended.
std::exception_ptr s_callbackException;
// The quit signals only write their number here; the main loop reads it and does the rest, since
// logging or touching the loop inside the handler could wait on a lock the interrupted code holds.
// A pipe keeps one byte per signal, so every signal is logged, also one arriving while the loop is
// busy (GLib's own signal sources fold repeated signals into one, and do not take SIGQUIT at all).
int s_quitPipe[2] = {-1, -1};

void quit(int)
{
    Tools::trace(Tools::Tracer::Warning, "caught quit signal...");
    if (s_bQuit) {
        return;
    }
    s_bQuit = true;
    if (theMainLoop) {
        g_main_loop_quit(theMainLoop);
    }
}

void onQuitSignal(int signal)
{
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // Nothing to do when the pipe is full: the signals before are still waiting to be handled.
    (void)!write(s_quitPipe[1], &number, 1);
    errno = savedErrno;
}

// Handles every quit signal that has arrived so far.
void readQuitSignals()
{
    unsigned char numbers[64];
    for (;;) {
        const ssize_t count = read(s_quitPipe[0], numbers, sizeof numbers);
        if (count > 0) {
            for (ssize_t i = 0; i < count; ++i) {
                quit(numbers[i]);
            }
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        return;
    }
}

gboolean onQuitPipeReadable(gint, GIOCondition, gpointer)
{
    Tools::invokeCatching("quit signal", [] { readQuitSignals(); });
    return G_SOURCE_CONTINUE;
}

void installSignalHandlers()
{
    if (pipe2(s_quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "quit signal pipe");
    }
    struct sigaction action = {};
    action.sa_handler = &onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGQUIT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A write to a closed pipe or socket fails with EPIPE instead of ending the daemon.
    signal(SIGPIPE, SIG_IGN);
    g_unix_fd_add(s_quitPipe[0], G_IO_IN, &onQuitPipeReadable, nullptr);
}

void onCallbackException(const char *, std::exception_ptr exception)
{
    if (!s_callbackException) {
        s_callbackException = exception;
    }
    s_bQuit = true;
    if (theMainLoop) {
        g_main_loop_quit(theMainLoop);
    }
}

int run()
{
    while (!s_bQuit) {
        theMainLoop = g_main_loop_new(nullptr, TRUE);
        try {
            HW::Chassisd daemon;
            if (!s_bQuit) {
                g_main_loop_run(theMainLoop);
            }
            if (s_callbackException) {
                std::exception_ptr exception = s_callbackException;
                s_callbackException = nullptr;
                std::rethrow_exception(exception);
            }
        } catch (const std::exception &e) {
            Tools::trace(Tools::Tracer::Warning, "** Caught exception:", e.what());
            s_bQuit = true;
            g_main_loop_unref(theMainLoop);
            theMainLoop = nullptr;
            return 1;
        }
        g_main_loop_unref(theMainLoop);
        theMainLoop = nullptr;
    }
    // Signals that came during the teardown are logged too.
    readQuitSignals();
    return 0;
}

} // namespace
} // namespace Morvex

int main(int argc, char **argv)
{
    using namespace Morvex;
    installSignalHandlers();
    if (!HW::Options::parseCommandLine(argv, argc)) {
        return 1;
    }
    if (HW::Options::listHardwareTypes()) {
        std::cout << Tools::Hardware::getListOfTypes() << std::endl;
        return 0;
    }
    Tools::Threading::setMainThread();
    Tools::Tracer::init(7);
    Tools::setCallbackExceptionHandler(&onCallbackException);
    readQuitSignals();
    if (s_bQuit) {
        return 0;
    }
    return run();
}
