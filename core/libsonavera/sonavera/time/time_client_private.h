/* The time client's inner parts (C++ only, not installed): the published snapshot, the clock
 * discipline that feeds it, and hooks the tests use. */
#ifndef SONAVERA_TIME_TIME_CLIENT_PRIVATE_H
#define SONAVERA_TIME_TIME_CLIENT_PRIVATE_H

#include <sonavera/time/time_client.h>

#include <atomic>
#include <string>

namespace TimePrivate
{

// Speed factors are Q30: c_unitFactor means both clocks run at the same speed.
constexpr guint64 c_unitFactor = guint64(1) << 30;
// The measured speed is kept within about ±300 ppm of 1.0.
constexpr guint64 c_slowestSpeed = 1073419702;
constexpr guint64 c_fastestSpeed = 1074063946;
constexpr int c_lossRingSize = 100;
constexpr int c_lockLevels = 11;

// sign(x) × ⌊|x| × factor / 2^30⌋, exact for factors below 2^31.
gint64 scale(gint64 x, guint64 factor);
// (serverDelta × 2^30) / localDelta, truncated, then kept inside the speed window: a value below
// it becomes the slowest speed, any other value outside it (negative ones too) the fastest.
// localDelta must not be 0.
guint64 clampedSpeed(gint64 serverDelta, gint64 localDelta);
// A Q30 number as a floating-point one, for messages.
double q30(guint64 factor);
double q30(gint64 factor);

// A datagram of the time protocol: six unsigned 32-bit words in network byte order.
struct TimePacket {
    guint32 type;
    guint32 session;
    guint32 sequence;
    guint32 seconds;
    guint32 microseconds;
    guint32 interval;
};
constexpr gssize c_packetSize = 6 * 4;
// The packet in the first `length` bytes; false when they are fewer than a whole packet.
bool parsePacket(const void *bytes, gssize length, TimePacket *packet);

// One timecode packet as the client saw it.
struct TimeSample {
    struct timeval server = {0, 0};
    struct timeval local = {0, 0};
    gint64 delta = 0;
    gint32 index = 0;
    guint64 factor = 0;
};

// The reference sample and speed factor that the clock getters read. One thread publishes; any
// number of threads read without a lock and without allocating. Two slots: the writer fills the
// one that is not current and switches the index to it. A sequence count guards the slots on top
// of that (odd while the writer is at work), so that a reader that was overtaken while it read
// retries instead of returning a slot half old and half new. Every field is an atomic word:
// readers and the writer touch the same memory only through atomics.
class TimeSnapshot
{
public:
    struct Value {
        gint64 serverSeconds = 0;
        gint64 serverMicroseconds = 0;
        gint64 localSeconds = 0;
        gint64 localMicroseconds = 0;
        guint64 factor = 0;
    };

    void publish(const TimeSample &sample, guint64 factor);
    Value read() const;
    // The server time at a local time, normalised to 0 <= microseconds < 1,000,000.
    static struct timeval serverTimeAt(const Value &value, const struct timeval &local);

private:
    struct Slot {
        std::atomic<gint64> serverSeconds{0};
        std::atomic<gint64> serverMicroseconds{0};
        std::atomic<gint64> localSeconds{0};
        std::atomic<gint64> localMicroseconds{0};
        std::atomic<guint64> factor{0};
    };
    Slot m_slots[2];
    std::atomic<guint> m_current{0};
    std::atomic<guint> m_sequence{0};
};

// The processing of every timecode packet: loss accounting, the choice of the fastest packets,
// the speed estimate, locking and slow tracking, publication, and the history file that carries
// the speed factor across restarts. Fed one packet at a time, so it runs without a socket.
class TimeClockDiscipline
{
public:
    // What the discipline needs of its client.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // A timecode packet arrived (the server still answers).
        virtual void timecodeSeen() {}
        // The first publication: the clock is valid now.
        virtual void firstPublication() {}
        // The server's sequence jumped back by more than 100.
        virtual void warped() {}
        // The estimate broke down: stop receiving and report the client lost.
        virtual void reset() {}
        // For messages only.
        virtual gint smallestHalfRoundTrip() const { return 0; }
    };

    TimeClockDiscipline(Listener &listener, std::string serverDeviceId, std::string historyPath);
    TimeClockDiscipline(const TimeClockDiscipline &) = delete;
    TimeClockDiscipline &operator=(const TimeClockDiscipline &) = delete;

    void setVerbose(bool verbose) { m_verbose = verbose; }
    // One timecode packet: its sequence number, the server time it carries, its local receive
    // time (nullptr when that was not usable) and the server's packet interval in milliseconds.
    void timecode(gint32 sequence, const struct timeval &server, const struct timeval *local, guint32 interval);
    // A burst was collapsed to its newest packet: the dropped one counts as received.
    void setLastSequence(gint32 sequence) { m_lastSequence = sequence; }
    void printStatistics() const;

    const TimeSnapshot &snapshot() const { return m_snapshot; }
    // Both may be read from any thread.
    bool valid() const { return m_valid.load(std::memory_order_acquire); }
    gint32 packetCount() const { return m_packets.load(std::memory_order_relaxed); }

    // For tests and statistics.
    int lockState() const { return m_lockState; }
    int lockLevel() const { return m_lockLevel; }
    gint64 rise() const { return m_rise; }
    gint32 checkAfter() const { return m_checkAfter; }
    guint64 factor() const { return m_factor; }
    guint64 history() const { return m_history; }
    gint32 lastSequence() const { return m_lastSequence; }
    const TimeSample &reference() const { return m_reference; }
    const TimeSample &best() const { return m_best; }
    const TimeSample &second() const { return m_second; }
    const unsigned char *lossRing() const { return m_lossRing; }

private:
    void readHistory();
    void storeHistory();
    void accountLoss(gint32 sequence);
    void gather(const TimeSample &sample);
    void track(TimeSample sample);
    void lock(bool fromHistory);
    void publish();
    void reset();

    Listener &m_listener;
    const std::string m_serverDeviceId;
    const std::string m_historyPath;
    bool m_verbose = false;

    gint32 m_lastSequence = 0;
    bool m_lossReported = false;
    gint32 m_lastLossReport = 0;
    unsigned char m_lossRing[c_lossRingSize] = {};
    int m_lossIndex = 0;
    guint32 m_interval = 0;
    std::atomic<gint32> m_packets{0};
    guint64 m_factor = c_unitFactor;
    gint64 m_rise = 0;
    gint32 m_checkAfter = 0;
    int m_lockState = 0;
    int m_lockLevel = 0;
    TimeSample m_reference;
    TimeSample m_best;
    TimeSample m_second;
    guint64 m_history = 0;
    std::atomic<bool> m_valid{false};
    TimeSnapshot m_snapshot;
};

} // namespace TimePrivate

// Test hooks.
// The discipline of a client (for inspection).
const TimePrivate::TimeClockDiscipline *_time_client_get_discipline(TimeClient *client);
// Pings every `milliseconds` instead of every second.
void _time_client_set_ping_interval(TimeClient *client, guint milliseconds);
// The overall time limit of time_client_create() (milliseconds; 0 restores the default).
void _time_client_set_create_time_limit(guint milliseconds);

#endif
