// Arbitrary bytes as the household's timers file, as other programs and devices write it: the
// validators, the room filter and the launch times of every schedule object must cope without
// throwing.

#include <sonaveracpp/LaunchTimes.h>
#include <sonaveracpp/TimerParser.h>
#include <sonaveracpp/Tracer.h>

#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

using Morvex::Timetable::LaunchTimes;
using Morvex::Timetable::TimerParser;
using Morvex::Tools::CPointer;
using Morvex::Tools::String;
using Morvex::Tools::Tracer;
using nlohmann::json;

// Each input is a whole timers file; anything thrown from the parser or from LaunchTimes counts as
// a fault and aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The static initializer installs the empty log handler once per process rather than on every
    // input, so log entries are built and then dropped.
    static const bool quiet = [] {
        Tracer::setExternalEntryHandler([](Tracer::Level, const Morvex::Tools::LogBufferEntry &) {});
        return true;
    }();
    (void)quiet;

    // With exceptions turned off, malformed bytes give a discarded value instead of throwing, and
    // those inputs end here.
    const json timers = json::parse(data, data + size, nullptr, false);
    if (timers.is_discarded()) {
        return 0;
    }
    try {
        const std::set<String> rooms = TimerParser::getRoomsFromJson(timers);
        std::vector<String> changed;
        // Every room found in the file is passed for removal, so the loop below aborts if any kept
        // timer still names a room by a string udn.
        const json kept = TimerParser::removeRoomsFromJson(timers, rooms, changed);
        // Without any room left, only timers without rooms stay.
        for (const json &timer : kept) {
            if (timer.contains("rooms") && timer["rooms"].is_array()) {
                for (const json &room : timer["rooms"]) {
                    if (room.is_object() && room.contains("udn") && room["udn"].is_string()) {
                        std::abort();
                    }
                }
            }
        }
        // A scalar has no elements; arrays and objects are walked element by element, for an
        // object over its values.
        if (!timers.is_structured()) {
            return 0;
        }
        for (const json &timer : timers) {
            TimerParser::isJsonComplete(timer);
            if (!timer.is_object() || !timer.contains("schedule") || !timer["schedule"].is_object()) {
                continue;
            }
            // A fixed clock makes the launch times depend on the input alone; the lambda copies
            // the CPointer, sharing one GDateTime reference.
            CPointer<GDateTime> now(g_date_time_new_utc(2024, 3, 30, 12, 0, 0));
            LaunchTimes times([now] { return now; });
            times.set(timer["schedule"]);
            times.updateCurrentLaunchTime();
            times.setCurrentLaunchTimeIsOver();
            times.hasPassedInTheMeantime();
        }
    } catch (const std::exception &) {
        std::abort();
    }
    return 0;
}
