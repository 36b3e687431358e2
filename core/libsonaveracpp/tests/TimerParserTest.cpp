// Timer schedules on an injected clock, run under TZ=Europe/Berlin with `date -d` as the oracle
// for local times (both daylight-saving changes included); the validators, the room filter and
// reading of the timers file.

#include "DbusTestSupport.h"
#include "LogLinesCapture.h"

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/LaunchTime.h>
#include <sonaveracpp/LaunchTimeTools.h>
#include <sonaveracpp/LaunchTimes.h>
#include <sonaveracpp/TimerParser.h>

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using LogLinesTesting::LogLinesCapture;
using Morvex::Timetable::Config;
using Morvex::Timetable::GetNow;
using Morvex::Timetable::LaunchTime;
using Morvex::Timetable::LaunchTimes;
using Morvex::Timetable::LaunchTimeTools;
using Morvex::Timetable::TimerParser;
using Morvex::Tools::CPointer;
using Morvex::Tools::String;
using nlohmann::json;

namespace
{

// Seconds since 1970 of a local time as `date -d` reads it.
gint64 epoch(const std::string &localTime)
{
    // The argv is terminated with nullptr. "+%s" makes date print seconds since 1970, and date
    // reads the local time in the TZ it inherits.
    const char *argv[] = {"date", "-d", localTime.c_str(), "+%s", nullptr};
    char *out = nullptr;
    char *err = nullptr;
    int status = 0;
    CPointer<GError> error;
    // A null envp passes this process's environment, and with it TZ, to date. G_SPAWN_SEARCH_PATH
    // finds date through PATH. Its stdout and stderr are collected.
    const bool ran = g_spawn_sync(nullptr, const_cast<char **>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                  &out, &err, &status, error.assign());
    CPointer<char> output(out);
    CPointer<char> errors(err);
    // A failed spawn or a nonzero exit only records a non-fatal failure; the message carries the
    // GError text and date's stderr.
    EXPECT_TRUE(ran && g_spawn_check_wait_status(status, nullptr))
        << localTime << ": " << (error ? error->message : "") << (errors ? errors.get() : "");
    // g_ascii_strtoll stops at the trailing newline. With no output, the result is 0.
    return output ? g_ascii_strtoll(output.get(), nullptr, 10) : 0;
}

// The clock the launch times read; the test moves it.
class Clock
{
public:
    // The start moment comes from date, so a local time in a daylight-saving change is read the
    // way date reads it.
    explicit Clock(const std::string &localTime) { set(localTime); }

    void set(const std::string &localTime) { setEpoch(epoch(localTime)); }
    // g_date_time_new_from_unix_local renders the seconds in the local zone, here the zone from
    // TZ.
    void setEpoch(gint64 seconds) { m_now.reset(g_date_time_new_from_unix_local(seconds)); }
    // Moves the clock by elapsed seconds, for example from 06:59:59 by 2 to 07:00:01.
    void advance(gint64 seconds) { setEpoch(g_date_time_to_unix(m_now.get()) + seconds); }

    GetNow function()
    {
        // The lambda captures this and returns m_now as it is at call time. Objects built earlier
        // therefore see later set or advance calls, and the Clock must outlive them.
        return [this] { return m_now; };
    }

private:
    CPointer<GDateTime> m_now;
};

gint64 launchEpoch(const LaunchTime &launchTime)
{
    return g_date_time_to_unix(launchTime.getLaunchTime().get());
}

class TimerParserTest : public ::testing::Test
{
protected:
    // Every expected moment assumes the daylight-saving dates of Europe/Berlin, so a different TZ
    // fails the test instead of comparing wrong times.
    void SetUp() override { ASSERT_STREQ("Europe/Berlin", g_getenv("TZ")); }

    LogLinesCapture log;
};

// Every rejected time text is expected to produce exactly this one warning line.
const char *const c_timeWarning = "warning Timer: incorrect schedule time format: 'hh:mm' expected";

TEST_F(TimerParserTest, TimeTexts)
{
    struct Case {
        const char *text;
        bool valid;
        int hour;
        int minute;
    };
    // A one-digit hour is accepted, but a one-digit minute is not. Seconds, a dot, hour 24, minute
    // 60, no colon and a trailing space are all rejected.
    const Case cases[] = {
        {"07:05", true, 7, 5},  {"7:05", true, 7, 5},      {"00:00", true, 0, 0}, {"23:59", true, 23, 59},
        {"07:5", false, 0, 0},  {"07:05:00", false, 0, 0}, {"7.05", false, 0, 0}, {"", false, 0, 0},
        {"24:00", false, 0, 0}, {"12:60", false, 0, 0},    {"0705", false, 0, 0}, {"07:05 ", false, 0, 0},
    };
    for (const Case &c : cases) {
        // Clearing the log per case ties each warning check to its own text.
        log.clear();
        int hour = -1;
        int minute = -1;
        EXPECT_EQ(c.valid, LaunchTimeTools::checkTimeString(c.text, &hour, &minute)) << c.text;
        if (c.valid) {
            EXPECT_EQ(c.hour, hour) << c.text;
            EXPECT_EQ(c.minute, minute) << c.text;
            EXPECT_TRUE(log.lines().empty()) << c.text;
        } else {
            EXPECT_EQ(std::vector<std::string>{c_timeWarning}, log.lines()) << c.text;
        }
    }
    // The pointers are optional.
    EXPECT_TRUE(LaunchTimeTools::checkTimeString("12:30", nullptr, nullptr));
}

TEST_F(TimerParserTest, DayNamesAndDates)
{
    // Days are numbered Monday 1 to Sunday 7. An empty name gives -1, while a lowercase or
    // shortened name gives 0.
    EXPECT_EQ(1, LaunchTimeTools::dayStringToDayNumber("Monday"));
    EXPECT_EQ(7, LaunchTimeTools::dayStringToDayNumber("Sunday"));
    EXPECT_EQ(-1, LaunchTimeTools::dayStringToDayNumber(""));
    EXPECT_EQ(0, LaunchTimeTools::dayStringToDayNumber("monday"));
    EXPECT_EQ(0, LaunchTimeTools::dayStringToDayNumber("Mon"));

    EXPECT_TRUE(LaunchTimeTools::checkDateString("2024-05-04"));
    // A month or day without a leading zero is rejected, with a warning.
    EXPECT_FALSE(LaunchTimeTools::checkDateString("2024-5-4"));
    EXPECT_TRUE(log.contains("warning LaunchTimeTools: wrong format for date, should be 'yyyy-mm-dd'"));

    // 23:59:59 on the Saturday before the spring change.
    Clock clock("2024-03-30 23:59:59");
    CPointer<GDateTime> now = clock.function()();
    // Minute 60 at hour 23 is expected to give today's date. 23:59 and 00:00, both already passed
    // at 23:59:59, give the next day.
    EXPECT_EQ("2024-03-30", LaunchTimeTools::computeDateString(now.get(), 23, 59 + 1));
    EXPECT_EQ("2024-03-31", LaunchTimeTools::computeDateString(now.get(), 23, 59));
    EXPECT_EQ("2024-03-31", LaunchTimeTools::computeDateString(now.get(), 0, 0));
}

// Launch moments of single launch times against `date -d`.
TEST_F(TimerParserTest, LaunchMomentsAcrossBothDaylightSavingChanges)
{
    struct Case {
        const char *now;
        int hour;
        int minute;
        int day;
        const char *expected; // local time as `date -d` reads it
    };
    // day -1 means daily; 1 to 7 means one weekday.
    const Case cases[] = {
        // Daily, ahead today or else tomorrow.
        {"2024-05-06 06:59:30", 7, 0, -1, "2024-05-06 07:00"},
        {"2024-05-06 07:00:00", 7, 0, -1, "2024-05-07 07:00"},
        // Over the night the clocks go forward (2024-03-31) and back (2024-10-27).
        {"2024-03-30 08:00", 7, 0, -1, "2024-03-31 07:00"},
        {"2024-10-26 08:00", 7, 0, -1, "2024-10-27 07:00"},
        // Weekly: a Monday timer seen on a Wednesday, and on a Monday before and after its time.
        {"2024-05-08 12:00", 7, 0, 1, "2024-05-13 07:00"},
        {"2024-05-06 06:00", 7, 0, 1, "2024-05-06 07:00"},
        {"2024-05-06 08:00", 7, 0, 1, "2024-05-13 07:00"},
        // A week that holds a change.
        {"2024-03-24 08:00", 7, 0, 7, "2024-03-31 07:00"},
        {"2024-10-20 08:00", 7, 0, 7, "2024-10-27 07:00"},
        // Sunday timer seen on a Saturday, across the end of a month.
        {"2024-08-31 10:00", 9, 30, 7, "2024-09-01 09:30"},
    };
    for (const Case &c : cases) {
        Clock clock(c.now);
        LaunchTime launchTime(c.hour, c.minute, c.day, clock.function());
        const gint64 expected = epoch(c.expected);
        EXPECT_EQ(expected, launchEpoch(launchTime)) << c.now << " -> " << c.expected;
        // The wait is elapsed seconds, not wall-clock difference. From 2024-03-30 08:00 to
        // 2024-03-31 07:00 it is 22 hours, since an hour is skipped. From 2024-10-26 08:00 to
        // 2024-10-27 07:00 it is 24 hours, since an hour repeats.
        EXPECT_EQ(expected - epoch(c.now), launchTime.getSecondsUntilLaunchTime()) << c.now;
    }
}

TEST_F(TimerParserTest, ATimeTheClockSkipsFallsBackOnTheSameTimeOfTheNextDayLessADay)
{
    // 02:30 does not exist on 2024-03-31; the launch lies 24 hours before 02:30 on April 1st.
    Clock clock("2024-03-30 12:00");
    LaunchTime launchTime(2, 30, -1, clock.function());
    EXPECT_EQ(epoch("2024-04-01 02:30") - 24 * 3600, launchEpoch(launchTime));
    // The moment is shifted, but the date string stays the skipped day.
    EXPECT_EQ("2024-03-31", launchTime.getDateString());
}

TEST_F(TimerParserTest, ReinitMovesToTheNextOccurrence)
{
    Clock clock("2024-05-06 06:00"); // a Monday
    LaunchTime weekly(7, 0, 1, clock.function());
    EXPECT_EQ("2024-05-06", weekly.getDateString());
    // At 06:00 the Monday launch still lies ahead today, and reinit moves it a full week on
    // anyway.
    weekly.reinit();
    EXPECT_EQ(epoch("2024-05-13 07:00"), launchEpoch(weekly));

    LaunchTime daily(7, 0, -1, clock.function());
    // A daily launch likewise moves to tomorrow, even though today's 07:00 is still ahead.
    daily.reinit();
    EXPECT_EQ(epoch("2024-05-07 07:00"), launchEpoch(daily));

    // Reinit on the evening before the clocks go back.
    clock.set("2024-10-26 20:00");
    daily.reinit();
    EXPECT_EQ(epoch("2024-10-27 07:00"), launchEpoch(daily));
    // 20:00 to 07:00 is 11 wall-clock hours, but 12 elapsed hours, because 02:00 to 03:00 repeats.
    EXPECT_EQ(epoch("2024-10-27 07:00") - epoch("2024-10-26 20:00"), daily.getSecondsUntilLaunchTime());
}

TEST_F(TimerParserTest, SecondsAreRoundedAndNegativeOncePassed)
{
    Clock clock("2024-05-06 06:59:59");
    // The launch moment is fixed when the launch time is built; the clock then moves past it.
    LaunchTime launchTime(7, 0, -1, clock.function());
    EXPECT_EQ(1, launchTime.getSecondsUntilLaunchTime());
    // Half a second rounds away from the launch: one second late is 0, two are -1.
    clock.advance(2);
    EXPECT_EQ(0, launchTime.getSecondsUntilLaunchTime());
    clock.advance(1);
    EXPECT_EQ(-1, launchTime.getSecondsUntilLaunchTime());
}

TEST_F(TimerParserTest, WeekdaySchedulesRepeatForEver)
{
    Clock clock("2024-05-08 12:00"); // a Wednesday
    LaunchTimes times(clock.function());
    // Two named days give two launch times and switch on repeat mode.
    times.set(json::parse(R"({"time": "07:00", "days": ["Monday", "Friday"]})"));
    ASSERT_EQ(2u, times.get().size());
    EXPECT_TRUE(times.isRepeatMode());

    // updateCurrentLaunchTime returns seconds until the nearest launch. From Wednesday 12:00 to
    // Friday 07:00 that is 43 hours, 154800 seconds.
    EXPECT_EQ(epoch("2024-05-10 07:00") - epoch("2024-05-08 12:00"), times.updateCurrentLaunchTime());
    ASSERT_NE(nullptr, times.getCurrentLaunchTime());
    EXPECT_EQ("2024-05-10", times.getCurrentLaunchTime()->getDateString());

    clock.set("2024-05-10 07:00:01");
    // In repeat mode, the launch time that is over is reinitialised rather than removed: the
    // current one is cleared and both entries stay.
    times.setCurrentLaunchTimeIsOver();
    EXPECT_TRUE(log.contains("info LaunchTimes: re-initializing current launch time because repeat mode is active"));
    EXPECT_EQ(nullptr, times.getCurrentLaunchTime());
    EXPECT_EQ(2u, times.get().size());
    // Friday 07:00:01 to Monday 07:00 is 259199 seconds.
    EXPECT_EQ(epoch("2024-05-13 07:00") - epoch("2024-05-10 07:00:01"), times.updateCurrentLaunchTime());
    EXPECT_EQ("2024-05-13", times.getCurrentLaunchTime()->getDateString());
    EXPECT_FALSE(times.areAllLaunchTimesOver());
}

TEST_F(TimerParserTest, ScheduleForms)
{
    Clock clock("2024-05-08 12:00");
    struct Case {
        const char *schedule;
        size_t launchTimes;
        bool repeat;
        const char *launchOnceDate;
    };
    // Cases: an empty days array gives one launch without repeat. [""] or an unknown day name
    // still counts as repeat. A duplicate day adds two launch times. Lowercase or numeric days are
    // skipped with a warning. Only a well-formed date string is kept as the launch-once date. A
    // missing or bad time adds nothing.
    const Case cases[] = {
        {R"({"time": "07:00", "days": []})", 1, false, ""},
        {R"({"time": "07:00", "days": [""]})", 1, true, ""},
        {R"({"time": "07:00", "days": ["Monday", "Monday"]})", 2, true, ""},
        {R"({"time": "07:00", "days": ["Monday", "monday", 3]})", 1, true, ""},
        {R"({"time": "07:00"})", 1, false, ""},
        {R"({"time": "07:00", "date": "2024-05-09"})", 1, false, "2024-05-09"},
        {R"({"time": "07:00", "date": "2024-5-9"})", 1, false, ""},
        {R"({"time": "07:00", "date": 20240509})", 1, false, ""},
        {R"({"time": "7.00"})", 0, false, ""},
        // No time: nothing is added, and nothing throws.
        {R"({"days": ["Monday"]})", 0, true, ""},
        {R"({"time": 700, "days": ["Monday"]})", 0, true, ""},
    };
    for (const Case &c : cases) {
        LaunchTimes times(clock.function());
        // set must not throw for any of these object forms.
        EXPECT_NO_THROW(times.set(json::parse(c.schedule))) << c.schedule;
        EXPECT_EQ(c.launchTimes, times.get().size()) << c.schedule;
        EXPECT_EQ(c.repeat, times.isRepeatMode()) << c.schedule;
        EXPECT_EQ(c.launchOnceDate, times.getLaunchOnceDate()) << c.schedule;
    }
    EXPECT_TRUE(log.contains("warning LaunchTimes: wrong weekday string monday"));
    EXPECT_TRUE(log.contains("warning LaunchTimes: wrong weekday string 3"));
    EXPECT_TRUE(log.contains("warning LaunchTimes: schedule without a time text, no launch time added"));

    LaunchTimes times(clock.function());
    // An array instead of an object is expected to throw nlohmann's type_error.
    EXPECT_THROW(times.set(json::array()), json::type_error);
}

TEST_F(TimerParserTest, ADailyScheduleFiresOnceAndIsOver)
{
    Clock clock("2024-05-08 12:00");
    LaunchTimes times(clock.function());
    times.set(json::parse(R"({"time": "13:00"})"));
    // 12:00 to 13:00 is 3600 seconds.
    EXPECT_EQ(3600u, times.updateCurrentLaunchTime());
    clock.set("2024-05-08 13:00");
    // Without repeat, the launch time that is over is removed, which leaves nothing to wait for.
    times.setCurrentLaunchTimeIsOver();
    EXPECT_TRUE(log.contains("info LaunchTimes: removing current launch time"));
    EXPECT_TRUE(times.areAllLaunchTimesOver());
    EXPECT_EQ(0u, times.updateCurrentLaunchTime());
    EXPECT_TRUE(log.contains("info LaunchTimes: there is no next launch time"));

    // A second call with no current launch time only warns.
    times.setCurrentLaunchTimeIsOver();
    EXPECT_TRUE(log.contains("warning LaunchTimes: there is no current time to elapse"));
}

TEST_F(TimerParserTest, ALaunchTimeJustPastIsNoLongWait)
{
    // A launch time whose moment has passed (the program woke up late) is no wait of 2^32 - n
    // seconds.
    for (const char *late : {"2024-05-08 07:00:01", "2024-05-08 07:00:02", "2024-05-08 07:05"}) {
        Clock clock("2024-05-08 06:59:59");
        LaunchTimes times(clock.function());
        // Each launch time is built one second before 07:00, and the clock is then moved past it.
        // The result must be 0 with no current launch time.
        times.addLaunchTime("07:00", "");
        clock.set(late);
        EXPECT_EQ(0u, times.updateCurrentLaunchTime()) << late;
        EXPECT_EQ(nullptr, times.getCurrentLaunchTime()) << late;
    }

    Clock clock("2024-05-08 06:59:59");

    // With another launch time ahead, the one ahead is taken.
    LaunchTimes two(clock.function());
    two.addLaunchTime("07:00", "Wednesday");
    two.addLaunchTime("08:00", "Wednesday");
    // At 07:00:01 only the 08:00 launch still lies ahead, 3599 seconds away.
    clock.set("2024-05-08 07:00:01");
    EXPECT_EQ(3599u, two.updateCurrentLaunchTime());
    ASSERT_NE(nullptr, two.getCurrentLaunchTime());
    EXPECT_EQ(8, two.getCurrentLaunchTime()->getHour());
}

TEST_F(TimerParserTest, OneTimeDates)
{
    struct Case {
        const char *now;
        bool passed;
        unsigned seconds; // 0: nothing to wait for
    };
    const Case cases[] = {
        {"2024-05-01 08:00", false, 23 * 3600}, // the day before: the launch lies on the date
        {"2024-05-02 06:00", false, 3600},      // the day itself, before the time
        {"2024-05-02 08:00", true, 0},          // the day itself, after the time
        {"2024-05-03 08:00", true, 0},          // the day after
    };
    for (const Case &c : cases) {
        Clock clock(c.now);
        LaunchTimes times(clock.function());
        // The date string is parsed per case on each case's own clock.
        times.set(json::parse(R"({"time": "07:00", "date": "2024-05-02"})"));
        // hasPassedInTheMeantime becomes true once the dated day's 07:00 has passed.
        EXPECT_EQ(c.passed, times.hasPassedInTheMeantime()) << c.now;
        EXPECT_EQ(c.seconds, times.updateCurrentLaunchTime()) << c.now;
        EXPECT_EQ(c.seconds != 0, times.getCurrentLaunchTime() != nullptr) << c.now;
    }

    // Several launch times with a date: the first is asked, with an error line.
    Clock clock("2024-05-02 06:00");
    LaunchTimes times(clock.function());
    // With no launch times at all, the answer is false.
    EXPECT_FALSE(times.hasPassedInTheMeantime());
    times.set(json::parse(R"({"time": "07:00", "date": "2024-05-02"})"));
    times.addLaunchTime("08:00", "");
    // With two launch times, the first one is answered, and an error line is logged.
    EXPECT_FALSE(times.hasPassedInTheMeantime());
    EXPECT_TRUE(log.contains("error LaunchTimes: too many launch times"));
}

// The timers of the fixture file: one of them has a number for a room's UDN.
class TimersFileTest : public TimerParserTest
{
protected:
    void SetUp() override
    {
        TimerParserTest::SetUp();
        // The fixture is found through SONAVERA_SOURCE_DIR. The two asserts below guard the
        // index-based checks of the tests that follow.
        timers = TimerParser::readTimerJsonDocument(std::string(std::getenv("SONAVERA_SOURCE_DIR")) +
                                                    "/core/libsonaveracpp/tests/fixtures/timers.json");
        ASSERT_TRUE(timers.is_array());
        ASSERT_EQ(4u, timers.size());
    }

    json timers;
};

TEST_F(TimersFileTest, OneBadUdnInvalidatesOnlyItsTimer)
{
    std::vector<bool> valid;
    for (const json &timer : timers) {
        bool result = false;
        // A numeric udn must make isJsonComplete return false, not throw. Only the third timer is
        // expected to be invalid.
        EXPECT_NO_THROW(result = TimerParser::isJsonComplete(timer)) << timer["id"];
        valid.push_back(result);
    }
    EXPECT_EQ((std::vector<bool>{true, true, false, true}), valid);
    EXPECT_TRUE(log.contains("warning TimerParser: error: udn is not a json string"));
    EXPECT_TRUE(log.contains("warning TimerParser: title is missing for timer"));
}

TEST_F(TimersFileTest, RoomFilter)
{
    // Collects the distinct udn strings of all timers; the numeric one is not among them.
    EXPECT_EQ((std::set<String>{"uuid:bedroom", "uuid:kitchen", "uuid:nursery"}),
              TimerParser::getRoomsFromJson(timers));

    // changed starts with a leftover entry and afterwards holds only the two affected ids, so its
    // old contents are expected to be replaced.
    std::vector<String> changed{"stale"};
    // Removing the kitchen removes one of wake-up's rooms and party's only room. 4 timers become
    // 3.
    json result = TimerParser::removeRoomsFromJson(timers, {"uuid:kitchen"}, changed);
    EXPECT_EQ((std::vector<String>{"wake-up", "party"}), changed);
    ASSERT_EQ(3u, result.size());
    // One of two rooms removed: the other stays, reduced to "udn" and "volume".
    EXPECT_EQ("wake-up", result[0]["id"]);
    EXPECT_EQ(json::parse(R"([{"udn": "uuid:bedroom", "volume": 15}])"), result[0]["rooms"]);
    EXPECT_EQ(timers[0]["schedule"], result[0]["schedule"]);
    // Untouched timers stay as they were, the one with the numeric UDN included.
    EXPECT_EQ(timers[2], result[1]);
    EXPECT_EQ(timers[3], result[2]);
    EXPECT_TRUE(log.contains("notice TimerParser: timer \"party\" removed, because its only room was removed"));
    EXPECT_TRUE(log.contains("info TimerParser: timer \"wake-up\" : room list reduced by one or more rooms"));

    // Removing both rooms of the first timer drops it too.
    result = TimerParser::removeRoomsFromJson(timers, {"uuid:kitchen", "uuid:bedroom"}, changed);
    EXPECT_EQ((std::vector<String>{"wake-up", "party"}), changed);
    EXPECT_EQ(2u, result.size());
}

TEST_F(TimerParserTest, RoomFilterEdges)
{
    const json timers = json::parse(R"([
        {"title": "no id", "rooms": [{"udn": "a", "volume": 5}]},
        {"id": "no rooms"},
        {"id": "rooms no array", "rooms": {"udn": "a"}},
        {"id": "roomless entries", "rooms": [{"volume": 3}, {"udn": "b", "volume": 4}]},
        {"id": 7, "rooms": [{"udn": "a"}, {"udn": "b", "volume": 9, "x": 1}]},
        "no object"
    ])");
    std::vector<String> changed;
    // Entries that have no id, lack a rooms array, hold a rooms object instead of an array, or are
    // not objects are dropped. Entries whose rooms lack a udn stay untouched and unreported. Timer
    // 7 loses room a, its room b keeps only udn and volume, and it is reported as "7".
    json result = TimerParser::removeRoomsFromJson(timers, {"a"}, changed);
    EXPECT_EQ(json::parse(R"([
        {"id": "no rooms"},
        {"id": "roomless entries", "rooms": [{"volume": 3}, {"udn": "b", "volume": 4}]},
        {"id": 7, "rooms": [{"udn": "b", "volume": 9}]}
    ])"),
              result);
    EXPECT_EQ((std::vector<String>{"7"}), changed);
    EXPECT_EQ((std::set<String>{"a", "b"}), TimerParser::getRoomsFromJson(timers));
    // Input that is not an array gives an empty room set here, and an empty array from
    // removeRoomsFromJson.
    EXPECT_TRUE(TimerParser::getRoomsFromJson(json("text")).empty());
    EXPECT_EQ(json::array(), TimerParser::removeRoomsFromJson(json(5), {"a"}, changed));
}

TEST_F(TimerParserTest, Validators)
{
    const json valid = json::parse(R"({
        "id": "t", "title": "T", "subtitle": "S",
        "schedule": {"time": "07:00", "days": ["Monday"]},
        "source": {}, "rooms": [{"udn": "u", "volume": 50}], "enabled": true, "upnpClass": "c"
    })");
    // Every case below changes one member of this baseline, so the baseline itself must pass.
    ASSERT_TRUE(TimerParser::isJsonComplete(valid));

    struct Case {
        const char *pointer; // the member changed
        const char *value;   // its new JSON text, or nullptr to remove it
        bool expected;
        const char *warning; // expected warning, or nullptr
    };
    // A missing title or subtitle only warns. A date is checked only when days are absent.
    // "04.05.2024" is accepted while "4.5.24" is not. Volume must be a number from 1 to 100: 100.5
    // passes, while 0, 101, -1, very large integers and 1e300 fail.
    const Case cases[] = {
        {"/schedule", nullptr, false, nullptr},
        {"/source", nullptr, false, nullptr},
        {"/rooms", nullptr, false, nullptr},
        {"/enabled", nullptr, false, nullptr},
        {"/upnpClass", nullptr, false, nullptr},
        {"/title", nullptr, true, "warning TimerParser: title is missing for timer"},
        {"/subtitle", nullptr, true, "warning TimerParser: subtitle is missing for timer"},
        {"/schedule/time", nullptr, false, nullptr},
        {"/schedule/time", "7", false, "warning TimerParser: error: time is not a json string"},
        {"/schedule/time", "\"07:5\"", false, c_timeWarning},
        {"/schedule/days", "[]", true, nullptr},
        {"/schedule/days", "[\"\"]", true, nullptr},
        {"/schedule/days", "\"Monday\"", false, "warning TimerParser: error: days is not a json array"},
        {"/schedule/days", "[\"monday\"]", false, "warning TimerParser: error: wrong day in json: \"monday\""},
        {"/schedule/days", "[1]", false, "warning TimerParser: error: wrong day in json: 1"},
        {"/schedule", "{\"time\": \"07:00\", \"date\": \"2024-05-04\"}", true, nullptr},
        {"/schedule", "{\"time\": \"07:00\", \"date\": \"04.05.2024\"}", true, nullptr},
        {"/schedule", "{\"time\": \"07:00\", \"date\": \"4.5.24\"}", false,
         "warning LaunchTimeTools: wrong format for date, should be 'yyyy-mm-dd'"},
        {"/schedule", "{\"time\": \"07:00\", \"date\": 20240504}", false,
         "warning TimerParser: error: date is not a json string"},
        // A date beside days is not looked at.
        {"/schedule", "{\"time\": \"07:00\", \"days\": [], \"date\": 1}", true, nullptr},
        {"/schedule", "[]", false, nullptr},
        {"/rooms", "[]", true, nullptr},
        {"/rooms", "{}", false, "warning TimerParser: error: rooms is not a json array"},
        {"/rooms/0/udn", nullptr, false, "warning TimerParser: error: room udn is missing"},
        {"/rooms/0", "\"u\"", false, "warning TimerParser: error: room udn is missing"},
        {"/rooms/0/udn", "42", false, "warning TimerParser: error: udn is not a json string"},
        {"/rooms/0/volume", nullptr, false, "warning TimerParser: error: room volume is missing"},
        {"/rooms/0/volume", "\"50\"", false, "warning TimerParser: error: room volume is not a json number"},
        {"/rooms/0/volume", "true", false, "warning TimerParser: error: room volume is not a json number"},
        {"/rooms/0/volume", "0", false, "warning TimerParser: error: room volume is not between 1 and 100"},
        {"/rooms/0/volume", "101", false, "warning TimerParser: error: room volume is not between 1 and 100"},
        {"/rooms/0/volume", "-1", false, "warning TimerParser: error: room volume is not between 1 and 100"},
        {"/rooms/0/volume", "4294967297", false, "warning TimerParser: error: room volume is not between 1 and 100"},
        {"/rooms/0/volume", "18446744073709551615", false,
         "warning TimerParser: error: room volume is not between 1 and 100"},
        {"/rooms/0/volume", "1e300", false, "warning TimerParser: error: room volume is not between 1 and 100"},
        {"/rooms/0/volume", "1", true, nullptr},
        {"/rooms/0/volume", "100", true, nullptr},
        {"/rooms/0/volume", "100.5", true, nullptr},
        {"/rooms/0/extra", "1", true, nullptr},
    };
    for (const Case &c : cases) {
        log.clear();
        json timer = valid;
        const json::json_pointer pointer(c.pointer);
        if (c.value == nullptr) {
            // Removal erases the last key from its parent. For /rooms/0/udn, that erases "udn"
            // from /rooms/0.
            timer[pointer.parent_pointer()].erase(pointer.back());
        } else {
            // operator[] with a pointer replaces the member, or creates it as for /rooms/0/extra.
            timer[pointer] = json::parse(c.value);
        }
        // Starts opposite to the expected value, so a throw leaves a result that fails the next
        // check.
        bool result = !c.expected;
        EXPECT_NO_THROW(result = TimerParser::isJsonComplete(timer)) << c.pointer << " " << (c.value ? c.value : "-");
        EXPECT_EQ(c.expected, result) << c.pointer << " " << (c.value ? c.value : "-");
        if (c.warning != nullptr) {
            EXPECT_TRUE(log.contains(c.warning)) << c.pointer << " " << (c.value ? c.value : "-");
        } else {
            EXPECT_TRUE(log.lines().empty()) << c.pointer << " " << (c.value ? c.value : "-");
        }
    }

    log.clear();
    // A whole array instead of a timer object is rejected, and warns about both the title and the
    // subtitle.
    EXPECT_FALSE(TimerParser::isJsonComplete(json::array()));
    EXPECT_TRUE(log.contains("warning TimerParser: title is missing for timer"));
    EXPECT_TRUE(log.contains("warning TimerParser: subtitle is missing for timer"));
}

class TimersFileReadingTest : public TimerParserTest
{
protected:
    void SetUp() override
    {
        TimerParserTest::SetUp();
        CPointer<GError> error;
        // g_dir_make_tmp replaces XXXXXX and creates the directory in the system temporary
        // directory.
        CPointer<char> dir(g_dir_make_tmp("timers-XXXXXX", error.assign()));
        ASSERT_TRUE(dir) << error->message;
        m_dir = dir.get();
    }
    void TearDown() override
    {
        // The files are removed first, because g_rmdir only removes an empty directory.
        for (const std::string &file : m_files) {
            g_remove(file.c_str());
        }
        g_rmdir(m_dir.c_str());
    }

    std::string write(const std::string &name, const std::string &contents)
    {
        const std::string path = m_dir + "/" + name;
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is read.
        std::ofstream(path) << contents;
        m_files.push_back(path);
        return path;
    }

    std::string m_dir;
    std::vector<std::string> m_files;
};

TEST_F(TimersFileReadingTest, MissingBrokenAndOtherDocuments)
{
    // A missing file gives an empty array and logs nothing.
    EXPECT_EQ(json::array(), TimerParser::readTimerJsonDocument(m_dir + "/timers.json"));
    EXPECT_TRUE(log.lines().empty());

    const std::string brace = write("brace.json", "{");
    EXPECT_EQ(json::array(), TimerParser::readTimerJsonDocument(brace));
    ASSERT_EQ(1u, log.lines().size());
    // find returning 0 checks only the prefix; the parser's own message follows it.
    EXPECT_EQ(0u, log.lines()[0].find("warning TimerParser: unable to parse timer file " + brace + " - error: "))
        << log.lines()[0];

    // Whatever the file holds is the result; comments are no JSON.
    EXPECT_EQ(json::parse(R"({"a": 1})"), TimerParser::readTimerJsonDocument(write("object.json", R"({"a": 1})")));
    log.clear();
    // The trailing comment makes the text unparsable, which gives an empty array and one warning.
    EXPECT_EQ(json::array(), TimerParser::readTimerJsonDocument(write("comment.json", "[] // none")));
    EXPECT_EQ(1u, log.lines().size());

    EXPECT_EQ("/tmp/timers.json", Config::c_temporaryTimersPath);
    EXPECT_EQ("/var/sonavera-1.0/timers.json", Config::c_persistentTimersPath);
}

} // namespace
