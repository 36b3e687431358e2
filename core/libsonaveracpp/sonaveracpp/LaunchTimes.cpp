/*
 * Turns a timer's schedule JSON into LaunchTime objects, one per listed weekday or a single daily
 * one, and picks the nearest future one as current. A schedule with days stays in repeat mode,
 * where a launch time that is over is advanced to its next occurrence. Otherwise the single launch
 * time is removed once it is over, and an optional launch-once date limits how late it may fire.
 * setCurrentLaunchTimeIsOver() acts on the pointer that the last updateCurrentLaunchTime() set, so
 * the two calls alternate.
 */
#include <sonaveracpp/LaunchTimes.h>

#include <sonaveracpp/LaunchTimeTools.h>
#include <sonaveracpp/Tracer.h>

#include <limits>

namespace Morvex
{
namespace Timetable
{

using Tools::String;
using Tools::trace;
using Tools::Tracer;

LaunchTimes::LaunchTimes(const GetNow &getNow) : m_getNow(getNow) {}

void LaunchTimes::set(const nlohmann::json &schedule)
{
    if (!schedule.is_object()) {
        // The JSON library's type error, as for any member access on a value that is no object.
        (void)schedule.at("time");
    }
    const auto time = schedule.find("time");
    if (time == schedule.end() || !time->is_string()) {
        trace(Tracer::Warning, "LaunchTimes: schedule without a time text, no launch time added");
        return;
    }
    const String timeText = time->get<std::string>();
    if (hasValidDaysArray(schedule)) {
        // Each day text adds its own LaunchTime; a day that is not a string is skipped and the
        // rest are still added.
        for (const auto &day : schedule["days"]) {
            if (!day.is_string()) {
                trace(Tracer::Warning, "LaunchTimes: wrong weekday string", day);
                continue;
            }
            addLaunchTime(timeText, day.get<std::string>());
        }
        return;
    }
    // Without days the schedule fires once, at its time of day, and is possibly bounded by a date.
    m_repeatMode = false;
    addLaunchTime(timeText, "");
    const auto date = schedule.find("date");
    if (date != schedule.end()) {
        // A date that is no text is as wrong as one of the wrong length.
        setLaunchOnceDate(date->is_string() ? date->get<std::string>() : std::string());
    }
}

void LaunchTimes::addLaunchTime(const String &time, const String &day)
{
    int hour = 0;
    int minute = 0;
    if (!LaunchTimeTools::checkTimeString(time, &hour, &minute)) {
        return;
    }
    const int dayNumber = LaunchTimeTools::dayStringToDayNumber(day);
    if (dayNumber == 0) {
        trace(Tracer::Warning, "LaunchTimes: wrong weekday string", day);
        return;
    }
    if (dayNumber == -1) {
        trace(Tracer::Info, "LaunchTimes: using daily timer");
    }
    // The set orders by pointer, not by time, so two entries for the same day and time both stay.
    m_launchTimes.insert(std::make_unique<LaunchTime>(hour, minute, dayNumber, m_getNow));
}

void LaunchTimes::setLaunchOnceDate(const String &date)
{
    m_repeatMode = false;
    // Repeat mode is switched off even when the date is then rejected.
    if (date.size() != LaunchTimeTools::c_dateLength) {
        trace(Tracer::Warning, "LaunchTimes: wrong format for date, should be 'yyyy-mm-dd'");
        return;
    }
    m_launchOnceDate = date;
}

bool LaunchTimes::hasValidDaysArray(const nlohmann::json &schedule)
{
    if (!schedule.is_object()) {
        return false;
    }
    const auto days = schedule.find("days");
    return days != schedule.end() && days->is_array() && !days->empty();
}

uint32_t LaunchTimes::updateCurrentLaunchTime()
{
    m_currentLaunchTime = nullptr;
    // Seconds as signed numbers: a launch time that has just passed is no wait of 136 years.
    LaunchTime *next = nullptr;
    int64_t nextSeconds = 0;
    for (const auto &launchTime : m_launchTimes) {
        const int64_t seconds = launchTime->getSecondsUntilLaunchTime();
        // Only launch times strictly ahead count: one less than half a second away rounds to 0 and
        // is skipped. On equal waits the first in set order wins.
        if (seconds > 0 && (next == nullptr || seconds < nextSeconds)) {
            next = launchTime.get();
            nextSeconds = seconds;
        }
    }
    if (next == nullptr) {
        trace(Tracer::Info, "LaunchTimes: there is no next launch time");
        return 0;
    }
    // Zero-padded yyyy-mm-dd text sorts in calendar order, so a larger string is a later day. In
    // that case no current launch time is set.
    if (!m_launchOnceDate.empty() && next->getDateString().compare(m_launchOnceDate) > 0) {
        return 0;
    }
    m_currentLaunchTime = next;
    // A wait of 2^32 seconds or more (about 136 years) is capped at UINT32_MAX.
    return static_cast<uint32_t>(std::min<int64_t>(nextSeconds, std::numeric_limits<uint32_t>::max()));
}

void LaunchTimes::setCurrentLaunchTimeIsOver()
{
    if (m_currentLaunchTime == nullptr) {
        trace(Tracer::Warning, "LaunchTimes: there is no current time to elapse");
        return;
    }
    // The pointer is cleared before a possible erase, so it never points to a deleted object.
    LaunchTime *current = m_currentLaunchTime;
    m_currentLaunchTime = nullptr;
    if (m_repeatMode) {
        trace(Tracer::Info, "LaunchTimes: re-initializing current launch time because repeat mode is active");
        // reinit forces the next occurrence, so even when called before the moment it moves a full
        // day or week on, and the same occurrence is not picked again.
        current->reinit();
        return;
    }
    trace(Tracer::Info, "LaunchTimes: removing current launch time");
    // The search is linear because the set's keys are unique_ptrs; this finds the entry whose raw
    // pointer matches.
    for (auto it = m_launchTimes.begin(); it != m_launchTimes.end(); ++it) {
        if (it->get() == current) {
            m_launchTimes.erase(it);
            break;
        }
    }
}

bool LaunchTimes::hasPassedInTheMeantime() const
{
    if (m_launchOnceDate.empty() || m_launchTimes.empty()) {
        return false;
    }
    if (m_launchTimes.size() > 1) {
        trace(Tracer::Error, "LaunchTimes: too many launch times");
    }
    // With more than one launch time, only the first in set order is compared with the date.
    return (*m_launchTimes.begin())->getDateString().compare(m_launchOnceDate) > 0;
}

} // namespace Timetable
} // namespace Morvex
