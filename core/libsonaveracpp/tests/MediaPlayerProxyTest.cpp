// ctest: private-bus
// The media-player proxy against a python3-dbusmock player (tests/media-player-mock.py) and
// against the tools library's own media-player object: it follows the player's properties, runs
// the position on while the player plays, sends the transport calls, and lives through the player
// leaving and coming back. The position is read on a clock of the test's own.

#include "DbusTestSupport.h"
#include "LogLinesCapture.h"
#include "MediaPlayerTestSupport.h"

#include <sonaveracpp/MediaPlayerProxy.h>

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace DbusTestSupport;
using namespace MediaPlayerTestSupport;
using namespace Morvex::Tools;
using namespace Morvex::Tools::MediaPlayer;
using LogLinesTesting::LogLinesCapture;

namespace
{

// The mock claims this bus name and object path, and a proxy built for PlaybackContext::Sonavera
// finds the player there.
const char *const c_name = "com.sonavera.MediaPlayer.Sonavera";
const char *const c_path = "/com/sonavera/media_player/Sonavera";
const char *const c_interface = "com.sonavera.MediaPlayer";
// Only the amounts added to the test clock matter, so every expected position below is worked out
// from those amounts and never from this starting value.
const int64_t c_start = 1000000;

// Matches whole captured lines exactly, unlike linesStartingWith, which only matches a prefix.
bool hasLine(const LogLinesCapture &log, const std::string &line)
{
    const std::vector<std::string> lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Builds the track text through toDbusJsonText, so the proxy parses the same format the service
// would publish; with 12 tracks and 180000 ms by default, FollowsThePlayersProperties reads the
// duration back as 180000.
std::string trackJson(const std::string &title, uint32_t number, uint32_t duration = 180000)
{
    TrackInfo track;
    track.title = title;
    track.artist = "Band";
    track.trackNumber = number;
    track.numberOfTracks = 12;
    track.duration = duration;
    return toDbusJsonText(track);
}

// The program's side: every change the proxy hands over, as a line, with the position the proxy
// gives at that moment.
class TestProxy : public MediaPlayerProxy
{
public:
    // Replacing the monotonic clock makes getPositionInMilliseconds deterministic: tests move time
    // only by adding to clock, never by sleeping.
    TestProxy() : MediaPlayerProxy(PlaybackContext::Sonavera)
    {
        setMonotonicClock([this] { return clock; });
    }

    int64_t clock = c_start;
    // Filled by record in callback order; tests clear it between phases and count its entries to
    // know how many callbacks have arrived.
    std::vector<std::string> events;

protected:
    void onStatusChanged(Status status) override { record(std::string("status ") + getStatusAsString(status)); }
    void onTrackInfoChanged(const TrackInfo &track) override
    {
        // The callback must receive the proxy's own stored track object, so getTrackInfo inside
        // the callback already shows the new value.
        EXPECT_EQ(&getTrackInfo(), &track);
        record("track '" + track.title + "' " + std::to_string(track.trackNumber));
    }
    void onRepeatModeChanged(RepeatMode mode) override { record(std::string("repeat ") + getRepeatModeAsString(mode)); }
    void onShuffleModeChanged(ShuffleMode mode) override
    {
        record(std::string("shuffle ") + getShuffleModeAsString(mode));
    }
    void onMediaPlayerVanished() override { record("vanished"); }

private:
    // The stamped position shows how each change affected the position before the callback ran,
    // e.g. "track 'First' 3 at 0" means the new track had already restarted it.
    void record(const std::string &event)
    {
        events.push_back(event + " at " + std::to_string(getPositionInMilliseconds()));
    }
};

// The dbusmock player, with the first values of its properties.
class MockPlayer
{
public:
    // m_peer is declared before m_process, so the peer connection already exists when the
    // constructor body polls for the name; the JSON parameters set the mock's first property
    // values.
    explicit MockPlayer(const nlohmann::json &parameters = nlohmann::json::object())
        : m_process({"/usr/bin/python3", "-m", "dbusmock", "--system", "-t", sourcePath("tests/media-player-mock.py"),
                     "-p", parameters.dump()})
    {
        // Waiting for an owner means a TestProxy created right afterwards finds the player already
        // on the bus.
        EXPECT_TRUE(runUntil([this] { return nameHasOwner(m_peer.get(), c_name); })) << "the mock did not start";
    }

    // Changes properties as the player would, with one PropertiesChanged.
    void update(const std::map<std::string, GVariant *> &properties)
    {
        // Passing the builder's address to g_variant_new ends the builder, and the floating values
        // from the map are taken over by it, so callers pass fresh g_variant_new_* values without
        // unreffing them.
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        for (const auto &property : properties) {
            g_variant_builder_add(&builder, "{sv}", property.first.c_str(), property.second);
        }
        CallResult result = mock("UpdateProperties", g_variant_new("(sa{sv})", c_interface, &builder));
        EXPECT_FALSE(result.error) << result.errorMessage();
    }

    // The calls the player received, as "Method arg ...".
    std::vector<std::string> calls()
    {
        std::vector<std::string> found;
        CallResult result = mock("GetCalls", nullptr);
        EXPECT_FALSE(result.error) << result.errorMessage();
        // A failed call has no reply; returning an empty list then makes the test's comparison
        // fail instead of crashing.
        if (!result.reply) {
            return found;
        }
        // The reply's single child is the list of recorded calls; in each entry, index 1 holds the
        // method name and index 2 the array of boxed arguments, while index 0 is not read.
        CPointer<GVariant> list(g_variant_get_child_value(result.reply.get(), 0));
        for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
            CPointer<GVariant> entry(g_variant_get_child_value(list.get(), i));
            CPointer<GVariant> method(g_variant_get_child_value(entry.get(), 1));
            CPointer<GVariant> arguments(g_variant_get_child_value(entry.get(), 2));
            std::string line = g_variant_get_string(method.get(), nullptr);
            for (gsize a = 0; a < g_variant_n_children(arguments.get()); ++a) {
                CPointer<GVariant> boxed(g_variant_get_child_value(arguments.get(), a));
                CPointer<GVariant> value(g_variant_get_variant(boxed.get()));
                // String arguments are appended bare and others in GVariant text form, so
                // Seek(5000) becomes "Seek 5000" and SetRepeat("track") becomes "SetRepeat track".
                if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
                    line += std::string(" ") + g_variant_get_string(value.get(), nullptr);
                } else {
                    CPointer<char> printed(g_variant_print(value.get(), FALSE));
                    line += std::string(" ") + printed.get();
                }
            }
            found.push_back(line);
        }
        return found;
    }

    // Ends the player and waits until the bus has seen it go.
    void stop()
    {
        // Waiting until the name has no owner makes sure the bus has seen the player go before the
        // test looks for the proxy's reaction.
        m_process.stop();
        EXPECT_TRUE(runUntil([this] { return !nameHasOwner(m_peer.get(), c_name); }));
    }

private:
    CallResult mock(const char *method, GVariant *parameters)
    {
        return call(m_peer.get(), c_name, c_path, "org.freedesktop.DBus.Mock", method, parameters);
    }

    // The mock's own connection, used for its control calls and for the name checks.
    CPointer<GDBusConnection> m_peer = newPeerConnection();
    OutsideProcess m_process;
};

// Values for a playing player; AvailableActions is given in the multi-line JSON text the service
// publishes, and the proxy must turn it into Play and Next.
const nlohmann::json c_playing = {
    {"Status", "playing"}, {"Position", 5000}, {"TrackInfo", trackJson("First", 3)},
    {"Repeat", "all"},     {"Shuffle", "on"},  {"AvailableActions", "[\n\"play\",\n\"next\"\n]"},
};

// runUntil only waits for at least count events; the drain afterwards dispatches whatever else is
// ready, so surplus events show up in the exact comparisons instead of arriving later.
void waitForEvents(const TestProxy &proxy, size_t count)
{
    EXPECT_TRUE(runUntil([&] { return proxy.events.size() >= count; }))
        << proxy.events.size() << " events: " << testing::PrintToString(proxy.events);
    drain();
}

TEST(MediaPlayerProxy, FollowsThePlayersProperties)
{
    MockPlayer player(c_playing);
    TestProxy proxy;
    // A freshly connected proxy reports four callbacks, one each for repeat, shuffle, status and
    // track.
    waitForEvents(proxy, 4);
    // In the order of the property names; the position came first and restarted with the track.
    EXPECT_EQ((std::vector<std::string>{"repeat all at 5000", "shuffle on at 5000", "status playing at 5000",
                                        "track 'First' 3 at 0"}),
              proxy.events);
    EXPECT_EQ(Status::Playing, proxy.getStatus());
    EXPECT_EQ(RepeatMode::All, proxy.getRepeatMode());
    EXPECT_EQ(ShuffleMode::On, proxy.getShuffleMode());
    EXPECT_EQ("Band", proxy.getTrackInfo().artist);
    EXPECT_EQ(180000u, proxy.getDurationInMilliseconds());
    EXPECT_EQ((std::vector<PlayAction>{PlayAction::Play, PlayAction::Next}), proxy.getAvailableActions());
    // The track change restarted the position at 0, so 1500 ms on the test clock reads as 1500
    // although the player published 5000.
    proxy.clock += 1500;
    EXPECT_EQ(1500u, proxy.getPositionInMilliseconds());

    proxy.events.clear();
    // Both properties come in one PropertiesChanged; the clock has not moved since, so both events
    // are stamped with the same running position, 1500.
    player.update({{"Repeat", g_variant_new_string("track")}, {"Shuffle", g_variant_new_string("off")}});
    waitForEvents(proxy, 2);
    EXPECT_EQ((std::vector<std::string>{"repeat track at 1500", "shuffle off at 1500"}), proxy.events);
}

TEST(MediaPlayerProxy, RunsThePositionOnWhilePlayingAndStopsAtPause)
{
    // The player starts paused, so the position cannot run on before the test sets it.
    MockPlayer player(nlohmann::json{{"Status", "paused"}});
    TestProxy proxy;
    waitForEvents(proxy, 4);
    proxy.events.clear();

    player.update({{"Status", g_variant_new_string("playing")}});
    waitForEvents(proxy, 1);
    // A published position becomes the new base that the clock runs on from: 5000 here, plus 1500
    // later gives 6500.
    player.update({{"Position", g_variant_new_uint32(5000)}});
    ASSERT_TRUE(runUntil([&] { return proxy.getPositionInMilliseconds() == 5000; }));
    proxy.clock += 1500;
    EXPECT_EQ(6500u, proxy.getPositionInMilliseconds());
    proxy.clock += 500;
    // Another 500 ms brings the position to 7000 at the pause, and that value becomes the frozen
    // position; "status playing at 0" was stamped before any position was published.
    player.update({{"Status", g_variant_new_string("paused")}});
    waitForEvents(proxy, 2);
    EXPECT_EQ((std::vector<std::string>{"status playing at 0", "status paused at 7000"}), proxy.events);
    // Ten seconds later the paused position still reads 7000.
    proxy.clock += 10000;
    EXPECT_EQ(7000u, proxy.getPositionInMilliseconds());

    // A position while paused stands still.
    player.update({{"Position", g_variant_new_uint32(9000)}});
    ASSERT_TRUE(runUntil([&] { return proxy.getPositionInMilliseconds() == 9000; }));
    proxy.clock += 3000;
    EXPECT_EQ(9000u, proxy.getPositionInMilliseconds());

    // The position runs on modulo 2^32 milliseconds.
    player.update({{"Position", g_variant_new_uint32(4294967000u)}, {"Status", g_variant_new_string("playing")}});
    ASSERT_TRUE(runUntil([&] { return proxy.getStatus() == Status::Playing && proxy.events.size() == 3; }));
    // Dispatches anything still pending from this update before the clock moves.
    drain();
    proxy.clock += 1000;
    EXPECT_EQ(704u, proxy.getPositionInMilliseconds());
}

TEST(MediaPlayerProxy, OnlyANewTrackNumberRestartsThePosition)
{
    MockPlayer player(nlohmann::json{{"Status", "playing"}, {"TrackInfo", trackJson("First", 3)}});
    TestProxy proxy;
    waitForEvents(proxy, 4);
    player.update({{"Position", g_variant_new_uint32(5000)}});
    ASSERT_TRUE(runUntil([&] { return proxy.getPositionInMilliseconds() == 5000; }));
    proxy.events.clear();
    // The position now reads 6000.
    proxy.clock += 1000;

    // Same track number with a new title: the event is stamped 6000, so the position keeps
    // running.
    player.update({{"TrackInfo", g_variant_new_string(trackJson("First (live)", 3).c_str())}});
    waitForEvents(proxy, 1);
    // Number 4 is a new track, so the position restarts and the event is stamped 0.
    player.update({{"TrackInfo", g_variant_new_string(trackJson("Second", 4).c_str())}});
    waitForEvents(proxy, 2);
    // An unreadable text is the empty track, and the program still hears of it.
    LogLinesCapture log;
    // "{" cannot be parsed; the event is still stamped 0 because the clock has not moved since the
    // restart at track 4.
    player.update({{"TrackInfo", g_variant_new_string("{")}});
    waitForEvents(proxy, 3);
    EXPECT_EQ((std::vector<std::string>{"track 'First (live)' 3 at 6000", "track 'Second' 4 at 0", "track '' 0 at 0"}),
              proxy.events);
    EXPECT_TRUE(proxy.getTrackInfo().isEmpty());
    // The parser's own message follows "error: " and is not compared.
    EXPECT_EQ(1u, log.linesStartingWith("warning unable to parse track-info JSON: { \nerror: ").size());
}

TEST(MediaPlayerProxy, AvailableActions)
{
    // No parameters: the mock starts without available actions, and reading the empty list logs
    // nothing.
    MockPlayer player;
    TestProxy proxy;
    waitForEvents(proxy, 4);
    LogLinesCapture log;
    EXPECT_TRUE(proxy.getAvailableActions().empty());
    EXPECT_TRUE(log.lines().empty());

    // Each case holds the published text, the list the proxy must return and a fragment of the
    // expected warning, or null for none; duplicates are kept in order, while an unknown name, a
    // syntax error or a non-array each give an empty list.
    const struct {
        const char *text;
        std::vector<PlayAction> actions;
        const char *warning;
    } cases[] = {
        {"[\"pause\", \"seek\", \"pause\"]", {PlayAction::Pause, PlayAction::Seek, PlayAction::Pause}, nullptr},
        {"[]", {}, nullptr},
        {"[\"play\",\"jump\"]", {}, "MediaPlayer: PlayAction jump is unknown"},
        {"[\"play\",", {}, "parse error"},
        {"{\"play\":1}", {}, "type must be array"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        log.clear();
        player.update({{"AvailableActions", g_variant_new_string(c.text)}});
        // No callback reports available actions, so the wait watches the GDBusProxy's cached
        // property until it holds this case's text.
        ASSERT_TRUE(runUntil([&] {
            CPointer<GVariant> cached(
                g_dbus_proxy_get_cached_property(G_DBUS_PROXY(proxy.getProxy()), "AvailableActions"));
            return cached && std::string(g_variant_get_string(cached.get(), nullptr)) == c.text;
        }));
        EXPECT_EQ(c.actions, proxy.getAvailableActions());
        // Every failure logs one warning with this prefix, followed by the parser's message, which
        // is searched for the case's fragment.
        const auto warnings = log.linesStartingWith(std::string("warning MediaPlayerProxy: unable to parse JSON ") +
                                                    c.text + " - error: ");
        if (c.warning) {
            ASSERT_EQ(1u, warnings.size()) << testing::PrintToString(log.lines());
            EXPECT_NE(std::string::npos, warnings[0].find(c.warning)) << warnings[0];
        } else {
            // gtest evaluates the streamed message only when the expectation fails, so front() is
            // reached only on a non-empty list.
            EXPECT_TRUE(log.lines().empty()) << log.lines().front();
        }
    }
}

TEST(MediaPlayerProxy, CallsReachThePlayer)
{
    MockPlayer player;
    TestProxy proxy;
    waitForEvents(proxy, 4);
    LogLinesCapture log;
    // Each call returns true once it is sent; replies arrive later, so even seek(1), which the
    // player refuses, returns true here.
    EXPECT_TRUE(proxy.play());
    EXPECT_TRUE(proxy.pause());
    EXPECT_TRUE(proxy.previous());
    EXPECT_TRUE(proxy.next());
    EXPECT_TRUE(proxy.seek(5000));
    EXPECT_TRUE(proxy.setRepeat(RepeatMode::Track));
    EXPECT_TRUE(proxy.setShuffle(ShuffleMode::On));
    EXPECT_TRUE(proxy.seek(1)); // the player refuses this one
    // Replies are asynchronous; waiting until none is in flight makes sure the mock has recorded
    // every call and the refusal has been logged.
    ASSERT_TRUE(runUntil([&] { return proxy.getCallsInFlight() == 0; }));
    EXPECT_EQ((std::vector<std::string>{"Play", "Pause", "Previous", "Next", "Seek 5000", "SetRepeat track",
                                        "SetShuffle on", "Seek 1"}),
              player.calls());
    for (const char *line :
         {"info invoking play on Sonavera-MediaPlayer", "info invoking seek on Sonavera-MediaPlayer with 5000",
          "info invoking setRepeat on Sonavera-MediaPlayer with track",
          "info invoking setShuffle on Sonavera-MediaPlayer with on",
          "info DbusMethodInvoker: trying to invoke D-Bus method sonavera_media_player_dbus_call_next"}) {
        EXPECT_TRUE(hasLine(log, line)) << line;
    }
    const auto failed = log.linesStartingWith("warning invoking seek(1) on Sonavera-MediaPlayer failed - ");
    ASSERT_EQ(1u, failed.size()) << testing::PrintToString(log.lines());
    EXPECT_NE(std::string::npos, failed[0].find("cannot seek there"));
    // The refused seek gives the only warning; the seven other calls log none.
    EXPECT_EQ(1u, log.linesStartingWith("warning").size());
}

TEST(MediaPlayerProxy, LivesThroughThePlayerLeavingAndComingBack)
{
    // Held in a unique_ptr so the player can be replaced later by a new process under the same
    // name.
    auto player = std::make_unique<MockPlayer>(c_playing);
    TestProxy proxy;
    waitForEvents(proxy, 4);
    // Two seconds pass on the clock before the player leaves; the vanished event still reads 0
    // because the position is reset first.
    proxy.clock += 2000;
    proxy.events.clear();

    LogLinesCapture log;
    player->stop();
    waitForEvents(proxy, 1);
    // The program hears of it after the track and position were reset.
    EXPECT_EQ(std::vector<std::string>{"vanished at 0"}, proxy.events);
    EXPECT_TRUE(proxy.getTrackInfo().isEmpty());
    // With no player on the bus, a call fails at once and returns false instead of being sent.
    EXPECT_FALSE(proxy.seek(10));
    EXPECT_TRUE(hasLine(log, "warning DbusMethodInvoker: proxy unavailable for method "
                             "sonavera_media_player_dbus_call_seek"));
    // Without a proxy, the status falls back to Paused with a warning naming the missing proxy,
    // and the available actions fall back to empty.
    EXPECT_EQ(Status::Paused, proxy.getStatus());
    EXPECT_TRUE(hasLine(log, "warning DbusServiceWatcher::getProperty: property status  - no proxy."));
    EXPECT_TRUE(proxy.getAvailableActions().empty());

    // The same values again: the program hears all of them again.
    proxy.events.clear();
    // A player comes back under the same name; the proxy picks it up on its own and reports all
    // four values, although they equal those from before the player left.
    player = std::make_unique<MockPlayer>(c_playing);
    waitForEvents(proxy, 4);
    EXPECT_EQ((std::vector<std::string>{"repeat all at 5000", "shuffle on at 5000", "status playing at 5000",
                                        "track 'First' 3 at 0"}),
              proxy.events);
    EXPECT_EQ("First", proxy.getTrackInfo().title);
    EXPECT_TRUE(proxy.play());
    ASSERT_TRUE(runUntil([&] { return proxy.getCallsInFlight() == 0; }));
    // The new mock records only the calls made to it, so just the one Play appears.
    EXPECT_EQ(std::vector<std::string>{"Play"}, player->calls());

    // Partly changed values: each is heard once.
    player->stop();
    // Five events: the four from the reconnection plus the vanished one.
    waitForEvents(proxy, 5);
    proxy.events.clear();
    nlohmann::json changed = c_playing;
    changed["Status"] = "paused";
    changed["TrackInfo"] = trackJson("Other", 7);
    // Repeat and shuffle keep their values while status and track change; each of the four must
    // still be reported exactly once.
    player = std::make_unique<MockPlayer>(changed);
    waitForEvents(proxy, 4);
    drain();
    EXPECT_EQ(4u, proxy.events.size()) << testing::PrintToString(proxy.events);
    for (const char *event : {"repeat all", "shuffle on", "status paused", "track 'Other' 7"}) {
        // rfind at position 0 tests whether the event starts with the text and ignores the
        // position stamp; the order of the four events is not checked.
        EXPECT_EQ(1, std::count_if(proxy.events.begin(), proxy.events.end(),
                                   [&](const std::string &e) { return e.rfind(event, 0) == 0; }))
            << event;
    }
}

TEST(MediaPlayerProxy, ACallInFlightWhenThePlayerLeavesNeverCallsBack)
{
    MockPlayer player;
    // The proxy is kept in a unique_ptr so the test can destroy it while bus replies may still be
    // on their way.
    auto proxy = std::make_unique<TestProxy>();
    waitForEvents(*proxy, 4);
    LogLinesCapture log;
    bool reported = false;
    // The player gives its name up while answering Seek(2), and never answers.
    EXPECT_TRUE(proxy->seek(2));
    auto call = proxy->invokeMethod<MediaPlayerProxy::Seek>(
        2u, [&] { reported = true; }, [&](const GError &) { reported = true; });
    ASSERT_TRUE(call);
    // When the player gives its name up, the proxy drops its GDBusProxy; the pending call must
    // then be marked canceled and nothing counted in flight.
    ASSERT_TRUE(runUntil([&] { return !proxy->hasProxy(); }));
    EXPECT_TRUE(call->isCanceled());
    EXPECT_EQ(0u, proxy->getCallsInFlight());
    // Its end now answers both calls with an error from the bus, which must reach nobody.
    player.stop();
    // The answer is not used; this call on a fresh connection only waits on the bus, so that the
    // error replies for both calls can be delivered and then dispatched by drain.
    CPointer<GDBusConnection> peer = newPeerConnection();
    nameHasOwner(peer.get(), c_name);
    drain();
    // The call handle and then the proxy are destroyed while late replies may still be queued; the
    // last drain dispatches them, and neither a callback nor a failure warning may result.
    call.reset();
    proxy.reset();
    drain();
    EXPECT_FALSE(reported);
    EXPECT_FALSE(log.containsText("failed -"));
}

TEST(MediaPlayerProxy, FollowsTheToolsLibrarysOwnPlayer)
{
    // The tools library's own media-player object owns the name here instead of the mock.
    TestPlayer service;
    TestProxy proxy;
    // Waits until the proxy is connected before waiting for its first callbacks.
    ASSERT_TRUE(runUntil([&] { return proxy.hasProxy(); }));
    waitForEvents(proxy, 4);
    proxy.events.clear();

    TrackInfo track;
    track.title = std::string("Caf\xE9");
    track.trackNumber = 2;
    track.numberOfTracks = 2;
    track.duration = 1000;
    // Four updates but only three callbacks, because available actions have none.
    service.updateTrackInfo(track);
    service.updateStatus(Status::Playing);
    service.updateRepeatMode(RepeatMode::All);
    service.updateAvailableActions({PlayAction::Pause, PlayAction::Previous});
    waitForEvents(proxy, 3);
    // One PropertiesChanged: the order within it is the object's.
    std::sort(proxy.events.begin(), proxy.events.end());
    // The invalid byte in the title arrives as the replacement character; every event reads 0
    // because the clock never moved and the track restarted the position.
    EXPECT_EQ((std::vector<std::string>{"repeat all at 0", "status playing at 0", "track 'Caf\xEF\xBF\xBD' 2 at 0"}),
              proxy.events);
    // The track is number 2 of 2.
    EXPECT_TRUE(proxy.getTrackInfo().isLastTrack());
    EXPECT_EQ((std::vector<PlayAction>{PlayAction::Pause, PlayAction::Previous}), proxy.getAvailableActions());

    EXPECT_TRUE(proxy.pause());
    EXPECT_TRUE(proxy.setShuffle(ShuffleMode::On));
    // The object records the operations it is asked for; waiting for two entries covers their
    // asynchronous delivery.
    ASSERT_TRUE(runUntil([&] { return service.calls.size() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"pause", "shuffle on"}), service.calls);
}

} // namespace
