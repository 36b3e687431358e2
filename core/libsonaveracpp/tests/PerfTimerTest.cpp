/*
 * Tests PerfTimer's reports as captured by LogLinesCapture. Each timer logs one "info PerfTimer:"
 * line when it ends, indented by its nesting depth and followed by its duration in seconds.
 * nestedTimers builds a fixed tree per tag, reportOf picks one tag's lines out of the whole log,
 * and expectNestedReport checks their order, indentation and number format. Further tests run two
 * threads at once and check which timers obey the PerfTimer::enable switch.
 */
#include "LogLinesCapture.h"

#include <sonaveracpp/PerfTimer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Morvex::Tools;
using LogLinesTesting::LogLinesCapture;

namespace
{

// "A" containing "B" containing "C", then "D" inside "A".
void nestedTimers(const std::string &tag)
{
    // a lives to the end of the function. b and c end at the inner closing brace, c nested inside
    // b because it starts later, and d starts after b has ended, so it sits beside b under a.
    PerfTimer a(tag + "A", PerfTimerAlways);
    {
        PerfTimer b(tag + "B", PerfTimerAlways);
        PerfTimer c(tag + "C", PerfTimerAlways);
    }
    PerfTimer d(tag + "D", PerfTimerAlways);
}

// The report lines of one tag, in the order logged.
std::vector<std::string> reportOf(const std::vector<std::string> &all, const std::string &tag)
{
    std::vector<std::string> lines;
    for (const std::string &line : all) {
        // Tags end in '-', so "left1-" does not match the lines of "left11-": there a '1' follows
        // "left1", not '-'.
        if (line.find(tag) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Seconds as "%f" writes them: digits, a point and six decimals.
bool isSeconds(const std::string &text)
{
    const size_t point = text.find('.');
    // For example, "0.000123" has its point at 1 and size 8 = 1 + 7; at least one digit must
    // precede the point and no second point may follow.
    return point != std::string::npos && point > 0 && text.size() == point + 7 &&
           text.find_first_not_of("0123456789.") == std::string::npos && text.find('.', point + 1) == std::string::npos;
}

void expectNestedReport(const std::vector<std::string> &lines, const std::string &tag)
{
    // ASSERT inside a void helper returns only from the helper; the calling test continues.
    ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
    // Each nesting level adds three spaces, and '%' is replaced by the tag.
    const char *expected[] = {"info PerfTimer: %A took ", "info PerfTimer:    %B took ",
                              "info PerfTimer:       %C took ", "info PerfTimer:    %D took "};
    for (size_t i = 0; i < 4; ++i) {
        std::string head = expected[i];
        head.replace(head.find('%'), 1, tag);
        EXPECT_EQ(lines[i].compare(0, head.size(), head), 0) << lines[i];
        EXPECT_TRUE(isSeconds(lines[i].substr(head.size()))) << lines[i];
    }
}

TEST(PerfTimer, NestedTimersReportInStartOrderWithIndentation)
{
    LogLinesCapture log;
    nestedTimers("one-");
    expectNestedReport(reportOf(log.lines(), "one-"), "one-");
}

TEST(PerfTimer, ThreadsKeepTheirOwnTreesWhileRunningTogether)
{
    LogLinesCapture log;
    const int c_rounds = 200;
    std::atomic<int> ready{0};
    auto run = [&](const std::string &tag) {
        ++ready;
        // Busy-waits until both threads have started, so their timers run and log at the same
        // time.
        while (ready < 2) {
        }
        for (int round = 0; round < c_rounds; ++round) {
            // The round number in the tag lets each round's four lines be found and checked
            // separately.
            nestedTimers(tag + std::to_string(round) + "-");
        }
    };
    std::thread first(run, "left");
    std::thread second(run, "right");
    first.join();
    second.join();
    const std::vector<std::string> all = log.lines();
    for (int round = 0; round < c_rounds; ++round) {
        for (const std::string side : {"left", "right"}) {
            const std::string tag = side + std::to_string(round) + "-";
            expectNestedReport(reportOf(all, tag), tag);
        }
    }
}

TEST(PerfTimer, TimersFollowTheSwitchUnlessToldToAlwaysMeasure)
{
    LogLinesCapture log;
    ASSERT_FALSE(PerfTimer::enable);
    {
        PerfTimer always("always", PerfTimerAlways);
    }
    {
        PerfTimer following("following", PerfTimerIfEnabled);
    }
    {
        PerfTimer byLine("someFunction", 12);
    }
    std::vector<std::string> lines = log.linesStartingWith("info PerfTimer:");
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    // rfind(prefix, 0) == 0 is a prefix test.
    EXPECT_EQ(lines[0].rfind("info PerfTimer: always took ", 0), 0u);

    log.clear();
    PerfTimer::enable = true;
    {
        PerfTimer following("following", PerfTimerIfEnabled);
    }
    {
        PerfTimer byLine("someFunction", 12);
    }
    // The switch is turned off again before the ASSERTs below, which could return early and leave
    // it on for later tests.
    PerfTimer::enable = false;
    lines = log.linesStartingWith("info PerfTimer:");
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    // Two top-level timers report one after the other, each when it ends.
    EXPECT_EQ(lines[0].rfind("info PerfTimer: following took ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("info PerfTimer: Function someFunction, Line 12 took ", 0), 0u);
}

} // namespace
