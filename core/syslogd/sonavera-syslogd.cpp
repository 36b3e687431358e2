// sonavera-syslogd: owns the syslog socket and passes every record other programs send to it on
// to the tracer, so that their messages land beside the system's own.

#include "SyslogForwarder.h"

#include <sonaveracpp/Tracer.h>

#include <sonavera/trace/sonavera_trace.h>

#include <glib.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using Morvex::Tools::Tracer;

namespace
{

int createLogSocket()
{
    ::unlink(Morvex::Syslogd::c_socketPath);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fputs("sonavera-syslogd: unable to create /dev/log socket!", stderr);
        return -1;
    }
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, Morvex::Syslogd::c_socketPath, sizeof(address.sun_path) - 1);
    if (::bind(fd, reinterpret_cast<const struct sockaddr *>(&address), sizeof(address)) != 0) {
        std::fprintf(stderr, "sonavera-syslogd: unable to bind /dev/log socket - error: %s\n", std::strerror(errno));
        ::close(fd);
        return -1;
    }
    // Every program may log.
    if (::chmod(Morvex::Syslogd::c_socketPath, 0666) != 0) {
        std::fprintf(stderr, "sonavera-syslogd: unable to make /dev/log writable for all - error: %s\n",
                     std::strerror(errno));
    }
    return fd;
}

} // namespace

int main(int argc, char *argv[])
{
    std::setlocale(LC_ALL, "en_US.UTF-8");

    GOptionContext *context = g_option_context_new("");
    g_option_context_set_description(context, "Passes on syslog entries to sonavera log backend.");
    GError *error = nullptr;
    const gboolean parsed = g_option_context_parse(context, &argc, &argv, &error);
    g_option_context_free(context);
    if (!parsed) {
        std::fprintf(stderr, "%s\n", error->message);
        g_error_free(error);
        return 1;
    }

    const int fd = createLogSocket();
    if (fd < 0) {
        return 1;
    }

    Tracer::init(SONAVERA_TRACE_LOG_HANDLER | SONAVERA_TRACE_CRASH_HANDLER | SONAVERA_TRACE_TIMESTAMPS);
    // Entries written to syslog would come straight back through /dev/log, one more each time
    // round: the forwarder writes to the log ring files instead.
    if (sonavera_get_trace_target() == SONAVERA_TRACE_TARGET_SYSLOG) {
        Tracer::s_entryHandler = &Tracer::writeEntryToLogBuffer;
    }

    return Morvex::Syslogd::runReadLoop(fd, &Tracer::traceExternalMessage);
}
