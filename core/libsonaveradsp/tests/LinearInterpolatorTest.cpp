// Breakpoint tables: lookups inside, below and above the table, the text's grammar and its
// limits, and a refused table leaving the one in force.

#include <sonaveradsp/LinearInterpolator.h>

#include <sonaveracpp/ParsingException.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using Morvex::LinearInterpolator;

namespace
{

using tKey = LinearInterpolator::tKey;

float lookUp(const LinearInterpolator &table, float key)
{
    return table.getInterpolated(tKey::fromFloat(key)).toFloat();
}

TEST(LinearInterpolator, Lookups)
{
    struct Case {
        const char *table;
        float key;
        float value;
    };
    const Case cases[] = {
        {"5=3", -1000, 3},
        {"5=3", 5, 3},
        {"5=3", 4000, 3},
        {"-60=8,-30=4,0=0", -120, 8},
        {"-60=8,-30=4,0=0", 10, 0},
        {"-60=8,-30=4,0=0", -30, 4},
        {"-60=8,-30=4,0=0", -45, 6},
        {"0=0,-60=8", -30, 4},           // any order
        {"1=1,1=2", 1, 2},               // the later breakpoint wins
        {",,a,1=1,,3=5,", 2, 3},         // tokens without "=" and empty ones are skipped
        {"  -10=  1.5xyz,10=2.5", 0, 2}, // leading blanks and trailing characters
        {"0=0,5000=2", 2048, 1},         // a key of 4096 or more saturates to the largest key
        {"0=0,5000=2", 6000, 2},
        {"0=-4096,1=0", 0, -4096},
    };
    for (const Case &c : cases) {
        LinearInterpolator table;
        table.load(c.table);
        EXPECT_FLOAT_EQ(lookUp(table, c.key), c.value) << c.table << " at " << c.key;
    }
}

TEST(LinearInterpolator, HalfwayGivesTheMeanInRawIntegers)
{
    LinearInterpolator table;
    table.load("-60=8,0=0");
    EXPECT_EQ(table.getInterpolated(tKey::fromInt(-30)).getRaw(), 4 << 19);
    table.load("0=1,1=2");
    EXPECT_EQ(table.getInterpolated(tKey::fromFloat(0.5f)).getRaw(), (3 << 19) / 2);
}

TEST(LinearInterpolator, ATokenOverMaximumLengthIsCutAndEndsTheText)
{
    LinearInterpolator table;
    // 1022 characters of blanks and "1=2": the cut token is "  ...  1=" (no value) or read whole.
    const std::string exact = std::string(1020, ' ') + "1=2"; // 1023 characters: read whole
    table.load(exact + ",5=7");
    EXPECT_FLOAT_EQ(lookUp(table, 10), 7);

    const std::string longer = "1=2" + std::string(1100, ' ');
    table.load(longer + ",5=7");
    EXPECT_FLOAT_EQ(lookUp(table, 10), 2) << "the breakpoint after the cut token is not read";
}

TEST(LinearInterpolator, RefusedTablesLeaveTheOneInForce)
{
    LinearInterpolator table;
    EXPECT_THROW(table.getInterpolated(tKey()), std::invalid_argument);
    table.load("0=1");
    struct Case {
        const char *text;
        bool invalidArgument; // else ParsingException or out_of_range
    };
    const Case cases[] = {{"2=2,x=1", true}, {"2=2,1=", true},   {"2=2,=1", true}, {"2=2,1=4096", false},
                          {"1=inf", false},  {"1=1e999", false}, {"nan=1", false}, {"1=-5000", false}};
    for (const Case &c : cases) {
        EXPECT_ANY_THROW(table.load(c.text)) << c.text;
        EXPECT_FLOAT_EQ(lookUp(table, 2), 1) << c.text;
    }
    EXPECT_THROW(table.load("1=4096"), Morvex::ParsingException);
    EXPECT_THROW(table.load("1=1e999"), std::out_of_range);
    EXPECT_THROW(table.load("1=y"), std::invalid_argument);

    table.load("no breakpoints");
    EXPECT_TRUE(table.isEmpty());
    EXPECT_THROW(table.getInterpolated(tKey()), std::invalid_argument);
}

} // namespace
