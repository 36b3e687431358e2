// The media-player vocabulary: the fixed texts both ways, the track rules, the JSON forms and the
// text form that travels on D-Bus.

#include "LogLinesCapture.h"

#include <sonaveracpp/MediaPlayerTypes.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Morvex::Tools;
using namespace Morvex::Tools::MediaPlayer;
using LogLinesTesting::LogLinesCapture;
using json = nlohmann::json;

namespace
{

// Every value from 0 to last has a text of its own that leads back to it; texts differing in case
// or by a blank find nothing.
template <typename E, typename ToText, typename ToValue> void expectRoundTrips(E last, ToText toText, ToValue toValue)
{
    // Collects the texts already seen, so an insert that returns false means two values share one
    // text.
    std::set<std::string> texts;
    // Walks the values through their integers from 0 up to and including last, so the enum must
    // run without gaps from 0.
    for (int i = 0; i <= static_cast<int>(last); ++i) {
        const E value = static_cast<E>(i);
        const std::string text = toText(value);
        SCOPED_TRACE(text);
        ASSERT_FALSE(text.empty()) << "value " << i;
        EXPECT_TRUE(texts.insert(text).second) << "a second value with this text";
        // A lookup returns a pointer to the value, or null for an unknown text, and the round trip
        // must land on the value it started from.
        const E *found = toValue(String(text));
        ASSERT_NE(nullptr, found);
        EXPECT_EQ(value, *found);
        String upper(text);
        // Raising the first letter gives a text that differs only in case, e.g. "playing" becomes
        // "Playing". This check relies on every text starting with a lower-case letter, because
        // otherwise the text would not change.
        upper[0] = static_cast<char>(toupper(upper[0]));
        EXPECT_EQ(nullptr, toValue(upper));
        // A trailing blank must also find nothing, so a lookup matches the whole text and not a
        // prefix of it.
        EXPECT_EQ(nullptr, toValue(String(text) + " "));
    }
    // The empty text maps to no value for any of the enums.
    EXPECT_EQ(nullptr, toValue(String()));
}

} // namespace

TEST(MediaPlayerTypes, EveryValueHasItsTextAndBack)
{
    // The last check of the test requires that none of these conversions logged a line.
    LogLinesCapture log;
    // Each lookup is wrapped in a lambda because the same lookups are also called with a fallback
    // value, so a bare function name could not be called with the text alone.
    expectRoundTrips(Status::Playing, getStatusAsString, [](const String &t) { return getStatusForString(t); });
    expectRoundTrips(RepeatMode::All, getRepeatModeAsString, [](const String &t) { return getRepeatModeForString(t); });
    expectRoundTrips(ShuffleMode::On, getShuffleModeAsString,
                     [](const String &t) { return getShuffleModeForString(t); });
    expectRoundTrips(PlayAction::FastForward, getPlayActionAsString,
                     [](const String &t) { return getPlayActionForString(t); });
    // Actions travel as their texts in JSON.
    for (int i = 0; i <= static_cast<int>(PlayAction::FastForward); ++i) {
        const auto action = static_cast<PlayAction>(i);
        // Converting an action to JSON must give the JSON string of its text, e.g. "fast-forward",
        // and reading that string back must give the same action.
        const json value = action;
        EXPECT_EQ(json(getPlayActionAsString(action)), value);
        EXPECT_EQ(action, value.get<PlayAction>());
    }
    // A few of the words peers exchange, pinned.
    EXPECT_STREQ("playing", getStatusAsString(Status::Playing));
    EXPECT_STREQ("track", getRepeatModeAsString(RepeatMode::Track));
    EXPECT_STREQ("off", getShuffleModeAsString(ShuffleMode::Off));
    EXPECT_STREQ("repeat-track", getPlayActionAsString(PlayAction::RepeatTrack));
    EXPECT_STREQ("fast-forward", getPlayActionAsString(PlayAction::FastForward));
    // A text with a zero byte inside is not the text before it.
    EXPECT_EQ(nullptr, getStatusForString(String(std::string("playing\0x", 9))));
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

TEST(MediaPlayerTypes, UnknownValuesAndTextsAreReportedAndFallBack)
{
    LogLinesCapture log;
    // An empty text returns the fallback without logging, unlike the unknown non-empty texts
    // below.
    EXPECT_EQ(RepeatMode::Off, getRepeatModeForString(String(), RepeatMode::Off));
    EXPECT_TRUE(log.lines().empty());
    // "Track" differs from "track" only in case, so it is unknown: the fallback is returned and
    // one error line is logged.
    EXPECT_EQ(RepeatMode::Off, getRepeatModeForString(String("Track"), RepeatMode::Off));
    // A known text wins over the fallback, so "all" gives All even though Off is passed.
    EXPECT_EQ(RepeatMode::All, getRepeatModeForString(String("all"), RepeatMode::Off));
    EXPECT_EQ(Status::Paused, getStatusForString(String("PLAYING"), Status::Paused));
    EXPECT_EQ(ShuffleMode::On, getShuffleModeForString(String("yes"), ShuffleMode::On));
    // A value past the last one gives an empty text rather than null, plus one error line that
    // names the number.
    EXPECT_STREQ("", getShuffleModeAsString(static_cast<ShuffleMode>(2)));
    EXPECT_STREQ("", getStatusAsString(static_cast<Status>(-1)));
    EXPECT_STREQ("", getRepeatModeAsString(static_cast<RepeatMode>(3)));
    EXPECT_STREQ("", getPlayActionAsString(static_cast<PlayAction>(11)));
    // The lines come in call order: three unknown texts, then four unknown values. The empty text
    // added nothing.
    EXPECT_EQ((std::vector<std::string>{
                  "error MediaPlayer: unsupported repeat-mode string Track encountered",
                  "error MediaPlayer: unsupported status string PLAYING encountered",
                  "error MediaPlayer: unsupported shuffle-mode string yes encountered",
                  "error MediaPlayer: unsupported shuffle-mode value 2 encountered",
                  "error MediaPlayer: unsupported status value -1 encountered",
                  "error MediaPlayer: unsupported repeat-mode value 3 encountered",
                  "error MediaPlayer: unsupported action value 11 encountered",
              }),
              log.lines());
}

TEST(MediaPlayerTypes, ContextsNameTheirBusNamesAndPaths)
{
    const struct {
        PlaybackContext context;
        const char *text;
    } contexts[] = {
        {PlaybackContext::Bluetooth, "Bluetooth"},
        {PlaybackContext::GoogleCast, "GoogleCast"},
        {PlaybackContext::Sonavera, "Sonavera"},
        {PlaybackContext::SpotifySingleRoom, "SpotifySingleRoom"},
    };
    for (const auto &c : contexts) {
        EXPECT_STREQ(c.text, getPlaybackContextAsString(c.context));
        // A context's text is the suffix of both its bus name and its object path, e.g. Bluetooth
        // gives com.sonavera.MediaPlayer.Bluetooth and /com/sonavera/media_player/Bluetooth.
        EXPECT_EQ(std::string("com.sonavera.MediaPlayer.") + c.text, getMediaPlayerDbusName(c.context));
        EXPECT_EQ(std::string("/com/sonavera/media_player/") + c.text, getMediaPlayerDbusPath(c.context));
    }
    // The numbers are pinned, Bluetooth at 0 and SpotifySingleRoom at 3, so 4 is the first value
    // past the end.
    EXPECT_EQ(0, static_cast<int>(PlaybackContext::Bluetooth));
    EXPECT_EQ(3, static_cast<int>(PlaybackContext::SpotifySingleRoom));

    LogLinesCapture log;
    const auto unknown = static_cast<PlaybackContext>(4);
    // An unknown context has no text at all (null, not empty), so the name and the path stop at
    // their prefixes.
    EXPECT_EQ(nullptr, getPlaybackContextAsString(unknown));
    EXPECT_EQ("com.sonavera.MediaPlayer.", getMediaPlayerDbusName(unknown));
    EXPECT_EQ("/com/sonavera/media_player/", getMediaPlayerDbusPath(unknown));
    // Three identical lines: one from the direct call and one each from building the name and the
    // path, which log under getPlaybackContextAsString().
    EXPECT_EQ(3u,
              log.linesStartingWith("error getPlaybackContextAsString(): unsupported context 4 encountered").size());
}

TEST(MediaPlayerTypes, TrackRules)
{
    auto track = [](uint32_t number, uint32_t count) {
        TrackInfo t;
        t.trackNumber = number;
        t.numberOfTracks = count;
        return t;
    };
    // First needs number 1 and a count of at least 1; last needs number equal to a non-zero count.
    // So 1 of 1 is both, 3 of 3 is last only, and 1 of 0, 0 of 0 and 0 of 2 are neither.
    const struct {
        TrackInfo track;
        bool first, last;
    } cases[] = {
        {track(1, 0), false, false}, {track(3, 3), false, true},  {track(1, 1), true, true},
        {track(1, 5), true, false},  {track(0, 0), false, false}, {track(0, 2), false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.track.trackNumber << " of " << c.track.numberOfTracks);
        EXPECT_EQ(c.first, c.track.isFirstTrack());
        EXPECT_EQ(c.last, c.track.isLastTrack());
    }

    // A default track is empty, and setting any single field, even a duration of 1, makes it
    // non-empty.
    EXPECT_TRUE(TrackInfo().isEmpty());
    TrackInfo onlyDuration;
    onlyDuration.duration = 1;
    EXPECT_FALSE(onlyDuration.isEmpty());
    // Every field counts for equality.
    TrackInfo base;
    base.artist = "a";
    // Seven copies of base, each with exactly one field changed, so every field must take part in
    // equality and in isEmpty. The artist changes only in case, so the comparison is
    // case-sensitive.
    std::vector<TrackInfo> changed(7, base);
    changed[0].artist = "A";
    changed[1].album = "x";
    changed[2].title = "x";
    changed[3].artworkUri = "x";
    changed[4].trackNumber = 1;
    changed[5].numberOfTracks = 1;
    changed[6].duration = 1;
    for (const TrackInfo &other : changed) {
        EXPECT_NE(base, other);
        EXPECT_FALSE(other.isEmpty());
    }
    EXPECT_EQ(base, TrackInfo(base));
}

TEST(MediaPlayerTypes, TrackJson)
{
    TrackInfo track;
    track.artist = "Artist \"quoted\"";
    track.album = "Älbum\\";
    track.title = "Title\nnext";
    track.artworkUri = "http://host/a.jpg";
    // 2147483648 is 2^31 and 4294967295 is 2^32-1, both beyond the signed 32-bit range; they must
    // survive the JSON conversion as well as a dump and parse.
    track.trackNumber = 2147483648u;
    track.numberOfTracks = 4294967295u;
    track.duration = 215000;
    const json written = track;
    // Seven members, one per field.
    EXPECT_EQ(7u, written.size());
    EXPECT_EQ(track, written.get<TrackInfo>());
    EXPECT_EQ(track, json::parse(written.dump()).get<TrackInfo>());

    // Absent members keep their defaults, so an empty object reads as a default track.
    EXPECT_EQ(TrackInfo(), json::parse("{}").get<TrackInfo>());
    // Other members are left alone; numbers are read as signed 32-bit values.
    const TrackInfo read =
        json::parse(R"({"title":"t","extra":[1],"trackNumber":-1,"numberOfTracks":3.9,"duration":4294967297})")
            .get<TrackInfo>();
    EXPECT_EQ("t", read.title);
    // -1 read as a signed 32-bit value and stored unsigned becomes 4294967295. 3.9 truncates to 3,
    // and 4294967297 (2^32+1) keeps its low 32 bits, giving 1.
    EXPECT_EQ(4294967295u, read.trackNumber);
    EXPECT_EQ(3u, read.numberOfTracks);
    EXPECT_EQ(1u, read.duration);
    // A fraction beyond every integer reads as 0 instead of an undefined conversion.
    EXPECT_EQ(0u, json::parse(R"({"duration":1e300})").get<TrackInfo>().duration);
    // -5.5 truncates toward zero to -5, which wraps to 4294967291 when stored unsigned.
    EXPECT_EQ(static_cast<uint32_t>(-5), json::parse(R"({"duration":-5.5})").get<TrackInfo>().duration);

    // The library's type_error ids: 306 when the top value is not an object, and 302 for a member
    // of the wrong type, null included.
    const struct {
        const char *text;
        int id;
    } refused[] = {
        {"[]", 306},
        {"\"x\"", 306},
        {"null", 306},
        {R"({"trackNumber":"1"})", 302},
        {R"({"title":1})", 302},
        {R"({"duration":null})", 302},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.text);
        try {
            json::parse(c.text).get<TrackInfo>();
            ADD_FAILURE() << "read";
        } catch (const json::type_error &e) {
            EXPECT_EQ(c.id, e.id) << e.what();
        }
    }
    try {
        json::parse("[]").get<TrackInfo>();
    } catch (const json::type_error &e) {
        // The message shows that the reader takes members with value(), which needs an object.
        EXPECT_STREQ("[json.exception.type_error.306] cannot use value() with array", e.what());
    }
}

TEST(MediaPlayerTypes, ActionListsJson)
{
    // Duplicates are kept, in their order.
    EXPECT_EQ((std::vector<PlayAction>{PlayAction::Play, PlayAction::Play}),
              json::parse(R"(["play","play"])").get<std::vector<PlayAction>>());
    try {
        // An unknown action text throws std::out_of_range naming the text, not the library's
        // type_error, and no part of the list is returned.
        json::parse(R"(["play","jump","next"])").get<std::vector<PlayAction>>();
        ADD_FAILURE() << "read";
    } catch (const std::out_of_range &e) {
        EXPECT_STREQ("MediaPlayer: PlayAction jump is unknown", e.what());
    }
    // An object instead of an array, or a number instead of a text, is a type_error.
    EXPECT_THROW(json::parse(R"({"a":"play"})").get<std::vector<PlayAction>>(), json::type_error);
    EXPECT_THROW(json::parse(R"([1])").get<std::vector<PlayAction>>(), json::type_error);
}

TEST(MediaPlayerTypes, DbusTextForm)
{
    // The D-Bus text puts the members in alphabetical order, one per line with no indentation and
    // ": " between key and value.
    EXPECT_EQ("{\n"
              "\"album\": \"\",\n"
              "\"artist\": \"\",\n"
              "\"artworkUri\": \"\",\n"
              "\"duration\": 0,\n"
              "\"numberOfTracks\": 0,\n"
              "\"title\": \"\",\n"
              "\"trackNumber\": 0\n"
              "}",
              toDbusJsonText(TrackInfo()));
    EXPECT_EQ("[\n\"pause\",\n\"next\"\n]",
              toDbusJsonText(std::vector<PlayAction>{PlayAction::Pause, PlayAction::Next}));
    // Empty arrays and objects stay on one line.
    EXPECT_EQ("[]", toDbusJsonText(std::vector<PlayAction>()));
    EXPECT_EQ("{}", toDbusJsonText(json::object()));

    TrackInfo track;
    track.title = "Ä \"q\" \\ \t";
    track.artist = "ok";
    const std::string text = toDbusJsonText(track);
    // Non-ASCII characters stay as raw UTF-8, while the quote, the backslash and the tab are
    // escaped.
    EXPECT_NE(std::string::npos, text.find("\"title\": \"Ä \\\"q\\\" \\\\ \\t\"")) << text;

    // Invalid UTF-8 from a tag: replaced, never thrown; the rest of the track stays as it was.
    track.title = std::string("bad \xC3\x28 and \xFF end");
    std::string dumped;
    ASSERT_NO_THROW(dumped = toDbusJsonText(track));
    const TrackInfo back = json::parse(dumped).get<TrackInfo>();
    // Each bad byte became U+FFFD (EF BF BD), while the '(' after 0xC3 survived as itself.
    EXPECT_EQ("bad \xEF\xBF\xBD( and \xEF\xBF\xBD end", back.title);
    EXPECT_EQ("ok", back.artist);
}
