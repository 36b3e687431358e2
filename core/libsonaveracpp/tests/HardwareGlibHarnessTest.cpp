/*
 * Checks Hardware answers that differ while GLib's test framework is active: for no type from 0 to
 * 27 is an Ethernet LED reported, and the DSP configuration path is taken relative to the test
 * binary's folder instead of the installed location, or is empty for a type without it.
 */
#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/ScopedHardwareType.h>

#include <gtest/gtest.h>

#include <glib.h>

#include <string>

using Morvex::Tools::Hardware;
using Morvex::Tools::ScopedHardwareType;

namespace
{

// Some answers differ inside the GLib test framework, where device files are test data.
class GlibTestFramework : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static char name[] = "/build/tests/HardwareGlibHarnessTest";
        static char *args[] = {name, nullptr};
        static char **argv = args;
        static int argc = 1;
        // With G_TEST_SRCDIR unset, the test directory comes from the fake argv[0], so the
        // expected DSP path starts with /build/tests.
        g_unsetenv("G_TEST_SRCDIR");
        g_test_init(&argc, &argv, nullptr);
    }
};

const auto *const s_environment = ::testing::AddGlobalTestEnvironment(new GlibTestFramework);

} // namespace

TEST(HardwareInGlibTests, NoEthernetLed)
{
    for (int type = 0; type <= 27; ++type) {
        ScopedHardwareType scoped(static_cast<Platform>(type));
        EXPECT_FALSE(Hardware::hasEthernetLed()) << type;
    }
}

TEST(HardwareInGlibTests, DspConfigurationFromTestData)
{
    ScopedHardwareType scoped(static_cast<Platform>(27));
    EXPECT_EQ(std::string(Hardware::getAlsaDspPluginConfigurationFile()),
              "/build/tests/../dsp-config/bar-studio-alsa.xml");
    scoped = static_cast<Platform>(5);
    EXPECT_EQ(std::string(Hardware::getAlsaDspPluginConfigurationFile()), "");
}
