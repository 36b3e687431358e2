/* A client that follows a household time server over UDP, so that players can play in step. The
 * server numbers and stamps its timecode packets; the client stamps each on arrival with its own
 * monotonic clock, estimates from the fastest packets how fast the server clock runs against the
 * local one, and publishes a reference sample and a Q30 speed factor that any thread can turn into
 * server time without taking a lock.
 *
 * Also the client factory: find the announced time servers, probe each and hand over the one that
 * answers fastest. */
#ifndef SONAVERA_TIME_TIME_CLIENT_H
#define SONAVERA_TIME_TIME_CLIENT_H

#include <gio/gio.h>
#include <glib-object.h>
#include <libgssdp/gssdp-client.h>
#include <sys/time.h>

G_BEGIN_DECLS

/* The port a time server listens on unless it announces another. */
#define TIME_CLIENT_DEFAULT_SERVER_PORT 4950
/* Where the speed factor is remembered across restarts. */
#define TIME_CLIENT_HISTORY_DIRECTORY "/var/sonavera-1.0"
#define TIME_CLIENT_HISTORY_FILE "timeclient.conf"

#define TIME_TYPE_CLIENT (time_client_get_type())
#define TIME_CLIENT(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), TIME_TYPE_CLIENT, TimeClient))
#define TIME_IS_CLIENT(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), TIME_TYPE_CLIENT))
#define TIME_CLIENT_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST((klass), TIME_TYPE_CLIENT, TimeClientClass))
#define TIME_IS_CLIENT_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE((klass), TIME_TYPE_CLIENT))
#define TIME_CLIENT_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS((obj), TIME_TYPE_CLIENT, TimeClientClass))

typedef struct _TimeClient TimeClient;
typedef struct _TimeClientClass TimeClientClass;

/* Signals (run last): "probed" (glong: round trip of a probe in microseconds), "valid" (the clock
 * can be read), "warped" (the server's timecode jumped back), "lost" (the server stopped
 * answering or the clock was reset; the client is dead). Properties: "server-device-id",
 * "server-host", "server-port" (construct-only) and "verbose". */
struct _TimeClientClass {
    GObjectClass parent_class;
    void (*probed)(TimeClient *client, glong round_trip);
    void (*valid)(TimeClient *client);
    void (*warped)(TimeClient *client);
    void (*lost)(TimeClient *client);
};

GType time_client_get_type(void) G_GNUC_CONST;
G_DEFINE_AUTOPTR_CLEANUP_FUNC(TimeClient, g_object_unref)

/* A client whose socket is connected to server_ip (a dotted address or a host name) and port, or
 * NULL with the reason in error. */
TimeClient *time_client_new(const gchar *server_device_id, const gchar *server_ip, guint16 port, GError **error);
/* Starts pinging the server once a second; after 10 pings without a timecode packet "lost" comes. */
void time_client_run(TimeClient *client);
/* Sends one probe; its answer arrives as "probed". */
void time_client_probe(TimeClient *client);
void time_client_set_verbose(TimeClient *client, gboolean verbose);
const gchar *time_client_get_server_ip(TimeClient *client);
const gchar *time_client_get_server_device_id(TimeClient *client);

/* The clock getters below may be called from any thread; they take no lock, allocate nothing and
 * use integer arithmetic only (time_client_getspeedfac excepted).
 *
 * The current server time: 0 when the clock is valid; 1 (time zeroed) when timecode packets
 * arrived but the clock is not valid yet; 2 (time zeroed) when no timecode packet arrived. */
gint time_client_get_time(TimeClient *client, struct timeval *time);
/* The same result codes; with 0, time is the current local monotonic time. */
gint time_client_get_lc(TimeClient *client, struct timeval *time);
/* The server time at a local monotonic time (no validity test). */
void time_client_get_tc(TimeClient *client, const struct timeval *local, struct timeval *server);
/* A local duration in microseconds as a server duration. */
gint64 time_client_get_lc_to_sc(TimeClient *client, gint64 local_duration);
/* The published speed factor (1.0: both clocks run at the same speed). */
gfloat time_client_getspeedfac(TimeClient *client);

/* The smallest half round trip of a ping so far, in microseconds (main thread). */
gint time_client_getoffset(TimeClient *client);
/* Prints three lines of statistics of the clock discipline. */
void time_client_print_stat(TimeClient *client);

/* a - b in microseconds. */
gint64 time_diff(const struct timeval *a, const struct timeval *b);

/* The factory. It makes a client for every time server the discovery plug-in announces, probes
 * them every 500 ms and completes with the one whose probe came back fastest: a client that is
 * probed but not yet running (call time_client_run()). The task's source object is client; the
 * callback runs on the calling thread's main context. */
void time_client_create_async(GSSDPClient *client, GCancellable *cancellable, GAsyncReadyCallback callback,
                              gpointer user_data);
/* The selected client (the caller owns the reference), or NULL with error. */
TimeClient *time_client_create_finish(GAsyncResult *result, GError **error);
/* Runs the thread-default main context until a time server is selected. Gives up with
 * G_IO_ERROR_TIMED_OUT when none is selected within 30 seconds. */
TimeClient *time_client_create(GSSDPClient *client, GError **error);

/* A process-wide port value (starts at 4950); nothing in the library reads it. */
void time_client_set_server_port(guint16 port);
guint16 time_client_get_server_port(void);

G_END_DECLS

#endif
