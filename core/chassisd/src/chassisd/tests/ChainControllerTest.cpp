// ctest: private-bus
// The DSP chain parameter link against a stand-in chain service: the full parameter set on every
// appearance of the service, read from the data model at that moment; single parameters; touch
// feedback sounds; gains written with a decimal point under a locale that uses a comma.

#include "ChainController.h"
#include "HardwareDataModel.h"

#include "ClientTestSupport.h"

#include <sonaveracpp/ScopedHardwareType.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace Morvex::HW;
using ClientTestSupport::FakeChain;
using DbusTestSupport::runUntil;
using LogLinesTesting::LogLinesCapture;
using Morvex::Tools::ScopedHardwareType;
using Strings = std::vector<std::string>;

std::string fullSet(const char *low, const char *mid, const char *high, const char *routing)
{
    return std::string("Parameters [('user-eq', 'low-gain', '") + low + "'), ('user-eq', 'mid-gain', '" + mid +
           "'), ('user-eq', 'high-gain', '" + high + "'), ('patchbay', 'routing', '" + routing + "')]";
}

// A model with the two properties the chain follows; values are set by commits.
class Model
{
public:
    // Registers both properties with no-op change callbacks and default values. The other tests
    // use a HardwareDataModel with no properties at all to see what the controller falls back to.
    Model() : model("", std::chrono::milliseconds(10))
    {
        EXPECT_TRUE(model.addProperty<ThreeBandEqualizerValues>(
            "three-band-equalizer", [](const ThreeBandEqualizerValues &) {}, ThreeBandEqualizerValues(), 0));
        EXPECT_TRUE(model.addProperty<ChannelConfiguration>(
            "channel-configuration", [](const ChannelConfiguration &) {}, ChannelConfiguration::StereoActiveLeft, 0));
    }

    // Writes both properties. Each setProperty must return Ok, so a value the model refuses shows
    // up as a test failure rather than as a stale set in the chain.
    void commit(signed char low, signed char mid, signed char high, ChannelConfiguration configuration)
    {
        ThreeBandEqualizerValues values;
        values.lowGain = low;
        values.midGain = mid;
        values.highGain = high;
        EXPECT_EQ(PropertyStatus::Ok, model.setProperty<ThreeBandEqualizerValues>("three-band-equalizer", values));
        EXPECT_EQ(PropertyStatus::Ok, model.setProperty<ChannelConfiguration>("channel-configuration", configuration));
    }

    HardwareDataModel model;
};

// Matches a recorded call by exact string equality. It returns whether that call showed up before
// runUntil gave up.
bool waitForCall(const FakeChain &chain, const std::string &call)
{
    return runUntil([&] { return std::find(chain.calls.begin(), chain.calls.end(), call) != chain.calls.end(); });
}

TEST(ChainControllerTest, EveryAppearanceOfTheServiceGetsTheFullSetOfThatMoment)
{
    ScopedHardwareType type(static_cast<Platform>(22));
    Model model;
    // The values are committed before the controller exists, so the first set comes from values
    // already in the model. The gains -10, 5 and 10 go out as -6, 3 and 6, and BothLeft goes out
    // as mono-l.
    model.commit(-10, 5, 10, ChannelConfiguration::BothLeft);
    LogLinesCapture log;
    ChainController controller(model.model);

    auto chain = std::make_unique<FakeChain>();
    ASSERT_TRUE(waitForCall(*chain, fullSet("-6.000000", "3.000000", "6.000000", "mono-l")));
    // There is only one call: the appearance is answered with the full set and not with single
    // parameters.
    EXPECT_EQ(1u, chain->calls.size());
    ASSERT_TRUE(runUntil([&] { return log.contains("info ChainManager: chain parameters set"); }));
    EXPECT_TRUE(log.contains("info ChainManager: loading chain via dbus"));
    EXPECT_TRUE(log.contains(
        "info DbusMethodInvoker: trying to invoke D-Bus method sonavera_dsp_chain_dbus_call_set_parameters"));

    // The chain service restarts: the values of now go out.
    chain.reset();
    // Waiting until the manager has dropped its proxy makes the next commit happen while the
    // service is away. The set sent on the new appearance therefore has to be read from the model
    // at that moment.
    ASSERT_TRUE(runUntil([&] { return !controller.getManager().hasProxy(); }));
    model.commit(1, 2, -1, ChannelConfiguration::StereoActiveLeft);
    chain = std::make_unique<FakeChain>();
    // Gains 1, 2 and -1 become 1, 1 and -1, and StereoActiveLeft becomes stereo-l-r.
    ASSERT_TRUE(waitForCall(*chain, fullSet("1.000000", "1.000000", "-1.000000", "stereo-l-r")));
    EXPECT_EQ(1u, chain->calls.size());
}

TEST(ChainControllerTest, WithoutThePropertiesGainsAreZeroAndRoutingIsStereo)
{
    FakeChain chain; // already there when the link is made
    HardwareDataModel empty("", std::chrono::milliseconds(10));
    ChainController controller(empty);
    // With neither property in the model, each gain is sent as 0.000000 and the routing as
    // stereo-l-r.
    ASSERT_TRUE(waitForCall(chain, fullSet("0.000000", "0.000000", "0.000000", "stereo-l-r")));
}

TEST(ChainControllerTest, SingleParametersGoOutOnlyWhileTheServiceIsThere)
{
    HardwareDataModel empty("", std::chrono::milliseconds(10));
    ChainController controller(empty);
    {
        LogLinesCapture log;
        // No FakeChain exists yet, so the call is logged and then dropped for want of a proxy. The
        // call list checked below shows that it is not replayed later.
        controller.setParameter("user-eq", "low-gain", ChainController::formatUserEqGain(3));
        EXPECT_TRUE(log.contains("info ChainManager: setting chain parameter via dbus"));
        EXPECT_TRUE(log.contains(
            "warning DbusMethodInvoker: proxy unavailable for method sonavera_dsp_chain_dbus_call_set_parameter"));
    }
    FakeChain chain;
    // The service's appearance brings one call, the full set. Waiting for it keeps that call first
    // in the list.
    ASSERT_TRUE(runUntil([&] { return controller.getManager().hasProxy() && chain.calls.size() == 1; }));
    bool done = false;
    // The manager is called directly with a completion callback, and the test waits for it. This
    // fixes the call's place before the controller's own call that follows.
    controller.getManager().setParameter("patchbay", "routing", "mono", [&] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
    // formatUserEqGain(3) gives 2.000000, which is the value the chain then records.
    controller.setParameter("user-eq", "low-gain", ChainController::formatUserEqGain(3));
    ASSERT_TRUE(waitForCall(chain, "Parameter user-eq low-gain 2.000000"));
    EXPECT_EQ((Strings{fullSet("0.000000", "0.000000", "0.000000", "stereo-l-r"), "Parameter patchbay routing mono",
                       "Parameter user-eq low-gain 2.000000"}),
              chain.calls);
}

TEST(ChainControllerTest, TouchFeedbackOnPressesWhereThePlatformHasIt)
{
    struct Case {
        int type;
        Button button;
        ButtonState state;
        const char *played; // empty: nothing
    };
    const Case cases[] = {
        {23, Button::Plus, ButtonState::Pressed, "Play 4"},  {23, Button::Num4, ButtonState::Pressed, "Play 4"},
        {23, Button::Right, ButtonState::Pressed, "Play 4"}, {23, Button::PlayPause, ButtonState::Pressed, "Play 5"},
        {23, Button::Plus, ButtonState::ShortRelease, ""},   {23, Button::Power, ButtonState::Pressed, ""},
        {22, Button::Plus, ButtonState::Pressed, ""}, // no touch buttons
    };
    HardwareDataModel empty("", std::chrono::milliseconds(10));
    ChainController controller(empty);
    FakeChain chain;
    ASSERT_TRUE(runUntil([&] { return controller.getManager().hasProxy() && chain.calls.size() == 1; }));
    for (const Case &c : cases) {
        // Each case starts from an empty call list, so only what this press and its marker sent is
        // compared.
        chain.calls.clear();
        {
            // The hardware type holds only for the button event. The marker after it is sent under
            // the type that was in force before.
            ScopedHardwareType type(static_cast<Platform>(c.type));
            controller.onButtonStateChanged(c.button, c.state);
        }
        // A marker behind it: whatever the press sent has arrived before it.
        controller.setParameter("marker", "m", "1");
        ASSERT_TRUE(waitForCall(chain, "Parameter marker m 1"));
        const Strings expected =
            *c.played ? Strings{c.played, "Parameter marker m 1"} : Strings{"Parameter marker m 1"};
        EXPECT_EQ(expected, chain.calls) << "type " << c.type << " button " << int(c.button);
    }
}

// A locale whose decimal mark is a comma, made for the test in a folder of its own.
class CommaLocale
{
public:
    // g_mkdtemp fills in the XXXXXX of the template in place. m_dir stays empty if that fails.
    CommaLocale()
    {
        char dirTemplate[] = "/tmp/comma-locale-XXXXXX";
        m_dir = g_mkdtemp(dirTemplate) ? dirTemplate : "";
        const std::string source = m_dir + "/comma.src";
        // Only LC_NUMERIC is defined, with a comma as the decimal mark and a dot as the thousands
        // separator.
        std::ofstream(source) << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n";
        // localedef -c writes the compiled locale even when it warns. Its result is not checked
        // here; active() reports whether setlocale could load the locale afterwards.
        const std::string command = "localedef -c -i " + source + " -f ANSI_X3.4-1968 " + m_dir + "/comma";
        g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, nullptr, nullptr);
        // LOCPATH makes the C library look for the locale named "comma" in this folder.
        g_setenv("LOCPATH", m_dir.c_str(), TRUE);
        m_active = std::setlocale(LC_NUMERIC, "comma") != nullptr;
    }
    ~CommaLocale()
    {
        // The numeric locale goes back to "C" before LOCPATH is removed and the folder is deleted,
        // so later tests format numbers as usual.
        std::setlocale(LC_NUMERIC, "C");
        g_unsetenv("LOCPATH");
        const std::string command = "rm -rf " + m_dir;
        g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    bool active() const { return m_active; }

private:
    std::string m_dir;
    bool m_active = false;
};

TEST(ChainControllerTest, GainsUseADecimalPointWhateverTheLocale)
{
    // The pairs pin the conversion from model steps to chain gains. For example, -10 gives -6, 5
    // gives 3, 1 and 2 both give 1, and 20 gives the same 6 as 10.
    const std::vector<std::pair<int, std::string>> gains = {
        {-10, "-6.000000"}, {-9, "-5.000000"}, {-1, "-1.000000"}, {0, "0.000000"},  {1, "1.000000"},
        {2, "1.000000"},    {5, "3.000000"},   {10, "6.000000"},  {20, "6.000000"},
    };
    CommaLocale locale;
    ASSERT_TRUE(locale.active()) << "localedef could not make the test locale";
    // This proves the comma is really in force for printf-style formatting. Without it, the checks
    // below could pass without testing anything.
    char check[16];
    std::snprintf(check, sizeof(check), "%f", 1.5);
    ASSERT_STREQ("1,500000", check);

    for (const auto &g : gains)
        EXPECT_EQ(g.second, ChainController::formatUserEqGain(g.first)) << g.first;

    ScopedHardwareType type(static_cast<Platform>(22));
    Model model;
    // The full set sent to the chain must also use a decimal point. Here -3, 4 and 7 become -2, 2
    // and 4, and BothRight becomes mono-r.
    model.commit(-3, 4, 7, ChannelConfiguration::BothRight);
    ChainController controller(model.model);
    FakeChain chain;
    ASSERT_TRUE(waitForCall(chain, fullSet("-2.000000", "2.000000", "4.000000", "mono-r")));
}

} // namespace
