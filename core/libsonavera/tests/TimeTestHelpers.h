// Helpers of the time-client tests: captured g_print output, and synthetic timecode streams fed
// straight into a clock discipline.
#ifndef SONAVERA_TESTS_TIME_TEST_HELPERS_H
#define SONAVERA_TESTS_TIME_TEST_HELPERS_H

#include "time/time_client_private.h"

#include "UpnpTestHelpers.h"

#include <glib.h>

#include <sstream>
#include <string>
#include <vector>

namespace TimeTesting
{

inline struct timeval fromMicroseconds(gint64 microseconds)
{
    return {microseconds / 1000000, microseconds % 1000000};
}

inline gint64 toMicroseconds(const struct timeval &time)
{
    return gint64(time.tv_sec) * 1000000 + time.tv_usec;
}

// Collects what g_print prints while alive.
class PrintCatcher
{
public:
    PrintCatcher() : m_previous(g_set_print_handler(&PrintCatcher::handle)) { s_lines = &m_lines; }
    ~PrintCatcher()
    {
        g_set_print_handler(m_previous);
        s_lines = nullptr;
    }
    PrintCatcher(const PrintCatcher &) = delete;
    PrintCatcher &operator=(const PrintCatcher &) = delete;
    int count(const std::string &part) const
    {
        int n = 0;
        for (const auto &line : m_lines)
            n += line.find(part) != std::string::npos;
        return n;
    }
    const std::vector<std::string> &lines() const { return m_lines; }

private:
    static void handle(const gchar *text)
    {
        if (s_lines)
            s_lines->push_back(text);
    }
    static inline std::vector<std::string> *s_lines = nullptr;
    GPrintFunc m_previous;
    std::vector<std::string> m_lines;
};

// What the discipline told its client.
struct Recorder : TimePrivate::TimeClockDiscipline::Listener {
    int timecodes = 0;
    int publications = 0;
    int warps = 0;
    int resets = 0;
    void timecodeSeen() override { ++timecodes; }
    void firstPublication() override { ++publications; }
    void warped() override { ++warps; }
    void reset() override { ++resets; }
};

// A server whose clock runs `ppm` fast, sending a packet every `intervalMs`; the packets arrive
// late by a pseudo-random jitter, except every fifth, which travels as fast as possible.
class Stream
{
public:
    Stream(double ppm, int intervalMs = 20, gint64 maxJitter = 2000)
        : m_ppm(ppm), m_interval(intervalMs), m_maxJitter(maxJitter)
    {
    }

    // Feeds the next packet; its sequence number is one more than the last one's unless given.
    void feed(TimePrivate::TimeClockDiscipline &discipline) { feed(discipline, m_sequence + 1); }
    void feed(TimePrivate::TimeClockDiscipline &discipline, gint32 sequence)
    {
        m_sequence = sequence;
        const gint64 sent = gint64(sequence) * m_interval * 1000;
        m_random = m_random * 6364136223846793005ULL + 1442695040888963407ULL;
        const gint64 jitter = (sequence % 5 == 0 || m_maxJitter == 0) ? 0 : gint64((m_random >> 33) % m_maxJitter);
        const struct timeval server = fromMicroseconds(c_serverStart + gint64(double(sent) * (1 + m_ppm * 1e-6)));
        const struct timeval local = fromMicroseconds(c_localStart + sent + 100 + jitter);
        discipline.timecode(sequence, server, &local, guint32(m_interval));
    }
    // The Q30 factor of the server's speed.
    guint64 expectedFactor() const { return guint64(double(TimePrivate::c_unitFactor) * (1 + m_ppm * 1e-6)); }
    gint32 sequence() const { return m_sequence; }

private:
    static constexpr gint64 c_serverStart = 5000LL * 1000000;
    static constexpr gint64 c_localStart = 70000LL * 1000000;
    double m_ppm;
    int m_interval;
    gint64 m_maxJitter;
    gint32 m_sequence = 0;
    guint64 m_random = 42;
};

// The stand-in time server (tests/time-server.py) as a child process; see the script for its
// options and commands.
class TimeServerStandIn : public UpnpTesting::ConfigServiceStandIn
{
public:
    explicit TimeServerStandIn(const std::vector<std::string> &arguments)
        : ConfigServiceStandIn(std::vector<std::string>{"/usr/bin/python3", "-u", script()}, arguments)
    {
    }
    // The servers' ports, in the order of the --server options.
    std::vector<guint16> ports() const
    {
        std::vector<guint16> found;
        const size_t ready = indexOf("ready ");
        if (ready == npos)
            return found;
        std::istringstream line(lines()[ready].substr(6));
        for (unsigned port; line >> port;)
            found.push_back(guint16(port));
        return found;
    }

private:
    static std::string script()
    {
        const char *source = g_getenv("SONAVERA_SOURCE_DIR");
        return std::string(source ? source : ".") + "/core/libsonavera/tests/time-server.py";
    }
};

} // namespace TimeTesting

#endif
