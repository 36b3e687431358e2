#pragma once

#include <sonaveracpp/LaunchTime.h>
#include <sonaveracpp/String.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <set>

namespace Morvex
{
namespace Timetable
{

// All launch times of one timer's schedule and the one being waited for. A schedule with
// weekdays repeats for ever; one without fires once on its time of day, up to and including its
// launch-once date when it has one.
//
// A timer program calls updateCurrentLaunchTime() for the seconds to wait, acts when they have
// passed, then calls setCurrentLaunchTimeIsOver() and updateCurrentLaunchTime() again.
class LaunchTimes
{
public:
    using LaunchTimeSet = std::set<std::unique_ptr<LaunchTime>>;

    explicit LaunchTimes(const GetNow &getNow);
    LaunchTimes(const LaunchTimes &) = delete;
    LaunchTimes &operator=(const LaunchTimes &) = delete;

    // Adds the launch times of a timer's "schedule" object to those present. A schedule that is
    // no object throws the JSON library's type error; one without a "time" text adds nothing.
    void set(const nlohmann::json &schedule);
    void addLaunchTime(const Tools::String &time, const Tools::String &day);
    void setLaunchOnceDate(const Tools::String &date);
    static bool hasValidDaysArray(const nlohmann::json &schedule);

    // Chooses the launch time that comes next and returns the seconds until it; 0 when there is
    // none (or the next one lies after the launch-once date).
    uint32_t updateCurrentLaunchTime();
    void setCurrentLaunchTimeIsOver();
    // A one-time timer whose date lies before the next occurrence of its time of day.
    bool hasPassedInTheMeantime() const;

    const LaunchTimeSet &get() const { return m_launchTimes; }
    const Tools::String &getLaunchOnceDate() const { return m_launchOnceDate; }
    const LaunchTime *getCurrentLaunchTime() const { return m_currentLaunchTime; }
    bool areAllLaunchTimesOver() const { return m_launchTimes.empty(); }
    bool isRepeatMode() const { return m_repeatMode; }

private:
    LaunchTimeSet m_launchTimes;
    bool m_repeatMode = true;
    Tools::String m_launchOnceDate;
    LaunchTime *m_currentLaunchTime = nullptr;
    GetNow m_getNow;
};

} // namespace Timetable
} // namespace Morvex
