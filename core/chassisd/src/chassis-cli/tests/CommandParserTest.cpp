// The command line of chassis-cli: splitting into commands, validation of every argument kind,
// the help options wherever a command name is expected, and the error and help texts.

#include "CommandParser.h"
#include "FixedCommands.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace Morvex;
using namespace Morvex::HardwareCli;
using Morvex::Tools::String;

namespace
{

// Wraps text in the terminal bold and reset escapes that the parser puts around command names in
// help and usage text, so expected texts are built the same way.
const std::string bold(const std::string &text)
{
    return "\x1b[1m" + text + "\x1b[0m";
}

// What one parse left behind: its result, each parsed command joined into one line, and everything
// written to the two streams.
struct Outcome {
    bool result;
    std::vector<std::string> commands; // "name arg arg"
    std::string out;
    std::string err;
};

// The program's real command set, parsed into string streams.
class CommandLine : public ::testing::Test
{
protected:
    // The parser writes to the two string streams instead of the console, and it gets the same
    // commands that main() registers.
    CommandLine() : parser(out, err) { addFixedCommands(parser); }

    // A test may call this several times on the same parser, so the streams are emptied before
    // each parse and out and err hold only that parse's text.
    Outcome parse(std::vector<const char *> tokens)
    {
        // Put first, like argv[0] in main(), so the tokens a test gives are the arguments after
        // it.
        tokens.insert(tokens.begin(), "chassis-cli");
        out.str("");
        err.str("");
        Outcome outcome;
        outcome.result = parser.parse(static_cast<int>(tokens.size()), tokens.data());
        for (const auto &parsed : parser.getParsedCommands()) {
            std::string line = parsed.first->getName();
            for (const String &argument : parsed.second) {
                line += " " + argument;
            }
            outcome.commands.push_back(line);
        }
        outcome.out = out.str();
        outcome.err = err.str();
        return outcome;
    }

    std::ostringstream out;
    std::ostringstream err;
    CommandParser parser;
};

// Each command takes exactly its own argument count from the stream, so "-3" is read as the first
// gain rather than as an option, and the second mcu-version starts a new command.
TEST_F(CommandLine, SplitsTokensByEachCommandsNumberOfArguments)
{
    Outcome o = parse({"loop-system-sound", "Welcome", "5000", "mcu-version", "set-three-band-equalizer", "-3", "0",
                       "5", "mcu-version"});
    EXPECT_TRUE(o.result);
    EXPECT_EQ((std::vector<std::string>{"loop-system-sound Welcome 5000", "mcu-version",
                                        "set-three-band-equalizer -3 0 5", "mcu-version"}),
              o.commands);
    EXPECT_EQ("", o.err);
}

TEST_F(CommandLine, EmptyLinePrintsUsageAndCommandsAndRunsNothing)
{
    Outcome o = parse({});
    EXPECT_FALSE(o.result);
    EXPECT_EQ(0u, o.out.find("Usage: <command> [<command>...]\n\nAvailable commands:\n\n"));
    EXPECT_NE(std::string::npos, o.out.find(bold("mcu-version") + ": Prints the version of the mcu firmware or "
                                                                  "<unknown> if no mcu is available\n\n"));
    EXPECT_NE(std::string::npos, o.out.find(bold("set-volume") + ": Sets current volume\n\n"));
    const std::string tail = "For help with a particular command, use --help <command>\n";
    // The closing hint must be the very last text printed.
    EXPECT_EQ(o.out.size() - tail.size(), o.out.rfind(tail));
    // Byte-wise name order.
    EXPECT_LT(o.out.find(bold("component-version")), o.out.find(bold("emit-setup-event")));
    // After the common prefix set-audio-, 'd' sorts before 'i'.
    EXPECT_LT(o.out.find(bold("set-audio-dynamic-range-control")), o.out.find(bold("set-audio-input-source")));
}

TEST_F(CommandLine, RejectedArgumentsReportTheCommandAndShowItsHelp)
{
    struct Case {
        std::vector<const char *> tokens;
        std::string error;
        std::string helpOf;
    };
    // Values are case-sensitive ("ON"), and "-h" in an argument position is a value, not a help
    // option. 4294967296 is one past the uint32 maximum, and missing arguments are counted from 1.
    // In the last case, the valid mcu-version before the bad set-volume does not save the line.
    const std::vector<Case> cases = {
        {{"set-standby-for-testing", "maybe"},
         "'set-standby-for-testing': invalid value 'maybe' for argument 'state'; valid values are: 'on', 'off'",
         "set-standby-for-testing"},
        {{"set-standby-for-testing", "ON"},
         "'set-standby-for-testing': invalid value 'ON' for argument 'state'; valid values are: 'on', 'off'",
         "set-standby-for-testing"},
        {{"stop-looping-system-sound"},
         "'stop-looping-system-sound': missing argument 1 ('id')",
         "stop-looping-system-sound"},
        {{"stop-looping-system-sound", "-1"},
         "'stop-looping-system-sound': expected value of type uint32 for argument 'id'",
         "stop-looping-system-sound"},
        {{"stop-looping-system-sound", ""},
         "'stop-looping-system-sound': expected value of type uint32 for argument 'id'",
         "stop-looping-system-sound"},
        {{"stop-looping-system-sound", "4294967296"},
         "'stop-looping-system-sound': expected value of type uint32 for argument 'id'",
         "stop-looping-system-sound"},
        {{"stop-looping-system-sound", "-h"},
         "'stop-looping-system-sound': expected value of type uint32 for argument 'id'",
         "stop-looping-system-sound"},
        {{"set-three-band-equalizer", "1", "2"},
         "'set-three-band-equalizer': missing argument 3 ('high')",
         "set-three-band-equalizer"},
        {{"set-subwoofer-distance", "2"},
         "'set-subwoofer-distance': expected value of type [3:120] for argument 'subwoofer-distance'",
         "set-subwoofer-distance"},
        {{"set-sound-mode", "pure"},
         "'set-sound-mode': invalid value 'pure' for argument 'sound-mode'; valid values are: 'Pure', 'Voice', "
         "'Night'",
         "set-sound-mode"},
        {{"mcu-version", "set-volume", "101"},
         "'set-volume': expected value of type [0:100] for argument 'volume'",
         "set-volume"},
    };
    // Each rejected line fails the parse and writes one error line naming the command to err. It
    // also prints that command's help to out, starting with its bold name and its first argument.
    for (const Case &c : cases) {
        Outcome o = parse(c.tokens);
        EXPECT_FALSE(o.result) << c.error;
        EXPECT_EQ("chassis-cli: error: " + c.error + "\n", o.err);
        EXPECT_EQ(0u, o.out.find(bold(c.helpOf) + " <")) << o.out;
    }
}

TEST_F(CommandLine, UnknownCommandsListTheCommands)
{
    // '--HELP=' is not taken as a help option. mcu-version takes no argument, so "extra" is read
    // as the next command name. The error names the last token in each case.
    for (std::vector<const char *> tokens :
         {std::vector<const char *>{"frobnicate"}, std::vector<const char *>{"--HELP=mcu-version"},
          std::vector<const char *>{"mcu-version", "extra"}}) {
        Outcome o = parse(tokens);
        EXPECT_FALSE(o.result);
        const std::string name = tokens.back();
        EXPECT_EQ("chassis-cli: error: Unrecognized command: '" + name + "'\n", o.err);
        // The command list is printed after a leading blank line, without the usage line.
        EXPECT_EQ(0u, o.out.find("\nAvailable commands:\n\n"));
    }
}

TEST_F(CommandLine, HelpOptionsWhereACommandNameIsExpected)
{
    Outcome o = parse({"--help"});
    EXPECT_TRUE(o.result);
    EXPECT_TRUE(o.commands.empty());
    EXPECT_EQ(0u, o.out.find("Usage: <command> [<command>...]\n\nAvailable commands:"));

    // A help option ends the parse with success; commands parsed before it are kept and still run.
    o = parse({"mcu-version", "--help"});
    EXPECT_TRUE(o.result);
    EXPECT_EQ(std::vector<std::string>{"mcu-version"}, o.commands) << "commands before the help option still run";

    // -h takes the next token as the command whose help to print, and nothing after that is
    // parsed, so frobnicate is never reported.
    o = parse({"mcu-version", "-h", "set-standby-for-testing", "frobnicate"});
    EXPECT_TRUE(o.result);
    EXPECT_EQ(std::vector<std::string>{"mcu-version"}, o.commands);
    // A command's help is its bold name with each argument as <name:type>, then the help text
    // indented by two spaces, then a line of allowed values for each enum argument.
    EXPECT_EQ(bold("set-standby-for-testing") +
                  " <state:enum>\n  Sets the standby mode\n  Possible values for <state>: {on, off}\n",
              o.out);

    o = parse({"--help=set-audio-input-source"});
    EXPECT_TRUE(o.result);
    EXPECT_EQ(bold("set-audio-input-source") +
                  " <audio-input-source:enum>\n  Sets current audio input source\n  Possible values for "
                  "<audio-input-source>: {som, aux, optical, arc, hdmi, spotify}\n",
              o.out);

    o = parse({"--help=set-three-band-equalizer"});
    EXPECT_EQ(bold("set-three-band-equalizer") +
                  " <low:[-10:10]> <mid:[-10:10]> <high:[-10:10]>\n  Sets current equalizer gains\n",
              o.out);

    // An empty name after --help= is not an error: it explains the syntax and lists the commands.
    o = parse({"--help="});
    EXPECT_TRUE(o.result);
    EXPECT_EQ(0u, o.out.find("help=<command> expects a command name as argument\n\nAvailable commands:"));

    // Asking for help on an unknown command writes an error but still returns true.
    o = parse({"-h", "frobnicate"});
    EXPECT_TRUE(o.result);
    EXPECT_EQ("chassis-cli: error: no help available for cmd 'frobnicate'; no such cmd exists\n", o.err);
    EXPECT_EQ(0u, o.out.find("\nAvailable commands:"));
}

// A repeated command is queued once per occurrence, in order.
TEST_F(CommandLine, ACommandGivenTwiceIsParsedTwice)
{
    Outcome o = parse({"set-volume", "42", "set-mute", "on", "set-volume", "42"});
    EXPECT_TRUE(o.result);
    EXPECT_EQ((std::vector<std::string>{"set-volume 42", "set-mute on", "set-volume 42"}), o.commands);
}

// addCommand returns false for a name already taken and keeps the first registration, so the help
// shows only the first text.
TEST(CommandParser, AddCommandKeepsTheFirstOfOneName)
{
    std::ostringstream out, err;
    CommandParser parser(out, err);
    EXPECT_TRUE(parser.addCommand({"x", "first", [](const std::vector<String> &) { return true; }}));
    EXPECT_FALSE(parser.addCommand({"x", "second", [](const std::vector<String> &) { return false; }}));
    parser.printHelp();
    EXPECT_NE(std::string::npos, out.str().find(": first\n"));
    EXPECT_EQ(std::string::npos, out.str().find("second"));
}

// Arguments without a name are labelled by their 1-based position, and a default
// ArgumentDescription shows as a string.
TEST(CommandParser, HelpLabelsUnnamedArguments)
{
    std::ostringstream out, err;
    CommandParser parser(out, err);
    ArgumentDescription bare;
    parser.addCommand({"x", "does x", {bare, arg("", {"a", "b"})}, {}});
    parser.printHelpCommand("x");
    EXPECT_EQ(bold("x") + " <arg1:string> <arg2:enum>\n  does x\n  Possible values for <arg2>: {a, b}\n", out.str());
}

// Each case lists texts its validator must accept and must reject; the validator is called with
// its own description as the second argument.
TEST(CommandParser, Validators)
{
    struct Case {
        ArgumentDescription description;
        std::vector<const char *> valid;
        std::vector<const char *> invalid;
    };
    using Gain = ArgHandler<HW::EqGain>;
    using Rate = ArgHandler<HW::SampleRate>;
    // Integers accept a leading blank or plus sign, but no trailing text, hex or fraction. Floats
    // reject infinities, NaN and values past the type's range, but accept 1e-50, below the
    // smallest float. An enum with no values accepts any text. Ranged types take JSON-style
    // numbers and booleans, not strings, arrays or null.
    const std::vector<Case> cases = {
        {arg<signed char>("a"), {"-128", "127", " 5", "+5"}, {"128", "-129", "", "5 ", "0x5", "1.0"}},
        {arg<unsigned char>("a"), {"0", "255"}, {"-1", "256"}},
        {arg<int>("a"), {"-2147483648", "2147483647"}, {"2147483648", "-2147483649"}},
        {arg<unsigned int>("a"), {"0", "4294967295"}, {"-1", "4294967296", "99999999999999999999"}},
        {arg<float>("a"), {"1.5", "-3.4e38", "1e-50"}, {"3.5e38", "inf", "nan", "", "1.5x"}},
        {arg<double>("a"), {"1e308", "-0"}, {"1e309", "-inf", "NAN"}},
        {arg("a", {}), {"", "anything"}, {}},
        {arg("a", {"on", "off"}), {"on", "off"}, {"ON", "", "on "}},
        {Gain::arg("low"),
         {"10", "-10", "2.9", "-10.9", "true", "false", "1e1"},
         {"11", "250", "-11", "\"5\"", "[1]", "1 2", "", "null"}},
        {Rate::arg("r"), {"0", "192000", "48000"}, {"-1", "192001", "1e300"}},
    };
    for (const Case &c : cases) {
        for (const char *text : c.valid) {
            EXPECT_TRUE(c.description.validator(text, c.description)) << c.description.typeName << " '" << text << "'";
        }
        for (const char *text : c.invalid) {
            EXPECT_FALSE(c.description.validator(text, c.description)) << c.description.typeName << " '" << text << "'";
        }
    }
    EXPECT_EQ("int8", arg<signed char>("a").typeName);
    EXPECT_EQ("uint32", arg<unsigned int>("a").typeName);
    EXPECT_EQ("double", arg<double>("a").typeName);
    EXPECT_EQ("string", arg("a", {}).typeName);
    EXPECT_EQ("[-10:10]", Gain::arg("low").typeName);
    EXPECT_EQ("[0:192000]", Rate::arg("r").typeName);
}

// read truncates toward zero, so 2.9 and -2.9 become 2 and -2, true becomes 1, and exponents work.
// The same reading lets 2.9 and -10.9 pass the [-10:10] check.
TEST(CommandParser, RangedValuesAreSentAsTheValidationReadThem)
{
    using Gain = ArgHandler<HW::EqGain>;
    EXPECT_EQ(2, Gain::read("2.9").getValue());
    EXPECT_EQ(-2, Gain::read("-2.9").getValue());
    EXPECT_EQ(1, Gain::read("true").getValue());
    EXPECT_EQ(10, Gain::read("1e1").getValue());
    EXPECT_EQ(100, ArgHandler<HW::Volume>::read("1e2").getValue());
}

TEST(CommandParser, CommandGetArgumentIsBoundsChecked)
{
    CommandParser::Command command("x", "h", {arg<int>("a")}, {});
    EXPECT_EQ(1u, command.getNumArgs());
    EXPECT_EQ("a", command.getArgument(0).name);
    // Indexes at or past getNumArgs throw std::out_of_range.
    EXPECT_THROW(command.getArgument(1), std::out_of_range);
}

} // namespace
