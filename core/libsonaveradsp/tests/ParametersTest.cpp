// Module parameters read as numbers and flags, their graph description, and the configuration
// errors with their numbered-placeholder messages.

#include <sonaveradsp/IllegalArgumentException.h>
#include <sonaveradsp/Parameters.h>

#include <sonaveracpp/FormatString.h>
#include <sonaveracpp/ParsingException.h>

#include <gtest/gtest.h>

#include <stdexcept>

using Morvex::IllegalArgumentException;
using Morvex::Parameters;
using Morvex::ParsingException;
using Morvex::Tools::formatString;

namespace
{

TEST(Parameters, AbsentKeys)
{
    // A Parameters with no pairs gives "0" from get but "" from getString, so numeric reads of an
    // absent key come out as zero and the flag as false.
    const Parameters none;
    EXPECT_EQ(none.get("gain"), "0");
    EXPECT_EQ(none.getString("gain"), "");
    EXPECT_EQ(none.getInt("gain"), 0);
    EXPECT_EQ(none.getDouble("gain"), 0.0);
    EXPECT_FALSE(none.getBool("gain"));
}

TEST(Parameters, Numbers)
{
    // getInt reads a leading integer and drops what follows ("12abc" gives 12, "3.7" gives 3); an
    // empty value reads as 0, while letters, blanks alone or overflow throw.
    const Parameters p{{"int", "  42"},  {"trailing", "12abc"}, {"fraction", "3.7"}, {"letter", "x"},
                       {"empty", ""},    {"db", "-3.5dB"},      {"blanks", "   "},   {"huge", "99999999999"},
                       {"big", "1e999"}, {"hex", "0x10"}};
    EXPECT_EQ(p.getInt("int"), 42);
    EXPECT_EQ(p.getInt("trailing"), 12);
    EXPECT_EQ(p.getInt("fraction"), 3);
    EXPECT_EQ(p.getInt("empty"), 0);
    EXPECT_THROW(p.getInt("letter"), std::invalid_argument);
    EXPECT_THROW(p.getInt("huge"), std::out_of_range);
    EXPECT_DOUBLE_EQ(p.getDouble("db"), -3.5);
    EXPECT_DOUBLE_EQ(p.getDouble("hex"), 16.0);
    EXPECT_EQ(p.getDouble("empty"), 0.0);
    EXPECT_THROW(p.getDouble("blanks"), std::invalid_argument);
    EXPECT_THROW(p.getDouble("big"), std::out_of_range);
}

TEST(Parameters, Flags)
{
    // Only "1" and yes, true or on in any letter case read as true; padding, "01" or extra
    // characters make the flag false.
    const struct {
        const char *value;
        bool expected;
    } cases[] = {{"1", true},   {"YES", true},  {"True", true}, {"on", true},   {"oN", true},
                 {"01", false}, {"0", false},   {"2", false},   {"no", false},  {"off", false},
                 {"", false},   {" on", false}, {"on ", false}, {"yes!", false}};
    for (const auto &c : cases) {
        EXPECT_EQ(Parameters({{"flag", c.value}}).getBool("flag"), c.expected) << "'" << c.value << "'";
    }
}

TEST(Parameters, PairsAndDescription)
{
    // A repeated key keeps a single pair holding the later value.
    Parameters p{{"a", "1"}, {"a", "2"}};
    EXPECT_EQ(p.getParams().size(), 1u);
    EXPECT_EQ(p.get("a"), "2");
    p.set("a", " 3 ");
    EXPECT_EQ(p.getString("a"), " 3 ") << "values are kept byte for byte";
    p.clear();
    EXPECT_TRUE(p.getParams().empty());
    EXPECT_EQ(p.describe(), "");

    // Each pair is written as two spaces, key=value and a literal "\l"; "gain" comes out before
    // "q" although "q" was given first.
    const Parameters described{{"q", "0.7"}, {"gain", "3"}};
    EXPECT_EQ(described.describe(), "  gain=3\\l  q=0.7\\l");
}

TEST(ConfigurationErrors, MessagesGoToStandardError)
{
    // Constructing the exception already writes its message to standard error; %0 and %1 take the
    // extra arguments in order.
    testing::internal::CaptureStderr();
    const IllegalArgumentException illegal("inport %0 of module %1 does not exist", 2u, std::string("eq"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "inport 2 of module eq does not exist");
    EXPECT_STREQ(illegal.what(), "inport 2 of module eq does not exist");

    testing::internal::CaptureStderr();
    const ParsingException parsing("Input port %0 of module %1 is not connected!\n", 2u, std::string("eq"));
    // ParsingException writes one more newline after its message.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Input port 2 of module eq is not connected!\n\n");

    // formatString turns %% into %, gives an empty string when a placeholder has no argument (%2
    // with two), and prefixes a warning for a printf-style lone %.
    EXPECT_EQ(formatString("100%% sure"), "100% sure");
    EXPECT_EQ(formatString("%2", std::string("a"), std::string("b")), "");
    EXPECT_EQ(formatString("50% off"),
              "do not use printf like patterns, instead use %0, %1, %2... and %% for the % itself -> 50% off");
}

} // namespace
