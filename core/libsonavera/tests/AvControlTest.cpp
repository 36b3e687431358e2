// ctest: net
// The control points of a renderer's services (AV transport, rendering control, connection
// manager) against the stand-in renderer of testing/av-devices on the sandbox's private loopback,
// and the texts they read out of events, fed straight into objects without a device.
#include "dlna/dlna_av_texts_private.h"
#include "dlna/dlna_av_transport.h"
#include "dlna/dlna_connection_manager.h"
#include "dlna/dlna_rendering_control.h"

#include "AvTestHelpers.h"

#include <gtest/gtest.h>

using namespace AvTesting;

namespace
{

const char c_rendererType[] = "urn:schemas-upnp-org:device:MediaRenderer:1";

// Wraps values in a LastChange document of the AV transport namespace for instance 0; the
// transport ignores documents for other instances, as the tests further down show.
std::string avtEvent(const std::string &inner)
{
    return "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"><InstanceID val=\"0\">" + inner +
           "</InstanceID></Event>";
}

// The value is escaped with g_markup_escape_text, so text that holds markup, such as DIDL-Lite
// metadata, survives as the val attribute of a self-closing element.
std::string element(const std::string &name, const std::string &value)
{
    gchar *escaped = g_markup_escape_text(value.c_str(), -1);
    std::string text = "<" + name + " val=\"" + escaped + "\"/>";
    g_free(escaped);
    return text;
}

// Feeds a LastChange text through the object's own event input, as an event would.
void feed(gpointer object, const std::string &text, const char *signal = "last-change-notify")
{
    // The signal defaults to "last-change-notify"; another variable is fed by passing its own
    // signal, such as "buffer-filled-notify" below.
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    g_value_set_string(&value, text.c_str());
    g_signal_emit_by_name(object, signal, "LastChange", &value);
    g_value_unset(&value);
}

// A transport without a device: only its event inputs feed it.
class DetachedTransport : public ::testing::Test
{
protected:
    // Created with g_object_new and no device, so it neither subscribes nor sends actions, and
    // only feed changes it.
    void SetUp() override { m_transport = DLNA_AV_TRANSPORT(g_object_new(DLNA_TYPE_AV_TRANSPORT, nullptr)); }
    void TearDown() override { g_object_unref(m_transport); }
    DlnaAvTransport *m_transport = nullptr;
};

} // namespace

TEST(AvTexts, TimeTexts)
{
    // Texts are H:MM:SS with minutes and seconds below 60 and hours unbounded. A fraction is
    // dropped ("2:00:00.500" gives 7200), and every malformed, negative or out-of-range text gives
    // 0. Worked example: 1193046·3600 + 28·60 + 15 = 4294967295, the largest guint32, so one
    // second more gives 0.
    const struct {
        const char *text;
        guint32 seconds;
    } cases[] = {{"0:03:25", 205},
                 {"1:75:00", 0},
                 {"NOT_IMPLEMENTED", 0},
                 {"", 0},
                 {"2:00:00.500", 7200},
                 {"01:02:05", 3725},
                 {"100:00:00", 360000},
                 {"0:59:59", 3599},
                 {"0:60:00", 0},
                 {"0:00:60", 0},
                 {"1:02", 0},
                 {"-1:00:00", 0},
                 {"99999999999:00:00", 0},
                 {"1193046:28:15", 4294967295u},
                 {"1193046:28:16", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(_dlna_time_text_to_seconds(c.text), c.seconds) << c.text;
    // Null also reads as 0.
    EXPECT_EQ(_dlna_time_text_to_seconds(nullptr), 0u);
}

TEST_F(DetachedTransport, RoomStatesTexts)
{
    // Entries are split at commas. Names are trimmed ("  Living Room  ") but states are not, so "
    // PLAYING" is dropped. Unknown or lowercase states and entries with no name or no "=" are
    // dropped, a later entry for the same room wins (Den), and "a=b=STOPPED" keeps "a=b" as the
    // name. The property lists rooms sorted by name and joined with ", ".
    const struct {
        const char *text;
        const char *rooms; // the room-states property afterwards
        bool notified;
    } cases[] = {
        {"Kitchen=PLAYING, Bath=STOPPED,Hall=BOGUS,Attic= PLAYING", "Bath=STOPPED, Kitchen=PLAYING", true},
        {"", "", false},
        {"Kitchen=PLAYING", "Kitchen=PLAYING", true},
        {"Hall=UNKNOWN", "", true},
        {"  Living Room  =PAUSED_PLAYBACK,=PLAYING,Attic", "Living Room=PAUSED_PLAYBACK", true},
        {"Study=CUSTOM,a=b=STOPPED,Den=TRANSITIONING,Den=NO_MEDIA_PRESENT", "Den=NO_MEDIA_PRESENT, a=b=STOPPED", true},
        {"Kitchen=playing,,", "", false},
    };
    // A case notifies when its text holds at least one recognised entry, even one the property
    // leaves out: Hall=UNKNOWN empties the list and notifies. "" and "Kitchen=playing,," also end
    // with an empty property, but notify nothing.
    for (const auto &c : cases) {
        Notifications notified(m_transport);
        feed(m_transport, avtEvent(element("RoomStates", c.text)));
        EXPECT_EQ(stringProperty(m_transport, "room-states"), c.rooms) << c.text;
        EXPECT_EQ(notified["room-states"], c.notified ? 1 : 0) << c.text;
        // Room states change no other property, so the total equals the room-states count.
        EXPECT_EQ(notified.total(), notified["room-states"]) << c.text;
    }
    feed(m_transport, avtEvent(element("RoomStates", "Kitchen=PLAYING, Bath=STOPPED")));
    // Room lookups use the last text; a room it does not list reads as unknown.
    EXPECT_EQ(dlna_av_transport_get_room_state(m_transport, "Bath"), DLNA_TRANSPORT_STATE_STOPPED);
    EXPECT_EQ(dlna_av_transport_get_room_state(m_transport, "Garden"), DLNA_TRANSPORT_STATE_UNKNOWN);
    LogCatcher log("Sonavera:DLNA");
    // A null room fails the "room != NULL" precondition and reads as unknown.
    EXPECT_EQ(dlna_av_transport_get_room_state(m_transport, nullptr), DLNA_TRANSPORT_STATE_UNKNOWN);
    EXPECT_TRUE(log.saw("room != NULL"));
}

TEST_F(DetachedTransport, StatesAndTextRules)
{
    // A standard state after another: both state properties once, with every other value of the
    // event already applied when they are notified.
    feed(m_transport, avtEvent(element("TransportState", "STOPPED")));
    std::string uriSeenByStateHandler;
    g_signal_connect(m_transport, "notify::transport-state",
                     G_CALLBACK(+[](GObject *object, GParamSpec *, gpointer data) {
                         *static_cast<std::string *>(data) = stringProperty(object, "transport-uri");
                     }),
                     &uriSeenByStateHandler);
    {
        Notifications notified(m_transport);
        feed(m_transport, avtEvent(element("TransportState", "PLAYING") + element("AVTransportURI", "http://a/1")));
        EXPECT_EQ(notified["transport-state"], 1);
        EXPECT_EQ(notified["transport-state-name"], 1);
        EXPECT_EQ(uriSeenByStateHandler, "http://a/1");
        EXPECT_EQ(stringProperty(m_transport, "transport-state-name"), "PLAYING");
    }
    // Non-standard states: the first sets the custom state, a repeat changes nothing, another text
    // changes only the name.
    {
        Notifications notified(m_transport);
        // RECORDING is not a standard state: the state becomes custom and the name keeps the text,
        // which makes two notifications in all.
        feed(m_transport, avtEvent(element("TransportState", "RECORDING")));
        EXPECT_EQ(dlna_av_transport_get_state(m_transport), DLNA_TRANSPORT_STATE_CUSTOM);
        EXPECT_EQ(stringProperty(m_transport, "transport-state-name"), "RECORDING");
        EXPECT_EQ(notified.total(), 2);
        notified.clear();
        feed(m_transport, avtEvent(element("TransportState", "RECORDING")));
        EXPECT_EQ(notified.total(), 0);
        // Only the name is notified, because the state is already custom.
        feed(m_transport, avtEvent(element("TransportState", "PAUSED_RECORDING")));
        EXPECT_EQ(notified.counts(), (std::map<std::string, int>{{"transport-state-name", 1}}));
    }
    // URIs: empty while none is stored changes nothing; empty while one is stored clears it.
    {
        // A fresh transport, so no URI is stored yet.
        g_object_unref(m_transport);
        m_transport = DLNA_AV_TRANSPORT(g_object_new(DLNA_TYPE_AV_TRANSPORT, nullptr));
        Notifications notified(m_transport);
        feed(m_transport, avtEvent(element("AVTransportURI", "")));
        EXPECT_EQ(notified.total(), 0);
        feed(m_transport, avtEvent(element("AVTransportURI", "x")));
        // The two notifications are for setting "x" and for clearing it with the empty text, after
        // which the getter returns null.
        feed(m_transport, avtEvent(element("AVTransportURI", "")));
        EXPECT_EQ(notified["transport-uri"], 2);
        EXPECT_EQ(dlna_av_transport_get_transport_uri(m_transport), nullptr);
    }
    // Status keeps an empty text; a repeated bitrate or an absent one notifies nothing.
    {
        Notifications notified(m_transport);
        // Unlike a URI, an empty status is stored as "" rather than null.
        feed(m_transport, avtEvent(element("TransportStatus", "") + element("Bitrate", "320")));
        EXPECT_STREQ(dlna_av_transport_get_status(m_transport), "");
        EXPECT_EQ(dlna_av_transport_get_bitrate(m_transport), 320u);
        notified.clear();
        feed(m_transport, avtEvent(element("TransportStatus", "") + element("Bitrate", "320")));
        // This event carries no Bitrate, so 320 stays, and only the power state is notified.
        feed(m_transport, avtEvent(element("PowerState", "ACTIVE")));
        EXPECT_EQ(notified.counts(), (std::map<std::string, int>{{"power-state", 1}}));
        EXPECT_EQ(dlna_av_transport_get_bitrate(m_transport), 320u);
    }
    // Play modes: an unknown text keeps the old mode.
    {
        LogCatcher log("Sonavera:DLNA");
        feed(m_transport, avtEvent(element("CurrentPlayMode", "SHUFFLE")));
        // The lowercase text is not a play mode: it is logged as unhandled and SHUFFLE stays.
        feed(m_transport, avtEvent(element("CurrentPlayMode", "shuffle")));
        EXPECT_EQ(dlna_av_transport_get_play_mode(m_transport), DLNA_PLAY_MODE_SHUFFLE);
        EXPECT_TRUE(log.saw("unhandled play-mode 'shuffle'"));
    }
    // Documents that are no LastChange of instance 0 change nothing.
    {
        LogCatcher log("Sonavera:DLNA");
        Notifications notified(m_transport);
        // A truncated document, an event for instance 1 and a document with another root each log
        // one "DlnaAVTransport: " message and change nothing.
        feed(m_transport, "<Event");
        feed(m_transport, "<Event><InstanceID val=\"1\"><Bitrate val=\"1\"/></InstanceID></Event>");
        feed(m_transport, "<Other/>");
        EXPECT_EQ(notified.total(), 0);
        EXPECT_EQ(log.count("DlnaAVTransport: "), 3);
    }
}

TEST_F(DetachedTransport, ElapsedTimeFollowsTheTrack)
{
    // Elapsed time only comes from position answers; a stop without one leaves 0 alone.
    Notifications notified(m_transport);
    // Neither the stop nor the new metadata notifies elapsed-time, which is still 0.
    feed(m_transport, avtEvent(element("TransportState", "STOPPED") + element("CurrentTrackMetaData", "m")));
    EXPECT_EQ(notified["elapsed-time"], 0);
    // "0:03:25" is 3·60 + 25 = 205 seconds.
    feed(m_transport, avtEvent(element("CurrentTrackDuration", "0:03:25")));
    EXPECT_EQ(dlna_av_transport_get_current_track_duration(m_transport), 205u);
    // BufferFilled is re-emitted.
    guint filled = 0;
    g_signal_connect(m_transport, "buffer-filled", G_CALLBACK(+[](DlnaAvTransport *, guint value, gpointer data) {
                         *static_cast<guint *>(data) = value;
                     }),
                     &filled);
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_UINT);
    g_value_set_uint(&value, 42);
    // The event is fed on "buffer-filled-notify" with a uint; the transport emits "buffer-filled"
    // with the same value, and the handler copies it into filled.
    g_signal_emit_by_name(m_transport, "buffer-filled-notify", "BufferFilled", &value);
    EXPECT_EQ(filled, 42u);
    // Setting a property is refused.
    LogCatcher log("GLib-GObject");
    // "bitrate" cannot be set from outside: GObject logs a warning and the value stays 0.
    g_object_set(m_transport, "bitrate", 5u, nullptr);
    EXPECT_FALSE(log.messages().empty());
    EXPECT_EQ(dlna_av_transport_get_bitrate(m_transport), 0u);
}

namespace
{

class RendererTest : public AvDeviceTest
{
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        startDevice("media-renderer", c_rendererType);
    }
    void TearDown() override
    {
        // g_clear_object also copes with tests that never made a transport or already cleared it.
        g_clear_object(&m_transport);
        AvDeviceTest::TearDown();
    }

    // An AV transport whose subscription's first event has arrived.
    void makeTransport()
    {
        m_transport = dlna_av_transport_new(device());
        ASSERT_NE(m_transport, nullptr);
        // Waiting for the first LastChange event makes sure the initial state from the
        // subscription has arrived before any test counts notifications.
        ASSERT_TRUE(waitForFirstEvent(DLNA_SERVICE_PROXY(m_transport), "LastChange", G_TYPE_STRING));
    }

    // Sends an event and waits until the proxy has taken it (its own handler runs before the
    // counter's).
    void event(DlnaServiceProxy *service, const std::string &serviceName, const std::string &variable,
               const std::string &value)
    {
        // The counter is connected after the proxy's own handler, so by the time it counts an
        // event the proxy has applied it.
        EventCounter events(service, variable.c_str(), G_TYPE_STRING);
        ASSERT_TRUE(standIn().command("notify " + serviceName + " " + variable + " " + value));
        ASSERT_TRUE(waitFor([&] { return events.count() > 0; })) << value;
    }

    // The first action line the stand-in printed after line index from.
    std::string firstActionAfter(size_t from)
    {
        // Returns "(none)" when no action line appears after from, so a failed comparison still
        // prints readably.
        if (!standIn().waitForLine("action ", from))
            return "(none)";
        return standIn().lines()[standIn().indexOf("action ", from)];
    }

    DlnaAvTransport *m_transport = nullptr;
};

// The same wrapper for the rendering-control namespace.
std::string rcsEvent(const std::string &inner)
{
    return "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/RCS/\"><InstanceID val=\"0\">" + inner +
           "</InstanceID></Event>";
}

} // namespace

TEST_F(RendererTest, EachLastChangeValueUpdatesTheTransportOnce)
{
    makeTransport();
    // Created before the event, which moves every property away from its initial value.
    Notifications notified(m_transport);
    const std::string event = avtEvent(
        element("TransportState", "PLAYING") + element("TransportStatus", "OK") +
        element("CurrentPlayMode", "REPEAT_ALL") + element("NumberOfTracks", "12") + element("CurrentTrack", "3") +
        element("CurrentTrackURI", "http://127.0.0.1/3.mp3") +
        element("CurrentTrackMetaData", "<DIDL-Lite><item id=\"3\"/></DIDL-Lite>") +
        element("CurrentTrackDuration", "0:04:10") + element("AVTransportURI", "http://127.0.0.1/list.m3u") +
        element("AVTransportURIMetaData", "<DIDL-Lite/>") + element("CurrentTransportActions", "Play,Stop,Seek") +
        element("RoomStates", "Kitchen=PLAYING") + element("ContentType", "audio/mpeg") + element("Bitrate", "320") +
        element("PowerState", "ACTIVE") + element("OwnsAudioResource", "1"));
    ASSERT_TRUE(standIn().command("notify AVTransport LastChange " + event));
    // The wait ends at the owns-audio-resource notification; a further 100 ms gives any duplicate
    // notification time to arrive before the counts are compared.
    ASSERT_TRUE(waitFor([&] { return notified["owns-audio-resource"] > 0; }));
    spin(100);
    const std::map<std::string, int> once = {
        {"transport-state", 1},   {"transport-state-name", 1},   {"transport-status", 1},
        {"current-play-mode", 1}, {"number-of-tracks", 1},       {"current-track", 1},
        {"current-track-uri", 1}, {"current-track-metadata", 1}, {"current-track-duration", 1},
        {"transport-uri", 1},     {"transport-uri-metadata", 1}, {"current-transport-actions", 1},
        {"room-states", 1},       {"content-type", 1},           {"bitrate", 1},
        {"power-state", 1},       {"owns-audio-resource", 1}};
    EXPECT_EQ(notified.counts(), once);
    EXPECT_EQ(dlna_av_transport_get_state(m_transport), DLNA_TRANSPORT_STATE_PLAYING);
    EXPECT_STREQ(dlna_av_transport_get_status(m_transport), "OK");
    EXPECT_EQ(dlna_av_transport_get_play_mode(m_transport), DLNA_PLAY_MODE_REPEAT_ALL);
    EXPECT_EQ(dlna_av_transport_get_number_of_tracks(m_transport), 12u);
    EXPECT_EQ(dlna_av_transport_get_current_track(m_transport), 3u);
    EXPECT_STREQ(dlna_av_transport_get_current_track_uri(m_transport), "http://127.0.0.1/3.mp3");
    EXPECT_STREQ(dlna_av_transport_get_current_track_metadata(m_transport), "<DIDL-Lite><item id=\"3\"/></DIDL-Lite>");
    // "0:04:10" is 4·60 + 10 = 250 seconds.
    EXPECT_EQ(dlna_av_transport_get_current_track_duration(m_transport), 250u);
    EXPECT_STREQ(dlna_av_transport_get_transport_uri(m_transport), "http://127.0.0.1/list.m3u");
    EXPECT_STREQ(dlna_av_transport_get_transport_uri_metadata(m_transport), "<DIDL-Lite/>");
    EXPECT_STREQ(dlna_av_transport_get_current_transport_actions(m_transport), "Play,Stop,Seek");
    EXPECT_EQ(dlna_av_transport_get_room_state(m_transport, "Kitchen"), DLNA_TRANSPORT_STATE_PLAYING);
    EXPECT_STREQ(dlna_av_transport_get_content_type(m_transport), "audio/mpeg");
    EXPECT_EQ(dlna_av_transport_get_bitrate(m_transport), 320u);
    EXPECT_STREQ(dlna_av_transport_get_power_state(m_transport), "ACTIVE");
    gboolean owns = FALSE;
    g_object_get(m_transport, "owns-audio-resource", &owns, nullptr);
    EXPECT_TRUE(owns);

    // The same event again changes nothing but the room states, which every RoomStates with a
    // recognised entry notifies; BufferFilled comes as its own signal.
    notified.clear();
    guint filled = 0;
    g_signal_connect(m_transport, "buffer-filled", G_CALLBACK(+[](DlnaAvTransport *, guint value, gpointer data) {
                         *static_cast<guint *>(data) = value;
                     }),
                     &filled);
    ASSERT_TRUE(standIn().command("notify AVTransport LastChange " + event));
    ASSERT_TRUE(standIn().command("notify AVTransport BufferFilled 75"));
    // BufferFilled was sent after the repeated LastChange, and the counts are compared only once
    // 75 has arrived.
    ASSERT_TRUE(waitFor([&] { return filled == 75; }));
    EXPECT_EQ(notified.counts(), (std::map<std::string, int>{{"room-states", 1}}));
}

TEST_F(RendererTest, TransportActionsSendTheirArguments)
{
    makeTransport();
    const struct {
        std::function<void()> call;
        std::string line;
    } cases[] = {
        {[&] { dlna_av_transport_stop(m_transport); }, "action Stop InstanceID=0"},
        {[&] { dlna_av_transport_play(m_transport); }, "action Play InstanceID=0 Speed=1"},
        {[&] { dlna_av_transport_pause(m_transport); }, "action Pause InstanceID=0"},
        {[&] { dlna_av_transport_next(m_transport); }, "action Next InstanceID=0"},
        {[&] { dlna_av_transport_previous(m_transport); }, "action Previous InstanceID=0"},
        {[&] { dlna_av_transport_set_play_mode(m_transport, DLNA_PLAY_MODE_REPEAT_ONE); },
         "action SetPlayMode InstanceID=0 NewPlayMode=REPEAT_ONE"},
        {[&] { dlna_av_transport_set_play_mode(m_transport, DLNA_PLAY_MODE_UNKNOWN); },
         "action SetPlayMode InstanceID=0 NewPlayMode=UNKNOWN"},
        {[&] { dlna_av_transport_set_uri(m_transport, "http://x/1", "<m/>"); },
         "action SetAVTransportURI InstanceID=0 CurrentURI=http://x/1 CurrentURIMetaData=<m/>"},
        {[&] { dlna_av_transport_set_next_uri(m_transport, "http://x/2", nullptr); },
         "action SetNextAVTransportURI InstanceID=0 NextURI=http://x/2 NextURIMetaData="},
        {[&] { dlna_av_transport_seek(m_transport, 3725); }, "action Seek InstanceID=0 Unit=ABS_TIME Target=01:02:05"},
        {[&] { dlna_av_transport_seek(m_transport, 359999); },
         "action Seek InstanceID=0 Unit=ABS_TIME Target=99:59:59"},
        {[&] { dlna_av_transport_seek_to_track(m_transport, 7); }, "action Seek InstanceID=0 Unit=TRACK_NR Target=7"},
    };
    // Worked examples: 3725 s is 1 h 2 min 5 s, sent as "01:02:05", and 359999 s is "99:59:59",
    // the last value with two-digit hours. Null next-URI metadata is sent as an empty argument.
    for (const auto &c : cases) {
        const size_t before = standIn().lines().size();
        c.call();
        ASSERT_TRUE(standIn().waitForLine("action ", before)) << c.line;
        EXPECT_EQ(standIn().lines()[standIn().indexOf("action ", before)], c.line);
    }

    // Refused calls send nothing: the next action is the first the stand-in sees.
    {
        LogCatcher log("Sonavera:DLNA");
        const size_t before = standIn().lines().size();
        // 360000 s fails "position < 360000", DIRECT_1 is refused, and 17 is not a DlnaPlayMode
        // member. These three calls log the four checks below and send nothing, so the first new
        // action is the Stop.
        dlna_av_transport_seek(m_transport, 360000);
        dlna_av_transport_set_play_mode(m_transport, DLNA_PLAY_MODE_DIRECT_1);
        dlna_av_transport_set_play_mode(m_transport, static_cast<DlnaPlayMode>(17));
        dlna_av_transport_stop(m_transport);
        ASSERT_TRUE(standIn().waitForLine("action ", before));
        EXPECT_EQ(standIn().lines()[standIn().indexOf("action ", before)], "action Stop InstanceID=0");
        EXPECT_TRUE(log.saw("position < 360000"));
        EXPECT_TRUE(log.saw("PLAY_MODE_DIRECT_1 cannot be set"));
        EXPECT_TRUE(log.saw("17 is not a member"));
        EXPECT_TRUE(log.saw("mode_name != NULL"));
    }

    // A bent URI is stored at once, before any answer or event, and notified even when unchanged.
    Notifications notified(m_transport);
    // The URI is stored before the action is answered. Empty metadata is stored as null, and both
    // properties are notified on each call, the second with the same URI. Each call also sends a
    // BendAVTransportURI action.
    dlna_av_transport_bend_uri(m_transport, "http://x/3", "");
    EXPECT_STREQ(dlna_av_transport_get_transport_uri(m_transport), "http://x/3");
    EXPECT_EQ(dlna_av_transport_get_transport_uri_metadata(m_transport), nullptr);
    dlna_av_transport_bend_uri(m_transport, "http://x/3", nullptr);
    EXPECT_EQ(notified["transport-uri"], 2);
    EXPECT_EQ(notified["transport-uri-metadata"], 2);
    ASSERT_TRUE(waitFor([&] { return actions("BendAVTransportURI").size() == 2; }));
    EXPECT_EQ(actions("BendAVTransportURI")[0],
              "action BendAVTransportURI InstanceID=0 CurrentURI=http://x/3 CurrentURIMetaData=");
}

TEST_F(RendererTest, OnePositionQueryAtATime)
{
    makeTransport();
    ASSERT_TRUE(standIn().command("position 0:01:40 0:03:25"));
    ASSERT_TRUE(standIn().command("hold GetPositionInfo"));
    const size_t before = standIn().lines().size();
    dlna_av_transport_update_position(m_transport);
    dlna_av_transport_update_position(m_transport);
    ASSERT_TRUE(standIn().waitForLine("held GetPositionInfo", before));
    dlna_av_transport_update_position(m_transport);
    spin(200);
    // Exactly one GetPositionInfo went out after before.
    EXPECT_EQ(actions("GetPositionInfo", before).size(), 1u);

    Notifications notified(m_transport);
    ASSERT_TRUE(standIn().command("release GetPositionInfo"));
    // Releasing delivers the one answer: elapsed time 100 s and duration 205 s, each notified
    // once.
    ASSERT_TRUE(waitFor([&] { return dlna_av_transport_get_elapsed_time(m_transport) == 100; }));
    EXPECT_EQ(dlna_av_transport_get_current_track_duration(m_transport), 205u);
    EXPECT_EQ(notified["elapsed-time"], 1);
    EXPECT_EQ(notified["current-track-duration"], 1);

    // The answer is in: the next call asks again. A change of track resets the elapsed time, a
    // change of its metadata alone does not.
    ASSERT_TRUE(standIn().command("position 0:02:00 0:03:25"));
    // No query is in flight any more, so this call sends a new one; "0:02:00" gives 120.
    dlna_av_transport_update_position(m_transport);
    ASSERT_TRUE(waitFor([&] { return dlna_av_transport_get_elapsed_time(m_transport) == 120; }));
    notified.clear();
    feed(m_transport, avtEvent(element("CurrentTrackMetaData", "<DIDL-Lite/>")));
    EXPECT_EQ(dlna_av_transport_get_elapsed_time(m_transport), 120u);
    // A new track URI resets the elapsed time to 0 with one notification; the metadata change just
    // before kept 120.
    feed(m_transport, avtEvent(element("CurrentTrackURI", "http://x/next")));
    EXPECT_EQ(dlna_av_transport_get_elapsed_time(m_transport), 0u);
    EXPECT_EQ(notified["elapsed-time"], 1);
    EXPECT_EQ(notified["current-track-uri"], 1);

    // A failing query is reported by the service proxy and changes nothing.
    ASSERT_TRUE(standIn().command("fail GetPositionInfo 501"));
    LogCatcher log("Sonavera:DLNA");
    // A 501 failure is logged through the proxy, and the elapsed time stays at the 0 left by the
    // track change.
    dlna_av_transport_update_position(m_transport);
    ASSERT_TRUE(waitFor([&] { return log.saw("Action 'GetPositionInfo' failed"); }));
    EXPECT_EQ(dlna_av_transport_get_elapsed_time(m_transport), 0u);
}

TEST_F(RendererTest, ADisposedTransportGetsNoLateAnswer)
{
    makeTransport();
    // The query is held so that the transport is cleared with its answer still pending; the
    // release and the 300 ms spin then let the answer arrive with no transport to take it.
    ASSERT_TRUE(standIn().command("hold GetPositionInfo"));
    dlna_av_transport_update_position(m_transport);
    ASSERT_TRUE(standIn().waitForLine("held GetPositionInfo"));
    g_clear_object(&m_transport);
    ASSERT_TRUE(standIn().command("release GetPositionInfo"));
    spin(300);
}

TEST_F(RendererTest, AStandInThatVanishesMidQueryIsAConnectionError)
{
    makeTransport();
    int connectionErrors = 0;
    g_signal_connect(m_transport, "connection-error",
                     G_CALLBACK(+[](DlnaServiceProxy *, GError *, gpointer data) { ++*static_cast<int *>(data); }),
                     &connectionErrors);
    ASSERT_TRUE(standIn().command("hold GetPositionInfo"));
    dlna_av_transport_update_position(m_transport);
    ASSERT_TRUE(standIn().waitForLine("held GetPositionInfo"));
    LogCatcher log("Sonavera:DLNA");
    standIn().ChildLines::stop(); // at once, without a bye-bye
    ASSERT_TRUE(waitFor([&] { return connectionErrors > 0; }));
    EXPECT_TRUE(log.saw("Action 'GetPositionInfo' failed"));
    // Another query may go out (and fail) again.
    dlna_av_transport_update_position(m_transport);
    // After the failure a new query is not blocked: it goes out, fails and counts a second error.
    ASSERT_TRUE(waitFor([&] { return connectionErrors > 1; }));
}

TEST_F(RendererTest, RenderingControlFollowsMasterAndRoomValues)
{
    DlnaRenderingControl *control = dlna_rendering_control_new(device());
    auto *service = DLNA_SERVICE_PROXY(control);
    ASSERT_TRUE(waitForFirstEvent(service, "LastChange", G_TYPE_STRING));
    typedef std::map<std::string, int> Counts;
    // Only changed Master values notify: the first event's Mute 0 equals the initial value, and
    // the repeated Volume 30 notifies nothing. A Volume without a channel is taken too, and 150 is
    // not limited to 0..100.
    const struct {
        std::string inner;
        Counts notified;
    } events[] = {
        {"<Volume channel=\"Master\" val=\"30\"/><Mute channel=\"Master\" val=\"0\"/>", {{"volume", 1}}},
        {"<Volume channel=\"Master\" val=\"30\"/>", {}},
        {"<Mute channel=\"Master\" val=\"1\"/>", {{"mute", 1}}},
        {element("RoomVolumes", "Kitchen=20, Bath=35"), {{"room-volumes", 1}}},
        {element("RoomVolumes", "Bath=40"), {{"room-volumes", 1}}},
        {element("RoomVolumes", "=5"), {}},
        {element("RoomVolumes", "Attic"), {}},
        {element("RoomVolumes", ""), {}},
        {element("RoomVolumes", "Bath=40"), {{"room-volumes", 1}}},
        {element("RoomMutes", " Kitchen =1,Hall=x"), {{"room-mutes", 1}}},
        {element("Volume", "150"), {{"volume", 1}}},
    };
    // Room values merge into the stored table rather than replace it, so "Bath=40" updates Bath
    // and keeps Kitchen. A text with a usable entry notifies even without a change (the second
    // "Bath=40"); "=5", "Attic" and "" notify nothing. RoomMutes trims names and reads "x" as 0.
    for (const auto &e : events) {
        Notifications notified(control);
        event(service, "RenderingControl", "LastChange", rcsEvent(e.inner));
        EXPECT_EQ(notified.counts(), e.notified) << e.inner;
    }
    EXPECT_EQ(dlna_rendering_control_get_volume(control), 150u);
    EXPECT_TRUE(dlna_rendering_control_get_mute(control));
    EXPECT_EQ(stringProperty(control, "room-volumes"), "Bath=40, Kitchen=20");
    EXPECT_EQ(stringProperty(control, "room-mutes"), "Hall=0, Kitchen=1");
    EXPECT_EQ(dlna_rendering_control_get_room_volume(control, "Kitchen"), 20);
    EXPECT_EQ(dlna_rendering_control_get_room_mute(control, "Kitchen"), 1);
    // A room that was never reported reads as not muted.
    EXPECT_EQ(dlna_rendering_control_get_room_mute(control, "Attic"), 0);
    {
        LogCatcher log("Sonavera:DLNA");
        Notifications notified(control);
        // A truncated document logs with the "DlnaRenderingControl: " prefix and changes nothing.
        event(service, "RenderingControl", "LastChange", "<Event");
        EXPECT_TRUE(log.saw("DlnaRenderingControl: "));
        EXPECT_EQ(notified.total(), 0);
    }

    // Each case is checked the same way as the transport's actions, through firstActionAfter.
    const struct {
        std::function<void()> call;
        std::string line;
    } cases[] = {
        {[&] { dlna_rendering_control_set_volume(control, 30); },
         "action SetVolume InstanceID=0 Channel=Master DesiredVolume=30"},
        {[&] { dlna_rendering_control_set_mute(control, TRUE); },
         "action SetMute InstanceID=0 Channel=Master DesiredMute=1"},
        {[&] { dlna_rendering_control_set_room_volume(control, "Bath", 150); },
         "action SetRoomVolume InstanceID=0 Room=Bath DesiredVolume=150"},
        {[&] { dlna_rendering_control_set_room_mute(control, "Bath", FALSE); },
         "action SetRoomMute InstanceID=0 Room=Bath DesiredMute=0"},
    };
    for (const auto &c : cases) {
        const size_t before = standIn().lines().size();
        c.call();
        EXPECT_EQ(firstActionAfter(before), c.line);
    }
    {
        LogCatcher log("Sonavera:DLNA");
        const size_t before = standIn().lines().size();
        dlna_rendering_control_set_volume(control, 101);
        dlna_rendering_control_set_volume(control, -1);
        dlna_rendering_control_set_room_mute(control, nullptr, TRUE);
        dlna_rendering_control_set_mute(control, FALSE);
        EXPECT_EQ(firstActionAfter(before), "action SetMute InstanceID=0 Channel=Master DesiredMute=0");
        EXPECT_EQ(log.count("volume >= 0 && volume <= 100"), 2);
        EXPECT_TRUE(log.saw("room != NULL"));
    }
    // Disposed with an action in flight: its late answer reaches nothing.
    ASSERT_TRUE(standIn().command("hold SetRoomVolume"));
    // The hold keeps SetRoomVolume unanswered until after the unref, and the 300 ms spin gives the
    // released answer time to arrive.
    dlna_rendering_control_set_room_volume(control, "Hall", 5);
    ASSERT_TRUE(standIn().waitForLine("held SetRoomVolume"));
    g_object_unref(control);
    ASSERT_TRUE(standIn().command("release SetRoomVolume"));
    spin(300);
}

TEST_F(RendererTest, ConnectionManagerKeepsTheProtocolLists)
{
    DlnaConnectionManager *manager = dlna_connection_manager_new(device());
    auto *service = DLNA_SERVICE_PROXY(manager);
    ASSERT_TRUE(waitForFirstEvent(service, "SinkProtocolInfo", G_TYPE_STRING));
    EXPECT_STREQ(dlna_connection_manager_get_sink_protocols(manager), "http-get:*:audio/mpeg:*");
    EXPECT_STREQ(dlna_connection_manager_get_source_protocols(manager), "");
    {
        Notifications notified(manager);
        // The repeated sink list, and an empty source list equal to the stored one, notify
        // nothing.
        event(service, "ConnectionManager", "SinkProtocolInfo", "http-get:*:audio/flac:*");
        event(service, "ConnectionManager", "SinkProtocolInfo", "http-get:*:audio/flac:*");
        event(service, "ConnectionManager", "SourceProtocolInfo", "");
        EXPECT_EQ(notified.counts(), (std::map<std::string, int>{{"sink-protocols", 1}}));
    }
    EXPECT_EQ(stringProperty(manager, "sink-protocols"), "http-get:*:audio/flac:*");
    g_object_unref(manager);
    LogCatcher log("Sonavera:DLNA");
    // A null manager or device fails its type check, which is logged as a critical, and null is
    // returned.
    EXPECT_EQ(dlna_connection_manager_get_sink_protocols(nullptr), nullptr);
    EXPECT_EQ(dlna_connection_manager_new(nullptr), nullptr);
    EXPECT_TRUE(log.saw("DLNA_IS_CONNECTION_MANAGER(manager)"));
    EXPECT_TRUE(log.saw("DLNA_IS_DEVICE_PROXY(device)"));
}
