/*
 * Checks the timer objects of the timers document member by member, collects the room UDNs they
 * name, strips given rooms from them, and reads the document from disk. Validators stop at the
 * first failing member and log a warning for most failures. The helpers in the anonymous namespace
 * make sure an object holds a key before the const operator[] reads it, because that operator
 * needs the key to exist.
 */
#include <sonaveracpp/TimerParser.h>

#include <sonaveracpp/ConfigFile.h>
#include <sonaveracpp/LaunchTimeTools.h>
#include <sonaveracpp/Tracer.h>

#include <cstdint>
#include <exception>

namespace Morvex
{
namespace Timetable
{

using nlohmann::json;
using Tools::String;
using Tools::trace;
using Tools::Tracer;

// In this order: the paths are made from the file name.
const String Config::c_timersFilename = "timers.json";
const String Config::c_temporaryTimersPath = Tools::buildString("/tmp/", Config::c_timersFilename);
const String Config::c_persistentTimersPath = Tools::buildString("/var/sonavera-1.0", "/", Config::c_timersFilename);

namespace
{

bool has(const json &object, const char *key)
{
    // A non-object answers false, so callers can pass any JSON value.
    return object.is_object() && object.contains(key);
}

// The text of an id for the list of changed timers; ids that are no text as their JSON form.
String idText(const json &id)
{
    return id.is_string() ? String(id.get<std::string>()) : String(id.dump());
}

// Whether the object's member is a text; a warning when it is not.
bool isText(const json &object, const char *key)
{
    // Callers check that the key is present first, because the const operator[] needs it.
    if (object[key].is_string()) {
        return true;
    }
    trace(Tracer::Warning, "TimerParser: error:", key, "is not a json string");
    return false;
}

// The volume read as a whole number lies within the room volume's range. Compared without
// narrowing first, so that a huge number cannot wrap into the range.
bool isVolumeInRange(const json &volume)
{
    const int minimum = Config::c_minimumRoomVolume;
    const int maximum = Config::c_maximumRoomVolume;
    if (volume.is_number_float()) {
        // Whole-number reading cuts the fraction off.
        const double value = volume.get<double>();
        // Floats pass from 1.0 up to just below 101.0: 100.7 counts as 100 and passes, while 0.9
        // counts as 0 and fails.
        return value >= minimum && value < maximum + 1;
    }
    if (volume.is_number_unsigned()) {
        const uint64_t value = volume.get<uint64_t>();
        return value >= static_cast<uint64_t>(minimum) && value <= static_cast<uint64_t>(maximum);
    }
    const int64_t value = volume.get<int64_t>();
    return value >= minimum && value <= maximum;
}

} // namespace

bool TimerParser::isJsonComplete(const json &timer)
{
    // A missing title or subtitle only warns and never fails the check. These checks run before
    // the object test because has() tolerates non-objects.
    if (!has(timer, "title")) {
        trace(Tracer::Warning, "TimerParser: title is missing for timer");
    }
    if (!has(timer, "subtitle")) {
        trace(Tracer::Warning, "TimerParser: subtitle is missing for timer");
    }
    if (!timer.is_object()) {
        return false;
    }
    // Members are checked in the order schedule, source, rooms, enabled, upnpClass. Only schedule
    // and rooms are checked beyond presence, and a missing source, enabled or upnpClass fails
    // without a warning.
    if (!timer.contains("schedule") || !areScheduleEntriesValid(timer["schedule"])) {
        return false;
    }
    if (!timer.contains("source")) {
        return false;
    }
    if (!timer.contains("rooms") || !areRoomsValid(timer["rooms"])) {
        return false;
    }
    if (!timer.contains("enabled")) {
        return false;
    }
    return timer.contains("upnpClass");
}

bool TimerParser::areScheduleEntriesValid(const json &schedule)
{
    if (!isTimeEntryValid(schedule)) {
        return false;
    }
    // A schedule with "days" repeats, and any "date" in it goes unchecked. Without "days", the
    // date is optional.
    return has(schedule, "days") ? isDaysEntryValid(schedule) : isDateEntryValid(schedule);
}

bool TimerParser::isTimeEntryValid(const json &schedule)
{
    // Every schedule needs a time: present, a text, and accepted by checkTimeString.
    return has(schedule, "time") && isText(schedule, "time") &&
           LaunchTimeTools::checkTimeString(schedule["time"].get<std::string>(), nullptr, nullptr);
}

bool TimerParser::isDaysEntryValid(const json &schedule)
{
    if (!has(schedule, "days") || !schedule["days"].is_array()) {
        trace(Tracer::Warning, "TimerParser: error: days is not a json array");
        return false;
    }
    for (const json &day : schedule["days"]) {
        // A day number of 0 is rejected as an unknown day. An empty days array passes.
        if (!day.is_string() || LaunchTimeTools::dayStringToDayNumber(day.get<std::string>()) == 0) {
            trace(Tracer::Warning, "TimerParser: error: wrong day in json:", day);
            return false;
        }
    }
    return true;
}

bool TimerParser::isDateEntryValid(const json &schedule)
{
    return !has(schedule, "date") ||
           (isText(schedule, "date") && LaunchTimeTools::checkDateString(schedule["date"].get<std::string>()));
}

bool TimerParser::areRoomsValid(const json &rooms)
{
    if (!rooms.is_array()) {
        trace(Tracer::Warning, "TimerParser: error: rooms is not a json array");
        return false;
    }
    // An empty rooms array passes. The first room with a missing or non-text udn, or with a
    // missing, non-numeric or out-of-range volume, fails the whole list.
    for (const json &room : rooms) {
        if (!has(room, "udn")) {
            trace(Tracer::Warning, "TimerParser: error: room udn is missing");
            return false;
        }
        if (!isText(room, "udn")) {
            return false;
        }
        if (!room.contains("volume")) {
            trace(Tracer::Warning, "TimerParser: error: room volume is missing");
            return false;
        }
        const json &volume = room["volume"];
        if (!volume.is_number()) {
            trace(Tracer::Warning, "TimerParser: error: room volume is not a json number");
            return false;
        }
        if (!isVolumeInRange(volume)) {
            trace(Tracer::Warning, "TimerParser: error: room volume is not between", Config::c_minimumRoomVolume, "and",
                  Config::c_maximumRoomVolume);
            return false;
        }
    }
    return true;
}

std::set<String> TimerParser::getRoomsFromJson(const json &timers)
{
    std::set<String> result;
    // is_structured also lets an object of timers through, and iterating it visits its values.
    // Duplicate UDNs collapse in the set.
    if (!timers.is_structured()) {
        return result;
    }
    for (const json &timer : timers) {
        if (!has(timer, "rooms") || !timer["rooms"].is_array()) {
            continue;
        }
        for (const json &room : timer["rooms"]) {
            // Rooms whose UDN is no text name no room.
            if (has(room, "udn") && room["udn"].is_string()) {
                result.insert(room["udn"].get<std::string>());
            }
        }
    }
    return result;
}

json TimerParser::removeRoomsFromJson(const json &timers, const std::set<String> &rooms,
                                      std::vector<String> &changedTimerIds)
{
    changedTimerIds.clear();
    json result = json::array();
    if (!timers.is_structured()) {
        return result;
    }
    for (const json &timer : timers) {
        // Timers without an id are dropped and not reported in changedTimerIds, since there is no
        // id to name them by.
        if (!has(timer, "id")) {
            continue;
        }
        // A timer without rooms is kept unchanged. One whose rooms member is not an array is
        // dropped without a report.
        if (!timer.contains("rooms")) {
            result.push_back(timer);
            continue;
        }
        const json &oldRooms = timer["rooms"];
        if (!oldRooms.is_array()) {
            continue;
        }
        json newRooms = json::array();
        size_t counted = 0;
        size_t removed = 0;
        for (const json &room : oldRooms) {
            // Rooms without a udn are neither counted nor kept, so they vanish whenever the timer
            // is reduced. Non-text UDNs never match and are kept.
            if (!has(room, "udn")) {
                continue;
            }
            ++counted;
            const json &udn = room["udn"];
            if (udn.is_string() && rooms.count(udn.get<std::string>()) != 0) {
                ++removed;
                continue;
            }
            json kept = {{"udn", udn}};
            if (room.contains("volume")) {
                kept["volume"] = room["volume"];
            }
            newRooms.push_back(std::move(kept));
        }
        // Example: with rooms A, B and one without a udn, removing A gives counted 2 and removed
        // 1, so the timer stays with only B. An empty rooms array gives 0 and 0 and takes this
        // first branch, so the timer is kept as it was.
        if (removed == 0) {
            result.push_back(timer);
        } else if (removed == counted) {
            trace(Tracer::Notice, "TimerParser: timer", timer["id"], "removed, because its only room was removed");
            changedTimerIds.push_back(idText(timer["id"]));
        } else {
            json reduced = timer;
            reduced["rooms"] = std::move(newRooms);
            result.push_back(std::move(reduced));
            trace(Tracer::Info, "TimerParser: timer", timer["id"], ": room list reduced by one or more rooms");
            changedTimerIds.push_back(idText(timer["id"]));
        }
    }
    return result;
}

json TimerParser::readTimerJsonDocument(const String &path)
{
    json result = json::array();
    try {
        // result is assigned only after a successful parse, so a failed read keeps the empty
        // array. A missing file logs nothing.
        result = json::parse(Tools::ConfigFile::read(path));
    } catch (const Tools::ConfigFile::NoSuchFileException &) {
    } catch (const std::exception &e) {
        trace(Tracer::Warning, "TimerParser: unable to parse timer file", path, "- error:", e.what());
    }
    return result;
}

json TimerParser::readCurrentTimerJsonDocument()
{
    return readTimerJsonDocument(Config::c_temporaryTimersPath);
}

} // namespace Timetable
} // namespace Morvex
