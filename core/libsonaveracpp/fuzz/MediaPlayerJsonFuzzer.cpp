// Arbitrary bytes as a player's TrackInfo or AvailableActions text, as a playback program outside
// the system puts them on D-Bus: reading them throws only the JSON library's and the action
// lookup's exceptions, and a track that was read travels through the D-Bus text form unchanged.
// The same bytes as a track's title, as outside metadata gives it, always make a readable text.

#include <sonaveracpp/MediaPlayerTypes.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

using Morvex::Tools::MediaPlayer::PlayAction;
using Morvex::Tools::MediaPlayer::toDbusJsonText;
using Morvex::Tools::MediaPlayer::TrackInfo;
using nlohmann::json;

namespace
{

bool isValidUtf8(const std::string &text)
{
    try {
        (void)json(text).dump();
        return true;
    } catch (const json::type_error &) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);

    TrackInfo titled;
    titled.title = bytes;
    const TrackInfo back = json::parse(toDbusJsonText(titled)).get<TrackInfo>();
    if (isValidUtf8(bytes) && back != titled) {
        abort();
    }

    const json value = json::parse(bytes, nullptr, false);
    if (value.is_discarded()) {
        return 0;
    }
    try {
        const TrackInfo track = value.get<TrackInfo>();
        // Texts that came from valid JSON are valid UTF-8, so nothing is replaced on the way.
        if (json::parse(toDbusJsonText(track)).get<TrackInfo>() != track) {
            abort();
        }
    } catch (const json::exception &) {
    }
    try {
        const std::vector<PlayAction> actions = value.get<std::vector<PlayAction>>();
        if (json::parse(toDbusJsonText(actions)).get<std::vector<PlayAction>>() != actions) {
            abort();
        }
    } catch (const json::exception &) {
    } catch (const std::out_of_range &) {
    }
    return 0;
}
