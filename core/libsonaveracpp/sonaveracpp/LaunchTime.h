#pragma once

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/String.h>

#include <glib.h>

#include <cstdint>
#include <functional>

namespace Morvex
{
namespace Timetable
{

// The clock of the timers: the current local time. Every computation asks it, so that a test can
// stand in for the time of day.
using GetNow = std::function<Tools::CPointer<GDateTime>()>;

// The next moment one schedule entry fires: a time of day on one weekday, or on every day.
class LaunchTime
{
public:
    // dayOfWeek 1 (Monday) to 7 (Sunday), or -1 for every day. The first launch moment is
    // computed at once.
    LaunchTime(int hour, int minute, int dayOfWeek, const GetNow &getNow);

    // The launch moment's date, "%Y-%m-%d".
    Tools::String getDateString() const;

    // From now to the launch moment, rounded to the nearest second; negative once it has passed.
    int64_t getSecondsUntilLaunchTime() const;

    // Moves on to the next occurrence after the current one.
    void reinit();

    // The next launch moment from now: today's or this week's occurrence when it lies ahead
    // (or the one after it when forceNext is set), else the next day's or week's.
    void calculateLaunchTime(bool forceNext);

    int getDayOfWeek() const { return m_dayOfWeek; }
    int getHour() const { return m_hour; }
    int getMinute() const { return m_minute; }
    const Tools::CPointer<GDateTime> &getLaunchTime() const { return m_launchTime; }

private:
    Tools::CPointer<GDateTime> m_launchTime;
    int m_dayOfWeek;
    int m_hour;
    int m_minute;
    GetNow m_getNow;
};

} // namespace Timetable
} // namespace Morvex
