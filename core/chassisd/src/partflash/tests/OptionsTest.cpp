// The flasher's command line and the per-platform flashing figures that depend on it.

#include "Options.h"
#include "FlashInfo.h"

#include <gtest/gtest.h>

#include <sonaveracpp/ScopedHardwareType.h>

#include <string>
#include <vector>

using Morvex::HW::Component;
using Morvex::HW::MCU::FlashInfo;
using Morvex::HW::MCU::Options;
using Morvex::Tools::ScopedHardwareType;

namespace
{

// Builds an argv like a real one: the program name comes first and a null pointer last, and argc
// counts the name but not the null. The vector is taken by value, so data() hands out writable
// pointers that stay valid until parseCommandLine returns.
bool parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "partflash");
    std::vector<char *> argv;
    for (auto &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    return Options::parseCommandLine(argv.data(), static_cast<int>(args.size()));
}

TEST(OptionsTest, TheFirmwareFileFollowsTheHardwareTypeUnlessGiven)
{
    struct Case {
        int type;
        std::vector<std::string> args;
        std::string file;
    };
    // An empty file marks a parse that must fail: type 19 has no default image, so only -f makes
    // it succeed. The -p directory is joined with exactly one slash whether or not it ends in one,
    // and -c hdmi on type 25 still yields the DSP-named file.
    const std::vector<Case> cases = {
        {16, {}, "dsp-bar.bin"},
        {25, {"-c", "hdmi"}, "dsp-bar.bin"},
        {17, {}, "dsp-base.bin"},
        {26, {}, "dsp-base.bin"},
        {19, {}, ""},
        {19, {"-f", "image.bin"}, "image.bin"},
        {16, {"-f", "image.bin", "-p", "/lib/firmware"}, "/lib/firmware/image.bin"},
        {17, {"-p", "/lib/firmware/"}, "/lib/firmware/dsp-base.bin"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        ScopedHardwareType type(static_cast<Platform>(c.type));
        EXPECT_EQ(parse(c.args), !c.file.empty());
        EXPECT_EQ(Options::getFirmwareFileWithPath(), c.file);
    }
}

TEST(OptionsTest, ValuesAndDefaults)
{
    ScopedHardwareType type(static_cast<Platform>(16));
    ASSERT_TRUE(parse({}));
    EXPECT_EQ(Options::getComponent(), Component::Dsp);
    EXPECT_EQ(Options::getDeviceName(), "/dev/ttyO5");
    EXPECT_FALSE(Options::hasHardwareType());
    EXPECT_FALSE(Options::shouldForce() || Options::isTestModeActive() || Options::listHardwareTypes());
    EXPECT_FALSE(Options::shouldChangeGlobalTimeout() || Options::shouldChangeChunkSize());

    // Every option at once; -H 27 is read back as the hardware type, and -T and -S set the test
    // figures checked below.
    ASSERT_TRUE(parse(
        {"-d", "/dev/pts/9", "-c", "hdmi", "-H", "27", "-F", "-t", "-T", "5", "-S", "128", "-D", "Updating HDMI"}));
    EXPECT_EQ(Options::getDeviceName(), "/dev/pts/9");
    EXPECT_EQ(Options::getComponent(), Component::Hdmi);
    EXPECT_EQ(Options::getHardwareType(), 27);
    EXPECT_TRUE(Options::shouldForce() && Options::isTestModeActive());
    EXPECT_EQ(Options::getTestTimeoutSeconds(), 5u);
    EXPECT_EQ(Options::getTestChunkSize(), 128u);
    EXPECT_EQ(Options::getDisplayText(), "Updating HDMI");

    // Listing the types needs no firmware file.
    ScopedHardwareType other(static_cast<Platform>(19));
    // Type 19 is used because, as the first test shows, a plain parse fails there for want of a
    // file.
    EXPECT_TRUE(parse({"--list-hardware-types"}));
    EXPECT_TRUE(Options::listHardwareTypes());
}

TEST(OptionsTest, ValuesThatCannotBeCarriedAreParseErrors)
{
    ScopedHardwareType type(static_cast<Platform>(16));
    // Component names are accepted in lower case only and remote-control is not offered. Numbers
    // must be non-negative, the chunk size at most 65535, and the display text at most 255
    // characters on one line.
    const std::vector<std::vector<std::string>> refused = {
        {"-c", "DSP"},         {"-c", "remote-control"}, {"-T", "-1"},
        {"-S", "-1"},          {"-S", "65536"},          {"-D", std::string(256, 'x')},
        {"-D", "line\nbreak"}, {"-H", "many"},           {"--unknown"},
    };
    for (const auto &args : refused) {
        SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
        EXPECT_FALSE(parse(args));
    }
    // Both limits themselves pass, one below each refused value.
    EXPECT_TRUE(parse({"-S", "65535", "-D", std::string(255, 'x')}));
}

TEST(FlashInfoTest, FiguresPerPlatformAndComponent)
{
    struct Case {
        int type;
        Component component;
        uint32_t imageSize;
        uint32_t chunkSize;
        unsigned timeout;
    };
    // Types 16 and 26 require a 262144-byte DSP image sent in 256-byte chunks. Type 27 takes any
    // size in 2048-byte chunks with a time-out per component. A chunk size of 0 is what the
    // program test later refuses as not flashable.
    const std::vector<Case> cases = {
        {16, Component::Dsp, 262144, 256, 60}, {26, Component::Dsp, 262144, 256, 60},
        {17, Component::Hdmi, 0, 0, 60},       {27, Component::Dsp, 0, 2048, 1200},
        {27, Component::Hdmi, 0, 2048, 150},   {27, Component::RemoteControl, 0, 2048, 60},
        {19, Component::Dsp, 0, 0, 60},        {11, Component::Dsp, 0, 0, 60},
    };
    // FlashInfo follows the parsed options, so a successful parse comes first; -f x keeps it from
    // needing a default file.
    ASSERT_TRUE(parse({"-f", "x"}));
    for (const auto &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " component " + std::to_string(int(c.component)));
        ScopedHardwareType type(static_cast<Platform>(c.type));
        const FlashInfo info(c.component);
        EXPECT_EQ(info.getFlashImageSize(), c.imageSize);
        EXPECT_EQ(info.getChunkSize(), c.chunkSize);
        EXPECT_EQ(info.getGlobalTimeoutInSeconds(), c.timeout);
    }

    // The test options replace chunk size and time-out, never the image size.
    ASSERT_TRUE(parse({"-f", "x", "-T", "5", "-S", "128"}));
    // Type 16 has a fixed image size to compare against.
    ScopedHardwareType type(static_cast<Platform>(16));
    const FlashInfo info(Component::Dsp);
    EXPECT_EQ(info.getFlashImageSize(), 262144u);
    EXPECT_EQ(info.getChunkSize(), 128u);
    EXPECT_EQ(info.getGlobalTimeoutInSeconds(), 5u);
}

} // namespace
