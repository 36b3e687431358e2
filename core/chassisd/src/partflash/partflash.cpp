// partflash: flashes the firmware of one component behind the microcontroller and tells the
// outcome by its exit status. The software update starts it once per component, after stopping
// the hardware daemon that otherwise holds the serial device.

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <unistd.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/ScopedHardwareType.h>
#include <sonaveracpp/Threading.h>
#include <sonaveracpp/Tracer.h>

#include "Options.h"
#include "PartFlash.h"

using Morvex::HW::Component;
using Morvex::HW::MCU::Options;
using Morvex::HW::MCU::PartFlash;
using Morvex::Tools::Hardware;
using Morvex::Tools::trace;
using Morvex::Tools::Tracer;

namespace
{

GMainLoop *s_mainLoop = nullptr;
bool s_quitRequested = false;
int s_exitStatus = 0;
std::exception_ptr s_callbackException;
int s_quitPipe[2] = {-1, -1};

void quitMainLoop()
{
    if (s_mainLoop) {
        g_main_loop_quit(s_mainLoop);
    }
}

void quit()
{
    trace(Tracer::Warning, "caught quit signal...");
    if (s_quitRequested) {
        return;
    }
    s_quitRequested = true;
    // The update pipeline reads 0 as a flashed component: a run cut short is a failure.
    s_exitStatus = 1;
    quitMainLoop();
}

gboolean onQuitSignal(gpointer)
{
    quit();
    return G_SOURCE_CONTINUE;
}

// GLib's signal sources do not take SIGQUIT: its handler only writes a byte to a pipe that the
// main loop watches, so that nothing but that write happens inside the handler.
void onSigquit(int)
{
    const int saved = errno;
    const char byte = 'q';
    if (::write(s_quitPipe[1], &byte, 1) < 0) {
        // Full: a quit is already waiting to be read.
    }
    errno = saved;
}

gboolean onQuitPipe(gint fd, GIOCondition, gpointer)
{
    char bytes[16];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
    quit();
    return G_SOURCE_CONTINUE;
}

void ignoreSignal(int) {}

void installSignalHandlers()
{
    g_unix_signal_add(SIGINT, &onQuitSignal, nullptr);
    g_unix_signal_add(SIGTERM, &onQuitSignal, nullptr);
    if (g_unix_open_pipe(s_quitPipe, FD_CLOEXEC, nullptr) && g_unix_set_fd_nonblocking(s_quitPipe[0], TRUE, nullptr) &&
        g_unix_set_fd_nonblocking(s_quitPipe[1], TRUE, nullptr)) {
        g_unix_fd_add(s_quitPipe[0], G_IO_IN, &onQuitPipe, nullptr);
        struct sigaction action = {};
        action.sa_handler = &onSigquit;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGQUIT, &action, nullptr);
    }
    struct sigaction ignore = {};
    ignore.sa_handler = &ignoreSignal;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void onFinished(PartFlash::Result result)
{
    s_quitRequested = true;
    switch (result) {
    case PartFlash::Flashed:
    case PartFlash::FlashedAfterFallback:
        trace(Tracer::Notice, "* firmware of component updated successfully *");
        break;
    case PartFlash::FirmwareFileMissing:
        trace(Tracer::Error, "*** firmware of component NOT updated: firmware file is missing");
        break;
    case PartFlash::FailedEvenAfterFallback:
        trace(Tracer::Error,
              "*** firmware of component NOT updated: errors occured but even the fallback didn't work!");
        break;
    case PartFlash::SameVersionInstalled:
        trace(Tracer::Warning, "*** firmware of component NOT updated: same version already installed!");
        break;
    }
    s_exitStatus = result;
    if ((result == PartFlash::FlashedAfterFallback || result == PartFlash::SameVersionInstalled) &&
        !Options::isTestModeActive()) {
        s_exitStatus = 0;
    }
    quitMainLoop();
}

// An exception thrown in a main-loop callback ends the run like one thrown while building the
// flasher.
void onCallbackException(const char *, std::exception_ptr exception)
{
    if (!s_callbackException) {
        s_callbackException = exception;
    }
    s_quitRequested = true;
    s_exitStatus = 1;
    quitMainLoop();
}

void logException(std::exception_ptr exception)
{
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception &error) {
        trace(Tracer::Error, "PartFlash error:", error.what());
    } catch (...) {
        trace(Tracer::Error, "PartFlash error:", "(not a standard exception)");
    }
}

} // namespace

int main(int argc, char *argv[])
{
    installSignalHandlers();
    if (!Options::parseCommandLine(argv, argc)) {
        return 1;
    }
    if (Options::listHardwareTypes()) {
        std::printf("%s\n", Hardware::getListOfTypes().c_str());
        return 0;
    }

    const auto file = Options::getFirmwareFileWithPath();
    switch (Options::getComponent()) {
    case Component::Dsp:
        trace(Tracer::Notice, "flashing component Dsp with file:", file);
        break;
    case Component::Hdmi:
        trace(Tracer::Notice, "flashing component Hdmi with file:", file);
        break;
    default:
        trace(Tracer::Error, "component for flashing is not known", file);
        break;
    }

    Morvex::Tools::Threading::setMainThread();
    Tracer::init(static_cast<SonaveraTraceFeatures>(SONAVERA_TRACE_LOG_HANDLER | SONAVERA_TRACE_CRASH_HANDLER |
                                                    SONAVERA_TRACE_TIMESTAMPS));
    Morvex::Tools::setCallbackExceptionHandler(&onCallbackException);

    s_exitStatus = 0;
    std::optional<Morvex::Tools::ScopedHardwareType> hardwareType;
    if (Options::hasHardwareType()) {
        hardwareType.emplace(static_cast<Platform>(Options::getHardwareType()), -1);
    }

    // A quit signal that came before now is waiting in the main context.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (s_quitRequested) {
        return s_exitStatus;
    }

    while (!s_quitRequested) {
        s_mainLoop = g_main_loop_new(nullptr, FALSE);
        try {
            auto flasher = std::make_unique<PartFlash>(Options::getDeviceName(), Options::getComponent(),
                                                       Options::getFirmwareFileWithPath(), Options::shouldForce(),
                                                       Options::getDisplayText(), &onFinished);
            // A flasher that refused at construction does not start; it may still be waiting to
            // report, until the microcontroller has taken the LEDs-off command.
            flasher->start();
            if (!s_quitRequested) {
                g_main_loop_run(s_mainLoop);
            }
        } catch (const std::exception &error) {
            trace(Tracer::Error, "PartFlash error:", error.what());
            s_quitRequested = true;
            s_exitStatus = 1;
        }
        g_main_loop_unref(s_mainLoop);
        s_mainLoop = nullptr;
    }
    if (s_callbackException) {
        logException(s_callbackException);
    }
    Morvex::Tools::setCallbackExceptionHandler(nullptr);
    return s_exitStatus;
}
