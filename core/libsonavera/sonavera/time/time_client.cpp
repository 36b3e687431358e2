// Keeps a local estimate of a time server's clock over UDP. A client opens a non-blocking socket
// at init, connects it to the server once constructed, and acts only on datagrams that carry its
// random session id. time_client_run sends a ping every ping_interval. Ping answers give the half
// round trip, and probe answers give the "probed" signal. Timecode packets go, with their kernel
// receive time turned into monotonic time, to the TimeClockDiscipline, which reports back through
// ClientListener. Ten ping ticks in a row without a timecode, or a reset of the discipline, end
// the client with "lost". The getters turn monotonic times into server time through the
// discipline's snapshot.
#define G_LOG_DOMAIN "Sonavera:Time"

#include "time/time_client_private.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

using TimePrivate::TimeClockDiscipline;
using TimePrivate::TimeSnapshot;

namespace
{

constexpr guint32 c_pingType = 0x23421111;
constexpr guint32 c_probeType = 0x23422222;
constexpr guint32 c_timecodeType = 0x23420000;
// Every packet is six 32-bit words in network order; sendPacket fills the sixth with 0.
constexpr int c_packetWords = 6;
constexpr guint c_pingInterval = 1000;
// Ping ticks without a timecode before the client dies: 10 s at the default interval of 1000 ms.
constexpr gint c_pingsBeforeLost = 10;
// In microseconds, like every round trip here; the smallest half round trip only ever drops below
// this value.
constexpr gint c_initialSmallestHalfRoundTrip = 30000;
constexpr gint64 c_microsecondsPerSecond = 1000000;
// Signals that are emitted later run before ordinary main-loop work.
constexpr gint c_signalPriority = -100;

enum { PROP_0, PROP_SERVER_DEVICE_ID, PROP_SERVER_HOST, PROP_SERVER_PORT, PROP_VERBOSE, N_PROPERTIES };
enum { SIGNAL_PROBED, SIGNAL_VALID, SIGNAL_WARPED, SIGNAL_LOST, N_SIGNALS };
GParamSpec *s_properties[N_PROPERTIES];
guint s_signals[N_SIGNALS];

using Packet = TimePrivate::TimePacket;
using TimePrivate::c_packetSize;

class ClientListener;

} // namespace

struct _TimeClient {
    GObject parent_instance;

    // Set by init or by connectToServer; time_client_new hands it to the caller and drops the
    // client.
    GError *construction_error;
    gchar *server_device_id;
    gchar *server_host;
    guint server_port;
    gboolean verbose;
    // Source id of the ping timer, 0 while the client is not pinging.
    guint ping_timeout;
    // Counts down once per ping tick and is set back to c_pingsBeforeLost whenever the discipline
    // sees a timecode; every access to it is atomic.
    gint pings_left;
    // -1 once the socket is closed; receive, sendPacket and the processing of a pending packet
    // check for this.
    gint sockfd;
    // Random for each client; received packets that carry another id are dropped.
    guint32 session_id;
    gint last_half_round_trip;
    // The smallest half round trip seen, in microseconds; the discipline reads it through
    // ClientListener.
    gint smallest_half_round_trip;
    guint32 ping_sequence;
    gchar *history_path;
    // Id of the watch that owns the socket's channel, or 0 when nothing is watched.
    guint receive_watch;

    guint ping_interval;
    gboolean lost;
    ClientListener *listener;
    // Holds a reference to *listener, so finalize deletes it first.
    TimeClockDiscipline *discipline;
};

G_DEFINE_TYPE(TimeClient, time_client, G_TYPE_OBJECT)

namespace
{

// Falls back to time zero when the monotonic clock can't be read; nanoseconds are truncated to
// microseconds.
struct timeval monotonicNow()
{
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return {0, 0};
    return {now.tv_sec, now.tv_nsec / 1000};
}

// The microseconds always land in 0..999999: -1 gives {-1, 999999}.
struct timeval fromMicroseconds(gint64 microseconds)
{
    gint64 seconds = microseconds / c_microsecondsPerSecond;
    gint64 rest = microseconds % c_microsecondsPerSecond;
    if (rest < 0) {
        rest += c_microsecondsPerSecond;
        --seconds;
    }
    return {seconds, rest};
}

// Saturates instead of wrapping, so a huge half round trip becomes G_MAXINT.
gint clampToInt(gint64 value)
{
    return value > G_MAXINT ? G_MAXINT : value < G_MININT ? G_MININT : gint(value);
}

// A signal emitted from an idle source: it reaches the client only while the client lives.
struct PendingSignal {
    // A weak reference, so an idle source that was queued before the client was finalized emits
    // nothing.
    GWeakRef client;
    guint signal;
    // The round trip in microseconds, used only by "probed".
    glong roundTrip;
};

// Runs once; the strong reference from g_weak_ref_get keeps the client alive through the emission.
gboolean emitPending(gpointer data)
{
    auto *pending = static_cast<PendingSignal *>(data);
    if (auto *client = static_cast<TimeClient *>(g_weak_ref_get(&pending->client))) {
        if (pending->signal == s_signals[SIGNAL_PROBED])
            g_signal_emit(client, pending->signal, 0, pending->roundTrip);
        else
            g_signal_emit(client, pending->signal, 0);
        g_object_unref(client);
    }
    return G_SOURCE_REMOVE;
}

// Destroy notify of the idle source; it runs whether or not the signal went out.
void freePending(gpointer data)
{
    auto *pending = static_cast<PendingSignal *>(data);
    g_weak_ref_clear(&pending->client);
    g_free(pending);
}

// Defers a signal to the main loop, so its handlers run after the packet that caused it has been
// processed, not inside the discipline's callback.
void emitLater(TimeClient *client, guint signal, glong roundTrip = 0)
{
    auto *pending = g_new0(PendingSignal, 1);
    g_weak_ref_init(&pending->client, client);
    pending->signal = signal;
    pending->roundTrip = roundTrip;
    g_idle_add_full(c_signalPriority, emitPending, pending, freePending);
}

void removePingTimer(TimeClient *client)
{
    if (client->ping_timeout) {
        g_source_remove(client->ping_timeout);
        client->ping_timeout = 0;
    }
}

// Removing the watch releases the channel, which closes the socket.
void stopReceiving(TimeClient *client)
{
    // Without a watch (a socket that was never connected), the descriptor is closed directly.
    // Either way sockfd becomes -1, so later calls do nothing.
    if (client->receive_watch) {
        g_source_remove(client->receive_watch);
        client->receive_watch = 0;
    } else if (client->sockfd >= 0) {
        close(client->sockfd);
    }
    client->sockfd = -1;
}

// The client is dead from now on. "lost" comes once, however the client died.
void die(TimeClient *client)
{
    removePingTimer(client);
    stopReceiving(client);
    if (client->lost)
        return;
    // Set before the emission, so a die() reached from a handler returns early.
    client->lost = TRUE;
    // Unlike the other signals, "lost" is emitted at once; the reference keeps the client alive if
    // a handler drops the last one.
    g_object_ref(client);
    g_signal_emit(client, s_signals[SIGNAL_LOST], 0);
    g_object_unref(client);
}

// Turns the discipline's callbacks into client actions: a timecode refills the ping countdown, the
// first publication and warps become deferred "valid" and "warped", and a reset kills the client.
class ClientListener : public TimeClockDiscipline::Listener
{
public:
    explicit ClientListener(TimeClient *client) : m_client(client) {}
    void timecodeSeen() override { g_atomic_int_set(&m_client->pings_left, c_pingsBeforeLost); }
    void firstPublication() override { emitLater(m_client, s_signals[SIGNAL_VALID]); }
    void warped() override { emitLater(m_client, s_signals[SIGNAL_WARPED]); }
    void reset() override { die(m_client); }
    gint smallestHalfRoundTrip() const override { return m_client->smallest_half_round_trip; }

private:
    TimeClient *m_client;
};

// Stamps the packet with the monotonic send time, with seconds truncated to 32 bits; the answers
// to pings and probes are read back against this stamp. Fails once the socket is closed or when
// fewer bytes than a packet went out.
bool sendPacket(TimeClient *client, guint32 type, guint32 sequence)
{
    const struct timeval now = monotonicNow();
    const guint32 words[c_packetWords] = {htonl(type),
                                          htonl(client->session_id),
                                          htonl(sequence),
                                          htonl(guint32(now.tv_sec)),
                                          htonl(guint32(now.tv_usec)),
                                          0};
    return client->sockfd >= 0 && send(client->sockfd, words, sizeof words, 0) == c_packetSize;
}

void sendPing(TimeClient *client)
{
    // Ping sequence numbers start at 0 and increase by one per ping.
    const guint32 sequence = client->ping_sequence++;
    if (!sendPacket(client, c_pingType, sequence))
        g_message("!!->TC: can't send ping packet: %s", g_strerror(client->sockfd >= 0 ? errno : EBADF));
}

gboolean onPingTick(gpointer data)
{
    auto *client = static_cast<TimeClient *>(data);
    sendPing(client);
    // run sets the count to 10 and each tick takes one away, so the 10th tick in a row without a
    // timecode reaches zero.
    if (!g_atomic_int_dec_and_test(&client->pings_left))
        return G_SOURCE_CONTINUE;
    // Cleared first, so die() does not remove the source that this return already removes.
    client->ping_timeout = 0;
    die(client);
    return G_SOURCE_REMOVE;
}

// The kernel's wall-clock stamp of the datagram received last, as monotonic time. Only a stamp
// less than a second old can be trusted: anything else means the wall clock was set meanwhile.
bool localReceiveTime(TimeClient *client, struct timeval *local)
{
    struct timeval stamp;
    if (ioctl(client->sockfd, SIOCGSTAMP, &stamp) != 0) {
        g_warning("!!->TC: IOCTL Error\n");
        return false;
    }
    struct timeval wall;
    gettimeofday(&wall, nullptr);
    const struct timeval monotonic = monotonicNow();
    // The age of the stamp is how long ago the datagram arrived, and the monotonic receive time is
    // now minus that age. With monotonic now at 100.005000 s and an age of 3000 µs, it is
    // 100.002000 s.
    const gint64 age = time_diff(&wall, &stamp);
    if (age < 0) {
        g_print("->TC: Oops, delta should not be negative\n");
        return false;
    }
    if (age >= c_microsecondsPerSecond) {
        g_print("->TC: Oops, did someone change the system time? delta is: %d.%06d sec\n",
                int(age / c_microsecondsPerSecond), int(age % c_microsecondsPerSecond));
        return false;
    }
    *local = fromMicroseconds(gint64(monotonic.tv_sec) * c_microsecondsPerSecond + monotonic.tv_usec - age);
    return true;
}

enum class ReadResult { Packet, Nothing, Short };

// One datagram. A datagram shorter than a packet is never read as one.
ReadResult readPacket(TimeClient *client, Packet *packet, bool reportFailure)
{
    guint32 words[c_packetWords];
    // The socket is non-blocking: an empty queue gives EAGAIN, which is read as Nothing without a
    // warning. recv cuts a longer datagram down to the size of a packet.
    const gssize length = recv(client->sockfd, words, sizeof words, 0);
    if (length < 0) {
        if (reportFailure && errno != EAGAIN && errno != EINTR)
            g_warning("!!->TC: recvfrom failed: %s", g_strerror(errno));
        return ReadResult::Nothing;
    }
    if (!TimePrivate::parsePacket(words, length, packet)) {
        g_warning("->TC: short packet of %d bytes dropped", int(length));
        return ReadResult::Short;
    }
    return ReadResult::Packet;
}

// The answer's stamp is read as the monotonic time the request left, as sendPacket wrote it, so
// the result is the round trip in microseconds.
gint64 roundTripOf(const struct timeval &local, const Packet &reply)
{
    const struct timeval sent = {gint64(reply.seconds), gint64(reply.microseconds)};
    return time_diff(&local, &sent);
}

void process(TimeClient *client, const Packet &packet)
{
    struct timeval local;
    switch (packet.type) {
    case c_pingType:
        // Without a usable receive time the answer is ignored.
        if (localReceiveTime(client, &local)) {
            const gint half = clampToInt(roundTripOf(local, packet) / 2);
            client->last_half_round_trip = half;
            // Example: a 40 ms round trip gives a half of 20000 µs, which replaces the initial
            // 30000.
            if (half < client->smallest_half_round_trip || client->smallest_half_round_trip < 0)
                client->smallest_half_round_trip = half;
        }
        break;
    case c_probeType:
        if (localReceiveTime(client, &local))
            emitLater(client, s_signals[SIGNAL_PROBED], glong(roundTripOf(local, packet)));
        break;
    case c_timecodeType: {
        const bool usable = localReceiveTime(client, &local);
        const struct timeval server = {gint64(packet.seconds), gint64(packet.microseconds)};
        // The discipline gets the local time only when the stamp was usable, and NULL otherwise;
        // the sequence is passed as signed.
        client->discipline->timecode(gint32(packet.sequence), server, usable ? &local : nullptr, packet.interval);
        break;
    }
    default:
        g_warning("->TC: unknown packet received");
        break;
    }
}

// Everything queued is read at once: of a burst of packets of one type only the newest counts,
// since only the packets that travelled fastest carry information.
void receive(TimeClient *client)
{
    Packet first;
    // A first datagram from another session, a short one or an empty queue ends this wake-up;
    // anything still queued makes the watch fire again.
    if (client->sockfd < 0 || readPacket(client, &first, true) != ReadResult::Packet ||
        first.session != client->session_id)
        return;
    Packet pending;
    bool hasPending = false;
    Packet next;
    // Draining stops at the first datagram that is not a packet of this session, which is dropped,
    // or at a packet of another type, which is kept for after the first. Example: with T1 T2 P1 T3
    // queued, T2 and then P1 are processed, and T3 waits for the next wake-up.
    while (readPacket(client, &next, false) == ReadResult::Packet && next.session == client->session_id) {
        if (next.type != first.type) {
            pending = next;
            hasPending = true;
            break;
        }
        // Tells the discipline the sequence of a timecode that is skipped in favour of a newer
        // one.
        if (first.type == c_timecodeType)
            client->discipline->setLastSequence(gint32(first.sequence));
        first = next;
    }
    process(client, first);
    // The first packet may have ended the client (a reset of the clock discipline).
    if (hasPending && client->sockfd >= 0)
        process(client, pending);
}

gboolean onReadable(GIOChannel *, GIOCondition, gpointer data)
{
    auto *client = static_cast<TimeClient *>(data);
    // The reference keeps the client alive until receive_watch has been read.
    g_object_ref(client);
    receive(client);
    // A die() during receive removed this watch and cleared receive_watch, so the callback then
    // reports removal as well.
    const bool receiving = client->receive_watch != 0;
    g_object_unref(client);
    return receiving ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void watchSocket(TimeClient *client)
{
    GIOChannel *channel = g_io_channel_unix_new(client->sockfd);
    g_io_channel_set_encoding(channel, nullptr, nullptr);
    g_io_channel_set_buffered(channel, FALSE);
    // With close_on_unref and the unref below, the watch holds the channel's only reference, so
    // removing the watch closes the socket.
    g_io_channel_set_close_on_unref(channel, TRUE);
    client->receive_watch = g_io_add_watch(channel, G_IO_IN, onReadable, client);
    g_io_channel_unref(channel);
}

// Resolves the server and connects the socket to it; the reason of a failure goes to the
// construction error.
bool connectToServer(TimeClient *client)
{
    // A missing host is looked up as an empty name.
    const gchar *host = client->server_host ? client->server_host : "";
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // IPv4 only, to match the AF_INET socket. The port is not looked up; it is set from
    // server-port afterwards.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo *found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
        g_set_error(&client->construction_error, G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, "Unable to resolve host '%s'",
                    host);
        return false;
    }
    struct sockaddr_in address;
    memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);
    address.sin_port = htons(guint16(client->server_port));
    // Connecting the UDP socket lets send and recv work without an address, and the kernel then
    // delivers only datagrams from the server.
    if (connect(client->sockfd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
        const int code = errno;
        g_set_error(&client->construction_error, G_IO_ERROR, g_io_error_from_errno(code),
                    "Can't connect socket to %s:%d: %s\n", host, int(client->server_port), g_strerror(code));
        return false;
    }
    return true;
}

// 0 when the clock can be read; otherwise time is zeroed and the code tells whether timecode
// packets came (1) or not (2).
gint clockState(TimeClient *client, struct timeval *time)
{
    if (client->discipline->valid())
        return 0;
    *time = {0, 0};
    return client->discipline->packetCount() > 0 ? 1 : 2;
}

} // namespace

static void time_client_constructed(GObject *object)
{
    G_OBJECT_CLASS(time_client_parent_class)->constructed(object);
    TimeClient *client = TIME_CLIENT(object);
    client->listener = new ClientListener(client);
    // The discipline is made even when construction failed, so finalize and the getters always
    // have one. The verbose construct property is set before this runs, when there is no
    // discipline yet, so its value is handed on here.
    client->discipline = new TimeClockDiscipline(
        *client->listener, client->server_device_id ? client->server_device_id : "", client->history_path);
    client->discipline->setVerbose(client->verbose);
    // A failed socket is never connected; time_client_new turns the error into NULL.
    if (client->construction_error)
        return;
    if (connectToServer(client))
        watchSocket(client);
}

static void time_client_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    TimeClient *client = TIME_CLIENT(object);
    switch (id) {
    case PROP_SERVER_DEVICE_ID:
        g_free(client->server_device_id);
        client->server_device_id = g_value_dup_string(value);
        break;
    case PROP_SERVER_HOST:
        g_free(client->server_host);
        client->server_host = g_value_dup_string(value);
        break;
    case PROP_SERVER_PORT:
        client->server_port = g_value_get_uint(value);
        break;
    case PROP_VERBOSE:
        // Goes through the setter, which notifies only on a change.
        time_client_set_verbose(client, g_value_get_boolean(value));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void time_client_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    TimeClient *client = TIME_CLIENT(object);
    switch (id) {
    case PROP_SERVER_DEVICE_ID:
        g_value_set_string(value, client->server_device_id);
        break;
    case PROP_SERVER_HOST:
        g_value_set_string(value, client->server_host);
        break;
    case PROP_SERVER_PORT:
        g_value_set_uint(value, client->server_port);
        break;
    case PROP_VERBOSE:
        g_value_set_boolean(value, client->verbose);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void time_client_dispose(GObject *object)
{
    TimeClient *client = TIME_CLIENT(object);
    // Dispose may run more than once; both helpers do nothing the second time.
    removePingTimer(client);
    stopReceiving(client);
    G_OBJECT_CLASS(time_client_parent_class)->dispose(object);
}

static void time_client_finalize(GObject *object)
{
    TimeClient *client = TIME_CLIENT(object);
    // The discipline holds a reference to the listener, so the discipline goes first.
    delete client->discipline;
    delete client->listener;
    g_clear_error(&client->construction_error);
    g_free(client->server_device_id);
    g_free(client->server_host);
    g_free(client->history_path);
    G_OBJECT_CLASS(time_client_parent_class)->finalize(object);
}

static void time_client_class_init(TimeClientClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->constructed = time_client_constructed;
    objectClass->set_property = time_client_set_property;
    objectClass->get_property = time_client_get_property;
    objectClass->dispose = time_client_dispose;
    objectClass->finalize = time_client_finalize;

    // The server properties are construct-only: the socket is connected to them once, in
    // constructed.
    const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
    s_properties[PROP_SERVER_DEVICE_ID] =
        g_param_spec_string("server-device-id", "Server device id", "The time server's device id", "", flags);
    s_properties[PROP_SERVER_HOST] =
        g_param_spec_string("server-host", "Server host", "The time server's address or name", "localhost", flags);
    s_properties[PROP_SERVER_PORT] = g_param_spec_uint("server-port", "Server port", "The time server's UDP port", 0,
                                                       65535, TIME_CLIENT_DEFAULT_SERVER_PORT, flags);
    // verbose is also set at construction, and with explicit notify only a real change notifies.
    s_properties[PROP_VERBOSE] = g_param_spec_boolean(
        "verbose", "Verbose", "Log the clock discipline's decisions", FALSE,
        GParamFlags(G_PARAM_READWRITE | G_PARAM_CONSTRUCT | G_PARAM_EXPLICIT_NOTIFY | G_PARAM_STATIC_STRINGS));
    g_object_class_install_properties(objectClass, N_PROPERTIES, s_properties);

    const GType type = G_TYPE_FROM_CLASS(klass);
    // "probed" carries the round trip of a probe, in microseconds, as a long.
    s_signals[SIGNAL_PROBED] = g_signal_new("probed", type, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(TimeClientClass, probed),
                                            nullptr, nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_LONG);
    s_signals[SIGNAL_VALID] = g_signal_new("valid", type, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(TimeClientClass, valid),
                                           nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
    s_signals[SIGNAL_WARPED] = g_signal_new("warped", type, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(TimeClientClass, warped),
                                            nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
    s_signals[SIGNAL_LOST] = g_signal_new("lost", type, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(TimeClientClass, lost),
                                          nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
}

static void time_client_init(TimeClient *client)
{
    // A process out of descriptors gets a client that reports why, not an abort.
    client->sockfd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (client->sockfd < 0) {
        const int code = errno;
        g_set_error(&client->construction_error, G_IO_ERROR, g_io_error_from_errno(code), "Can't open socket: %s",
                    g_strerror(code));
    } else {
        // The kernel stamps a socket's datagrams only once their stamp was asked for: this first
        // request (which has nothing to answer yet) turns the stamps on, so that the first answer
        // is timed at its arrival and not at the moment it is read.
        struct timeval stamp;
        ioctl(client->sockfd, SIOCGSTAMP, &stamp);
    }
    // Replies that carry another session id are dropped in receive.
    client->session_id = g_random_int();
    client->smallest_half_round_trip = c_initialSmallestHalfRoundTrip;
    client->history_path = g_build_filename(TIME_CLIENT_HISTORY_DIRECTORY, TIME_CLIENT_HISTORY_FILE, nullptr);
    // Read by time_client_run; a change after that does not affect a running timer.
    client->ping_interval = c_pingInterval;
}

extern "C" {

TimeClient *time_client_new(const gchar *server_device_id, const gchar *server_ip, guint16 port, GError **error)
{
    g_return_val_if_fail(server_ip != NULL, NULL);
    g_return_val_if_fail(error == NULL || *error == NULL, NULL);
    TimeClient *client = TIME_CLIENT(g_object_new(TIME_TYPE_CLIENT, "server-device-id", server_device_id, "server-host",
                                                  server_ip, "server-port", guint(port), nullptr));
    // The error is moved to the caller, and the half-made client is dropped.
    if (client->construction_error) {
        g_warning("%s: %s", "time_client_new", client->construction_error->message);
        g_propagate_error(error, client->construction_error);
        client->construction_error = nullptr;
        g_object_unref(client);
        return nullptr;
    }
    return client;
}

void time_client_run(TimeClient *client)
{
    g_return_if_fail(TIME_IS_CLIENT(client));
    // Refuses to start a second ping timer while one is running.
    g_return_if_fail(client->ping_timeout == 0);
    client->ping_timeout = g_timeout_add(client->ping_interval, onPingTick, client);
    g_atomic_int_set(&client->pings_left, c_pingsBeforeLost);
    // The first ping goes out at once, not after one interval.
    sendPing(client);
}

void time_client_probe(TimeClient *client)
{
    g_return_if_fail(TIME_IS_CLIENT(client));
    // A probe uses sequence 0; its answer is reported as "probed".
    if (!sendPacket(client, c_probeType, 0))
        g_message("!!->TC: can't send probe packet!");
}

void time_client_set_verbose(TimeClient *client, gboolean verbose)
{
    g_return_if_fail(TIME_IS_CLIENT(client));
    // Normalised, so any non-zero value compares equal to TRUE.
    verbose = verbose ? TRUE : FALSE;
    // The discipline does not exist yet while construct properties are being set.
    if (client->discipline)
        client->discipline->setVerbose(verbose);
    if (client->verbose == verbose)
        return;
    client->verbose = verbose;
    g_object_notify_by_pspec(G_OBJECT(client), s_properties[PROP_VERBOSE]);
}

const gchar *time_client_get_server_ip(TimeClient *client)
{
    g_return_val_if_fail(TIME_IS_CLIENT(client), NULL);
    return client->server_host;
}

const gchar *time_client_get_server_device_id(TimeClient *client)
{
    g_return_val_if_fail(TIME_IS_CLIENT(client), NULL);
    return client->server_device_id;
}

gint time_client_get_time(TimeClient *client, struct timeval *time)
{
    g_return_val_if_fail(TIME_IS_CLIENT(client), -1);
    g_return_val_if_fail(time != NULL, -1);
    const gint state = clockState(client, time);
    // Server time now: the discipline's snapshot applied to the monotonic clock.
    if (state == 0)
        *time = TimeSnapshot::serverTimeAt(client->discipline->snapshot().read(), monotonicNow());
    return state;
}

gint time_client_get_lc(TimeClient *client, struct timeval *time)
{
    g_return_val_if_fail(TIME_IS_CLIENT(client), -1);
    g_return_val_if_fail(time != NULL, -1);
    const gint state = clockState(client, time);
    // The local clock is the monotonic clock, given only once the server time is valid.
    if (state == 0)
        *time = monotonicNow();
    return state;
}

void time_client_get_tc(TimeClient *client, const struct timeval *local, struct timeval *server)
{
    g_return_if_fail(TIME_IS_CLIENT(client));
    // Converts without checking that the clock is valid.
    g_return_if_fail(local != NULL && server != NULL);
    *server = TimeSnapshot::serverTimeAt(client->discipline->snapshot().read(), *local);
}

gint64 time_client_get_lc_to_sc(TimeClient *client, gint64 local_duration)
{
    g_return_val_if_fail(TIME_IS_CLIENT(client), 0);
    // Scales a monotonic duration by the snapshot's speed factor.
    return TimePrivate::scale(local_duration, client->discipline->snapshot().read().factor);
}

gfloat time_client_getspeedfac(TimeClient *client)
{
    g_return_val_if_fail(TIME_IS_CLIENT(client), 0);
    const guint64 factor = client->discipline->snapshot().read().factor;
    // The factor is fixed point: the bits from 30 upwards give the integer part, and the bits
    // below c_unitFactor, divided by c_unitFactor, give the fraction.
    return gfloat(factor >> 30) + gfloat(factor & (TimePrivate::c_unitFactor - 1)) / gfloat(TimePrivate::c_unitFactor);
}

gint time_client_getoffset(TimeClient *client)
{
    g_return_val_if_fail(TIME_IS_CLIENT(client), 0);
    // Returns the smallest half round trip seen, in microseconds.
    return client->smallest_half_round_trip;
}

void time_client_print_stat(TimeClient *client)
{
    g_return_if_fail(TIME_IS_CLIENT(client));
    client->discipline->printStatistics();
}

gint64 time_diff(const struct timeval *a, const struct timeval *b)
{
    // Gives a minus b in microseconds: {5, 100} minus {3, 900} gives 2000000 - 800 = 1999200.
    g_return_val_if_fail(a != NULL && b != NULL, 0);
    // Wrapping arithmetic: a nonsense time gives a nonsense difference, never undefined behaviour.
    return gint64((guint64(a->tv_sec) - guint64(b->tv_sec)) * guint64(c_microsecondsPerSecond) +
                  (guint64(a->tv_usec) - guint64(b->tv_usec)));
}

} // extern "C"

bool TimePrivate::parsePacket(const void *bytes, gssize length, TimePacket *packet)
{
    // Shorter datagrams are refused; longer ones are read only up to the size of a packet.
    if (length < c_packetSize)
        return false;
    guint32 words[c_packetWords];
    // The bytes are copied into aligned words before the network-order fields are converted, so
    // bytes may have any alignment.
    memcpy(words, bytes, sizeof words);
    *packet = {ntohl(words[0]), ntohl(words[1]), ntohl(words[2]), ntohl(words[3]), ntohl(words[4]), ntohl(words[5])};
    return true;
}

const TimeClockDiscipline *_time_client_get_discipline(TimeClient *client)
{
    g_return_val_if_fail(TIME_IS_CLIENT(client), nullptr);
    return client->discipline;
}

void _time_client_set_ping_interval(TimeClient *client, guint milliseconds)
{
    g_return_if_fail(TIME_IS_CLIENT(client));
    // Only a later time_client_run uses the new interval.
    client->ping_interval = milliseconds;
}
