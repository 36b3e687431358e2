/*
 * Parses and checks the timers' day names, hh:mm times and yyyy-mm-dd dates, and works out the
 * date on which a time of day next occurs. Times go through strptime plus a check on the position
 * of the colon. Dates are checked by length only.
 */
#include <sonaveracpp/LaunchTimeTools.h>

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/Tracer.h>

#include <cstring>
#include <ctime>

namespace Morvex
{
namespace Timetable
{

using Tools::String;
using Tools::trace;
using Tools::Tracer;

namespace
{

String formatDate(GDateTime *time)
{
    Tools::CPointer<char> text(g_date_time_format(time, "%Y-%m-%d"));
    return String(text.get());
}

} // namespace

// The empty name maps to -1, so a schedule entry without a day becomes a daily timer.
const std::map<String, int> LaunchTimeTools::dayStrings = {
    {"Monday", 1}, {"Tuesday", 2},  {"Wednesday", 3}, {"Thursday", 4},
    {"Friday", 5}, {"Saturday", 6}, {"Sunday", 7},    {"", -1},
};

int LaunchTimeTools::dayStringToDayNumber(const String &day)
{
    auto found = dayStrings.find(day);
    // 0 is no valid weekday, so callers treat it as unknown; a lower-case "monday" also returns 0.
    return found == dayStrings.end() ? 0 : found->second;
}

bool LaunchTimeTools::checkTimeString(const String &time, int *hour, int *minute)
{
    struct tm parsed;
    // Zeroing first leaves the fields that strptime does not fill well defined.
    std::memset(&parsed, 0, sizeof(parsed));
    // %R means %H:%M. strptime returns the position just after the match, or null when nothing
    // matched.
    const char *end = strptime(time.c_str(), "%R", &parsed);
    // For example, "7:05" has its colon at 1 and size 4 = 1 + 3, so it is accepted; "07:5" also
    // has size 4, but its colon at 2 rejects it.
    const size_t colon = time.find(':');
    // strptime alone takes "07:5" and stops early on "07:05:00"; the minute must have two digits
    // and end the text.
    if (end == nullptr || *end != '\0' || colon == String::npos || time.size() != colon + 3) {
        trace(Tracer::Warning, "Timer: incorrect schedule time format: 'hh:mm' expected");
        return false;
    }
    if (hour != nullptr) {
        *hour = parsed.tm_hour;
    }
    if (minute != nullptr) {
        *minute = parsed.tm_min;
    }
    return true;
}

bool LaunchTimeTools::checkDateString(const String &date)
{
    // Any ten characters pass, "abcdefghij" included.
    if (date.size() != c_dateLength) {
        trace(Tracer::Warning, "LaunchTimeTools: wrong format for date, should be 'yyyy-mm-dd'");
        return false;
    }
    return true;
}

String LaunchTimeTools::computeDateString(GDateTime *time, int hour, int minute)
{
    // Minutes since midnight: 09:30 gives 570. Against a target of 10:00 (600) that returns the
    // same day, while at 10:00 exactly the next day is returned.
    const int now = g_date_time_get_hour(time) * 60 + g_date_time_get_minute(time);
    if (now < hour * 60 + minute) {
        return formatDate(time);
    }
    Tools::CPointer<GDateTime> tomorrow(g_date_time_add_days(time, 1));
    return formatDate(tomorrow.get());
}

String LaunchTimeTools::computeDateString(int hour, int minute)
{
    Tools::CPointer<GDateTime> now(g_date_time_new_now_local());
    return computeDateString(now.get(), hour, minute);
}

} // namespace Timetable
} // namespace Morvex
