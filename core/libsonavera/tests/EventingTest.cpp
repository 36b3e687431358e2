// ctest: net
// Evented variables, change logs and container lists driving a GUPnP service hosted on the
// sandbox's loopback; curl subscribes a Python listener (notify-listener.py) that time-stamps the
// NOTIFYs it receives. Times are only checked against lower bounds and against windows far longer
// than the case needs, so a loaded machine slows the cases down but does not fail them.
#include "dlna/dlna_change_log.h"
#include "dlna/dlna_container_updates.h"
#include "dlna/dlna_enum_types.h"
#include "dlna/dlna_evented_enum.h"
#include "dlna/dlna_evented_variable.h"

#include "SoupRequestsSupport.h"
#include "UpnpTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace TraceTesting;
using namespace UpnpTesting;
using SoupRequestsSupport::RequestWatch;

namespace
{

// Hosts a one-service GUPnP root device on a loopback context, subscribes a Python listener to its
// events with curl, and checks what evented variables, change logs and container-update lists
// send. SetUp writes the description and SCPD into a scratch directory and waits until the service
// has fetched its own description. It answers every query-variable with an empty string, starts
// the listener, reads the port it prints, and sends SUBSCRIBE. The listener prints one line per
// received variable, which notifications() parses and changesOf() filters by name, dropping seq 0.
// keep() hands each created object to TearDown for release and can record its flush times in a
// Flushes.
const char c_serviceType[] = "urn:schemas-sonavera-com:service:Eventing:1";
const char c_avtNamespace[] = "urn:schemas-upnp-org:metadata-1-0/AVT/";

// The root device loads this from m_dir. Its SCPDURL and eventSubURL are the file SetUp writes and
// the path it subscribes at, and its serviceType must equal c_serviceType or the service lookup in
// SetUp finds nothing.
const char c_description[] =
    "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
    "<minor>0</minor></specVersion><device><deviceType>urn:schemas-sonavera-com:device:EventingDevice:1</deviceType>"
    "<friendlyName>Eventing</friendlyName><UDN>uuid:eventing-1</UDN><serviceList><service><serviceType>"
    "urn:schemas-sonavera-com:service:Eventing:1</serviceType><serviceId>urn:sonavera-com:serviceId:Eventing"
    "</serviceId><SCPDURL>/Eventing.xml</SCPDURL><controlURL>/Eventing/control</controlURL>"
    "<eventSubURL>/Eventing/event</eventSubURL></service></serviceList></device></root>\n";

// Every state variable is evented and typed string, matching the string values that the
// query-variable handler and the change() helper hand over.
const char c_scpd[] =
    "<?xml version=\"1.0\"?>\n<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><specVersion><major>1</major>"
    "<minor>0</minor></specVersion><actionList><action><name>Nothing</name></action></actionList>"
    "<serviceStateTable>"
    "<stateVariable sendEvents=\"yes\"><name>Counter</name><dataType>string</dataType></stateVariable>"
    "<stateVariable sendEvents=\"yes\"><name>LastChange</name><dataType>string</dataType></stateVariable>"
    "<stateVariable sendEvents=\"yes\"><name>ContainerUpdateIDs</name><dataType>string</dataType></stateVariable>"
    "<stateVariable sendEvents=\"yes\"><name>TransportState</name><dataType>string</dataType></stateVariable>"
    "</serviceStateTable></scpd>\n";

// One variable as reported by the listener. seq is the NOTIFY's event sequence number, 0 for the
// subscription's first event. time is compared directly with g_get_monotonic_time() differences in
// microseconds. value is the base64-decoded text.
struct Notification {
    int seq;
    gint64 time;
    std::string name;
    std::string value;
};

// Records when the variable handed a value to the service, and what it was.
struct Flushes {
    std::vector<gint64> times;

    // Appends the current monotonic time in microseconds. data is the Flushes pointer given when
    // the handler was connected.
    static void record(DlnaEventedVariable *, gpointer data)
    {
        static_cast<Flushes *>(data)->times.push_back(g_get_monotonic_time());
    }
    size_t size() const { return times.size(); }
};

// Returns the GValue by value holding its own copy of the string. The caller must g_value_unset
// it, as change() does.
GValue text(const char *value)
{
    GValue result = G_VALUE_INIT;
    g_value_init(&result, G_TYPE_STRING);
    g_value_set_string(&result, value);
    return result;
}

// v is unset as soon as the call returns, so the variable cannot keep this GValue; it can only
// take the value out of it.
void change(DlnaEventedVariable *variable, const char *value)
{
    GValue v = text(value);
    dlna_evented_variable_changed(variable, &v);
    g_value_unset(&v);
}

// Microseconds per millisecond, for comparing monotonic-time differences with millisecond windows:
// 200 * c_ms is 200000 µs.
const gint64 c_ms = 1000;

class EventingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        m_dir = scratchDir();
        writeFile(m_dir + "/Eventing.xml", c_scpd);
        writeFile(m_dir + "/description.xml", c_description);
        m_context = loopbackContext();
        ASSERT_NE(m_context, nullptr);
        GError *error = nullptr;
        // The description path is taken relative to m_dir, which is also the directory served, so
        // /Eventing.xml resolves to the SCPD written above.
        m_root = gupnp_root_device_new(m_context, "description.xml", m_dir.c_str(), &error);
        ASSERT_NE(m_root, nullptr) << (error ? error->message : "");
        // Created before the service is looked up, so no request from this session after that
        // point is missed.
        RequestWatch ownDescription(gupnp_context_get_session(m_context));
        m_service = GUPNP_SERVICE(gupnp_device_info_get_service(GUPNP_DEVICE_INFO(m_root), c_serviceType));
        ASSERT_NE(m_service, nullptr);
        // GUPnP's service learns its evented variables from its own description, fetched from the
        // device; until then a subscription's first event carries none of them.
        ASSERT_TRUE(ownDescription.waitUntilEnded());
        ASSERT_EQ(ownDescription.unsuccessful(), std::vector<std::string>());
        // The first event of a subscription carries every variable.
        g_signal_connect(m_service, "query-variable",
                         G_CALLBACK(+[](GUPnPService *, const char *, GValue *value, gpointer) {
                             // The handler must initialise value itself. Every variable then reads
                             // as the empty string, whatever its name.
                             g_value_init(value, G_TYPE_STRING);
                             g_value_set_string(value, "");
                         }),
                         nullptr);

        // The listener first prints a "port N" line and then one "notify" line per variable it
        // receives.
        m_listener = std::make_unique<ChildLines>(
            std::vector<std::string>{"/usr/bin/python3", std::string(g_getenv("SONAVERA_SOURCE_DIR")) +
                                                             "/core/libsonavera/tests/notify-listener.py"});
        ASSERT_TRUE(m_listener->waitForLine("port "));
        // Drops the five characters of "port " to keep the number: "port 40123" gives "40123".
        const std::string port = m_listener->lines()[m_listener->indexOf("port ")].substr(5);
        // TearDown waits on this watch so NOTIFYs already in flight are finished before the
        // listener goes.
        m_notifications = std::make_unique<RequestWatch>("http://127.0.0.1:" + port + "/");

        std::string location = gupnp_device_info_get_location(GUPNP_DEVICE_INFO(m_root));
        const std::string eventUrl = location.substr(0, location.find('/', strlen("http://"))) + "/Eventing/event";
        // CALLBACK points the service at the listener. -i puts the response headers in the output,
        // so both the status line and the SID can be checked below.
        const Command subscribed =
            run({"curl", "-s", "-i", "-X", "SUBSCRIBE", "-H", "CALLBACK: <http://127.0.0.1:" + port + "/>", "-H",
                 "NT: upnp:event", "-H", "TIMEOUT: Second-300", eventUrl});
        ASSERT_NE(subscribed.output.find("200 OK"), std::string::npos) << subscribed.output;
        ASSERT_NE(subscribed.output.find("uuid:"), std::string::npos) << subscribed.output;
        // The subscription's first event.
        ASSERT_TRUE(waitFor([&] { return !notifications().empty(); }));
    }

    void TearDown() override
    {
        // Variables go first, while the service they were created on still exists.
        for (auto *variable : m_variables)
            g_object_unref(variable);
        // The service's last notifications reach the listener before it goes.
        if (m_notifications) {
            EXPECT_TRUE(m_notifications->waitUntilEnded());
        }
        // The listener is dropped only after the wait above.
        m_listener.reset();
        g_clear_object(&m_service);
        g_clear_object(&m_root);
        g_clear_object(&m_context);
        // m_dir stays empty, and m_notifications null, when SetUp returned before creating them.
        if (!m_dir.empty())
            removeTree(m_dir);
    }

    // Everything received after the subscription's first event, in order.
    std::vector<Notification> notifications() const
    {
        std::vector<Notification> found;
        // Reparses every line printed so far on each call. Lines that are not notify lines are
        // skipped, but one starting with bad-body fails the case.
        for (const auto &line : m_listener->lines()) {
            EXPECT_EQ(line.rfind("bad-body", 0), std::string::npos) << line;
            // At most five fields, so the base64 field stays whole: "notify 3 1234567 Counter
            // MQ==" splits into notify, 3, 1234567, Counter and MQ==.
            gchar **parts = g_strsplit(line.c_str(), " ", 5);
            if (g_strv_length(parts) >= 4 && g_str_equal(parts[0], "notify")) {
                gsize length = 0;
                // With exactly four fields the fifth entry is null and is read as an empty value.
                guchar *decoded = g_base64_decode(parts[4] ? parts[4] : "", &length);
                found.push_back({atoi(parts[1]), g_ascii_strtoll(parts[2], nullptr, 10), parts[3],
                                 std::string(reinterpret_cast<char *>(decoded), length)});
                g_free(decoded);
            }
            g_strfreev(parts);
        }
        return found;
    }

    // seq 0 is the subscription's first event, which carries every variable's empty initial value
    // rather than a change.
    std::vector<Notification> changesOf(const std::string &name) const
    {
        std::vector<Notification> found;
        for (const auto &notification : notifications()) {
            if (notification.seq > 0 && notification.name == name)
                found.push_back(notification);
        }
        return found;
    }

    std::vector<std::string> valuesOf(const std::string &name) const
    {
        std::vector<std::string> values;
        for (const auto &notification : changesOf(name))
            values.push_back(notification.value);
        return values;
    }

    // Counts only changes (seq > 0) of that name. It returns false if fewer than count have
    // arrived when the guard time ends.
    bool waitForValues(const std::string &name, size_t count, int milliseconds = MainLoopTestSupport::c_defaultGuardMs)
    {
        return waitFor([&] { return changesOf(name).size() >= count; }, milliseconds);
    }

    // Takes over the caller's reference, which TearDown drops. Connecting the Flushes here records
    // from the variable's first flush on.
    template <typename T> T *keep(T *variable, Flushes *flushes = nullptr)
    {
        m_variables.push_back(G_OBJECT(variable));
        if (flushes)
            g_signal_connect(variable, "flush", G_CALLBACK(&Flushes::record), flushes);
        return variable;
    }

    std::string m_dir;
    GUPnPContext *m_context = nullptr;
    GUPnPRootDevice *m_root = nullptr;
    GUPnPService *m_service = nullptr;
    std::unique_ptr<ChildLines> m_listener;
    std::unique_ptr<RequestWatch> m_notifications;
    // Objects released by TearDown in creation order.
    std::vector<GObject *> m_variables;
};

} // namespace

TEST_F(EventingTest, ChangesInsideTheWindowGoOutTogetherWhenItEnds)
{
    Flushes flushes;
    // A new variable's rate is 200 ms, as ARateBelowTheMinimumIsRefused checks; the 200 ms bounds
    // below come from it.
    DlnaEventedVariable *counter = keep(dlna_evented_variable_new(m_service, "Counter"), &flushes);

    // The window opens after this change, so it cannot end before 200 ms from here.
    const gint64 first = g_get_monotonic_time();
    // The first change after a quiet spell flushes at once and opens a 200 ms window.
    change(counter, "1");
    ASSERT_TRUE(waitFor([&] { return flushes.size() == 1; }));
    // Inside the window opened by the first send: 50 and 100 ms after it.
    change(counter, "2");
    spin(50);
    // "2" and "3" both fall in the window, and only the latest, "3", is sent when it ends. That is
    // why the values read 1, 3, 4.
    change(counter, "3");
    ASSERT_TRUE(waitFor([&] { return flushes.size() == 2; }));
    // Measured from before the first change, so the bound holds however late the window actually
    // opened.
    EXPECT_GE(flushes.times[1] - first, 200 * c_ms);

    // The window has ended: a change in a quiet moment goes out at once, not a window later.
    dlna_evented_variable_set_rate(counter, 10000);
    const gint64 quiet = g_get_monotonic_time();
    change(counter, "4");
    ASSERT_TRUE(waitFor([&] { return flushes.size() == 3; }));
    EXPECT_LT(flushes.times[2] - quiet, 5000 * c_ms);

    ASSERT_TRUE(waitForValues("Counter", 3));
    // Gives any extra NOTIFY time to arrive, so the exact list below would catch it.
    spin(100);
    EXPECT_EQ(valuesOf("Counter"), (std::vector<std::string>{"1", "3", "4"}));
    const auto received = changesOf("Counter");
    EXPECT_LT(received[0].seq, received[1].seq);
    // The listener's clock is ours: the second NOTIFY cannot arrive before the window ended.
    EXPECT_GE(received[1].time - first, 200 * c_ms);
}

TEST_F(EventingTest, ARateBelowTheMinimumIsRefused)
{
    DlnaEventedVariable *counter = keep(dlna_evented_variable_new(m_service, "Counter"));
    gint rate = 0;
    g_object_get(counter, "rate", &rate, nullptr);
    // Default rate in milliseconds.
    EXPECT_EQ(rate, 200);
    int notified = 0;
    // Counts rate notifications, to show that the refused 99 and the unchanged 200 emit none.
    g_signal_connect(counter, "notify::rate",
                     G_CALLBACK(+[](GObject *, GParamSpec *, gpointer data) { ++*static_cast<int *>(data); }),
                     &notified);
    LogCatcher log("Sonavera:DLNA");
    // 99 is below the minimum. The call logs the failed check and leaves the rate at 200.
    dlna_evented_variable_set_rate(counter, 99);
    EXPECT_TRUE(log.saw("milliseconds >= DLNA_EVENTED_VARIABLE_MIN_RATE"));
    // Setting the value the rate already has emits no notify::rate either.
    dlna_evented_variable_set_rate(counter, 200);
    g_object_get(counter, "rate", &rate, nullptr);
    EXPECT_EQ(rate, 200);
    EXPECT_EQ(notified, 0);
    // The minimum itself is accepted. Being different from 200, it is the one change that emits
    // notify::rate.
    dlna_evented_variable_set_rate(counter, DLNA_EVENTED_VARIABLE_MIN_RATE);
    g_object_get(counter, "rate", &rate, nullptr);
    EXPECT_EQ(rate, DLNA_EVENTED_VARIABLE_MIN_RATE);
    EXPECT_EQ(notified, 1);
}

TEST_F(EventingTest, RateChangesAndFlushSoonOnlyEverShortenAWindow)
{
    // Raising the rate does not delay the end of the window that is open.
    Flushes raised;
    DlnaEventedVariable *counter = keep(dlna_evented_variable_new(m_service, "Counter"), &raised);
    change(counter, "a1");
    ASSERT_TRUE(waitFor([&] { return raised.size() == 1; }));
    change(counter, "a2");
    // Set while "a2" waits in the open 200 ms window. The flush still comes within 5 s of the
    // first one, not 60 s.
    dlna_evented_variable_set_rate(counter, 60000);
    ASSERT_TRUE(waitFor([&] { return raised.size() == 2; }));
    EXPECT_LT(raised.times[1] - raised.times[0], 5000 * c_ms);

    // Lowering it ends a long window the new rate from now.
    Flushes lowered;
    // g_object_new sets the rate at construction, so the window opened by "b1" is 60 s long.
    DlnaEventedVariable *slow =
        keep(DLNA_EVENTED_VARIABLE(g_object_new(DLNA_TYPE_EVENTED_VARIABLE, "service", m_service, "variable", "Counter",
                                                "rate", 60000, nullptr)),
             &lowered);
    change(slow, "b1");
    ASSERT_TRUE(waitFor([&] { return lowered.size() == 1; }));
    change(slow, "b2");
    spin(20);
    // 20 ms later there is still one flush, because "b2" is held by the 60 s window.
    EXPECT_EQ(lowered.size(), 1u);
    const gint64 lowering = g_get_monotonic_time();
    // The window now ends 100 ms from this call. The 95 ms lower bound allows for timer slack.
    dlna_evented_variable_set_rate(slow, 100);
    ASSERT_TRUE(waitFor([&] { return lowered.size() == 2; }));
    EXPECT_GE(lowered.times[1] - lowering, 95 * c_ms);
    EXPECT_LT(lowered.times[1] - lowering, 5000 * c_ms);

    // flush_soon() ends a long window 200 ms from now.
    dlna_evented_variable_set_rate(slow, 60000);
    change(slow, "b3");
    ASSERT_TRUE(waitFor([&] { return lowered.size() == 3; }));
    change(slow, "b4");
    const gint64 soon = g_get_monotonic_time();
    // "b4" waits in a 60 s window. flush_soon moves its end to 200 ms from now; 195 ms allows for
    // slack.
    dlna_evented_variable_flush_soon(slow);
    ASSERT_TRUE(waitFor([&] { return lowered.size() == 4; }));
    EXPECT_GE(lowered.times[3] - soon, 195 * c_ms);
    EXPECT_LT(lowered.times[3] - soon, 5000 * c_ms);

    ASSERT_TRUE(waitForValues("Counter", 6));
    // Each change here flushed separately, so every value appears once and in order.
    EXPECT_EQ(valuesOf("Counter"), (std::vector<std::string>{"a1", "a2", "b1", "b2", "b3", "b4"}));
}

TEST_F(EventingTest, WhatAFreezeHeldGoesOutAfterTheThaw)
{
    Flushes flushes;
    DlnaEventedVariable *counter = keep(dlna_evented_variable_new(m_service, "Counter"), &flushes);
    dlna_evented_variable_freeze(counter);
    dlna_evented_variable_freeze(counter);
    change(counter, "held-1");
    change(counter, "held-2");
    // 400 ms is twice the default window, so without the freeze a flush would have come by now.
    spin(400);
    EXPECT_EQ(flushes.size(), 0u);
    // One thaw ends both freezes.
    dlna_evented_variable_thaw(counter);
    ASSERT_TRUE(waitFor([&] { return flushes.size() == 1; }));

    // A change waiting for its window when the freeze comes goes out after the thaw as well.
    change(counter, "waiting");
    // "waiting" is still inside the window opened by the flush after the first thaw when this
    // freeze arrives.
    dlna_evented_variable_freeze(counter);
    spin(400);
    EXPECT_EQ(flushes.size(), 1u);
    dlna_evented_variable_thaw(counter);
    dlna_evented_variable_thaw(counter);
    ASSERT_TRUE(waitFor([&] { return flushes.size() == 2; }));

    change(counter, "thawed");
    ASSERT_TRUE(waitForValues("Counter", 3));
    // "held-1" never appears: changes held together go out as their last value only.
    EXPECT_EQ(valuesOf("Counter"), (std::vector<std::string>{"held-2", "waiting", "thawed"}));
}

TEST_F(EventingTest, ChangesFromOtherThreadsArrive)
{
    DlnaChangeLog *log = keep(dlna_change_log_new(m_service, c_avtNamespace));
    DlnaEventedEnum *state =
        keep(dlna_evented_enum_new(m_service, "TransportState", DLNA_TYPE_TRANSPORT_STATE, "DLNA_TRANSPORT_STATE_"));
    std::atomic<bool> done{false};
    // The worker makes its calls while the main thread runs the loop inside waitFor, so these
    // calls must accept changes from another thread.
    std::thread worker([&] {
        // 51 Volume changes, 0 to 50, all with the same channel attribute.
        for (int volume = 0; volume <= 50; ++volume)
            dlna_change_log_add_with_attribute(log, "Volume", "channel", "Master", "%d", volume);
        dlna_change_log_add_boolean(log, "Mute", TRUE);
        dlna_evented_enum_changed(state, DLNA_TRANSPORT_STATE_PAUSED_PLAYBACK);
        dlna_evented_enum_changed(state, DLNA_TRANSPORT_STATE_PLAYING);
        done = true;
    });
    // A flush may come between any two changes, so the last values may arrive in two documents.
    const auto documentsWith = [&](const char *part) {
        const auto changes = valuesOf("LastChange");
        return std::count_if(changes.begin(), changes.end(),
                             [&](const std::string &change) { return change.find(part) != std::string::npos; });
    };
    // done is checked first, so the values are only judged once the worker has made its last call.
    // TransportState arrives without the prefix, so DLNA_TRANSPORT_STATE_PLAYING reads as PLAYING.
    const bool arrived = waitFor([&] {
        return done && !valuesOf("TransportState").empty() && valuesOf("TransportState").back() == "PLAYING" &&
               documentsWith("val=\"50\"") > 0 && documentsWith("<Mute val=\"1\"/>") > 0;
    });
    // Joined before the assertion, so a failed wait does not destroy a joinable std::thread, which
    // would call std::terminate.
    worker.join();
    ASSERT_TRUE(arrived) << "no NOTIFY with the last values";
    // The last document that names the volume names its last value.
    const auto changes = valuesOf("LastChange");
    // Searches from the newest document backwards.
    const auto lastVolume = std::find_if(changes.rbegin(), changes.rend(), [](const std::string &change) {
        return change.find("<Volume ") != std::string::npos;
    });
    ASSERT_NE(lastVolume, changes.rend());
    EXPECT_NE(lastVolume->find("val=\"50\""), std::string::npos) << *lastVolume;
}

TEST_F(EventingTest, LastChangeDocumentsAreWellFormedAndContainerListsHoldTheLatestIds)
{
    DlnaChangeLog *log = keep(dlna_change_log_new(m_service, c_avtNamespace));
    DlnaContainerUpdates *updates = keep(dlna_container_updates_new(m_service));
    // Already escaped DIDL-Lite whose title holds &amp;amp;. Unescaped once by the LastChange
    // attribute and once more as DIDL-Lite, it reads Tom & Jerry.
    const std::string didl = "&lt;DIDL-Lite xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/&quot;&gt;"
                             "&lt;item id=&quot;1&quot;&gt;&lt;dc:title xmlns:dc=&quot;http://purl.org/dc/elements/"
                             "1.1/&quot;&gt;Tom &amp;amp; Jerry&lt;/dc:title&gt;&lt;/item&gt;&lt;/DIDL-Lite&gt;";
    // Characters that must be escaped in an attribute value. The XPath read below must return them
    // unchanged.
    dlna_change_log_add_literal(log, "CurrentTrackMetaData", "a&b\"<c");
    dlna_change_log_add_literal(log, "AVTransportURIMetaData", didl.c_str());
    dlna_container_updates_add(updates, "0/1", 5);
    dlna_container_updates_add(updates, "0/2", 7);
    // A second id for 0/1 replaces 5, so the list holds 6. The two containers may come in either
    // order.
    dlna_container_updates_add(updates, "0/1", 6);
    ASSERT_TRUE(waitForValues("LastChange", 1));
    ASSERT_TRUE(waitForValues("ContainerUpdateIDs", 1));

    const std::string document = valuesOf("LastChange").front();
    writeFile(m_dir + "/last-change.xml", document);
    // xmllint --noout exits 0 only when the document is well-formed.
    EXPECT_EQ(run({"xmllint", "--noout", m_dir + "/last-change.xml"}).status, 0) << document;
    EXPECT_EQ(xpathOf(m_dir + "/last-change.xml", "string(//*[local-name()='CurrentTrackMetaData']/@val)"), "a&b\"<c");
    // The escaped DIDL-Lite arrives as it was given, and reads as the DIDL-Lite document.
    EXPECT_NE(document.find("val=\"" + didl + "\""), std::string::npos) << document;
    const std::string metadata =
        xpathOf(m_dir + "/last-change.xml", "string(//*[local-name()='AVTransportURIMetaData']/@val)");
    // The attribute value, unescaped by the XPath read, is itself a document and is queried again.
    writeFile(m_dir + "/metadata.xml", metadata);
    EXPECT_EQ(xpathOf(m_dir + "/metadata.xml", "string(//*[local-name()='title'])"), "Tom & Jerry") << metadata;
    // The changes sit inside an InstanceID element whose val is 0.
    EXPECT_EQ(xpathOf(m_dir + "/last-change.xml", "string(//*[local-name()='InstanceID']/@val)"), "0");

    const std::string list = valuesOf("ContainerUpdateIDs").front();
    EXPECT_TRUE(list == "0/1,6,0/2,7" || list == "0/2,7,0/1,6") << list;

    // An empty log or list sends nothing.
    Flushes flushes;
    g_signal_connect(log, "flush", G_CALLBACK(&Flushes::record), &flushes);
    dlna_change_log_add(log, "TransportStatus", "OK");
    GValue value = G_VALUE_INIT;
    // finish() takes the pending document out by hand and leaves the log empty. The 300 ms spin,
    // longer than the default window, shows that no flush follows.
    ASSERT_TRUE(dlna_change_log_finish(log, &value));
    g_value_unset(&value);
    spin(300);
    EXPECT_EQ(flushes.size(), 0u);
    // Still only the first document.
    EXPECT_EQ(valuesOf("LastChange").size(), 1u);
}
