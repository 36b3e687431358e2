#pragma once

// What the media-player objects on D-Bus speak: the playback status, the repeat and shuffle
// modes, the actions a player offers, the current track, and the playback contexts that name
// the objects. Every value has one fixed text, used on D-Bus and in JSON; texts match byte for
// byte, case included.

#include <sonaveracpp/String.h>

#include <nlohmann/json.hpp>

#include <cstdint>

namespace Morvex
{
namespace Tools
{

// The source of playback a media-player object stands for.
enum class PlaybackContext { Bluetooth = 0, GoogleCast = 1, Sonavera = 2, SpotifySingleRoom = 3 };

// "Bluetooth", "GoogleCast", "Sonavera", "SpotifySingleRoom"; null (and an error entry) for any
// other value.
const char *getPlaybackContextAsString(PlaybackContext context);

// "com.sonavera.MediaPlayer.<context>" and "/com/sonavera/media_player/<context>": where the
// context's media player lives on the system bus. A context without text gives the bare prefix.
String getMediaPlayerDbusName(PlaybackContext context);
String getMediaPlayerDbusPath(PlaybackContext context);

namespace MediaPlayer
{

enum class Status { Paused = 0, Playing = 1 };
enum class RepeatMode { Off = 0, Track = 1, All = 2 };
enum class ShuffleMode { Off = 0, On = 1 };
enum class PlayAction {
    Play = 0,
    Pause = 1,
    Stop = 2,
    Previous = 3,
    Next = 4,
    Seek = 5,
    RepeatTrack = 6,
    RepeatAll = 7,
    ShuffleOn = 8,
    Rewind = 9,
    FastForward = 10,
};

// The value's text; "" after an error entry for a value without one.
const char *getStatusAsString(Status status);
const char *getRepeatModeAsString(RepeatMode mode);
const char *getShuffleModeAsString(ShuffleMode mode);
const char *getPlayActionAsString(PlayAction action);

// The value whose text equals the argument, or null. Silent.
const Status *getStatusForString(const String &text);
const RepeatMode *getRepeatModeForString(const String &text);
const ShuffleMode *getShuffleModeForString(const String &text);
const PlayAction *getPlayActionForString(const String &text);

// The value whose text equals the argument, else the fallback; a text that is not empty and
// matches nothing also writes an error entry.
Status getStatusForString(const String &text, Status fallback);
RepeatMode getRepeatModeForString(const String &text, RepeatMode fallback);
ShuffleMode getShuffleModeForString(const String &text, ShuffleMode fallback);

// The current track. Numbers are 0 where the player gives none; duration in milliseconds.
struct TrackInfo {
    String artist;
    String album;
    String title;
    String artworkUri;
    uint32_t trackNumber = 0;
    uint32_t numberOfTracks = 0;
    uint32_t duration = 0;

    bool isFirstTrack() const { return trackNumber == 1 && numberOfTracks != 0; }
    bool isLastTrack() const { return numberOfTracks != 0 && trackNumber == numberOfTracks; }
    bool isEmpty() const { return *this == TrackInfo(); }

    bool operator==(const TrackInfo &other) const;
    bool operator!=(const TrackInfo &other) const { return !(*this == other); }
};

// An action is its text. Reading needs a JSON string; a text that names no action throws
// std::out_of_range.
void to_json(nlohmann::json &json, PlayAction action);
void from_json(const nlohmann::json &json, PlayAction &action);

// A track is an object of all seven members. Reading takes missing members as empty or 0, reads
// the numbers as signed 32-bit values, and throws the JSON library's type errors for a value that
// is no object or a member of the wrong type.
void to_json(nlohmann::json &json, const TrackInfo &track);
void from_json(const nlohmann::json &json, TrackInfo &track);

// The text a JSON value travels in on D-Bus: indent 0, keys in ascending byte order, no ASCII
// escaping. Texts that are not valid UTF-8 (from outside metadata) get replacement characters
// instead of failing.
String toDbusJsonText(const nlohmann::json &json);

} // namespace MediaPlayer
} // namespace Tools
} // namespace Morvex
