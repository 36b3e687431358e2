// Datagrams as any local program may send them to /dev/log: every record must come out as an
// entry whose texts hold what a record can hold.
#include "SyslogForwarder.h"

#include <cstdint>
#include <cstdlib>

namespace
{

void check(Morvex::Tools::Tracer::Level level, const Morvex::Tools::String &name, const Morvex::Tools::String &message)
{
    if (level < Morvex::Tools::Tracer::Trace || level > Morvex::Tools::Tracer::None) {
        std::abort();
    }
    if (message.empty() || message.back() == '\n' || message.find('\0') != std::string::npos) {
        std::abort();
    }
    for (char c : name) {
        const bool allowed =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '[' || c == ']';
        if (!allowed) {
            std::abort();
        }
    }
    for (char c : message) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 32 && byte != '\t' && byte != '\n') || byte == 127) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > Morvex::Syslogd::c_maxDatagramSize) {
        return 0;
    }
    Morvex::Syslogd::handleDatagram(reinterpret_cast<const char *>(data), size, &check);
    return 0;
}
