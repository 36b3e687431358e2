// ctest: private-bus
// The signal detector driven block by block with pollSignal() called directly: the threshold
// file (measured from sox's noise, read back, refused when it is no number or a link), the
// reported state across a tone, silence and the hold, and blocks under eight frames.

#include "DspTestSupport.h"

#include <sonaveradsp/SignalDetector.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using Morvex::Parameters;
using Morvex::SignalDetector;
using namespace DspTestSupport;

namespace
{

Parameters threshold(const char *dB)
{
    Parameters parameters;
    parameters.set("signal-threshold", dB);
    return parameters;
}

std::string readFile(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Feeds frames of one channel in blocks, polling every pollEvery blocks.
void feed(SignalDetector &detector, const std::vector<tSample> &samples, unsigned block = 1024, unsigned pollEvery = 8)
{
    for (size_t offset = 0, n = 0; offset < samples.size(); offset += block, ++n) {
        const unsigned frames = unsigned(std::min<size_t>(block, samples.size() - offset));
        detector.runDetector(samples.data() + offset, frames);
        if (n % pollEvery == pollEvery - 1) {
            detector.pollSignal();
        }
    }
}

std::vector<tSample> constant(unsigned frames, tSample value)
{
    return std::vector<tSample>(frames, value);
}

// A 1 kHz tone of the given amplitude.
std::vector<tSample> tone(unsigned frames, float amplitude, unsigned rate = 48000)
{
    std::vector<tSample> samples(frames);
    for (unsigned i = 0; i < frames; ++i) {
        samples[i] = sample(amplitude * float(std::sin(2 * M_PI * 1000.0 * i / rate)));
    }
    return samples;
}

} // namespace

TEST(SignalDetectorTest, ThresholdFromParameterOrFile)
{
    TempFolder folder;
    const std::string dir = folder.path() + "/";
    const struct {
        const char *name;
        const char *content; // nullptr: no file
        bool link;
        float dB;
    } cases[] = {
        {"none", nullptr, false, -40.0f},
        {"measured", "-61.6\n#headroom: 8.4\n", false, -61.6f},
        {"garbage", "abc\n", false, -40.0f},
        {"empty", "", false, -40.0f},
        // A link planted at the name is never followed.
        {"linked", "-61.6\n", true, -40.0f},
    };
    for (const auto &c : cases) {
        if (c.content && c.link) {
            const std::string target = folder.write(std::string(c.name) + "-target", c.content);
            ASSERT_EQ(0, symlink(target.c_str(), (dir + c.name).c_str()));
        } else if (c.content) {
            folder.write(c.name, c.content);
        }
        SignalDetector detector(c.name, dir);
        detector.setParameters(threshold("-40"), 48000);
        EXPECT_NEAR(c.dB, 20 * std::log10(detector.getThreshold()), 0.001) << c.name;
        // A measured threshold stays whatever the parameter says later.
        detector.setParameters(threshold("-20"), 48000);
        EXPECT_NEAR(c.dB, 20 * std::log10(detector.getThreshold()), 0.001) << c.name;
    }
}

TEST(SignalDetectorTest, IdleNoiseGivesAThresholdFile)
{
    TempFolder folder;
    // -70 dBFS RMS: sox's white noise lies 5.4 dB below its "vol".
    const std::string rawPath = folder.path() + "/noise.raw";
    const std::string command =
        "sox -R -n -r 44100 -c 1 -b 32 -e signed-integer -t raw '" + rawPath + "' synth 130 whitenoise vol -64.6dB";
    ASSERT_EQ(0, std::system(command.c_str()));
    std::vector<tSample> samples;
    {
        std::ifstream in(rawPath, std::ios::binary);
        int32_t v;
        while (in.read(reinterpret_cast<char *>(&v), sizeof v)) {
            samples.push_back(raw(v >> 4));
        }
    }
    ASSERT_EQ(130u * 44100u, samples.size());

    SignalDetector detector("line-in-detector", folder.path() + "/");
    detector.setParameters(threshold("-40"), 44100);
    std::vector<bool> changes;
    auto connection = detector.onThresholdTriggered([&](bool active) { changes.push_back(active); });
    feed(detector, samples);

    const std::string content = readFile(detector.thresholdFilename());
    double dB = 0, headroom = 0;
    ASSERT_EQ(2, std::sscanf(content.c_str(), "%lf\n#headroom: %lf", &dB, &headroom)) << content;
    // The history holds levels below -60 dB on a compressed scale: -70 dB there reads -69.07,
    // which gives 3 + 5.07 dB of headroom and a threshold of -61.0 dB (a history at -70 itself
    // would give -61.6 and 8.4).
    const double history = -48.518463 - std::pow(300.0, 0.53);
    const double expectedHeadroom = (history + 55) * 9 / -25 + 3;
    EXPECT_NEAR(expectedHeadroom, headroom, 0.15) << content;
    EXPECT_NEAR(history + expectedHeadroom, dB, 0.2) << content;
    EXPECT_NEAR(dB, 20 * std::log10(detector.getThreshold()), 0.1);
    // Noise well below the threshold never counted as a signal.
    EXPECT_EQ(std::vector<bool>{false}, changes);

    // A new module reads it back.
    SignalDetector again("line-in-detector", folder.path() + "/");
    again.setParameters(threshold("-40"), 44100);
    EXPECT_NEAR(dB, 20 * std::log10(again.getThreshold()), 0.001);
}

TEST(SignalDetectorTest, ToneSilenceAndHold)
{
    TempFolder folder;
    SignalDetector detector("hold", folder.path() + "/");
    detector.setParameters(threshold("-40"), 48000);
    std::vector<bool> changes;
    auto connection = detector.onThresholdTriggered([&](bool active) { changes.push_back(active); });

    // The start-up skip: a loud tone in the first 100000 frames is not heard.
    feed(detector, tone(97 * 1024, 0.5f));
    detector.pollSignal();
    EXPECT_EQ(std::vector<bool>{false}, changes);

    // A tone: Active at the next poll.
    feed(detector, tone(4096, 0.5f), 1024, 1000);
    detector.pollSignal();
    EXPECT_EQ((std::vector<bool>{false, true}), changes);
    bool now = false;
    detector.onThresholdTriggered([&](bool active) { now = active; }).disconnect();
    EXPECT_TRUE(now);

    // Digital silence within the hold still counts as Active; after 10 s it is Silent.
    feed(detector, constant(9 * 48000, tSample()), 1024, 4);
    EXPECT_EQ((std::vector<bool>{false, true}), changes);
    feed(detector, constant(2 * 48000, tSample()), 1024, 4);
    EXPECT_EQ((std::vector<bool>{false, true, false}), changes);
    // No processing: the state stays.
    detector.pollSignal();
    detector.pollSignal();
    EXPECT_EQ((std::vector<bool>{false, true, false}), changes);
}

TEST(SignalDetectorTest, BlocksUnderEightFramesAreMeasured)
{
    TempFolder folder;
    SignalDetector detector("short", folder.path() + "/");
    detector.setParameters(threshold("-40"), 48000);
    feed(detector, constant(100352, tSample()), 1024, 1000);
    for (unsigned frames : {1u, 3u, 7u}) {
        SCOPED_TRACE(frames);
        detector.presetDetectionResult(SignalDetector::Silent);
        // Quiet: no trigger, and no division by zero.
        const auto quiet = constant(frames, sample(0.001f));
        EXPECT_NE(SignalDetector::Active, detector.runDetector(quiet.data(), frames));
    }
    // A loud short block triggers, reason: level over the threshold.
    detector.presetDetectionResult(SignalDetector::Silent);
    const auto loud = constant(5, sample(0.5f));
    detector.runDetector(loud.data(), 5);
    SignalDetector::DetectionInfo info;
    ASSERT_EQ(SignalDetector::Active, detector.consumeDetectionResult(info));
    EXPECT_EQ(2, info.reason);
    EXPECT_TRUE(std::isfinite(info.value));
    EXPECT_GT(info.value, 0.01f);
}
