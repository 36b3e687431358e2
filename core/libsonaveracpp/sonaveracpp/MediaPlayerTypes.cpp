/*
 * Maps the media-player enums to and from their fixed wire texts, builds the D-Bus name and path
 * for each playback context, and converts actions and tracks to and from JSON. Each MediaPlayer
 * enum has one constant table of value and text pairs. textOf scans a table for a value, and the
 * two valueOf overloads scan it for a text: one returns a pointer into the table or null, the
 * other returns a fallback. The JSON converters build on these lookups, and toDbusJsonText turns
 * any JSON value into the text sent over D-Bus.
 */
#include <sonaveracpp/MediaPlayerTypes.h>

#include <sonaveracpp/Tracer.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace Morvex
{
namespace Tools
{

namespace
{

// The name prefix ends in a dot and the path prefix in a slash, so appending a context text such
// as "Bluetooth" adds exactly one bus-name element or one path segment.
const char *const c_mediaPlayerDbusNamePrefix = "com.sonavera.MediaPlayer.";
const char *const c_mediaPlayerDbusPathPrefix = "/com/sonavera/media_player/";

} // namespace

const char *getPlaybackContextAsString(PlaybackContext context)
{
    // There is no default label. A value cast from an integer outside the four enumerators, for
    // example 7, leaves the switch and reaches the error trace.
    switch (context) {
    case PlaybackContext::Bluetooth:
        return "Bluetooth";
    case PlaybackContext::GoogleCast:
        return "GoogleCast";
    case PlaybackContext::Sonavera:
        return "Sonavera";
    case PlaybackContext::SpotifySingleRoom:
        return "SpotifySingleRoom";
    }
    trace(Tracer::Error, "getPlaybackContextAsString(): unsupported context", static_cast<int>(context), "encountered");
    // Callers must check for null; withContext does.
    return nullptr;
}

namespace
{

// Turns the null of an unknown context into "", so the result is then the bare prefix rather than
// a crash.
String withContext(const char *prefix, PlaybackContext context)
{
    const char *text = getPlaybackContextAsString(context);
    return buildString(prefix, text ? text : "");
}

} // namespace

String getMediaPlayerDbusName(PlaybackContext context)
{
    return withContext(c_mediaPlayerDbusNamePrefix, context);
}

String getMediaPlayerDbusPath(PlaybackContext context)
{
    return withContext(c_mediaPlayerDbusPathPrefix, context);
}

namespace MediaPlayer
{

namespace
{

// One row of a lookup table. text points to a string literal, so every text pointer handed out
// stays valid for the whole run.
template <typename E> struct TableEntry {
    E value;
    const char *text;
};

// Constant data, so they are there before any code of the process runs.
constexpr TableEntry<Status> c_statuses[] = {{Status::Paused, "paused"}, {Status::Playing, "playing"}};
constexpr TableEntry<RepeatMode> c_repeatModes[] = {
    {RepeatMode::Off, "off"}, {RepeatMode::Track, "track"}, {RepeatMode::All, "all"}};
constexpr TableEntry<ShuffleMode> c_shuffleModes[] = {{ShuffleMode::Off, "off"}, {ShuffleMode::On, "on"}};
// Lookups compare entries one by one rather than indexing by the enum's number. The order of rows
// only decides which row wins if a value or text appears twice: the first one does.
constexpr TableEntry<PlayAction> c_playActions[] = {
    {PlayAction::Play, "play"},
    {PlayAction::Pause, "pause"},
    {PlayAction::Stop, "stop"},
    {PlayAction::Previous, "previous"},
    {PlayAction::Next, "next"},
    {PlayAction::Seek, "seek"},
    {PlayAction::RepeatTrack, "repeat-track"},
    {PlayAction::RepeatAll, "repeat-all"},
    {PlayAction::ShuffleOn, "shuffle-on"},
    {PlayAction::Rewind, "rewind"},
    {PlayAction::FastForward, "fast-forward"},
};

// N is deduced from an array reference, so only a real table can be passed, not a pointer. An
// unknown value returns "" rather than null, so callers may use the result directly as text.
template <typename E, std::size_t N> const char *textOf(const TableEntry<E> (&table)[N], E value, const char *kind)
{
    for (const auto &entry : table) {
        if (entry.value == value) {
            return entry.text;
        }
    }
    trace(Tracer::Error, "MediaPlayer: unsupported", kind, "value", static_cast<int>(value), "encountered");
    return "";
}

// Returns the address of the entry inside the constexpr table, which lives for the whole program.
// The empty string matches no row, so it gives null.
template <typename E, std::size_t N> const E *valueOf(const TableEntry<E> (&table)[N], const String &text)
{
    for (const auto &entry : table) {
        // Byte for byte, embedded zero bytes included.
        if (static_cast<const std::string &>(text) == entry.text) {
            return &entry.value;
        }
    }
    return nullptr;
}

// An empty text counts as "nothing given" and yields the fallback without an error entry. For
// example, "shuffle" for a ShuffleMode gives the fallback plus an error entry, while "" gives the
// fallback silently.
template <typename E, std::size_t N>
E valueOf(const TableEntry<E> (&table)[N], const String &text, E fallback, const char *kind)
{
    if (const E *found = valueOf(table, text)) {
        return *found;
    }
    if (!text.empty()) {
        trace(Tracer::Error, "MediaPlayer: unsupported", kind, "string", text, "encountered");
    }
    return fallback;
}

// A number member read as a signed 32-bit value and kept as its 32 bits. Integers wrap; a
// fraction is cut off, and one too large for any integer counts as 0 rather than being converted
// with undefined behaviour.
uint32_t readNumber(const nlohmann::json &json, const char *key)
{
    auto found = json.find(key);
    // A missing member reads as 0, the same as an absent track number.
    if (found == json.end()) {
        return 0;
    }
    if (found->is_number_float()) {
        const double value = found->get<double>();
        // 9.2e18 lies just below 2^63, so the int64_t conversion is always defined. For example,
        // 4294967297.5 becomes 4294967297 and then the 32-bit value 1, and -1.9 becomes -1 and
        // then 4294967295.
        if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) {
            return 0;
        }
        return static_cast<uint32_t>(static_cast<int64_t>(value));
    }
    // A string or null member makes get throw the JSON library's type_error.
    return static_cast<uint32_t>(found->get<int32_t>());
}

} // namespace

// The kind text passed with each table names the enum in error entries.
const char *getStatusAsString(Status status)
{
    return textOf(c_statuses, status, "status");
}

const char *getRepeatModeAsString(RepeatMode mode)
{
    return textOf(c_repeatModes, mode, "repeat-mode");
}

const char *getShuffleModeAsString(ShuffleMode mode)
{
    return textOf(c_shuffleModes, mode, "shuffle-mode");
}

const char *getPlayActionAsString(PlayAction action)
{
    return textOf(c_playActions, action, "action");
}

const Status *getStatusForString(const String &text)
{
    return valueOf(c_statuses, text);
}

const RepeatMode *getRepeatModeForString(const String &text)
{
    return valueOf(c_repeatModes, text);
}

const ShuffleMode *getShuffleModeForString(const String &text)
{
    return valueOf(c_shuffleModes, text);
}

const PlayAction *getPlayActionForString(const String &text)
{
    return valueOf(c_playActions, text);
}

Status getStatusForString(const String &text, Status fallback)
{
    return valueOf(c_statuses, text, fallback, "status");
}

RepeatMode getRepeatModeForString(const String &text, RepeatMode fallback)
{
    return valueOf(c_repeatModes, text, fallback, "repeat-mode");
}

ShuffleMode getShuffleModeForString(const String &text, ShuffleMode fallback)
{
    return valueOf(c_shuffleModes, text, fallback, "shuffle-mode");
}

// Compares member by member. isEmpty compares against a default TrackInfo through this operator,
// so a member added to the struct but not here is ignored by ==, != and isEmpty.
bool TrackInfo::operator==(const TrackInfo &other) const
{
    return artist == other.artist && album == other.album && title == other.title && artworkUri == other.artworkUri &&
           trackNumber == other.trackNumber && numberOfTracks == other.numberOfTracks && duration == other.duration;
}

void to_json(nlohmann::json &json, PlayAction action)
{
    // For an unknown action, this writes the JSON string "" after the error entry; from_json would
    // later reject that with out_of_range.
    json = getPlayActionAsString(action);
}

void from_json(const nlohmann::json &json, PlayAction &action)
{
    // get<std::string> throws the library's type_error for anything but a JSON string, before any
    // lookup is made.
    const String text(json.get<std::string>());
    const PlayAction *found = getPlayActionForString(text);
    if (found == nullptr) {
        throw std::out_of_range(buildString("MediaPlayer: PlayAction ", text, " is unknown"));
    }
    action = *found;
}

void to_json(nlohmann::json &json, const TrackInfo &track)
{
    json = nlohmann::json{
        {"title", static_cast<const std::string &>(track.title)},
        {"artist", static_cast<const std::string &>(track.artist)},
        {"album", static_cast<const std::string &>(track.album)},
        {"artworkUri", static_cast<const std::string &>(track.artworkUri)},
        {"trackNumber", track.trackNumber},
        {"numberOfTracks", track.numberOfTracks},
        {"duration", track.duration},
    };
}

void from_json(const nlohmann::json &json, TrackInfo &track)
{
    // Reads into a temporary and assigns only at the end, so an exception from any member leaves
    // track unchanged.
    TrackInfo read;
    // value() refuses anything but an object, with the library's own type error.
    read.title = json.value("title", std::string());
    read.artist = json.value("artist", std::string());
    read.album = json.value("album", std::string());
    read.artworkUri = json.value("artworkUri", std::string());
    // A number such as 1500.7 for duration is cut to 1500 by readNumber.
    read.trackNumber = readNumber(json, "trackNumber");
    read.numberOfTracks = readNumber(json, "numberOfTracks");
    read.duration = readNumber(json, "duration");
    track = read;
}

String toDbusJsonText(const nlohmann::json &json)
{
    // An indent of 0 still writes one member per line with no leading blanks; only -1 would give a
    // single line. With ensure_ascii false, non-ASCII characters stay as UTF-8 bytes, and the
    // replace handler writes U+FFFD for invalid bytes.
    return String(json.dump(0, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace MediaPlayer
} // namespace Tools
} // namespace Morvex
