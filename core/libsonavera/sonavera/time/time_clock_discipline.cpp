// Disciplines a local clock against timecode packets from a server. Each packet's server and local
// times become a TimeSample, and the samples with the smallest delta (the fastest journeys) give
// the ratio of server time to local time as a factor with 30 fraction bits. timecode() drives a
// lock state machine: first a reference, then best and second best, then gather() until enough
// packets have arrived, then track(). track() lowers the factor on every packet and lifts it again
// whenever a faster speed is confirmed, stepping through lock levels with ever smaller steps and
// longer waits. Every result reaches TimeSnapshot through publish(), whose readers on other
// threads convert local time with serverTimeAt(). A factor confirmed at the last level is written
// per server to a history file and seeds the factor on the next run.
#define G_LOG_DOMAIN "Sonavera:Time"

#include "time/time_client_private.h"

#include <glib/gstdio.h>

#include <cstdio>
#include <utility>

namespace TimePrivate
{

namespace
{

constexpr gint64 c_microsecondsPerSecond = 1000000;
// A server delta above this would overflow the speed's fixed-point product.
constexpr gint64 c_serverDeltaOverflow = gint64(1) << 33;
// A best packet older than an hour: the server cannot be tracked any more.
constexpr gint64 c_noGoodValue = 3600000000LL;
// Packets counted before gather() locks. Without history the measured speed is used after this
// many packets. With a remembered factor, gathering runs much longer and locks straight to the
// last level.
constexpr gint32 c_packetsBeforeLock = 20;
constexpr gint32 c_packetsBeforeLockWithHistory = 600;
// Added to the factor each time a new best is confirmed at the last lock level, on top of the
// per-packet lowering.
constexpr guint64 c_riseAtLastLevel = 536;
// About 2 ppm: smaller moves of the remembered factor are not worth a write.
constexpr gint64 c_smallestStoredChange = 2146;
// A sequence jump larger than this counts as a burst. Backwards it is reported as a warp; forwards
// it marks the whole loss ring as lost.
constexpr int c_lossBurstLimit = 100;
// Loss is logged only when the ring holds more lost entries than this.
constexpr int c_lossesWorthReporting = 2;

// Per lock level: how much the factor is lowered after every packet, and how many packets a
// candidate must lie beyond the reference before it may replace it.
constexpr gint64 c_rise[c_lockLevels] = {1000, 1000, 100, 100, 50, 50, 10, 10, 5, 5, 1};
constexpr gint32 c_checkAfter[c_lockLevels] = {0, 10, 10, 10, 10, 10, 100, 100, 100, 100, 100};

// Absolute value as unsigned. Negating in unsigned arithmetic keeps the most negative gint64
// defined: it maps to 2^63.
guint64 magnitude(gint64 value)
{
    return value < 0 ? 0 - guint64(value) : guint64(value);
}

// Division rounding toward minus infinity, because C++ division truncates toward zero. For
// floorDivide(-1500000, 1000000) the division gives -1, the remainder -500000 is negative, so the
// result is -2.
gint64 floorDivide(gint64 value, gint64 divisor)
{
    gint64 quotient = value / divisor;
    if (value % divisor < 0)
        --quotient;
    return quotient;
}

} // namespace

// Multiplies x by a factor with 30 fraction bits. The magnitude is rounded down and the sign
// restored afterwards, so negative results round toward zero. Example: factor 2^30 (1.0) and x =
// 2^33 + 5 give high 1 and low 5, which yield 2^33 + 5, so x comes back unchanged.
gint64 scale(gint64 x, guint64 factor)
{
    // |x| = high × 2^33 + low: neither high × factor × 8 nor low × factor overflows for factors
    // below 2^31, and high × 2^33 × factor / 2^30 is a whole number, so the sum is exact.
    const guint64 m = magnitude(x);
    const guint64 high = m >> 33;
    const guint64 low = m & ((guint64(1) << 33) - 1);
    const guint64 result = ((high * factor) << 3) + ((low * factor) >> 30);
    return gint64(x < 0 ? 0 - result : result);
}

// Returns serverDelta / localDelta as a factor with 30 fraction bits, clamped to [c_slowestSpeed,
// c_fastestSpeed]. localDelta must not be 0, and both callers check this first. Example for 3 over
// 2: whole is 1 with remainder 1, the first fraction bit subtracts 2 from 2 and leaves 0, so
// fraction is 2^29 and the speed is 2^30 + 2^29, which is 1.5.
guint64 clampedSpeed(gint64 serverDelta, gint64 localDelta)
{
    // The product serverDelta × 2^30 may not fit in 64 bits, so the quotient is found by long
    // division: the whole part first, then 30 bits of fraction one at a time. Only magnitudes
    // below 2^63 can lie in the window; anything larger counts as too fast.
    const bool negative = (serverDelta < 0) != (localDelta < 0);
    const guint64 dividend = magnitude(serverDelta);
    const guint64 divisor = magnitude(localDelta);
    const guint64 whole = dividend / divisor;
    // Keeps whole << 30 below 2^63.
    if (whole >= (guint64(1) << 33))
        return c_fastestSpeed;
    guint64 remainder = dividend % divisor;
    guint64 fraction = 0;
    for (int bit = 0; bit < 30; ++bit) {
        remainder <<= 1;
        fraction <<= 1;
        if (remainder >= divisor) {
            remainder -= divisor;
            fraction |= 1;
        }
    }
    const guint64 speed = (whole << 30) + fraction;
    // Opposite signs mean time ran backwards on one side. Any non-zero result is then returned as
    // the fastest speed rather than as a small factor.
    if (negative && speed != 0)
        return c_fastestSpeed;
    if (speed < c_slowestSpeed)
        return c_slowestSpeed;
    if (speed > c_fastestSpeed)
        return c_fastestSpeed;
    return speed;
}

// Converts a factor to a double for log output only.
double q30(guint64 factor)
{
    return double(factor) / double(c_unitFactor);
}

double q30(gint64 factor)
{
    return double(factor) / double(c_unitFactor);
}

// Writer side of a two-slot sequence lock. The sequence turns odd, the slot readers are not using
// is filled, m_current flips to it, and the sequence turns even again with release order. The
// sequence is read and stored without a read-modify-write, so only one thread may publish at a
// time.
void TimeSnapshot::publish(const TimeSample &sample, guint64 factor)
{
    const guint next = 1 - m_current.load(std::memory_order_relaxed);
    const guint sequence = m_sequence.load(std::memory_order_relaxed);
    m_sequence.store(sequence + 1, std::memory_order_relaxed);
    // Orders the odd sequence before the slot writes, so a reader that copies new slot data also
    // sees the sequence change and retries.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    Slot &slot = m_slots[next];
    slot.serverSeconds.store(sample.server.tv_sec, std::memory_order_relaxed);
    slot.serverMicroseconds.store(sample.server.tv_usec, std::memory_order_relaxed);
    slot.localSeconds.store(sample.local.tv_sec, std::memory_order_relaxed);
    slot.localMicroseconds.store(sample.local.tv_usec, std::memory_order_relaxed);
    slot.factor.store(factor, std::memory_order_relaxed);
    // The slot must be fully written before m_current points at it.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    m_current.store(next, std::memory_order_relaxed);
    m_sequence.store(sequence + 2, std::memory_order_release);
}

// Spins while a publish is under way (odd sequence) and retries whenever the sequence changed
// during the copy. All five fields therefore come from one publish, and readers never block the
// writer.
TimeSnapshot::Value TimeSnapshot::read() const
{
    Value value;
    for (;;) {
        const guint before = m_sequence.load(std::memory_order_acquire);
        if (before & 1)
            continue;
        const Slot &slot = m_slots[m_current.load(std::memory_order_relaxed)];
        value.serverSeconds = slot.serverSeconds.load(std::memory_order_relaxed);
        value.serverMicroseconds = slot.serverMicroseconds.load(std::memory_order_relaxed);
        value.localSeconds = slot.localSeconds.load(std::memory_order_relaxed);
        value.localMicroseconds = slot.localMicroseconds.load(std::memory_order_relaxed);
        value.factor = slot.factor.load(std::memory_order_relaxed);
        // Keeps the slot loads before the second sequence load; without this fence a torn copy
        // could pass the check.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (m_sequence.load(std::memory_order_relaxed) == before)
            return value;
    }
}

// Server time at the given local time: the local microseconds elapsed since the published sample
// are scaled by the factor and added to its server time. Example: server time 100 s 900000 µs plus
// 200000 µs elapsed at factor 1.0 gives 1100000 µs, which splits into 101 s and 100000 µs. A sum
// of -1500000 becomes -2 s and 500000 µs, so tv_usec always stays in [0, 1000000).
struct timeval TimeSnapshot::serverTimeAt(const Value &value, const struct timeval &local)
{
    // Wrapping arithmetic: a nonsense time gives a nonsense answer, never undefined behaviour.
    const gint64 elapsed =
        gint64((guint64(local.tv_sec) - guint64(value.localSeconds)) * guint64(c_microsecondsPerSecond) +
               (guint64(local.tv_usec) - guint64(value.localMicroseconds)));
    const gint64 microseconds = gint64(guint64(value.serverMicroseconds) + guint64(scale(elapsed, value.factor)));
    struct timeval server;
    server.tv_sec = gint64(guint64(value.serverSeconds) + guint64(floorDivide(microseconds, c_microsecondsPerSecond)));
    server.tv_usec = microseconds - floorDivide(microseconds, c_microsecondsPerSecond) * c_microsecondsPerSecond;
    return server;
}

TimeClockDiscipline::TimeClockDiscipline(Listener &listener, std::string serverDeviceId, std::string historyPath)
    : m_listener(listener), m_serverDeviceId(std::move(serverDeviceId)), m_historyPath(std::move(historyPath))
{
}

// Entry point for each timecode packet. local is null when there is no local receive time, and
// then only the sequence is kept. Every packet with a local time is counted, including those
// discarded below. The first counted packet loads the history file, so a remembered factor seeds
// m_factor before anything is published.
void TimeClockDiscipline::timecode(gint32 sequence, const struct timeval &server, const struct timeval *local,
                                   guint32 interval)
{
    m_listener.timecodeSeen();
    if (!local) {
        m_lastSequence = sequence;
        return;
    }
    TimeSample sample;
    sample.server = server;
    sample.local = *local;
    // index is the packet's place in the count. All checkAfter distances are measured in these
    // indices.
    sample.index = packetCount();

    if (sample.index == 0) {
        readHistory();
        if (m_history != 0)
            m_factor = m_history;
    }
    m_packets.store(gint32(guint32(sample.index) + 1), std::memory_order_relaxed);
    m_interval = interval;

    // Sequences must rise, so a repeated or older one is dropped. A drop of more than
    // c_lossBurstLimit backwards tells the listener that time warped.
    if (sequence <= m_lastSequence) {
        g_message("->TC: Packet %d discarded", sequence);
        if (gint64(m_lastSequence) - sequence > c_lossBurstLimit)
            m_listener.warped();
        return;
    }

    // The first usable packet only becomes the reference that later deltas are measured from.
    if (m_lockState == 0) {
        m_reference = sample;
        m_lastSequence = sequence;
        m_lockState = 1;
        if (m_verbose)
            g_info("->TC: receiving timecode!");
        return;
    }

    accountLoss(sequence);
    m_lastSequence = sequence;

    // With a remembered factor, the local elapsed time is first converted by that factor. delta
    // then measures latency against the expected rate instead of growing with the rate difference.
    gint64 localDelta = time_diff(&sample.local, &m_reference.local);
    if (m_history != 0)
        localDelta = scale(localDelta, m_history);
    // A small delta means a fast journey.
    sample.delta = localDelta - time_diff(&sample.server, &m_reference.server);

    // States 1 and 2 fill best and second best, with best holding the smaller delta. State 3
    // gathers, and lock() moves on to 4 for tracking.
    switch (m_lockState) {
    case 1:
        m_best = sample;
        m_lockState = 2;
        break;
    case 2:
        m_second = sample;
        if (m_second.delta < m_best.delta)
            std::swap(m_best, m_second);
        m_lockState = 3;
        break;
    case 3:
        gather(sample);
        break;
    default:
        track(sample);
        break;
    }
}

// Keeps a ring with one entry per sequence number: 0 for received and 1 for missed. A gap of up to
// c_lossBurstLimit writes one 1 per missing packet; for example, last 10 and now 14 writes three
// 1s. A larger gap marks the whole ring lost and restarts its index.
void TimeClockDiscipline::accountLoss(gint32 sequence)
{
    if (gint64(sequence) == gint64(m_lastSequence) + 1) {
        m_lossRing[m_lossIndex] = 0;
        m_lossIndex = (m_lossIndex + 1) % c_lossRingSize;
        return;
    }
    const gint64 missed = gint64(sequence) - m_lastSequence - 1;
    if (missed <= c_lossBurstLimit) {
        for (gint64 i = 0; i < missed; ++i) {
            m_lossRing[m_lossIndex] = 1;
            m_lossIndex = (m_lossIndex + 1) % c_lossRingSize;
        }
    } else {
        for (auto &entry : m_lossRing)
            entry = 1;
        m_lossIndex = 0;
    }
    // Reports are spaced about five seconds of packets apart. A server that gives no interval
    // is taken to send one packet a second.
    const gint64 spacing = 5 * (1000 / gint64(m_interval ? m_interval : 1000));
    // The first report is never delayed. Later reports wait until the sequence has moved past the
    // spacing since the last one.
    if (m_lossReported && gint64(sequence) - m_lastLossReport <= spacing)
        return;
    int ones = 0;
    for (unsigned char entry : m_lossRing)
        ones += entry;
    if (ones > c_lossesWorthReporting) {
        g_message("->TC: %" G_GINT64_FORMAT " Packets missed, %d%% packet loss", missed, ones);
        m_lossReported = true;
        m_lastLossReport = sequence;
    }
}

// Keeps the two samples with the smallest delta and measures the speed between them. The older
// sample by index is subtracted from the newer, so the spans stay positive for rising clocks.
// Without history, that speed becomes the factor at once and is published with every packet. With
// history, the remembered factor stays in use and the speed is only logged at lock.
void TimeClockDiscipline::gather(const TimeSample &sample)
{
    if (sample.delta < m_best.delta) {
        m_second = m_best;
        m_best = sample;
        if (m_verbose)
            g_print("found new best: %lli, 2nd: %lli\n", (long long)m_best.delta, (long long)m_second.delta);
    } else if (sample.delta < m_second.delta) {
        m_second = sample;
        if (m_verbose)
            g_print("found new 2nd best: %lli, 2nd: %lli\n", (long long)m_best.delta, (long long)m_second.delta);
    }
    const bool bestIsOlder = m_best.index < m_second.index;
    const TimeSample &older = bestIsOlder ? m_best : m_second;
    const TimeSample &newer = bestIsOlder ? m_second : m_best;
    const gint64 serverDelta = time_diff(&newer.server, &older.server);
    const gint64 localDelta = time_diff(&newer.local, &older.local);
    // Two samples with the same local time give no speed, and clampedSpeed needs a non-zero
    // divisor.
    if (localDelta == 0) {
        g_warning("TC: localdelta is zero, ignoring packet - there are strange timestamps?\n");
        return;
    }
    const guint64 speed = clampedSpeed(serverDelta, localDelta);
    if (m_history == 0)
        m_factor = speed;
    publish();
    if (m_history == 0) {
        // packetCount() includes discarded packets, so duplicates also bring the lock closer.
        if (packetCount() > c_packetsBeforeLock) {
            g_message("->TC: lock!!");
            lock(false);
        }
    } else if (packetCount() > c_packetsBeforeLockWithHistory) {
        g_message("->TC: lock based history value: %1.10f, computed value: %1.10f", q30(m_history), q30(speed));
        lock(true);
    }
}

// Moves to tracking. Without history, tracking starts at level 0 with the largest steps. With
// history it starts at the last level, where a confirmed best no longer replaces the factor but
// nudges it up. The second slot restarts as best with factor 0, so the first candidate only needs
// a speed above zero.
void TimeClockDiscipline::lock(bool fromHistory)
{
    m_lockState = 4;
    m_lockLevel = fromHistory ? c_lockLevels - 1 : 0;
    m_rise = c_rise[m_lockLevel];
    m_checkAfter = c_checkAfter[m_lockLevel];
    m_reference = m_best;
    m_second = m_best;
    m_second.factor = 0;
}

// Runs once locked. Speeds are measured from the best sample, so later packets span more time and
// give finer speeds. A decision is made when more than m_checkAfter packets have passed since
// best. If the sample's speed beats the factor, the candidate is taken when its speed also beats
// the factor, otherwise the sample is taken. The lock level then rises. Example at level 0 with
// factor F: a speed of F + 300 becomes best and sets the factor to F + 300, which ends this packet
// at F − 700.
void TimeClockDiscipline::track(TimeSample sample)
{
    const gint64 serverDelta = time_diff(&sample.server, &m_best.server);
    const gint64 localDelta = time_diff(&sample.local, &m_best.local);
    // A server span this long, measured from the best sample, means no best was confirmed for too
    // long. reset() also deletes the history file.
    if (serverDelta > c_serverDeltaOverflow) {
        g_warning("TC: Serverdelta is about to overflow. Somethings really wrong!!");
        reset();
    }
    if (serverDelta > c_noGoodValue) {
        g_warning("TC: no good value for 60 minutes. How is that possible?");
        reset();
    }
    if (localDelta == 0) {
        g_warning("TC: localdelta is zero, ignoring packet - there are strange timestamps?\n");
        return;
    }
    const guint64 speed = clampedSpeed(serverDelta, localDelta);
    sample.factor = speed;
    const gint32 count = packetCount();
    if (m_verbose && count % 10 == 0)
        g_info("Speedfac Current %1.10f, Best: %1.10f Ping %d        ", q30(speed), q30(m_factor),
               m_listener.smallestHalfRoundTrip());

    // Packets since the current best. A decision needs more than m_checkAfter of them.
    const gint64 sinceBest = gint64(sample.index) - m_best.index;
    // The second slot keeps the fastest speed seen since the last decision. It only accepts
    // samples more than m_checkAfter packets past the previous candidate.
    if (speed > m_second.factor && gint64(sample.index) - m_second.index > m_checkAfter) {
        m_second = sample;
        if (m_verbose)
            g_print("After %d(%d) found new 2ndbest, speedfac :%1.10f\n", count, int(sinceBest), q30(speed));
    }

    enum { Keep, TakeSample, TakeSecond } decision = Keep;
    if (speed > m_factor) {
        if (sinceBest > m_checkAfter)
            decision = m_second.factor > m_factor ? TakeSecond : TakeSample;
    } else if (m_factor < m_second.factor && sinceBest > m_checkAfter) {
        decision = TakeSecond;
    }

    if (decision != Keep) {
        // At the last level the factor is not replaced. It rises by c_riseAtLastLevel and is
        // stored as history instead.
        const bool lastLevel = m_lockLevel >= c_lockLevels - 1;
        if (decision == TakeSample) {
            m_best = sample;
            if (m_verbose)
                g_print("After %d(%d) found new best, speedfac :%1.10f diff %lli rise %1.10f server %lli local %lli\n",
                        count, int(sinceBest), q30(speed), (long long)(serverDelta - localDelta), q30(m_rise),
                        (long long)serverDelta, (long long)localDelta);
            if (!lastLevel)
                m_factor = speed;
        } else {
            m_best = m_second;
            if (m_verbose)
                g_print("After %d(%d) found new best based on old value, speedfac: %1.10f rise %1.10f server %lli "
                        "local %lli\n",
                        count, int(sinceBest), q30(m_second.factor), q30(m_rise), (long long)serverDelta,
                        (long long)localDelta);
            if (!lastLevel)
                m_factor = m_second.factor;
        }
        // The decided packet starts the next candidate window, with factor 0.
        m_second = sample;
        m_second.factor = 0;
        if (!lastLevel) {
            ++m_lockLevel;
            m_rise = c_rise[m_lockLevel];
            m_checkAfter = c_checkAfter[m_lockLevel];
            if (m_verbose)
                g_print("rise now %d, check after: %d\n", int(m_rise), m_checkAfter);
        } else {
            m_factor += c_riseAtLastLevel;
            if (m_verbose)
                g_print("rise on minimum %d, check after: %d\n", int(m_rise), m_checkAfter);
            storeHistory();
        }
    }
    // Every packet lowers the factor by the current step. Without a confirmation, the factor
    // drifts down until a measured speed exceeds it again.
    m_factor -= m_rise;
    publish();
}

// Publishes the best sample with the current factor, so readers extrapolate from the best sample's
// times. The first publish marks the discipline valid and tells the listener once.
void TimeClockDiscipline::publish()
{
    m_snapshot.publish(m_best, m_factor);
    if (!m_valid.load(std::memory_order_relaxed)) {
        // Release order: a thread that sees m_valid also sees the snapshot written just before it.
        m_valid.store(true, std::memory_order_release);
        m_listener.firstPublication();
    }
}

// Reads one line of the form deviceId value from the history path. A missing file, a line that
// does not scan, or a line for another server leaves m_history untouched.
void TimeClockDiscipline::readHistory()
{
    gchar *contents = nullptr;
    char deviceId[64] = "";
    unsigned long long value = 0;
    const bool read = g_file_get_contents(m_historyPath.c_str(), &contents, nullptr, nullptr) &&
                      sscanf(contents, "%63s %llu", deviceId, &value) == 2;
    g_free(contents);
    // A remembered factor further than 1% from 1.0 was not written by this code: it counts as no
    // history, so that a damaged file cannot throw the clock off.
    if (!read || magnitude(gint64(value - c_unitFactor)) > c_unitFactor / 100) {
        g_print("TC: No history value\n");
        return;
    }
    if (m_serverDeviceId == deviceId) {
        g_print("TC: Found history value for %s: %1.10f\n", deviceId, q30(guint64(value)));
        m_history = value;
    } else {
        g_print("TC: history value out of date %s vs. %s \n", deviceId, m_serverDeviceId.c_str());
    }
}

// Writes the factor as this server's history in three cases: there is none yet, the factor equals
// the stored value, or it differs by more than c_smallestStoredChange either way. The file is
// replaced consistently and durably with mode 0644. m_history takes the factor whether or not the
// write succeeded.
void TimeClockDiscipline::storeHistory()
{
    const gint64 difference = gint64(m_history - m_factor);
    const bool moved = m_history == 0 || difference == 0 || difference > c_smallestStoredChange ||
                       difference < -c_smallestStoredChange;
    if (!moved) {
        if (m_verbose)
            g_print("TC: Difference to last value too small, skip storing %1.9f diff, min %1.9f last: %1.9f "
                    "now:%1.9f\n",
                    q30(difference), 2e-6, q30(m_history), q30(m_factor));
        return;
    }
    gchar *line = g_strdup_printf("%s %llu\n", m_serverDeviceId.c_str(), (unsigned long long)m_factor);
    if (!g_file_set_contents_full(m_historyPath.c_str(), line, -1,
                                  GFileSetContentsFlags(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE),
                                  0644, nullptr))
        g_print("TC: can't write file %s\n", m_historyPath.c_str());
    g_free(line);
    g_print("TC: speedfac stored\n");
    g_print("TC: storing %1.9f diff, min %1.9f last: %1.9f now:%1.9f\n", q30(difference), 2e-6, q30(m_history),
            q30(m_factor));
    m_history = m_factor;
}

// Deletes the history file so the remembered factor is not reused, logs the state, and lets the
// listener restart timing.
void TimeClockDiscipline::reset()
{
    g_unlink(m_historyPath.c_str());
    printStatistics();
    g_warning("TimeClient: Reset!");
    m_listener.reset();
}

void TimeClockDiscipline::printStatistics() const
{
    g_print("TC: best: %lli, cnt:%d 2nd: %lli %d\n", (long long)m_best.delta, m_best.index, (long long)m_second.delta,
            m_second.index);
    g_print("TC: speedfac: %1.10f , last_stored: %1.10f, packet: %d\n", q30(m_factor), q30(m_history), packetCount());
    g_print("TC: rise now %d, check after: %d, lockstate: %d, lock_level: %d\n", int(m_rise), m_checkAfter, m_lockState,
            m_lockLevel);
}

} // namespace TimePrivate
