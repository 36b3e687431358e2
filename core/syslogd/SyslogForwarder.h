#pragma once

// The work of sonavera-syslogd: records that programs send to the syslog socket are split up,
// their syslog prefixes read, and each is passed on as one tracer entry under the sending
// program's name.

#include <sonaveracpp/String.h>
#include <sonaveracpp/Tracer.h>

#include <cstddef>

namespace Morvex
{
namespace Syslogd
{

constexpr const char *c_socketPath = "/dev/log";
// Bytes read per datagram; the rest of a longer one is lost.
constexpr size_t c_maxDatagramSize = 4096;

// Where an entry goes; the program passes Tracer::traceExternalMessage.
using Sink = void (*)(Tools::Tracer::Level level, const Tools::String &name, const Tools::String &message);

// The tracer level of a syslog severity (0 emerg .. 7 debug).
Tools::Tracer::Level levelOfSeverity(int severity);

// One record's text (control characters already made visible): drops a leading syslog time
// stamp and a tracer header, takes the program name, drops trailing line feeds and passes the
// rest on; an empty text is not passed on.
void passOnMessage(int severity, int id, const char *text, size_t length, Sink sink);

// A datagram holds one or more records, each ended by a zero byte or by the datagram's end.
void handleDatagram(const char *data, size_t length, Sink sink);

// Reads datagrams from fd until a read fails (an interrupted read is retried); then prints the
// reason on standard error and answers the exit status 1.
int runReadLoop(int fd, Sink sink);

} // namespace Syslogd
} // namespace Morvex
