/*
 * Computes the next moment a daily or weekly schedule entry fires, using the injected clock, and
 * reports that moment's date and the rounded seconds left. calculateLaunchTime() builds
 * hour:minute on today's date and moves it forward to the wanted weekday. It then steps one more
 * day or week when the result is not in the future or forceNext is set, and repairs a time of day
 * that daylight saving skips.
 */
#include <sonaveracpp/LaunchTime.h>

#include <sonaveracpp/Tracer.h>

namespace Morvex
{
namespace Timetable
{

using Tools::CPointer;
using Tools::String;
using Tools::trace;
using Tools::Tracer;

namespace
{

// The local date-time at hour:minute:00 on the calendar day of day.
CPointer<GDateTime> atTimeOfDay(GDateTime *day, int hour, int minute)
{
    int year = 0;
    int month = 0;
    int dayOfMonth = 0;
    g_date_time_get_ymd(day, &year, &month, &dayOfMonth);
    // g_date_time_new_local returns NULL for a time that does not exist, such as hour 25, and the
    // caller checks for that.
    return CPointer<GDateTime>(g_date_time_new_local(year, month, dayOfMonth, hour, minute, 0));
}

} // namespace

LaunchTime::LaunchTime(int hour, int minute, int dayOfWeek, const GetNow &getNow)
    : m_dayOfWeek(dayOfWeek), m_hour(hour), m_minute(minute), m_getNow(getNow)
{
    calculateLaunchTime(false);
}

String LaunchTime::getDateString() const
{
    CPointer<char> text(g_date_time_format(m_launchTime.get(), "%Y-%m-%d"));
    return String(text.get());
}

int64_t LaunchTime::getSecondsUntilLaunchTime() const
{
    CPointer<GDateTime> now = m_getNow();
    const GTimeSpan microseconds = g_date_time_difference(m_launchTime.get(), now.get());
    // Half a second is added before the truncating division: 1,600,000 µs gives 2 s and 1,400,000
    // µs gives 1 s.
    return (microseconds + G_USEC_PER_SEC / 2) / G_USEC_PER_SEC;
}

void LaunchTime::reinit()
{
    calculateLaunchTime(true);
}

void LaunchTime::calculateLaunchTime(bool forceNext)
{
    CPointer<GDateTime> now = m_getNow();
    // If the time of day turns out invalid below, the launch moment stays at now, so the seconds
    // until it come out near 0.
    m_launchTime = now;
    CPointer<GDateTime> candidate = atTimeOfDay(now.get(), m_hour, m_minute);
    if (!candidate) {
        trace(Tracer::Warning, "LaunchTime: no such time of day:", m_hour, ":", m_minute);
        return;
    }
    int step = 1;
    if (m_dayOfWeek != -1) {
        const int day = g_date_time_get_day_of_week(candidate.get());
        // For example, with a candidate on Friday (5) and Tuesday (2) wanted, 2 - 5 + 7 = 4 days
        // ahead; with Friday wanted it is 0, today.
        const int ahead = m_dayOfWeek - day + (day > m_dayOfWeek ? 7 : 0);
        candidate.reset(g_date_time_add_days(candidate.get(), ahead));
        step = 7;
    }
    // A candidate equal to now counts as passed. A weekly entry moves on 7 days and a daily one 1
    // day, and this happens only once even when forceNext is set.
    if (forceNext || g_date_time_difference(candidate.get(), now.get()) <= 0) {
        candidate.reset(g_date_time_add_days(candidate.get(), step));
    }
    // A time of day that the clock skips on the day daylight-saving time begins: take the same
    // time of the following day, 24 hours back.
    if (g_date_time_get_hour(candidate.get()) != m_hour || g_date_time_get_minute(candidate.get()) != m_minute) {
        CPointer<GDateTime> nextDay(g_date_time_add_days(candidate.get(), 1));
        CPointer<GDateTime> sameTimeNextDay = atTimeOfDay(nextDay.get(), m_hour, m_minute);
        // The hours are subtracted from the next day's valid time, so the result is a real
        // instant, 24 elapsed hours earlier.
        candidate.reset(g_date_time_add_hours(sameTimeNextDay.get(), -24));
    }
    m_launchTime = candidate;
}

} // namespace Timetable
} // namespace Morvex
