// ctest: net
// The time client on its socket: against a scripted server socket in the test (exact datagrams,
// bursts, foreign sessions, short datagrams) and against the stand-in time server
// (tests/time-server.py) on 127.0.0.1.
#include "time/time_client_private.h"

#include "TimeTestHelpers.h"
#include "UpnpTestHelpers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace UpnpTesting;
using namespace TimeTesting;

namespace
{

// The first word of every datagram is its type. Requests and their answers share one type word.
// The values are used only as given.
constexpr guint32 c_ping = 0x23421111;
constexpr guint32 c_probe = 0x23422222;
constexpr guint32 c_timecode = 0x23420000;

// This is the clock that the client's request stamps are checked against, and that `answer` uses
// to backdate replies.
gint64 monotonicMicroseconds()
{
    return g_get_monotonic_time();
}

// A server socket the test scripts datagram by datagram.
class ScriptedServer
{
public:
    ScriptedServer()
    {
        // The zeroed address asks for port 0, so the kernel picks a free loopback port.
        // `getsockname` then reads back which one.
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~ScriptedServer() { close(m_fd); }
    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;

    guint16 port() const { return m_port; }

    // The next request of the client, as six words (empty when none came within 5 s).
    std::vector<guint32> receive()
    {
        struct pollfd poller = {m_fd, POLLIN, 0};
        if (poll(&poller, 1, 5000) != 1)
            return {};
        // A request is six 32-bit words, 24 bytes, in network order. `m_client` remembers the
        // sender so that later sends go back to it.
        guint32 words[6] = {};
        socklen_t length = sizeof m_client;
        const ssize_t got = recvfrom(m_fd, words, sizeof words, 0, reinterpret_cast<sockaddr *>(&m_client), &length);
        EXPECT_EQ(got, 24);
        std::vector<guint32> result;
        for (guint32 word : words)
            result.push_back(ntohl(word));
        return result;
    }

    // Sends the first `bytes` bytes of the six words to the client.
    void send(const std::vector<guint32> &words, size_t bytes = 24)
    {
        // Words past the given ones stay zero. A `bytes` value below 24 cuts the datagram short,
        // which is how the short-packet cases are made.
        guint32 raw[6] = {};
        for (size_t i = 0; i < words.size() && i < 6; ++i)
            raw[i] = htonl(words[i]);
        EXPECT_EQ(sendto(m_fd, raw, bytes, 0, reinterpret_cast<sockaddr *>(&m_client), sizeof m_client),
                  ssize_t(bytes));
    }
    void timecode(guint32 session, gint32 sequence, gint64 serverMicroseconds, guint32 interval = 20)
    {
        // The words are type, session, sequence, seconds, microseconds and interval. For example,
        // 1000000000 µs is sent as 1000 s and 0 µs.
        send({c_timecode, session, guint32(sequence), guint32(serverMicroseconds / 1000000),
              guint32(serverMicroseconds % 1000000), interval});
    }
    // An answer to a request of `type` that claims to have been sent `age` microseconds ago.
    void answer(guint32 type, guint32 session, gint64 age)
    {
        // The stamp is backdated by `age`. The client's round trip, its clock minus the echoed
        // stamp, is then about `age` plus delivery time; 4000 gives an offset of at least 2000.
        const gint64 sent = monotonicMicroseconds() - age;
        send({type, session, 0, guint32(sent / 1000000), guint32(sent % 1000000), 0});
    }

private:
    int m_fd = -1;
    guint16 m_port = 0;
    struct sockaddr_in m_client = {};
};

struct Signals {
    int valid = 0;
    int warped = 0;
    int lost = 0;
    std::vector<glong> probed;
    // This is the discipline's packet count at the moment "valid" fired, and it stays -1 if that
    // never happens.
    gint32 packetsAtValid = -1;
};

void watch(TimeClient *client, Signals *signals)
{
    // The `+` turns each lambda without captures into a plain function pointer that G_CALLBACK can
    // take. The counters reach it through the user data.
    g_signal_connect(client, "valid", G_CALLBACK(+[](TimeClient *c, gpointer data) {
                         auto *s = static_cast<Signals *>(data);
                         ++s->valid;
                         s->packetsAtValid = _time_client_get_discipline(c)->packetCount();
                     }),
                     signals);
    g_signal_connect(client, "warped",
                     G_CALLBACK(+[](TimeClient *, gpointer data) { ++static_cast<Signals *>(data)->warped; }), signals);
    g_signal_connect(client, "lost",
                     G_CALLBACK(+[](TimeClient *, gpointer data) { ++static_cast<Signals *>(data)->lost; }), signals);
    g_signal_connect(client, "probed", G_CALLBACK(+[](TimeClient *, glong roundTrip, gpointer data) {
                         static_cast<Signals *>(data)->probed.push_back(roundTrip);
                     }),
                     signals);
}

class TimeClientTest : public ::testing::Test
{
protected:
    void SetUp() override { REQUIRE_PRIVATE_NETWORK(); }
    void TearDown() override
    {
        if (m_client)
            g_object_unref(m_client);
    }

    // The client is kept in `m_client` so TearDown releases it. Any construction error text goes
    // into the failure message.
    TimeClient *connect(guint16 port, const char *host = "127.0.0.1")
    {
        GError *error = nullptr;
        m_client = time_client_new("server-id", host, port, &error);
        EXPECT_NE(m_client, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
        if (m_client)
            watch(m_client, &m_signals);
        return m_client;
    }
    // Starts pinging (once, the ticks are far apart) and learns the session from the ping.
    guint32 start(ScriptedServer &server)
    {
        _time_client_set_ping_interval(m_client, 60000);
        time_client_run(m_client);
        const std::vector<guint32> ping = server.receive();
        EXPECT_EQ(ping.size(), 6u);
        // The second word of the ping is the session that the client's later datagrams carry. The
        // scripted replies must use it to be accepted.
        return ping.size() == 6 ? ping[1] : 0;
    }
    const TimePrivate::TimeClockDiscipline &discipline() { return *_time_client_get_discipline(m_client); }
    // Lets the client read what was sent to it: loopback delivery is quick, the wait is a margin.
    void deliver(int milliseconds = 100)
    {
        // The short sleep lets loopback datagrams arrive before the main loop is spun to dispatch
        // them.
        g_usleep(20000);
        spin(milliseconds);
    }

    TimeClient *m_client = nullptr;
    Signals m_signals;
    LogCatcher m_log{"Sonavera:Time"};
};

} // namespace

TEST_F(TimeClientTest, PingsAndProbesCarryTheSessionAndTheirAnswersGiveRoundTrips)
{
    ScriptedServer server;
    ASSERT_TRUE(connect(server.port()));
    // 30000 is the offset before any ping answer has been used. The burst test relies on this to
    // tell whether a ping reply was taken.
    EXPECT_EQ(time_client_getoffset(m_client), 30000);
    _time_client_set_ping_interval(m_client, 60000);
    const gint64 before = monotonicMicroseconds();
    time_client_run(m_client);
    const std::vector<guint32> ping = server.receive();
    ASSERT_EQ(ping.size(), 6u);
    EXPECT_EQ(ping[0], c_ping);
    EXPECT_EQ(ping[2], 0u);
    // The request carries the client's monotonic send time as seconds and microseconds. It must
    // lie between the test's reading before `run` and now; the 1000 µs margin below allows for
    // rounding.
    const gint64 sent = gint64(ping[3]) * 1000000 + ping[4];
    EXPECT_GE(sent, before - 1000);
    EXPECT_LE(sent, monotonicMicroseconds());
    EXPECT_EQ(ping[5], 0u);
    const guint32 session = ping[1];

    time_client_probe(m_client);
    const std::vector<guint32> probe = server.receive();
    ASSERT_EQ(probe.size(), 6u);
    EXPECT_EQ(probe[0], c_probe);
    EXPECT_EQ(probe[1], session);
    EXPECT_EQ(probe[2], 0u);

    // A reply 4 ms on its way: half of that is the smallest half round trip. (The upper bounds
    // leave a busy machine a second between the test's clock reading and the client's.)
    server.answer(c_ping, session, 4000);
    deliver();
    const gint offset = time_client_getoffset(m_client);
    EXPECT_GE(offset, 2000);
    EXPECT_LT(offset, 2000 + 1000000);
    server.answer(c_probe, session, 6000);
    ASSERT_TRUE(waitFor([&] { return !m_signals.probed.empty(); }));
    EXPECT_GE(m_signals.probed[0], 6000);
    EXPECT_LT(m_signals.probed[0], 6000 + 1000000);
    // A slower ping later does not replace the smallest.
    server.answer(c_ping, session, 4000000);
    deliver();
    EXPECT_EQ(time_client_getoffset(m_client), offset);
}

TEST_F(TimeClientTest, QueuedDatagramsAreReadAsOneBurst)
{
    enum Kind { Own, Foreign, PingReply, Short };
    struct Datagram {
        Kind kind;
        gint32 sequence;
    };
    struct Case {
        const char *name;
        std::vector<Datagram> datagrams;
        gint32 packets; // timecode packets the discipline took
        gint32 last;    // its last sequence number
        bool pinged;    // the ping reply was used
        int shortOnes;  // short datagrams reported
    };
    // Dropped timecodes of a burst still count as received. A foreign-session packet or a short
    // datagram that comes first is skipped. The same packets arriving in mid-burst end the burst,
    // just as another type does, so the packet before them is taken too.
    const Case cases[] = {
        // Only the newest of a burst counts; the dropped ones count as received.
        {"burst", {{Own, 5}, {Own, 6}, {Own, 7}}, 1, 7, false, 0},
        {"foreign first", {{Foreign, 99}, {Own, 5}}, 1, 5, false, 0},
        {"foreign while draining", {{Own, 5}, {Foreign, 99}, {Own, 7}}, 2, 7, false, 0},
        {"another type ends the burst", {{Own, 5}, {PingReply, 0}, {Own, 7}}, 2, 7, true, 0},
        {"short first", {{Short, 0}, {Own, 5}}, 1, 5, false, 1},
        {"short while draining", {{Own, 5}, {Short, 0}, {Own, 7}}, 2, 7, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        LogCatcher log("Sonavera:Time");
        ASSERT_TRUE(connect(server.port()));
        const guint32 session = start(server);
        for (const Datagram &datagram : c.datagrams) {
            switch (datagram.kind) {
            case Own:
                // Own packets are spaced 20000 µs per sequence number, matching the interval word
                // of 20.
                server.timecode(session, datagram.sequence, 1000000000 + datagram.sequence * 20000);
                break;
            case Foreign:
                server.timecode(session + 1, datagram.sequence, 1000000000);
                break;
            case PingReply:
                server.answer(c_ping, session, 2000);
                break;
            case Short:
                // The start of a timecode packet of this session, cut short.
                server.send({c_timecode, session, 77}, 10);
                break;
            }
        }
        deliver();
        EXPECT_EQ(discipline().packetCount(), c.packets);
        EXPECT_EQ(discipline().lastSequence(), c.last);
        EXPECT_EQ(time_client_getoffset(m_client) < 30000, c.pinged);
        EXPECT_EQ(log.count("->TC: short packet of 10 bytes dropped"), c.shortOnes);
        // Clearing sets `m_client` to null, so connect can reuse it and TearDown does not release
        // it twice.
        g_clear_object(&m_client);
    }
}

TEST_F(TimeClientTest, ShortAndUnknownDatagramsChangeNothing)
{
    ScriptedServer server;
    ASSERT_TRUE(connect(server.port()));
    const guint32 session = start(server);
    // The time starts nonzero, so the check can see that `get_time` overwrites it with zeros.
    struct timeval time = {1, 1};
    // The first datagram is 23 bytes, one short of a timecode packet. The second is 24 bytes with
    // an unknown type word.
    server.send({c_timecode, session, 3, 1000, 0, 20}, 23);
    server.send({0x1234, session, 3, 1000, 0, 20});
    deliver();
    EXPECT_TRUE(m_log.saw("->TC: short packet of 23 bytes dropped"));
    EXPECT_TRUE(m_log.saw("->TC: unknown packet received"));
    EXPECT_EQ(discipline().packetCount(), 0);
    EXPECT_EQ(time_client_get_time(m_client, &time), 2);
    EXPECT_EQ(time.tv_sec, 0);
    EXPECT_EQ(time.tv_usec, 0);

    server.timecode(session, 4, 1000000000);
    deliver();
    EXPECT_EQ(time_client_get_time(m_client, &time), 1);
    EXPECT_EQ(time_client_get_lc(m_client, &time), 1);
    EXPECT_EQ(m_signals.valid, 0);
}

TEST_F(TimeClientTest, ATooLargeServerDeltaResetsTheClientAndLosesItOnce)
{
    ScriptedServer server;
    ASSERT_TRUE(connect(server.port()));
    const guint32 session = start(server);
    gint32 sequence = 0;
    gint64 serverTime = 1000000000;
    // Each packet is waited for before the next. A queued run would be read as one burst, keeping
    // only the newest packet.
    while (discipline().lockState() < 4 && sequence < 40) {
        ++sequence;
        serverTime += 1000;
        server.timecode(session, sequence, serverTime);
        ASSERT_TRUE(waitFor([&] { return discipline().lastSequence() == sequence; }));
        // A 1 ms sleep keeps local spacing close to the server's 1000 µs steps.
        g_usleep(1000);
    }
    ASSERT_EQ(discipline().lockState(), 4);
    ASSERT_TRUE(waitFor([&] { return m_signals.valid == 1; }));
    g_mkdir_with_parents(TIME_CLIENT_HISTORY_DIRECTORY, 0755);
    const std::string history = TIME_CLIENT_HISTORY_DIRECTORY "/" TIME_CLIENT_HISTORY_FILE;
    // A history file is written first so the test can see that the reset deletes it.
    ASSERT_TRUE(g_file_set_contents(history.c_str(), "server-id 1073741824\n", -1, nullptr));

    // More than 2^33 µs past the best packet: both checks apply, yet "lost" comes once.
    server.timecode(session, sequence + 1, serverTime + (gint64(1) << 33) + 1000000);
    ASSERT_TRUE(waitFor([&] { return m_signals.lost > 0; }));
    spin(50);
    EXPECT_EQ(m_signals.lost, 1);
    EXPECT_EQ(m_log.count("TimeClient: Reset!"), 2);
    EXPECT_FALSE(g_file_test(history.c_str(), G_FILE_TEST_EXISTS));
    // The socket is closed.
    time_client_probe(m_client);
    EXPECT_TRUE(m_log.saw("!!->TC: can't send probe packet!"));
}

TEST_F(TimeClientTest, FollowsTheStandInServer)
{
    TimeServerStandIn server({"--server", "127.0.0.1", "--interval", "10", "--drift", "100"});
    ASSERT_EQ(server.ports().size(), 1u);
    ASSERT_TRUE(connect(server.ports()[0]));
    struct timeval time;
    // Before `run`, no timecode has arrived, so `get_time` returns 2.
    EXPECT_EQ(time_client_get_time(m_client, &time), 2);
    _time_client_set_ping_interval(m_client, 50);
    time_client_run(m_client);

    // Valid after the fourth usable timecode packet.
    ASSERT_TRUE(waitFor([&] { return m_signals.valid == 1; }));
    EXPECT_EQ(m_signals.packetsAtValid, 4);
    EXPECT_EQ(time_client_get_time(m_client, &time), 0);
    // The stand-in's clock started at 1000 s.
    EXPECT_GE(time.tv_sec, 1000);
    EXPECT_LT(time.tv_sec, 1100);
    EXPECT_GE(time.tv_usec, 0);
    EXPECT_LT(time.tv_usec, 1000000);
    struct timeval local;
    EXPECT_EQ(time_client_get_lc(m_client, &local), 0);
    struct timeval atLocal;
    time_client_get_tc(m_client, &local, &atLocal);
    // Converting the local time read just after `get_time` must land within 0.1 s of the server
    // time it returned.
    EXPECT_LE(std::llabs(time_diff(&atLocal, &time)), 100000);
    EXPECT_NEAR(time_client_getspeedfac(m_client), 1.0, 0.0004);
    EXPECT_NEAR(double(time_client_get_lc_to_sc(m_client, 1000000)), 1000000.0, 400.0);

    // Round trips: pings are answered, and a probe.
    ASSERT_TRUE(waitFor([&] { return time_client_getoffset(m_client) < 30000; }));
    EXPECT_GE(time_client_getoffset(m_client), 0);
    time_client_probe(m_client);
    ASSERT_TRUE(waitFor([&] { return !m_signals.probed.empty(); }));
    EXPECT_GT(m_signals.probed[0], 0);
    EXPECT_LT(m_signals.probed[0], 1000000);
    ASSERT_TRUE(waitFor([&] { return server.count("ping ") >= 2; }));
    const auto pings = server.linesStartingWith("ping ");
    EXPECT_EQ(pings[0].substr(pings[0].rfind(' ')), " 0");
    EXPECT_EQ(pings[1].substr(pings[1].rfind(' ')), " 1");

    // A 10-byte datagram is dropped; the client keeps following.
    const gint32 before = _time_client_get_discipline(m_client)->packetCount();
    ASSERT_TRUE(server.command("short"));
    ASSERT_TRUE(waitFor([&] { return m_log.saw("->TC: short packet of 10 bytes dropped"); }));
    // More than three further packets after the short one show that the client is still taking
    // timecodes.
    ASSERT_TRUE(waitFor([&] { return _time_client_get_discipline(m_client)->packetCount() > before + 3; }));
    EXPECT_EQ(m_signals.lost, 0);
    EXPECT_EQ(m_signals.warped, 0);
}

TEST_F(TimeClientTest, TenPingsWithoutTimecodeLoseTheServer)
{
    TimeServerStandIn server({"--server", "127.0.0.1", "--silent"});
    ASSERT_TRUE(connect(server.ports().at(0)));
    _time_client_set_ping_interval(m_client, 20);
    time_client_run(m_client);
    ASSERT_TRUE(waitFor([&] { return m_signals.lost > 0; }));
    // One ping at the start and one at each of the ten ticks, then nothing more.
    ASSERT_TRUE(waitFor([&] { return server.count("ping ") == 11; }));
    spin(200);
    EXPECT_EQ(server.count("ping "), 11);
    EXPECT_EQ(m_signals.lost, 1);
    time_client_probe(m_client);
    EXPECT_TRUE(m_log.saw("!!->TC: can't send probe packet!"));
    spin(100);
    EXPECT_EQ(server.count("probe "), 0);
}

TEST_F(TimeClientTest, ConstructionErrorsAreReportedThroughTheError)
{
    struct Case {
        const char *host;
        gint code;
        const char *message;
    };
    // Connecting to the broadcast address without permission to broadcast fails; nothing is sent.
    const Case cases[] = {
        {"no-such-host.invalid", G_IO_ERROR_HOST_NOT_FOUND, "Unable to resolve host 'no-such-host.invalid'"},
        {"255.255.255.255", G_IO_ERROR_PERMISSION_DENIED, "Can't connect socket to 255.255.255.255:4950: "},
    };
    for (const Case &c : cases) {
        GError *error = nullptr;
        LogCatcher log("Sonavera:Time");
        EXPECT_EQ(time_client_new("id", c.host, 4950, &error), nullptr);
        ASSERT_NE(error, nullptr) << c.host;
        EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, c.code)) << error->message;
        EXPECT_EQ(std::string(error->message).rfind(c.message, 0), 0u) << error->message;
        EXPECT_TRUE(log.saw(std::string("time_client_new: ") + c.message));
        g_error_free(error);
    }

    // Out of descriptors: an error, and the process goes on.
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    struct rlimit lowered = limit;
    // Lowering the limit to 64 and opening /dev/null until it fails uses up every descriptor, so
    // the client's socket call must fail.
    lowered.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> filler;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
        filler.push_back(fd);
    GError *error = nullptr;
    TimeClient *client = time_client_new("id", "127.0.0.1", 4950, &error);
    // The fillers are closed and the limit restored before any check. A failing assertion then
    // cannot leave the process with no descriptors to spare.
    for (int fd : filler)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(client, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TOO_MANY_OPEN_FILES)) << error->message;
    EXPECT_TRUE(m_log.saw("time_client_new: Can't open socket: "));
    g_error_free(error);
}
