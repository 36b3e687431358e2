// What a time server sends, and the history file, through the clock discipline.
//
// Input: one byte n, then n bytes of history file, then records of 33 bytes: a 24-byte timecode
// packet as it comes off the wire (six big-endian words: type, session, sequence, seconds,
// microseconds, interval), the local receive time (two little-endian words: seconds,
// microseconds) and a flag byte (bit 0: the receive time is usable; bit 1: the packet ended a
// burst, so the one before counts as received; bit 2: verbose; bits 3 to 7, when not 0: the
// datagram's length, which cuts it short below 24). Each datagram goes through the client's packet
// parser; a whole one of the timecode type reaches the clock discipline, as on the socket. After
// every packet the published clock is read as the getters do.
#include "sonavera/time/time_client_private.h"

#include <arpa/inet.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace
{

constexpr size_t c_record = 33;
constexpr guint32 c_timecodeType = 0x23420000;

std::string &historyPath()
{
    static std::string path = [] {
        gchar *folder = g_dir_make_tmp("timecode-fuzzer-XXXXXX", nullptr);
        std::string file = std::string(folder ? folder : "/nonexistent") + "/timeclient.conf";
        g_free(folder);
        return file;
    }();
    return path;
}

guint32 wordAt(const uint8_t *data, size_t index)
{
    guint32 word;
    memcpy(&word, data + 4 * index, 4);
    return ntohl(word);
}

guint32 littleWordAt(const uint8_t *data)
{
    return guint32(data[0]) | guint32(data[1]) << 8 | guint32(data[2]) << 16 | guint32(data[3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_set_print_handler([](const gchar *) {});
    g_log_set_default_handler([](const gchar *, GLogLevelFlags, const gchar *, gpointer) {}, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t historyLength = data[0] % 64;
    if (size < 1 + historyLength)
        return 0;
    const std::string &path = historyPath();
    g_file_set_contents(path.c_str(), reinterpret_cast<const gchar *>(data + 1), gssize(historyLength), nullptr);
    data += 1 + historyLength;
    size -= 1 + historyLength;

    TimePrivate::TimeClockDiscipline::Listener listener;
    TimePrivate::TimeClockDiscipline discipline(listener, "00:11:22:33:44:55", path);
    gint32 previous = 0;
    for (; size >= c_record; data += c_record, size -= c_record) {
        const uint8_t flags = data[32];
        TimePrivate::TimePacket packet;
        if (!TimePrivate::parsePacket(data, (flags >> 3) ? gssize(flags >> 3) : TimePrivate::c_packetSize, &packet) ||
            packet.type != c_timecodeType)
            continue;
        const struct timeval server = {gint64(packet.seconds), gint64(packet.microseconds)};
        const struct timeval local = {gint64(littleWordAt(data + 24)), gint64(littleWordAt(data + 28))};
        const gint32 sequence = gint32(packet.sequence);
        discipline.setVerbose(flags & 4);
        if (flags & 2)
            discipline.setLastSequence(previous);
        discipline.timecode(sequence, server, (flags & 1) ? &local : nullptr, packet.interval);
        previous = sequence;

        const auto value = discipline.snapshot().read();
        const struct timeval later = {value.localSeconds + 1, value.localMicroseconds};
        (void)TimePrivate::TimeSnapshot::serverTimeAt(value, later);
        (void)TimePrivate::scale(gint64(wordAt(data, 0)) - gint64(wordAt(data, 1)), value.factor);
    }
    discipline.printStatistics();
    g_unlink(path.c_str());
    return 0;
}
