#pragma once

#include <sonaveracpp/String.h>

#include <nlohmann/json.hpp>

#include <set>
#include <vector>

namespace Morvex
{
namespace Timetable
{

// Where the household's timers live, and the limits of a room's volume.
struct Config {
    static const Tools::String c_timersFilename;       // "timers.json"
    static const Tools::String c_temporaryTimersPath;  // "/tmp/timers.json", the current document
    static const Tools::String c_persistentTimersPath; // "/var/sonavera-1.0/timers.json"
    static constexpr int c_minimumRoomVolume = 1;
    static constexpr int c_maximumRoomVolume = 100;
};

// The timers file: a JSON array of timer objects, each with a "schedule", a "source", its
// "rooms" (UDN and volume), "enabled" and "upnpClass". Validation, the rooms of the timers and
// reading. Validators answer false for members of the wrong JSON type; nothing here throws.
class TimerParser
{
public:
    static bool isJsonComplete(const nlohmann::json &timer);
    static bool areScheduleEntriesValid(const nlohmann::json &schedule);
    static bool isTimeEntryValid(const nlohmann::json &schedule);
    static bool isDaysEntryValid(const nlohmann::json &schedule);
    static bool isDateEntryValid(const nlohmann::json &schedule);
    static bool areRoomsValid(const nlohmann::json &rooms);

    // The UDNs of every room of every timer.
    static std::set<Tools::String> getRoomsFromJson(const nlohmann::json &timers);

    // The timers without the given rooms: a timer that loses all its rooms goes, one that loses
    // some keeps the others (reduced to "udn" and "volume"); timers without "id" go as well. The
    // ids of the changed timers end up in changedTimerIds.
    static nlohmann::json removeRoomsFromJson(const nlohmann::json &timers, const std::set<Tools::String> &rooms,
                                              std::vector<Tools::String> &changedTimerIds);

    // The document in the file, of whatever JSON type; an empty array when the file is missing
    // or holds no JSON.
    static nlohmann::json readTimerJsonDocument(const Tools::String &path);
    static nlohmann::json readCurrentTimerJsonDocument();
};

} // namespace Timetable
} // namespace Morvex
