// ctest: sandbox
// ctest: private-bus
// The drift compensators: the clock DAC on a file of the test (mapping, repeated values, the
// first pass after start, the bytes of a write, a missing DAC), the ALSA drift control of the
// test sound card read back with amixer (the controller's first steps, a delta beyond the
// Q11.20 range, the 0 written at destruction), the controller itself, the time-stretching
// filter and its binding to the chain's stretchers, and the process-wide report switch.
// Runs in testing/sandbox, so that the marker file under /etc/sonavera is the test's own.

#include "DspTestSupport.h"
#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"

#include <sonaveradsp/AlsaDriftCompensator.h>
#include <sonaveradsp/Chain.h>
#include <sonaveradsp/DriftCompensator.h>
#include <sonaveradsp/FixedPointClosedLoopControl.h>
#include <sonaveradsp/HardwareDriftCompensator.h>
#include <sonaveradsp/StereoWrapper.h>
#include <sonaveradsp/TimeStretcher.h>
#include <sonaveradsp/TimeStretchingDriftCompensator.h>

#include <sonaveracpp/Tracer.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using LogLinesTesting::LogLinesCapture;
using Morvex::AlsaDriftCompensator;
using Morvex::Chain;
using Morvex::DriftCompensator;
using Morvex::FixedPointClosedLoopControl;
using Morvex::HardwareDriftCompensator;
using Morvex::StereoWrapper;
using Morvex::TimeStretcher;
using Morvex::TimeStretchingDriftCompensator;
using Morvex::TimeStretchingLineInDriftCompensator;
using Morvex::Tools::Hardware;
using Morvex::Tools::Tracer;
using namespace DspTestSupport;

namespace
{

// Reads the whole file as bytes. If the file is missing, the stream never opens and the result is
// empty, which the main-loop waits below treat as "not written yet".
std::string contentOf(const std::string &path)
{
    // Binary mode keeps the NUL byte that ends each DAC write intact in the comparison.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a program and returns its standard output.
std::string output(const std::vector<std::string> &argv)
{
    // g_spawn_sync wants a null-terminated char* array. The pointers come from argv's strings,
    // which outlive the call.
    std::vector<char *> args;
    for (const auto &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    gchar *out = nullptr;
    gint status = 0;
    // G_SPAWN_SEARCH_PATH lets "od" and "amixer" be found on PATH. Only stdout is captured, and
    // only the spawn's success is checked, not the program's exit status.
    EXPECT_TRUE(g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
                             &status, nullptr));
    // out stays null when the spawn fails, so fall back to an empty string instead of building
    // from null.
    std::string text = out ? out : "";
    g_free(out);
    return text;
}

// Lifts writeClock into public reach, so a test can run one compensator pass itself instead of
// waiting for the main loop.
class TestDac : public HardwareDriftCompensator
{
public:
    using HardwareDriftCompensator::HardwareDriftCompensator;
    using HardwareDriftCompensator::writeClock;
};

class TestAlsa : public AlsaDriftCompensator
{
public:
    using AlsaDriftCompensator::AlsaDriftCompensator;
    using AlsaDriftCompensator::writeClock;
};

// Each DAC write is the decimal value, a newline and one NUL. For example, {2048} gives
// "2048\n\0", six bytes, matching the od dump below.
std::string dacText(std::initializer_list<int> values)
{
    std::string text;
    for (int v : values) {
        text += std::to_string(v) + "\n" + std::string(1, '\0');
    }
    return text;
}

TEST(HardwareDriftCompensator, WritesTheDacValueOfTheLatestDelta)
{
    // The delta is clamped to -2..2 and mapped 1024 per frame around 2048. So 2 gives 4096, which
    // is cut to 4095, and the int extremes saturate at 0 and 4095.
    const std::pair<int, int> mapping[] = {{-3, 0},   {-2, 0},   {-1, 1024},       {0, 2048},         {1, 3072},
                                           {2, 4095}, {3, 4095}, {-2147483647, 0}, {2147483647, 4095}};
    for (const auto &row : mapping) {
        EXPECT_EQ(HardwareDriftCompensator::dacValueOf(row.first), row.second) << row.first;
    }

    TempFolder folder;
    // The legacy path does not exist, so the compensator falls back to the second path, and this
    // file becomes the DAC.
    const std::string dac = folder.write("dac", "");
    TestDac compensator("/nonexistent/legacy", dac.c_str());
    compensator.start();
    // The deltas -3..3 map to 0, 0, 1024, 2048, 3072, 4095, 4095. writeClock reports success on
    // every pass, even a pass that writes nothing.
    for (int delta = -3; delta <= 3; ++delta) {
        compensator.setFrameDelta(delta);
        EXPECT_TRUE(compensator.writeClock());
    }
    // 0 after start is what the device is taken to hold; 4095 the second time is the same value.
    EXPECT_EQ(contentOf(dac), dacText({1024, 2048, 3072, 4095}));

    // The first pass after a new start writes even the value the device holds, except 0.
    compensator.stop();
    // A stopped compensator refuses the pass.
    EXPECT_FALSE(compensator.writeClock());
    compensator.start();
    // 7 maps to 4095, the value the device already holds, yet it is written because this is the
    // first pass after start.
    compensator.setFrameDelta(7);
    EXPECT_TRUE(compensator.writeClock());
    compensator.stop();
    compensator.start();
    // -2 maps to 0, the one value even a first pass skips, so the file gains only the 4095 above.
    compensator.setFrameDelta(-2);
    EXPECT_TRUE(compensator.writeClock());
    EXPECT_EQ(contentOf(dac), dacText({1024, 2048, 3072, 4095, 4095}));
}

TEST(HardwareDriftCompensator, PassesRunOnTheMainLoopEveryWriteIsSixBytes)
{
    TempFolder folder;
    const std::string dac = folder.write("value", "");
    // The legacy path is tried first.
    HardwareDriftCompensator compensator(dac.c_str(), "/nonexistent/iio");
    compensator.start(); // the delta is 0 until the host hands one over
    // runUntil spins the main loop until the predicate holds. The first timed pass writes 2048 for
    // the zero delta.
    ASSERT_TRUE(MainLoopTestSupport::runUntil([&] { return !contentOf(dac).empty(); }));
    EXPECT_EQ(output({"od", "-c", dac}), "0000000   2   0   4   8  \\n  \\0\n0000006\n");
    compensator.setFrameDelta(1);
    // Twelve bytes means exactly two six-byte writes: 2048, then 3072 for delta 1.
    ASSERT_TRUE(MainLoopTestSupport::runUntil([&] { return contentOf(dac).size() == 12; }));
    EXPECT_EQ(contentOf(dac), dacText({2048, 3072}));
    compensator.stop();
}

TEST(HardwareDriftCompensator, WithoutADacTheFatalEntryAndNoWrites)
{
    LogLinesCapture log;
    TestDac compensator("/nonexistent/legacy", "/nonexistent/iio");
    // The fatal entry is logged once, at construction, when neither path opens.
    EXPECT_EQ(log.linesStartingWith("fatal HardwareDriftCompensator: unable to open hardware clock device").size(), 1u);
    compensator.start();
    compensator.setFrameDelta(1);
    EXPECT_FALSE(compensator.writeClock());
    compensator.stop();
}

// The test sound card as "default", its values in a file amixer shares.
class AlsaDriftCompensatorTest : public ::testing::Test
{
protected:
    // Points ALSA at the test card's config and gives the card a state file in this test's own
    // folder. SONAVERA_BUILD_DIR must be set in the environment.
    void SetUp() override
    {
        const std::string config =
            std::string(std::getenv("SONAVERA_BUILD_DIR")) + "/testing/alsa-ctl-plugin/asound.conf";
        g_setenv("ALSA_CONFIG_PATH", config.c_str(), TRUE);
        g_setenv("SONAVERA_TEST_ALSA_STATE", (m_folder.path() + "/state").c_str(), TRUE);
    }

    // Picks the value out of a line like ": values=-160\n", giving "-160"; 9 is the length of ":
    // values=". If the marker is missing, the whole output is returned, so a failed comparison
    // shows what amixer said.
    static std::string amixerValue()
    {
        const std::string text = output({"amixer", "-D", "default", "cget", "name=Drift compensator"});
        const size_t at = text.find(": values=");
        return at == std::string::npos ? text : text.substr(at + 9, text.find('\n', at) - at - 9);
    }

    TempFolder m_folder;
};

TEST_F(AlsaDriftCompensatorTest, DrivesTheDriftControl)
{
    {
        TestAlsa compensator;
        compensator.start();
        compensator.setFrameDelta(1);
        ASSERT_TRUE(compensator.writeClock());
        // The first pass with delta 1 gives -160, and the second gives -10. These are the same
        // figures the controller test below reaches.
        EXPECT_EQ(amixerValue(), "-160");
        ASSERT_TRUE(compensator.writeClock());
        EXPECT_EQ(amixerValue(), "-10");

        // Beyond the Q11.20 range: held at the limit, never wrapped to the other side.
        compensator.setFrameDelta(5000);
        for (int pass = 0; pass < 200; ++pass) {
            ASSERT_TRUE(compensator.writeClock());
            // -1000 * 1048576 is -1000 in Q11.20, since 2^20 raw steps make one unit. The output
            // sits at the limit on every one of the 200 passes.
            ASSERT_EQ(compensator.getControl().getOutput().getRaw(), -1000 * 1048576) << pass;
        }
        EXPECT_EQ(amixerValue(), "-1000");
        // The most negative int, whose negation does not fit in an int, still lands at +1000.
        compensator.setFrameDelta(-2147483647 - 1);
        ASSERT_TRUE(compensator.writeClock());
        EXPECT_EQ(amixerValue(), "1000");

        // A new start resets the controller.
        compensator.stop();
        EXPECT_FALSE(compensator.writeClock());
        compensator.start();
        compensator.setFrameDelta(1);
        ASSERT_TRUE(compensator.writeClock());
        EXPECT_EQ(amixerValue(), "-160");
    }
    // Leaving the scope destroys the compensator, which sets the control back to 0.
    EXPECT_EQ(amixerValue(), "0");
}

TEST_F(AlsaDriftCompensatorTest, WithoutTheDeviceTheFatalEntryAndNoWrites)
{
    LogLinesCapture log;
    // The card does not exist, so opening the mixer fails in the constructor.
    TestAlsa compensator("nosuchcard");
    EXPECT_EQ(
        log.linesStartingWith("fatal AlsaDriftCompensator: unable to open mixer device for clock control:").size(), 1u);
    compensator.start();
    // With no mixer, the pass fails and logs the STOP warning once.
    EXPECT_FALSE(compensator.writeClock());
    EXPECT_EQ(log.linesStartingWith("warning STOP DRIFT COMP").size(), 1u);
}

TEST(FixedPointClosedLoopControl, Steps)
{
    // The constructor arguments are used as they stand. The limits from setMinMax bound both the
    // output and the integral.
    FixedPointClosedLoopControl control(10, 3, 1.5);
    control.setMinMax(-1000, 1000);
    control.process(1);
    // A positive error drives the integral negative. Each pass of error 1 adds -10485 raw, so the
    // second pass doubles it to -20970.
    EXPECT_EQ(control.getIntegral().getRaw(), -10485);
    EXPECT_EQ(control.getOutput().getRaw(), -167815015);
    control.process(1);
    EXPECT_EQ(control.getIntegral().getRaw(), -20970);
    EXPECT_EQ(control.getOutput().getRaw(), -10548670);
    // -10548670 raw is about -10.06 in Q11.20, and toInt gives -10.
    EXPECT_EQ(control.getOutput().toInt(), -10);
    control.reset();
    EXPECT_EQ(control.getOutput().getRaw(), 0);
    EXPECT_EQ(control.getIntegral().getRaw(), 0);

    // The dead band: an error of exactly 0.05 does not integrate, one raw step more does.
    for (const auto &row : {std::pair<int32_t, int32_t>{52428, 0}, {52429, 524}, {-52429, -525}}) {
        FixedPointClosedLoopControl fresh(10, 3, 1.5);
        fresh.setMinMax(-1000, 1000);
        fresh.processValue(FixedPointClosedLoopControl::Value::fromRaw(-row.first));
        EXPECT_EQ(fresh.getIntegral().getRaw(), row.second) << row.first;
    }

    // Held errors drive the integral into the output limit and no further.
    FixedPointClosedLoopControl held(10, 3, 1.5);
    held.setMinMax(-1000, 1000);
    for (int pass = 0; pass < 300; ++pass) {
        // After 300 passes of error 2047, the output is clamped at -1000 on every pass.
        held.process(2047);
        ASSERT_EQ(held.getOutput().getRaw(), -1000 * 1048576) << pass;
    }
    // The integral stops at the limit as well. Because of that, a single opposite error at once
    // swings the output positive.
    EXPECT_EQ(held.getIntegral().getRaw(), -1000 * 1048576);
    held.process(-2047.0f);
    EXPECT_GT(held.getOutput().getRaw(), 0);
}

TEST(TimeStretchingDriftCompensator, TheFilterDecides)
{
    TimeStretchingDriftCompensator compensator;
    // Each call moves the filter 5% of the way toward the delta's sign, whatever its size.
    // Thirteen calls give 1 - 0.95^13 ≈ 0.4867, still under 0.5, so each returns 0.
    for (int i = 1; i <= 13; ++i) {
        EXPECT_EQ(compensator.setFrameDelta(3), 0) << i;
    }
    EXPECT_NEAR(compensator.getFilter(), 0.4867, 1e-4);
    // 0.95 * 0.4867 + 0.05 ≈ 0.5123 crosses 0.5, so this call decides on one frame.
    EXPECT_EQ(compensator.setFrameDelta(1), 1);
    EXPECT_NEAR(compensator.getFilter(), 0.5123, 1e-4);
    const double before = compensator.getFilter();
    // A zero delta only decays the filter by 0.95.
    EXPECT_EQ(compensator.setFrameDelta(0), 0);
    EXPECT_DOUBLE_EQ(compensator.getFilter(), before * 0.95);

    TimeStretchingDriftCompensator negative;
    for (int i = 1; i <= 13; ++i) {
        EXPECT_EQ(negative.setFrameDelta(-1), 0);
    }
    EXPECT_EQ(negative.setFrameDelta(-1), -1);

    TimeStretchingDriftCompensator alternating;
    // Alternating ±5 keeps the filter near zero, so no call ever decides.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(alternating.setFrameDelta(i % 2 ? -5 : 5), 0);
    }
}

TEST(TimeStretchingDriftCompensator, CreateGivesTheKindOfTheType)
{
    // No compensation and an out-of-range type value both give a null pointer.
    EXPECT_FALSE(DriftCompensator::create(Hardware::NoDriftCompensation));
    EXPECT_FALSE(DriftCompensator::create(static_cast<Hardware::DriftCompensatorType>(7)));
    auto stretching = DriftCompensator::create(Hardware::TimeStretching);
    auto lineIn = DriftCompensator::create(Hardware::LineInTimeStretching);
    ASSERT_TRUE(dynamic_cast<TimeStretchingDriftCompensator *>(stretching.get()));
    ASSERT_TRUE(dynamic_cast<TimeStretchingLineInDriftCompensator *>(lineIn.get()));
    // Each time-stretching kind looks for its stretcher under its own module id.
    EXPECT_EQ(dynamic_cast<TimeStretchingDriftCompensator &>(*stretching).getTimeStretcherModuleID(), "timestretcher");
    EXPECT_EQ(dynamic_cast<TimeStretchingDriftCompensator &>(*lineIn).getTimeStretcherModuleID(),
              "line-in-timestretcher");
}

// input -> the stretcher module `id` -> output; a mono stretcher carries the left channel only.
std::string chainWith(const TempFolder &folder, const std::string &id, bool stereo)
{
    // A stereo module takes both channels. In mono, the right channel is cabled straight from
    // input to output, bypassing the stretcher.
    const std::string module = stereo ? "<stereo-module type=\"timestretcher\" id=\"" + id + "\"/>"
                                      : "<module type=\"timestretcher\" id=\"" + id + "\"/>";
    const std::string right =
        stereo ? "<cable out=\"in[1]\" in=\"" + id + "[1]\"/><cable out=\"" + id + "[1]\" in=\"out[1]\"/>"
               : "<cable out=\"in[1]\" in=\"out[1]\"/>";
    return folder.write("chain.xml", "<chain><module type=\"input\" id=\"in\"/>" + module +
                                         "<module type=\"output\" id=\"out\"><parameter "
                                         "id=\"interleave-pattern\">01</parameter></module>"
                                         "<cable out=\"in[0]\" in=\"" +
                                         id + "[0]\"/><cable out=\"" + id + "[0]\" in=\"out[0]\"/>" + right +
                                         "</chain>");
}

// Fourteen positive deltas, then one block of 100 frames: the lengths of the stretcher module's
// outputs (0 for a second output a mono module does not have).
std::pair<unsigned, unsigned> skippedBlock(Chain &chain, DriftCompensator &compensator, const char *id)
{
    // initChain binds the stretchers before any delta arrives. The fourteenth delta of 1 lifts the
    // filter to 1 - 0.95^14 ≈ 0.5123, which decides one frame, so a block of 100 comes out as 99.
    Hosted host(chain, 100);
    compensator.initChain(chain);
    for (int i = 0; i < 14; ++i) {
        compensator.setFrameDelta(1);
    }
    chain.process();
    auto module = chain.findModule(id);
    return {module->getOutPort(0)->getNumSampleFrames(),
            module->getNumOutPorts() > 1 ? module->getOutPort(1)->getNumSampleFrames() : 0};
}

TEST(TimeStretchingDriftCompensator, BindsTheChainsStretchers)
{
    using Lengths = std::pair<unsigned, unsigned>;
    TempFolder folder;
    {
        Chain stereo(48000, chainWith(folder, "timestretcher", true));
        TimeStretchingDriftCompensator compensator;
        // Both stereo channels lose one frame.
        EXPECT_EQ(skippedBlock(stereo, compensator, "timestretcher"), Lengths(99, 99));
    }
    {
        Chain mono(48000, chainWith(folder, "timestretcher", false));
        TimeStretchingDriftCompensator compensator;
        // The mono module has one output port, so its second length reads 0.
        EXPECT_EQ(skippedBlock(mono, compensator, "timestretcher"), Lengths(99, 0));
    }
    {
        Chain lineIn(48000, chainWith(folder, "line-in-timestretcher", true));
        TimeStretchingLineInDriftCompensator compensator;
        EXPECT_EQ(skippedBlock(lineIn, compensator, "line-in-timestretcher"), Lengths(99, 99));
        // The line-in compensator counts the 99 frames its stretcher produced.
        EXPECT_EQ(compensator.getNumSamplesProduced(), 99u);
        compensator.resetNumSamplesProduced();
        EXPECT_EQ(compensator.getNumSamplesProduced(), 0u);
    }
    {
        Chain other(48000, chainWith(folder, "timestretcher", true));
        TimeStretchingLineInDriftCompensator compensator;
        LogLinesCapture log;
        ::testing::internal::CaptureStderr(); // the chain's own complaint about the id
        // No stretcher is bound, so all 100 frames pass through untouched.
        EXPECT_EQ(skippedBlock(other, compensator, "timestretcher"), Lengths(100, 100));
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(
            log.linesStartingWith("fatal There is no timestretcher with id line-in-timestretcher in the dsp chain")
                .size(),
            1u);
        EXPECT_EQ(compensator.getNumSamplesProduced(), 0u);
        // Without stretchers it still decides.
        EXPECT_EQ(compensator.setFrameDelta(1), 1);
    }
}

// Writable only because the test runs in the sandbox.
const char c_marker[] = "/etc/sonavera/drift_comp_info_enabled";

TEST(DriftCompensator, TheMarkerFileSetsTheReportsOfTheProcess)
{
    // Creates the marker's folder, so the writes below can succeed.
    g_mkdir_with_parents("/etc/sonavera", 0755);
    struct Case {
        const char *content; // null: no file
        bool enabled;
        uint64_t period;
    };
    // Each case pairs a marker content with the expected report switch and period. No file leaves
    // reports off; "20" keeps the period at 500; "-1" becomes the largest uint64 value.
    for (const Case &c : {Case{nullptr, false, 500}, Case{"", true, 500}, Case{"20\n", true, 500},
                          Case{"1000\n", true, 1000}, Case{"-1\n", true, UINT64_MAX}}) {
        // Removes any marker left from the previous case, so the "no file" case really has none.
        g_unlink(c_marker);
        if (c.content) {
            ASSERT_TRUE(g_file_set_contents(c_marker, c.content, -1, nullptr));
        }
        // Constructing a time-stretching compensator reads the marker and sets the process-wide
        // settings the static getters return.
        TimeStretchingDriftCompensator compensator;
        EXPECT_EQ(DriftCompensator::isFrameDeltaReportEnabled(), c.enabled) << (c.content ? c.content : "none");
        EXPECT_EQ(DriftCompensator::getReportPeriod(), c.period) << (c.content ? c.content : "none");
    }

    // A negative period reports on every pass; a time-stretching compensator's stop silences the
    // reports of every compensator.
    TempFolder folder;
    const std::string dac = folder.write("dac", "");
    // The last case left the period at UINT64_MAX, so this DAC compensator reports on every pass.
    TestDac compensator(dac.c_str(), dac.c_str());
    LogLinesCapture log;
    compensator.start();
    compensator.setFrameDelta(2);
    ASSERT_TRUE(compensator.writeClock());
    compensator.setFrameDelta(-1);
    ASSERT_TRUE(compensator.writeClock());
    EXPECT_EQ(log.linesStartingWith("info frame delta: 2\t2").size(), 1u);
    EXPECT_EQ(log.linesStartingWith("info frame delta: -1\t-1").size(), 1u);
    TimeStretchingDriftCompensator other;
    // Stopping any time-stretching compensator turns off the process-wide reports. The DAC pass
    // after it therefore logs nothing, and the count stays at 2.
    other.stop();
    ASSERT_TRUE(compensator.writeClock());
    EXPECT_EQ(log.linesStartingWith("info frame delta:").size(), 2u);
    // Removes the marker, so later tests start with reports off.
    g_unlink(c_marker);
}

} // namespace
