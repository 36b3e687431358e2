#pragma once

#include <sonaveracpp/String.h>

#include <glib.h>

#include <cstddef>
#include <map>

namespace Morvex
{
namespace Timetable
{

// Day names, times of day ("hh:mm") and dates ("yyyy-mm-dd") of the timers' schedules.
class LaunchTimeTools
{
public:
    // "Monday" 1 ... "Sunday" 7 (as GLib numbers the days of the week); the empty text -1,
    // every day. Compared byte for byte.
    static const std::map<Tools::String, int> dayStrings;

    // The length of "yyyy-mm-dd".
    static constexpr size_t c_dateLength = 10;

    // The day's number as above; 0 for anything else.
    static int dayStringToDayNumber(const Tools::String &day);

    // "hh:mm" with a one- or two-digit hour 0 to 23 and a two-digit minute, nothing before or
    // after it. On success stores hour and minute through the pointers that are not null.
    static bool checkTimeString(const Tools::String &time, int *hour, int *minute);

    // Only the length of "yyyy-mm-dd" is checked.
    static bool checkDateString(const Tools::String &date);

    // The date ("%Y-%m-%d") on which hour:minute next comes after time: its own day when the time
    // of day lies before hour:minute, else the following day. Seconds are not looked at.
    static Tools::String computeDateString(GDateTime *time, int hour, int minute);
    // The same for the current local time.
    static Tools::String computeDateString(int hour, int minute);
};

} // namespace Timetable
} // namespace Morvex
