/*
 * Tests formatString, which replaces %0, %1 and so on with the argument of that index and turns %%
 * into a single %. An index without an argument, including an overlong number, yields an empty
 * result. A printf-like pattern or a trailing single % yields the pattern preceded by a warning.
 * Arguments may mix numbers and strings. ParsingException formats its message the same way, prints
 * it with a newline to stderr on construction and returns it from what().
 */
#include <sonaveracpp/FormatString.h>
#include <sonaveracpp/ParsingException.h>

#include <gtest/gtest.h>

using Morvex::ParsingException;
using Morvex::Tools::formatString;

namespace
{
const std::string c_printfWarning =
    "do not use printf like patterns, instead use %0, %1, %2... and %% for the % itself -> ";

TEST(FormatStringTest, Patterns)
{
    struct Case {
        std::string pattern;
        std::vector<std::string> arguments;
        std::string expected;
    };
    const Case cases[] = {
        {"Input port %0 of module %1 is not connected!\n",
         {"2", "eq"},
         "Input port 2 of module eq is not connected!\n"},
        {"100%% sure", {}, "100% sure"},
        {"%2", {"a", "b"}, ""},
        {"%1%0", {"a", "b"}, "ba"},
        {"%10", {"a", "b"}, ""},
        {"%99999999999999999999999", {"a"}, ""},
        {"50% off", {}, c_printfWarning + "50% off"},
        {"x %s", {"a"}, c_printfWarning + "x %s"},
        {"cost 5%", {}, "last character is a single % -> probably you meant %%? ->cost 5%"},
        {"", {}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatString(c.pattern, c.arguments), c.expected) << c.pattern;
}

TEST(FormatStringTest, NumbersAndTextsMix)
{
    EXPECT_EQ(formatString("inport %0 of module %1 does not exist", 3u, std::string("mix")),
              "inport 3 of module mix does not exist");
}

TEST(FormatStringTest, ParsingExceptionCarriesAndPrintsItsMessage)
{
    testing::internal::CaptureStderr();
    // Stderr is captured before construction because the message is printed while the exception is
    // being built.
    const ParsingException error("Enum value %0 invalid in alsa control", std::string("Loud"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Enum value Loud invalid in alsa control\n");
    EXPECT_STREQ(error.what(), "Enum value Loud invalid in alsa control");
}
} // namespace
