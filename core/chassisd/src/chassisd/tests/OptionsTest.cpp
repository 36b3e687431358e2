// The daemon's command-line options: defaults, every option, refused command lines, and the path
// of the values file outside and inside GLib's test framework. The options are process-wide, so
// the cases run in this order in one process.

#include "Options.h"

#include <sonaveracpp/ScopedHardwareType.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Morvex::HW::Options;

// Parses a command line; returns the result and what is left of the arguments.
struct Parsed {
    bool ok;
    std::vector<std::string> left;
};

Parsed parse(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "chassisd");
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    char **vector = argv.data();
    int count = static_cast<int>(arguments.size());
    const bool ok = Options::parseCommandLine(vector, count);
    std::vector<std::string> left(vector, vector + count);
    return {ok, left};
}

TEST(OptionsTest, DefaultsThenEveryOption)
{
    EXPECT_EQ(Options::s_hardwareTypeNotSet, Options::getHardwareType());
    EXPECT_FALSE(Options::listHardwareTypes());
    EXPECT_FALSE(Options::isPersistenceDisabled());
    EXPECT_FALSE(Options::isButtonRemappingDisabled());
    EXPECT_FALSE(Options::isMenuDisabled());
    // The platform of the program's start decides; a later hardware type does not.
    const std::string atStart = Options::getSerialDeviceName();
    {
        Morvex::Tools::ScopedHardwareType type(static_cast<Platform>(19));
        EXPECT_EQ(atStart, Options::getSerialDeviceName());
    }

    const Parsed parsed = parse({"-H", "22", "--no-persistence", "-r", "--disable-menu", "--device", "/dev/ttyS9"});
    EXPECT_TRUE(parsed.ok);
    EXPECT_EQ(std::vector<std::string>{"chassisd"}, parsed.left);
    EXPECT_EQ(22, Options::getHardwareType());
    EXPECT_TRUE(Options::isPersistenceDisabled());
    EXPECT_TRUE(Options::isButtonRemappingDisabled());
    EXPECT_TRUE(Options::isMenuDisabled());
    EXPECT_EQ("/dev/ttyS9", Options::getSerialDeviceName());
    EXPECT_FALSE(Options::listHardwareTypes());

    EXPECT_TRUE(parse({"--list-hardware-types", "-n"}).ok);
    EXPECT_TRUE(Options::listHardwareTypes());
}

TEST(OptionsTest, RefusedCommandLines)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parse({"-n", "leftover"}).ok);
    const std::string help = testing::internal::GetCapturedStdout();
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_NE(std::string::npos, help.find("set hardware type to <type>")) << help;
    EXPECT_NE(std::string::npos, help.find("disable menu functionality on devices with menu")) << help;

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parse({"--hardware-type", "bar"}).ok);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("bar"));

    testing::internal::CaptureStderr();
    EXPECT_FALSE(parse({"--no-such-option"}).ok);
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("--no-such-option"));
}

TEST(OptionsTest, PersistenceCanBeSwitchedOffForTheProcess)
{
    Options::deactivatePersistence();
    EXPECT_TRUE(Options::isPersistenceDisabled());
}

// Last: it initialises GLib's test framework for the rest of the process.
TEST(OptionsTest, ValuesFileIsInTmpOnlyInsideGlibsTestFramework)
{
    EXPECT_EQ("/var/sonavera-1.0/hardware-control-values.json", Options::getHardwareValuesFile());
    char name[] = "options-test";
    char *arguments[] = {name, nullptr};
    char **argv = arguments;
    int argc = 1;
    g_test_init(&argc, &argv, nullptr);
    EXPECT_EQ("/tmp/hardware-control-values.json", Options::getHardwareValuesFile());
}

} // namespace
