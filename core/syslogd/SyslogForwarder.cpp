#include "SyslogForwarder.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <vector>

namespace Morvex
{
namespace Syslogd
{

using Tools::String;
using Tools::Tracer;

namespace
{

const Tracer::Level c_levels[8] = {Tracer::Fatal,   Tracer::Fatal,  Tracer::Fatal, Tracer::Error,
                                   Tracer::Warning, Tracer::Notice, Tracer::Info,  Tracer::Debug};
const int c_defaultSeverity = 5;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || isDigit(c) || c == '-' || c == '_' || c == '[' || c == ']';
}

// "Mmm dd hh:mm:ss " as syslog(3) puts it before the text.
bool startsWithSyslogTime(const char *text, size_t length)
{
    return length > 15 && text[3] == ' ' && text[6] == ' ' && text[9] == ':' && text[12] == ':' && text[15] == ' ';
}

// An eight-character tag, ": " and a line in the tracer's standard-error form
// "YYYY-MM-DD hh:mm:ss.mmm | level   | ": a tracer's own output sent on through syslog.
bool startsWithTracerHeader(const char *text, size_t length)
{
    return length > 45 && text[8] == ':' && text[14] == '-' && text[17] == '-' && text[20] == ' ' && text[23] == ':' &&
           text[26] == ':' && text[29] == '.' && text[34] == '|' && text[44] == '|';
}

// Reads the decimal digits at text; false when there are none. Values beyond INT_MAX are held
// at INT_MAX; modulo8 gets the value's three lowest bits whatever its length.
bool readNumber(const char *&text, const char *end, int &value, int &modulo8)
{
    const char *start = text;
    long long number = 0;
    int low = 0;
    while (text < end && isDigit(*text)) {
        const int digit = *text - '0';
        number = number > INT_MAX ? number : number * 10 + digit;
        low = (low * 10 + digit) % 8;
        ++text;
    }
    value = number > INT_MAX ? INT_MAX : static_cast<int>(number);
    modulo8 = low;
    return text != start;
}

void handleRecord(const char *record, size_t length, std::vector<char> &out, Sink sink)
{
    const char *text = record;
    const char *end = record + length;

    int severity = c_defaultSeverity;
    if (text < end && *text == '<') {
        const char *number = text + 1;
        int value = 0;
        int low = 0;
        // Without digits "<" is plain text.
        if (readNumber(number, end, value, low)) {
            severity = low;
            text = number;
            // The '>'; a record that ends behind the number has none.
            if (text < end) {
                ++text;
            }
        }
    }

    int id = 0;
    if (text < end && *text == '[') {
        const char *number = text + 1;
        int low = 0;
        if (readNumber(number, end, id, low) && number < end && *number == ']') {
            text = number + 1;
        }
    }

    size_t used = 0;
    for (; text < end; ++text) {
        const unsigned char c = static_cast<unsigned char>(*text);
        if (c == '\t' || c == '\n' || (c >= 32 && c != 127)) {
            out[used++] = static_cast<char>(c);
        } else {
            out[used++] = '^';
            // DEL has no letter above it: written "^?", as terminals show it.
            out[used++] = c == 127 ? '?' : static_cast<char>(c + 64);
        }
    }
    passOnMessage(severity, id, out.data(), used, sink);
}

} // namespace

Tracer::Level levelOfSeverity(int severity)
{
    return c_levels[severity & 7];
}

void passOnMessage(int severity, int id, const char *text, size_t length, Sink sink)
{
    Tracer::Level level = levelOfSeverity(severity);
    if (startsWithSyslogTime(text, length)) {
        text += 16;
        length -= 16;
    }
    if (startsWithTracerHeader(text, length)) {
        String word(text + 35, 9);
        const size_t first = word.find_first_not_of(' ');
        word = first == String::npos ? String() : String(word.substr(first, word.find_last_not_of(' ') - first + 1));
        // A word that names no level leaves the severity's level.
        const int named = Tracer::logLevelFromString(word);
        if (named >= 0) {
            level = static_cast<Tracer::Level>(named);
        }
        text += 46;
        length -= 46;
    }

    String name;
    size_t nameLength = 0;
    while (nameLength < length && isNameChar(text[nameLength])) {
        ++nameLength;
    }
    if (nameLength > 0 && nameLength + 1 < length && text[nameLength] == ':' && text[nameLength + 1] == ' ') {
        name.assign(text, nameLength);
        text += nameLength + 2;
        length -= nameLength + 2;
    } else if (id != 0) {
        name = Tools::buildString("[", id, "]");
    }

    while (length > 0 && text[length - 1] == '\n') {
        --length;
    }
    if (length == 0) {
        return;
    }
    sink(level, name, String(text, length));
}

void handleDatagram(const char *data, size_t length, Sink sink)
{
    // A visible control character takes two bytes.
    std::vector<char> out(2 * length + 1);
    const char *end = data + length;
    for (const char *record = data; record < end;) {
        const void *zero = std::memchr(record, '\0', static_cast<size_t>(end - record));
        const char *recordEnd = zero ? static_cast<const char *>(zero) : end;
        handleRecord(record, static_cast<size_t>(recordEnd - record), out, sink);
        record = recordEnd + 1;
    }
}

int runReadLoop(int fd, Sink sink)
{
    static const char c_started[] = "sonavera-syslogd: started";
    passOnMessage(c_defaultSeverity, 0, c_started, sizeof(c_started) - 1, sink);
    char buffer[c_maxDatagramSize + 1];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, c_maxDatagramSize, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fprintf(stderr, "sonavera-syslogd: unable to read from log-socket %d - error: %s\n", fd,
                         std::strerror(errno));
            return 1;
        }
        buffer[got] = '\0';
        handleDatagram(buffer, static_cast<size_t>(got), sink);
    }
}

} // namespace Syslogd
} // namespace Morvex
