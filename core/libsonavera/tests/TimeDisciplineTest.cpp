// ctest: sandbox
// The clock discipline of the time client, driven by synthetic timecode streams (no socket, no
// sleeping), and its fixed-point helpers. The history file lives in the sandbox's
// /var/sonavera-1.0.
#include "time/time_client_private.h"

#include "TimeTestHelpers.h"
#include "UpnpTestHelpers.h"

#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <algorithm>
#include <fstream>
#include <string>

using TimePrivate::c_fastestSpeed;
using TimePrivate::c_slowestSpeed;
using TimePrivate::c_unitFactor;
using TimePrivate::TimeClockDiscipline;
using namespace TimeTesting;

namespace
{

const std::string c_historyPath = TIME_CLIENT_HISTORY_DIRECTORY "/" TIME_CLIENT_HISTORY_FILE;

// Reference for TimePrivate::scale. It multiplies the magnitude in 128 bits, so a 64-bit value
// times a factor below 2^31 cannot overflow. It shifts right by 30 and then restores the sign, so
// negative results are truncated toward zero. For example, x = -3 and factor 2^29 give 3 × 2^29 >>
// 30 = 1, so the result is -1, where an arithmetic shift of the signed product would give -2.
gint64 exactScale(gint64 x, guint64 factor)
{
    const __int128 magnitude = x < 0 ? -__int128(x) : __int128(x);
    const __int128 result = (magnitude * factor) >> 30;
    return gint64(x < 0 ? -result : result);
}

// Reference for TimePrivate::clampedSpeed. The ratio is formed in 128 bits and truncated by C++
// division. A result inside [c_slowestSpeed, c_fastestSpeed] is kept. A non-negative result below
// the window goes to the slow edge, and everything else, including any negative ratio, goes to the
// fast edge. For example, {0, second} gives 0, which becomes c_slowestSpeed, and {-second, second}
// gives a negative ratio, which becomes c_fastestSpeed.
guint64 exactClampedSpeed(gint64 serverDelta, gint64 localDelta)
{
    const __int128 speed = __int128(serverDelta) * __int128(c_unitFactor) / localDelta;
    if (speed >= __int128(c_slowestSpeed) && speed <= __int128(c_fastestSpeed))
        return guint64(speed);
    return speed >= 0 && speed < __int128(c_slowestSpeed) ? c_slowestSpeed : c_fastestSpeed;
}

// A missing file yields an empty string, because the unopened stream reports end of input at once.
std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::string &text)
{
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // the file closed before the next line reads it or opens a discipline on it. Existing content
    // is truncated.
    std::ofstream(path) << text;
}

class TimeDiscipline : public ::testing::Test
{
protected:
    // Every test starts with the history directory present and no history file, so no factor
    // remembered by an earlier test leaks in.
    void SetUp() override
    {
        REQUIRE_SANDBOX();
        g_mkdir_with_parents(TIME_CLIENT_HISTORY_DIRECTORY, 0755);
        g_unlink(c_historyPath.c_str());
    }
    // Removes any history file a discipline stored during the test.
    void TearDown() override { g_unlink(c_historyPath.c_str()); }

    // Feeds packets until done() holds; false when it did not within `limit` packets.
    template <typename Done> bool feedUntil(Stream &stream, TimeClockDiscipline &discipline, Done done, int limit)
    {
        // done() is checked before each packet, so a condition that already holds feeds nothing.
        // After `limit` packets it gets one last check.
        for (int i = 0; i < limit; ++i) {
            if (done())
                return true;
            stream.feed(discipline);
        }
        return done();
    }

    // Shared event counter that the fixture's tests construct their disciplines with. Its
    // timecodes, publications, warps and resets fields are read in the assertions.
    Recorder recorder;
    UpnpTesting::LogCatcher log{"Sonavera:Time"};
};

} // namespace

TEST(TimeArithmetic, ScaleIsExactForFactorsBelowTwoToTheThirtyOne)
{
    // With a factor one below c_unitFactor, the product of 1 falls just short of a whole unit and
    // is truncated to 0. With the full factor, -1 stays -1 rather than rounding further down.
    EXPECT_EQ(TimePrivate::scale(-1, c_unitFactor), -1);
    EXPECT_EQ(TimePrivate::scale(1, c_unitFactor - 1), 0);
    // The large values make value × factor exceed 64 bits, which is where a plain 64-bit
    // multiply-and-shift would diverge from the 128-bit reference.
    const gint64 values[] = {0,
                             1,
                             -1,
                             999999,
                             -999999,
                             gint64(1) << 33,
                             (gint64(1) << 33) + 12345,
                             -(gint64(1) << 40) - 7,
                             gint64(1) << 52,
                             G_MAXINT64 / 2,
                             G_MININT64 / 2};
    // Factors span zero, the clamp window's edges and the largest factor below 2^31.
    const guint64 factors[] = {0, 1, c_slowestSpeed, c_unitFactor, c_fastestSpeed, (guint64(1) << 31) - 1};
    for (gint64 value : values) {
        for (guint64 factor : factors) {
            EXPECT_EQ(TimePrivate::scale(value, factor), exactScale(value, factor)) << value << " × " << factor;
        }
    }
}

TEST(TimeArithmetic, SpeedIsClampedToTheWindowWithoutOverflow)
{
    struct Case {
        gint64 serverDelta;
        gint64 localDelta;
        guint64 expected;
    };
    // Deltas are in microseconds, as in struct timeval, so one second is a million.
    const gint64 second = 1000000;
    // An expected value of 0 means no hand-written answer for that case: only the 128-bit
    // reference is compared. The case near 2^40 is one of these, since its ratio lies just above
    // one unit.
    const Case cases[] = {
        {second, second, c_unitFactor},
        // The window's edges stay as measured, one unit outside moves to the edge.
        {gint64(c_slowestSpeed), gint64(c_unitFactor), c_slowestSpeed},
        {gint64(c_fastestSpeed), gint64(c_unitFactor), c_fastestSpeed},
        {gint64(c_slowestSpeed) - 1, gint64(c_unitFactor), c_slowestSpeed},
        {gint64(c_fastestSpeed) + 1, gint64(c_unitFactor), c_fastestSpeed},
        {0, second, c_slowestSpeed},
        {-second, second, c_fastestSpeed},
        {second, -second, c_fastestSpeed},
        {-second, -second, c_unitFactor},
        // serverDelta × 2^30 does not fit in 64 bits from 2^33 on.
        {gint64(1) << 33, gint64(1) << 33, c_unitFactor},
        {(gint64(1) << 40) + 1234567, (gint64(1) << 40) + 1234, 0},
        {G_MAXINT64, G_MAXINT64, c_unitFactor},
        {G_MAXINT64, 1, c_fastestSpeed},
        {G_MININT64, 1, c_fastestSpeed},
        {G_MININT64, G_MININT64, c_unitFactor},
        {1, G_MAXINT64, c_slowestSpeed},
    };
    for (const Case &c : cases) {
        const guint64 speed = TimePrivate::clampedSpeed(c.serverDelta, c.localDelta);
        // Cases with a hand-written answer are also checked against the reference, so the
        // reference itself is pinned.
        if (c.expected) {
            EXPECT_EQ(speed, c.expected) << c.serverDelta << " / " << c.localDelta;
        }
        EXPECT_EQ(speed, exactClampedSpeed(c.serverDelta, c.localDelta)) << c.serverDelta << " / " << c.localDelta;
    }
}

TEST(TimeArithmetic, TimeDiffAndSnapshotReading)
{
    const struct timeval a = {10, 200}, b = {9, 999900};
    // time_diff gives the first time minus the second in microseconds: 10.000200 - 9.999900 = 300,
    // and the reverse order gives -300.
    EXPECT_EQ(time_diff(&a, &b), 300);
    EXPECT_EQ(time_diff(&b, &a), -300);

    // The server time at a local time: the reference plus the scaled distance, normalised.
    TimePrivate::TimeSample sample;
    sample.server = {100, 999000};
    sample.local = {50, 0};
    TimePrivate::TimeSnapshot snapshot;
    // A factor of twice c_unitFactor makes every local microsecond count as two server
    // microseconds.
    snapshot.publish(sample, c_unitFactor * 2);
    const auto value = snapshot.read();
    // Local 50.001000 is 1000 µs past the reference, scaled to 2000 µs. Adding that to 100.999000
    // gives 101.001000, which is carried into the next second.
    struct timeval server = TimePrivate::TimeSnapshot::serverTimeAt(value, {50, 1000});
    EXPECT_EQ(server.tv_sec, 101);
    EXPECT_EQ(server.tv_usec, 1000);
    // Local 49.999000 is 1000 µs before the reference, so the server time moves back 2000 µs to
    // 100.997000. A negative distance is handled without borrowing errors.
    server = TimePrivate::TimeSnapshot::serverTimeAt(value, {49, 999000});
    EXPECT_EQ(server.tv_sec, 100);
    EXPECT_EQ(server.tv_usec, 997000);
}

TEST_F(TimeDiscipline, PublishesAfterTheFourthPacketAndLocksAfterTheTwentyFirst)
{
    TimeClockDiscipline discipline(recorder, "server", c_historyPath);
    // The Stream argument is the simulated drift in ppm, as the drift test below shows.
    Stream stream(100);
    // Lock states expected after packets 1 to 4. State 3 then holds through packet 20.
    const int expectedState[] = {1, 2, 3, 3};
    for (int packet = 1; packet <= 21; ++packet) {
        stream.feed(discipline);
        EXPECT_EQ(recorder.timecodes, packet);
        EXPECT_EQ(discipline.packetCount(), packet);
        EXPECT_EQ(discipline.valid(), packet >= 4) << packet;
        // Publication happens once, at packet 4, and later packets up to 21 do not add another.
        EXPECT_EQ(recorder.publications, packet >= 4 ? 1 : 0) << packet;
        if (packet <= 4)
            EXPECT_EQ(discipline.lockState(), expectedState[packet - 1]) << packet;
        else
            EXPECT_EQ(discipline.lockState(), packet == 21 ? 4 : 3) << packet;
    }
    EXPECT_TRUE(log.saw("->TC: lock!!"));
    EXPECT_EQ(discipline.lockLevel(), 0);
    // At lock the reference sample is the best sample seen so far.
    EXPECT_EQ(discipline.reference().index, discipline.best().index);
}

TEST_F(TimeDiscipline, FollowsTheServersDriftWithinTwoPpm)
{
    const double drifts[] = {100, -100, 0, 250, 37.5};
    for (double ppm : drifts) {
        // Each drift starts without a history file, because a locked discipline can store its
        // factor there and the next one would start from it.
        g_unlink(c_historyPath.c_str());
        Recorder events;
        TimeClockDiscipline discipline(events, "server", c_historyPath);
        Stream stream(ppm);
        for (int i = 0; i < 300; ++i)
            stream.feed(discipline);
        // 300 packets are enough to reach lock state 4 at every drift in the list.
        ASSERT_EQ(discipline.lockState(), 4) << ppm;
        // From the third lock level on, every published factor stays within about 2 ppm.
        for (int i = 0; i < 1500; ++i) {
            stream.feed(discipline);
            const guint64 published = discipline.snapshot().read().factor;
            EXPECT_EQ(published, discipline.factor());
            // 2147 is two millionths of 2^30, the unit factor. The published factor must also
            // equal the live factor on every packet.
            EXPECT_NEAR(double(published), double(stream.expectedFactor()), 2147.0) << ppm << " ppm, packet " << i;
        }
        EXPECT_EQ(discipline.lockLevel(), 10) << ppm;
    }
}

TEST_F(TimeDiscipline, TheLockRisesLevelByLevel)
{
    // Expected rise and check interval for each lock level, indexed by level 0 to 10.
    const gint64 rise[] = {1000, 1000, 100, 100, 50, 50, 10, 10, 5, 5, 1};
    const gint32 checkAfter[] = {0, 10, 10, 10, 10, 10, 100, 100, 100, 100, 100};
    TimeClockDiscipline discipline(recorder, "server", c_historyPath);
    Stream stream(100);
    ASSERT_TRUE(feedUntil(
        stream, discipline, [&] { return discipline.lockState() == 4; }, 30));
    // Collects each level as it changes. The final comparison therefore proves the level climbs
    // one step at a time, never skips or drops, and reaches 10 within 1000 packets.
    std::vector<int> levels = {discipline.lockLevel()};
    for (int i = 0; i < 1000; ++i) {
        stream.feed(discipline);
        const int level = discipline.lockLevel();
        EXPECT_EQ(discipline.rise(), rise[level]);
        EXPECT_EQ(discipline.checkAfter(), checkAfter[level]);
        if (level != levels.back())
            levels.push_back(level);
    }
    EXPECT_EQ(levels, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(TimeDiscipline, OldSequenceNumbersAreDiscardedAndABigJumpBackWarps)
{
    struct Case {
        gint32 sequence;
        bool warps;
    };
    // 200 repeats the last sequence number. Going back by exactly 100 (to 100) is only discarded,
    // while going back by 101 (to 99) or past zero (to -5) also warps.
    const Case cases[] = {{200, false}, {150, false}, {100, false}, {99, true}, {-5, true}};
    for (const Case &c : cases) {
        Recorder events;
        TimeClockDiscipline discipline(events, "server", c_historyPath);
        Stream stream(0);
        // Sequences 190 to 200 at zero drift build a baseline whose state, best delta and count
        // can be compared after the stale packet.
        for (gint32 sequence = 190; sequence <= 200; ++sequence)
            stream.feed(discipline, sequence);
        const int state = discipline.lockState();
        const gint64 bestDelta = discipline.best().delta;
        const gint32 count = discipline.packetCount();
        stream.feed(discipline, c.sequence);
        EXPECT_TRUE(log.saw("->TC: Packet " + std::to_string(c.sequence) + " discarded"));
        EXPECT_EQ(events.warps, c.warps ? 1 : 0) << c.sequence;
        // Only the packet count (and the ping countdown) moved.
        EXPECT_EQ(discipline.packetCount(), count + 1);
        EXPECT_EQ(events.timecodes, count + 1);
        EXPECT_EQ(discipline.lastSequence(), 200);
        EXPECT_EQ(discipline.lockState(), state);
        EXPECT_EQ(discipline.best().delta, bestDelta);
    }
}

// Each case gives the sender's interval word and how many sequence numbers must pass between two
// loss reports.
TEST_F(TimeDiscipline, MissedPacketsFillTheLossRingAndReportsAreSpaced)
{
    struct Case {
        guint32 intervalMs;
        gint32 spacing; // sequence numbers between two reports
    };
    // An interval word of 0 must not divide by zero; it is taken as one packet a second.
    const Case cases[] = {{100, 50}, {20, 250}, {0, 5}, {2000, 0}};
    for (const Case &c : cases) {
        Recorder events;
        TimeClockDiscipline discipline(events, "server", c_historyPath);
        UpnpTesting::LogCatcher losses("Sonavera:Time");
        // The server time never changes and each packet arrives 1 ms after the previous one, so
        // only sequence handling is exercised.
        const struct timeval server = {1, 0};
        gint64 local = 1000000;
        auto feed = [&](gint32 sequence) {
            const struct timeval at = fromMicroseconds(local += 1000);
            discipline.timecode(sequence, server, &at, c.intervalMs);
        };
        feed(1);
        feed(2);
        // Consecutive sequences 1 and 2 leave no loss marked in the ring.
        EXPECT_EQ(discipline.lossRing()[0], 0);
        feed(6); // 3, 4 and 5 missed
        const unsigned char *ring = discipline.lossRing();
        // The gap from 2 to 6 marks three ring slots as lost, and the received packet 6 clears the
        // next slot.
        EXPECT_EQ(std::vector<int>(ring, ring + 5), (std::vector<int>{0, 1, 1, 1, 0}));
        EXPECT_EQ(losses.count("->TC: 3 Packets missed, 3% packet loss"), 1);
        // Another gap soon after: no report until the spacing has passed.
        feed(8);
        // The single missed packet 7 is reported only when the spacing is below 2, as with the
        // 2000 ms interval.
        EXPECT_EQ(losses.count("Packets missed"), c.spacing >= 2 ? 1 : 2) << c.intervalMs;
        if (c.spacing >= 2) {
            // A gap exactly `spacing` sequence numbers after the report at 6 is still held back.
            // With a spacing of 50, for example, packet 56 stays silent.
            feed(6 + c.spacing);
            EXPECT_EQ(losses.count("Packets missed"), 1) << c.intervalMs;
        }
        // Two numbers beyond the spacing, or at least packet 10, a new gap is reported. For a
        // spacing of 50 that is packet 58, and for a spacing of 0 it is packet 10, giving a third
        // report.
        feed(std::max(6 + c.spacing + 2, 10));
        EXPECT_EQ(losses.count("Packets missed"), c.spacing >= 2 ? 2 : 3) << c.intervalMs;
        // A gap of more than 100 fills the whole ring.
        feed(discipline.lastSequence() + 500);
        ring = discipline.lossRing();
        EXPECT_EQ(std::count(ring, ring + TimePrivate::c_lossRingSize, 1), TimePrivate::c_lossRingSize);
    }
}

TEST_F(TimeDiscipline, AnUnusableReceiveTimeOnlyMovesTheSequence)
{
    TimeClockDiscipline discipline(recorder, "server", c_historyPath);
    const struct timeval server = {1, 0};
    // A null receive time still counts as a timecode for the recorder and advances the last
    // sequence, but it is not counted as a packet and leaves the lock state at 0.
    discipline.timecode(7, server, nullptr, 20);
    EXPECT_EQ(recorder.timecodes, 1);
    EXPECT_EQ(discipline.packetCount(), 0);
    EXPECT_EQ(discipline.lastSequence(), 7);
    EXPECT_EQ(discipline.lockState(), 0);
}

TEST_F(TimeDiscipline, AServerDeltaTooLargeResetsTheClient)
{
    struct Case {
        gint64 serverJump;
        int resets;
    };
    // Above 2^33 both checks apply.
    const Case cases[] = {{3600000000LL + 1, 1}, {(gint64(1) << 33) + 1, 2}, {3600000000LL, 0}};
    for (const Case &c : cases) {
        Recorder events;
        TimeClockDiscipline discipline(events, "server", c_historyPath);
        UpnpTesting::LogCatcher warnings("Sonavera:Time");
        PrintCatcher printed;
        // The stream is run to lock first, so the jump is measured against a settled best sample.
        Stream stream(0, 20, 0);
        ASSERT_TRUE(feedUntil(
            stream, discipline, [&] { return discipline.lockState() == 4; }, 30));
        // A history file is written after the lock so the test can see whether a reset deletes it.
        writeFile(c_historyPath, "server 1073741824\n");
        const auto &best = discipline.best();
        // The server time jumps by serverJump from the best sample while local time advances by
        // one second. One hour plus 1 µs resets once, exactly one hour does not reset, and a jump
        // past 2^33 µs resets twice with an overflow warning.
        const struct timeval server = fromMicroseconds(toMicroseconds(best.server) + c.serverJump);
        const struct timeval local = fromMicroseconds(toMicroseconds(best.local) + 1000000);
        discipline.timecode(stream.sequence() + 1, server, &local, 20);
        EXPECT_EQ(events.resets, c.resets) << c.serverJump;
        EXPECT_EQ(warnings.count("TimeClient: Reset!"), c.resets);
        EXPECT_EQ(printed.count("TC: speedfac:"), c.resets);
        // The history file survives only when no reset happened.
        EXPECT_EQ(g_file_test(c_historyPath.c_str(), G_FILE_TEST_EXISTS), c.resets == 0);
        EXPECT_EQ(warnings.saw("Serverdelta is about to overflow"), c.resets == 2);
    }
}

TEST_F(TimeDiscipline, TheHistoryFileIsReadAtTheFirstPacket)
{
    struct Case {
        const char *content; // nullptr: no file
        const char *printed;
        bool used;
    };
    // Only a line naming this server with a plausible positive value is used. The printed
    // 1.0000990685 is 1073848198 divided by 2^30. Another server's name, a missing value, 5 and a
    // negative value are all rejected.
    const Case cases[] = {
        {nullptr, "TC: No history value\n", false},
        {"server 1073848198\n", "TC: Found history value for server: 1.0000990685\n", true},
        {"other 1073848198\n", "TC: history value out of date other vs. server \n", false},
        {"server", "TC: No history value\n", false},
        {"server 5\n", "TC: No history value\n", false},
        {"server -1073848198\n", "TC: No history value\n", false},
    };
    for (const Case &c : cases) {
        g_unlink(c_historyPath.c_str());
        if (c.content)
            writeFile(c_historyPath, c.content);
        PrintCatcher printed;
        Recorder events;
        TimeClockDiscipline discipline(events, "server", c_historyPath);
        Stream stream(50);
        // Four packets cover the first packet, where the history is read, and the publication at
        // packet 4.
        for (int i = 0; i < 4; ++i)
            stream.feed(discipline);
        EXPECT_EQ(printed.count(c.printed), 1) << (c.content ? c.content : "(none)");
        EXPECT_EQ(discipline.history(), c.used ? 1073848198u : 0u);
        // With history the factor starts from the remembered one and the lock waits for 600 packets.
        if (c.used) {
            EXPECT_EQ(discipline.snapshot().read().factor, 1073848198u);
            // Packets 5 to 600 keep state 3. The 601st packet locks straight at level 10 with rise
            // 1, skipping the climb.
            for (int i = 4; i < 600; ++i)
                stream.feed(discipline);
            EXPECT_EQ(discipline.lockState(), 3);
            stream.feed(discipline);
            EXPECT_EQ(discipline.lockState(), 4);
            EXPECT_EQ(discipline.lockLevel(), 10);
            EXPECT_EQ(discipline.rise(), 1);
        } else {
            // Without usable history the published factor comes from measurement, not from the
            // remembered value.
            EXPECT_NE(discipline.snapshot().read().factor, 1073848198u);
        }
    }
}

TEST_F(TimeDiscipline, TheHistoryFileIsWrittenOnlyWhenTheFactorMovedEnough)
{
    PrintCatcher printed;
    TimeClockDiscipline first(recorder, "server", c_historyPath);
    // Verbose mode makes the discipline print the storing and skipping messages the test waits
    // for.
    first.setVerbose(true);
    Stream stream(100);
    // Without history the first new best at the last level stores the factor.
    ASSERT_TRUE(feedUntil(
        stream, first, [&] { return printed.count("TC: speedfac stored\n") > 0; }, 1500));
    // The file holds one line: server name, a space, the factor as a decimal integer, and a
    // newline.
    EXPECT_EQ(readFile(c_historyPath), "server " + std::to_string(first.history()) + "\n");
    EXPECT_NEAR(double(first.history()), double(stream.expectedFactor()), 2147.0);
    // Kept so the test can show that a skipped store leaves the file byte for byte unchanged.
    const std::string stored = readFile(c_historyPath);
    // Later moves smaller than about 2 ppm are not stored.
    ASSERT_TRUE(feedUntil(
        stream, first, [&] { return printed.count("too small, skip storing") > 0; }, 1500));
    EXPECT_EQ(readFile(c_historyPath), stored);
    EXPECT_EQ(printed.count("TC: speedfac stored\n"), 1);

    // A remembered factor 5 ppm too slow: the estimate climbs towards the server's speed and is
    // stored again once it has moved by more than the threshold.
    const guint64 remembered = stream.expectedFactor() - 5400;
    writeFile(c_historyPath, "server " + std::to_string(remembered) + "\n");
    Recorder events;
    TimeClockDiscipline second(events, "server", c_historyPath);
    Stream again(100);
    // One packet is enough for the second discipline to read the history.
    again.feed(second);
    EXPECT_EQ(second.history(), remembered);
    ASSERT_TRUE(feedUntil(
        again, second, [&] { return second.history() != remembered; }, 5000));
    EXPECT_GT(second.history(), remembered + 2146);
    EXPECT_EQ(readFile(c_historyPath), "server " + std::to_string(second.history()) + "\n");
    // The print catcher spans both disciplines, so the count includes the first store.
    EXPECT_EQ(printed.count("TC: speedfac stored\n"), 2);
}
