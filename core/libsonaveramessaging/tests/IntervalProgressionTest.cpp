// The back-off of discovery requests.

#include <sonaveramessaging/IntervalProgression.h>

#include <gtest/gtest.h>

using Morvex::Messaging::Detail::IntervalProgression;
using std::chrono::milliseconds;

namespace
{

TEST(IntervalProgressionTest, HostFinderSequence)
{
    // 500 ms for the first 60 calls, which add up to 30000 ms, the third argument. After that, 10
    // calls at each doubling up to 16000 ms, which then holds.
    IntervalProgression progression(milliseconds(500), milliseconds(16000), milliseconds(30000), 10);
    // Call number from which each interval holds.
    const struct {
        int from;
        int to;
        milliseconds interval;
    } phases[] = {{1, 60, milliseconds(500)},   {61, 70, milliseconds(1000)},  {71, 80, milliseconds(2000)},
                  {81, 90, milliseconds(4000)}, {91, 100, milliseconds(8000)}, {101, 300, milliseconds(16000)}};
    int call = 1;
    for (const auto &phase : phases) {
        // call carries over between phases, so each phase continues the count where the previous
        // one stopped.
        for (; call <= phase.to; ++call) {
            ASSERT_EQ(progression.getNext(), phase.interval) << "call " << call;
        }
    }
    // restart goes back to the start interval, whatever phase the progression has reached.
    progression.restart();
    EXPECT_EQ(progression.getNext(), milliseconds(500));
}

TEST(IntervalProgressionTest, CollisionCheckerIntervalIsConstant)
{
    // With the start interval equal to the maximum and a third argument of 0, every call returns
    // 250 ms.
    IntervalProgression progression(milliseconds(250), milliseconds(250), milliseconds(0), 10);
    for (int call = 0; call < 50; ++call) {
        ASSERT_EQ(progression.getNext(), milliseconds(250));
    }
}

TEST(IntervalProgressionDeathTest, PreconditionsAreAssertions)
{
    // The second argument of EXPECT_DEATH is a regular expression, so the parentheses of the
    // assertion text are escaped.
    EXPECT_DEATH(IntervalProgression(milliseconds(0), milliseconds(10), milliseconds(0), 1),
                 "startInterval.count\\(\\) > 0");
    EXPECT_DEATH(IntervalProgression(milliseconds(20), milliseconds(10), milliseconds(0), 1),
                 "startInterval.count\\(\\) <= maxInterval.count\\(\\)");
    EXPECT_DEATH(IntervalProgression(milliseconds(1), milliseconds(10), milliseconds(0), 0u),
                 "intervalRepeatCount > 0u");
}

} // namespace
