// ctest: private-bus
// A playback program's media-player object on the private system bus: outside callers (gdbus and
// a connection of the test's own) reach the program's operations, and dbus-monitor sees what the
// program publishes.

#include "DbusTestSupport.h"
#include "LogLinesCapture.h"
#include "MediaPlayerTestSupport.h"

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/MediaPlayerService.h>

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace DbusTestSupport;
using namespace MediaPlayerTestSupport;
using namespace Morvex::Tools;
using namespace Morvex::Tools::MediaPlayer;
using MediaPlayerTestSupport::TestPlayer;

using LogLinesTesting::LogLinesCapture;

namespace
{

// Matches whole captured lines exactly, unlike linesStartingWith, which only matches a prefix.
bool hasLine(const LogLinesCapture &log, const std::string &line)
{
    const std::vector<std::string> lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Name, path and interface of the Sonavera context's object, used by the direct calls below.
const char *const c_name = "com.sonavera.MediaPlayer.Sonavera";
const char *const c_path = "/com/sonavera/media_player/Sonavera";
const char *const c_interface = "com.sonavera.MediaPlayer";

class MediaPlayerServiceTest : public testing::Test
{
protected:
    // The player, once its name is owned and its object exported.
    std::unique_ptr<TestPlayer> startPlayer(PlaybackContext context = PlaybackContext::Sonavera)
    {
        auto player = std::make_unique<TestPlayer>(context);
        // Returns only once the bus reports an owner, so callers can invoke methods right away;
        // the name comes from getMediaPlayerDbusName, so contexts other than Sonavera work as
        // well.
        EXPECT_TRUE(runUntil([&] { return nameHasOwner(m_peer.get(), getMediaPlayerDbusName(context)); }));
        return player;
    }

    // Invokes a method of the player's interface over the test's connection and returns its reply
    // or error.
    CallResult callPlayer(const char *method, GVariant *parameters = nullptr)
    {
        return call(m_peer.get(), c_name, c_path, c_interface, method, parameters);
    }

    // Reads the property through org.freedesktop.DBus.Properties.Get and unboxes the variant:
    // strings come back bare and other types in GVariant text form, so the Position 61000 reads
    // "61000"; on an error the expectation fails and "" is returned.
    std::string readProperty(const char *property)
    {
        CallResult result = call(m_peer.get(), c_name, c_path, "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", c_interface, property));
        EXPECT_FALSE(result.error) << result.errorMessage();
        if (!result.reply) {
            return "";
        }
        CPointer<GVariant> boxed(g_variant_get_child_value(result.reply.get(), 0));
        CPointer<GVariant> value(g_variant_get_variant(boxed.get()));
        if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
            return g_variant_get_string(value.get(), nullptr);
        }
        CPointer<char> printed(g_variant_print(value.get(), FALSE));
        return printed.get();
    }

    // Builds the gdbus argument list for the player; the caller adds the method name and its
    // arguments, e.g. SetRepeat followed by "forever".
    static std::vector<std::string> gdbusCall(const std::vector<std::string> &method)
    {
        std::vector<std::string> arguments = {"gdbus", "call",          "--system", "--dest",
                                              c_name,  "--object-path", c_path,     "--method"};
        arguments.insert(arguments.end(), method.begin(), method.end());
        return arguments;
    }

    // The test's own bus connection, used for the name checks and the direct calls.
    CPointer<GDBusConnection> m_peer = newPeerConnection();
};

TEST_F(MediaPlayerServiceTest, GdbusReachesThePlayer)
{
    LogLinesCapture log;
    auto player = startPlayer();
    // The capture starts before startPlayer, so the registration notice is included.
    EXPECT_TRUE(hasLine(log, "notice MediaPlayerService registered at /com/sonavera/media_player/Sonavera"));

    ToolResult played = runTool(gdbusCall({"com.sonavera.MediaPlayer.Play"}));
    EXPECT_EQ(0, played.status) << played.err;
    // gdbus prints an empty reply as "()".
    EXPECT_EQ("()\n", played.out);
    EXPECT_EQ(std::vector<std::string>{"play"}, player->calls);
    EXPECT_TRUE(hasLine(log, "info MediaPlayerService (Sonavera) was asked to play"));

    // The interface's Stop has no handler: the object answers that it does not implement it.
    ToolResult stopped = runTool(gdbusCall({"com.sonavera.MediaPlayer.Stop"}));
    EXPECT_NE(0, stopped.status);
    EXPECT_NE(std::string::npos, stopped.err.find("org.freedesktop.DBus.Error.UnknownMethod")) << stopped.err;
    EXPECT_NE(std::string::npos, stopped.err.find("Method Stop is not implemented on interface "
                                                  "com.sonavera.MediaPlayer"))
        << stopped.err;

    // A mode that is no mode gets the empty reply and changes nothing.
    ToolResult repeat = runTool(gdbusCall({"com.sonavera.MediaPlayer.SetRepeat", "forever"}));
    EXPECT_EQ(0, repeat.status) << repeat.err;
    // An unknown mode still gets a successful empty reply and records nothing, so calls still
    // holds only the earlier "play".
    EXPECT_EQ("()\n", repeat.out);
    EXPECT_EQ(std::vector<std::string>{"play"}, player->calls);
}

TEST_F(MediaPlayerServiceTest, EachMethodCallsItsOperation)
{
    LogLinesCapture log;
    auto player = startPlayer();
    // Each case sets the status first: Play while already playing and Pause while paused reach no
    // operation but are still logged, and modes match only exactly, so "ALL", "Off" and "" are
    // logged and dropped.
    const struct {
        Status status; // what the program last reported
        const char *method;
        // A function rather than a value, so each case builds a fresh variant just before its
        // call.
        GVariant *(*parameters)();
        std::vector<std::string> calls;
        const char *entry; // after "MediaPlayerService (Sonavera) "
    } cases[] = {
        {Status::Paused, "Play", [] { return (GVariant *)nullptr; }, {"play"}, "was asked to play"},
        {Status::Playing, "Play", [] { return (GVariant *)nullptr; }, {}, "was asked to play"},
        {Status::Playing, "Pause", [] { return (GVariant *)nullptr; }, {"pause"}, "was asked to pause"},
        {Status::Paused, "Pause", [] { return (GVariant *)nullptr; }, {}, "was asked to pause"},
        {Status::Paused,
         "Previous",
         [] { return (GVariant *)nullptr; },
         {"previous"},
         "was asked to go to previous track"},
        {Status::Playing, "Next", [] { return (GVariant *)nullptr; }, {"next"}, "was asked to go to next track"},
        {Status::Paused,
         "Seek",
         [] { return g_variant_new("(u)", 0u); },
         {"seek 0"},
         "was asked to seek to position 0"},
        {Status::Paused,
         "Seek",
         [] { return g_variant_new("(u)", 4294967295u); },
         {"seek 4294967295"},
         "was asked to seek to position 4294967295"},
        {Status::Paused,
         "SetRepeat",
         [] { return g_variant_new("(s)", "all"); },
         {"repeat all"},
         "was asked to set repeat mode to all"},
        {Status::Paused,
         "SetRepeat",
         [] { return g_variant_new("(s)", "ALL"); },
         {},
         "was asked to set repeat mode to ALL"},
        {Status::Paused, "SetRepeat", [] { return g_variant_new("(s)", ""); }, {}, "was asked to set repeat mode to "},
        {Status::Paused,
         "SetShuffle",
         [] { return g_variant_new("(s)", "on"); },
         {"shuffle on"},
         "was asked to set shuffle mode to on"},
        {Status::Paused,
         "SetShuffle",
         [] { return g_variant_new("(s)", "Off"); },
         {},
         "was asked to set shuffle mode to Off"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.entry);
        // Sets the status that decides whether Play and Pause get through; calls and log are reset
        // so that each case is judged on its own.
        player->updateStatus(c.status);
        player->calls.clear();
        log.clear();
        CallResult result = callPlayer(c.method, c.parameters());
        EXPECT_FALSE(result.error) << result.errorMessage();
        ASSERT_TRUE(result.reply);
        // Every method replies with the empty tuple, even when no operation ran.
        EXPECT_STREQ("()", g_variant_get_type_string(result.reply.get()));
        EXPECT_EQ(c.calls, player->calls);
        EXPECT_TRUE(hasLine(log, std::string("info MediaPlayerService (Sonavera) ") + c.entry)) << log.lines().size();
        // No method call changed the status the case had set.
        EXPECT_EQ(c.status, player->getStatus());
    }
    // No error entry for modes that name nothing.
    EXPECT_FALSE(log.containsText("unsupported"));
}

TEST_F(MediaPlayerServiceTest, EntriesNameTheContext)
{
    LogLinesCapture log;
    // The Bluetooth context gives a name and object path ending in Bluetooth, and log entries that
    // say "(Bluetooth)".
    auto player = startPlayer(PlaybackContext::Bluetooth);
    EXPECT_EQ("Bluetooth", player->getName());
    CallResult result = call(m_peer.get(), "com.sonavera.MediaPlayer.Bluetooth", "/com/sonavera/media_player/Bluetooth",
                             c_interface, "Next", nullptr);
    EXPECT_FALSE(result.error) << result.errorMessage();
    EXPECT_EQ(std::vector<std::string>{"next"}, player->calls);
    EXPECT_TRUE(hasLine(log, "info MediaPlayerService (Bluetooth) was asked to go to next track"));
    EXPECT_TRUE(hasLine(log, "notice MediaPlayerService registered at /com/sonavera/media_player/Bluetooth"));

    // Destroying the object gives its name back.
    player.reset();
    // Polls because the test's connection learns of the released name only through the bus.
    EXPECT_TRUE(runUntil([&] { return !nameHasOwner(m_peer.get(), "com.sonavera.MediaPlayer.Bluetooth"); }));
}

TEST_F(MediaPlayerServiceTest, PublishedValuesAsDbusMonitorSeesThem)
{
    auto player = startPlayer();
    // Listens only for PropertiesChanged signals on the player's path.
    OutsideProcess monitor(
        {"dbus-monitor", "--system",
         std::string("type='signal',interface='org.freedesktop.DBus.Properties',path='") + c_path + "'"});
    // The monitor is listening once the bus has told it its name.
    ASSERT_TRUE(runUntil([&] { return monitor.hasLineContaining("NameLost"); })) << monitor.output();

    TrackInfo track;
    track.title = "Song";
    track.artist = "Band";
    track.album = "Record";
    track.artworkUri = "http://127.0.0.1/cover.jpg";
    track.trackNumber = 2;
    track.numberOfTracks = 11;
    track.duration = 215000;
    player->updateTrackInfo(track);
    player->updateStatus(Status::Playing);
    // The published text lists keys in alphabetical order, one member per line.
    const std::string expected = "{\n"
                                 "\"album\": \"Record\",\n"
                                 "\"artist\": \"Band\",\n"
                                 "\"artworkUri\": \"http://127.0.0.1/cover.jpg\",\n"
                                 "\"duration\": 215000,\n"
                                 "\"numberOfTracks\": 11,\n"
                                 "\"title\": \"Song\",\n"
                                 "\"trackNumber\": 2\n"
                                 "}";
    // Polled because dbus-monitor prints asynchronously; the property read directly must then hold
    // the same text.
    ASSERT_TRUE(runUntil([&] { return monitor.output().find(expected) != std::string::npos; })) << monitor.output();
    EXPECT_TRUE(monitor.hasLineContaining("member=PropertiesChanged"));
    EXPECT_TRUE(monitor.hasLineContaining("string \"playing\""));
    EXPECT_EQ(expected, readProperty("TrackInfo"));
}

TEST_F(MediaPlayerServiceTest, PropertiesChangeOnlyWithTheirValues)
{
    auto player = startPlayer();
    // Until the first update the skeleton's defaults stand.
    EXPECT_EQ("", readProperty("Status"));
    EXPECT_EQ("0", readProperty("Position"));

    PropertiesChangedRecorder recorder(m_peer.get(), c_path);
    // A roundTrip between steps lets the signals emitted so far reach the recorder before they are
    // counted.
    roundTrip(m_peer.get(), c_name, c_path, c_interface);
    player->updateStatus(Status::Playing);
    roundTrip(m_peer.get(), c_name, c_path, c_interface);
    // The same status again changes no value, so no second signal goes out.
    player->updateStatus(Status::Playing);
    roundTrip(m_peer.get(), c_name, c_path, c_interface);
    ASSERT_EQ(1u, recorder.signals().size());
    EXPECT_EQ("{'Status': <'playing'>}", recorder.changed(0));
    EXPECT_EQ(Status::Playing, player->getStatus());

    // Four updates before the next round trip are gathered into one PropertiesChanged, so the
    // count only goes from 1 to 2.
    player->updatePosition(61000);
    player->updateRepeatMode(RepeatMode::Track);
    player->updateShuffleMode(ShuffleMode::On);
    player->updateAvailableActions({PlayAction::Play, PlayAction::Next});
    roundTrip(m_peer.get(), c_name, c_path, c_interface);
    // One idle pass, one signal.
    ASSERT_EQ(2u, recorder.signals().size());
    EXPECT_EQ("61000", readProperty("Position"));
    EXPECT_EQ("track", readProperty("Repeat"));
    EXPECT_EQ("on", readProperty("Shuffle"));
    EXPECT_EQ("[\n\"play\",\n\"next\"\n]", readProperty("AvailableActions"));
    player->updateAvailableActions({});
    // The empty list is published as "[]", not in the multi-line form.
    EXPECT_EQ("[]", readProperty("AvailableActions"));
    // The skeleton already holds an empty track's text after this: a repeat sends nothing.
    player->updateTrackInfo(TrackInfo());
    roundTrip(m_peer.get(), c_name, c_path, c_interface);
    // The count is taken after the first empty track, so only the repeat is measured.
    const size_t count = recorder.signals().size();
    player->updateTrackInfo(TrackInfo());
    roundTrip(m_peer.get(), c_name, c_path, c_interface);
    EXPECT_EQ(count, recorder.signals().size());
}

TEST_F(MediaPlayerServiceTest, ATrackWithInvalidUtf8IsPublishedWithReplacements)
{
    auto player = startPlayer();
    TrackInfo track;
    // The title holds a lone byte that is not valid UTF-8, followed by a valid four-byte sequence;
    // the artist holds an overlong two-byte form.
    track.title = std::string("Caf\xE9 ") + "\xF0\x9F\x8E\xB5"; // Latin-1 e-acute, then a valid note
    track.artist = "\xC0\xAF";                                  // an overlong slash
    // Invalid text must not make the update throw.
    ASSERT_NO_THROW(player->updateTrackInfo(track));
    const std::string text = readProperty("TrackInfo");
    // Each invalid byte becomes one replacement character, so the artist's two bytes give two,
    // while the valid four-byte sequence stays unchanged.
    EXPECT_NE(std::string::npos, text.find("\"title\": \"Caf\xEF\xBF\xBD \xF0\x9F\x8E\xB5\"")) << text;
    EXPECT_NE(std::string::npos, text.find("\"artist\": \"\xEF\xBF\xBD\xEF\xBF\xBD\"")) << text;
    // The player carries on publishing.
    player->updateStatus(Status::Playing);
    EXPECT_EQ("playing", readProperty("Status"));
}

TEST_F(MediaPlayerServiceTest, AFailingOperationIsAnsweredWithAnError)
{
    std::vector<std::string> caught;
    // Collects the exceptions that reach the handler as "where: message"; it is installed before
    // the player starts.
    setCallbackExceptionHandler([&](const char *where, std::exception_ptr exception) {
        try {
            std::rethrow_exception(exception);
        } catch (const std::exception &e) {
            caught.push_back(std::string(where) + ": " + e.what());
        }
    });
    auto player = startPlayer();
    // With failing set, the TestPlayer's play throws, and the caller gets a D-Bus error back.
    player->failing = true;
    CallResult result = callPlayer("Play");
    // Removed right after the call, so the handler, which captures the local vector, is never used
    // once the test returns.
    setCallbackExceptionHandler(nullptr);
    EXPECT_EQ("org.freedesktop.DBus.Error.Failed", result.remoteErrorName());
    EXPECT_EQ(std::vector<std::string>{"MediaPlayerService: no stream to play"}, caught);
    // The object still answers.
    player->failing = false;
    EXPECT_FALSE(callPlayer("Play").error);
    // Both Play requests are recorded, the failed one included.
    EXPECT_EQ((std::vector<std::string>{"play", "play"}), player->calls);
}

} // namespace
