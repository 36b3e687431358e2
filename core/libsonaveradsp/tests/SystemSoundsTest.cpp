// ctest: sandbox
// ctest: private-bus
// The system sounds: decoding the sound files (and refusing those that cannot play), mixing an
// instance in at the step of the chain's rate, the ducking fade, the play request on the output
// stage, and the hand-over between a triggering main loop and an audio thread.

#include "DspTestSupport.h"
#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"

#include <sonaveradsp/Chain.h>
#include <sonaveradsp/InputStage.h>
#include <sonaveradsp/OutputStage.h>
#include <sonaveradsp/RomplerData.h>
#include <sonaveradsp/Sounds.h>
#include <sonaveradsp/SystemSoundsPlayer.h>

#include <sonaveracpp/ParsingException.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using DspTestSupport::Host;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::drain;
using MainLoopTestSupport::runUntil;
using Morvex::Chain;
using Morvex::OutputStage;
using Morvex::RomplerData;
using Morvex::Sounds;
using Morvex::SystemSound;
using Morvex::SystemSoundsPlayer;
using Morvex::tSample;

const std::string c_soundFolder = "/usr/share/sonavera-1.0/sounds";

void run(const std::string &command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A FLAC file of frames stereo frames whose samples are all value, written by the flac tool.
void writeConstantSound(const std::string &name, unsigned frames, int16_t value)
{
    const std::string raw = c_soundFolder + "/" + name + ".raw";
    std::vector<int16_t> samples(2 * frames, value);
    ASSERT_TRUE(g_file_set_contents(raw.c_str(), reinterpret_cast<const char *>(samples.data()),
                                    static_cast<gssize>(samples.size() * sizeof(int16_t)), nullptr));
    run("flac --silent --force --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 "
        "--sample-rate=44100 -o " +
        c_soundFolder + "/" + name + " " + raw);
    g_unlink(raw.c_str());
}

// The sound files of the tests, in the sandbox's own /usr/share.
class SoundFiles : public testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_EQ(g_mkdir_with_parents(c_soundFolder.c_str(), 0755), 0);
        const std::string at = c_soundFolder + "/";
        // ok: 0.2 s of 880 Hz, as the device's own files are made.
        run("sox -n -r 44100 -c 2 -b 16 " + at + "ok.flac synth 0.2 sine 880");
        writeConstantSound("error.flac", 1000, 1000);
        writeConstantSound("touch.flac", 500, 300);
        writeConstantSound("touch-play-pause.flac", 30000, 0);
        run("flac --silent -t " + at + "ok.flac " + at + "error.flac " + at + "touch.flac");
        // Files that cannot play: mono, 24 bits, not FLAC at all; wait-for-connection is missing.
        run("sox -n -r 44100 -c 1 -b 16 " + at + "connected-bt.flac synth 0.1 sine 440");
        run("sox -n -r 44100 -c 2 -b 24 " + at + "disconnected-bt.flac synth 0.1 sine 440");
        run("head -c 20000 /dev/urandom > " + at + "welcome.flac");
    }
};

const testing::Environment *const s_soundFiles = testing::AddGlobalTestEnvironment(new SoundFiles);

tSample level(int16_t value)
{
    return tSample::fromRaw(value * 4096);
}

// A chain "in" -> "system-sounds" -> "out" at 48 kHz; the host's capture side holds a constant.
class SoundsChain
{
public:
    explicit SoundsChain(unsigned block, float input = 0.0f) : m_chain(48000), m_capture(2, block), m_playback(2, block)
    {
        m_chain.addModule("input", "in");
        m_chain.addModule("sounds", "system-sounds");
        m_chain.addModule("output", "out")->setParameters({{"interleave-pattern", "01"}}, 48000);
        m_chain.pullWire("system-sounds", "in");
        m_chain.pullWire("out[0]", "system-sounds[0]");
        m_chain.pullWire("out[1]", "system-sounds[1]");
        m_chain.findModule("in")->setParameters({}, 48000);
        m_chain.findModule("system-sounds")->setParameters({}, 48000);
        m_chain.compile();
        sounds = std::dynamic_pointer_cast<Sounds>(m_chain.findModule("system-sounds"));
        output = std::dynamic_pointer_cast<OutputStage>(m_chain.findModule("out"));
        std::dynamic_pointer_cast<Morvex::InputStage>(m_chain.findModule("in"))->setInput(&m_capture);
        output->setOutput(&m_playback);
        for (unsigned c = 0; c < 2; ++c) {
            m_capture.channel(c).samples().assign(block, tSample::fromFloat(input));
        }
    }

    // One block; returns the left channel as the sounds module left it.
    std::vector<tSample> block()
    {
        m_chain.process();
        const auto buffer = sounds->getOutPortBuffer(0);
        return std::vector<tSample>(buffer->getRawData(), buffer->getRawData() + buffer->getNumSampleFrames());
    }

    // The sound's data, decoded before the test goes on.
    void load(SystemSound sound)
    {
        auto data = sounds->getRomplerDataForSoundType(sound);
        ASSERT_TRUE(data);
        data->waitUntilDone();
        ASSERT_TRUE(data->isLoaded());
    }

    Chain m_chain;
    Host m_capture;
    Host m_playback;
    std::shared_ptr<Sounds> sounds;
    std::shared_ptr<OutputStage> output;
};

TEST(RomplerData, NamesStepsAndDecodedFrames)
{
    EXPECT_EQ(RomplerData::getAbsolutePath("ok.flac"), "/usr/share/sonavera-1.0/sounds/ok.flac");
    EXPECT_EQ(RomplerData::getAbsolutePath("/elsewhere/x.flac"), "/elsewhere/x.flac");

    RomplerData ok(48000, "ok.flac");
    ok.waitUntilDone();
    ASSERT_TRUE(ok.isLoaded());
    EXPECT_FALSE(ok.hasFailed());
    EXPECT_EQ(ok.getNumFrames(), 8820u);
    EXPECT_EQ(ok.getStep(), 940u);
    EXPECT_EQ(RomplerData(44100, "ok.flac").getStep(), 1024u);

    // An absolute name is read where it points.
    DspTestSupport::TempFolder folder;
    const std::string copy = folder.path() + "/copy.flac";
    run("cp " + c_soundFolder + "/error.flac " + copy);
    RomplerData absolute(48000, copy);
    absolute.waitUntilDone();
    ASSERT_TRUE(absolute.isLoaded());
    EXPECT_EQ(absolute.getNumFrames(), 1000u);
    EXPECT_EQ(absolute.getPcmFrames()[0], 1000);
    EXPECT_EQ(absolute.getPcmFrames()[1999], 1000);
}

TEST(RomplerData, FilesThatCannotPlayFailWithOneWarning)
{
    const struct {
        const char *file;
        const char *why;
    } cases[] = {
        {"connected-bt.flac", "refusing file connected-bt.flac: 1 channels of 16 bits"},
        {"disconnected-bt.flac", "refusing file disconnected-bt.flac: 2 channels of 24 bits"},
        {"welcome.flac", "could not decode file welcome.flac"},
        {"wait-for-connection.flac", "could not init file wait-for-connection.flac, failed with status"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        LogLinesCapture log;
        {
            RomplerData data(48000, c.file);
            data.waitUntilDone();
            EXPECT_TRUE(data.hasFailed());
            EXPECT_FALSE(data.isLoaded());
            EXPECT_TRUE(data.getPcmFrames().empty());
        }
        const auto warnings = log.linesStartingWith("warning RomplerData::load():");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(c.why), std::string::npos) << warnings[0];
    }
}

TEST(Sounds, AThousandFrameSoundFillsTenNinetyFramesAndReleasesInItsLastBlock)
{
    SoundsChain chain(256);
    chain.load(SystemSound::Error);
    chain.sounds->trigger(SystemSound::Error);
    EXPECT_TRUE(chain.sounds->isPlayRequested());
    EXPECT_TRUE(chain.output->hasPlayRequests());

    std::vector<tSample> all;
    for (int b = 0; b < 6; ++b) {
        const auto left = chain.block();
        all.insert(all.end(), left.begin(), left.end());
        // 1090 frames end in the fifth block (frames 1024 to 1279), which gives the request up.
        EXPECT_EQ(chain.sounds->isPlayRequested(), b < 4) << "block " << b;
        EXPECT_EQ(chain.output->hasPlayRequests(), b < 4) << "block " << b;
    }
    ASSERT_EQ(all.size(), 6u * 256u);
    for (unsigned i = 0; i < all.size(); ++i) {
        ASSERT_EQ(all[i], i < 1090 ? level(1000) : tSample()) << "frame " << i;
    }
    // The finished instance is freed on the main loop.
    drain();
}

TEST(Sounds, TwoSoundsTriggeredBetweenBlocksStartTogether)
{
    SoundsChain chain(128);
    chain.load(SystemSound::Error);
    chain.load(SystemSound::Touch);
    chain.block();
    chain.sounds->trigger(SystemSound::Error);
    chain.sounds->trigger(SystemSound::Touch);
    const auto left = chain.block();
    EXPECT_EQ(left[0], tSample::fromRaw(level(1000).getRaw() + level(300).getRaw()));
    EXPECT_EQ(left[127], tSample::fromRaw(level(1000).getRaw() + level(300).getRaw()));
    drain();
}

TEST(Sounds, TheSignalFallsToAQuarterIn12001FramesAndRisesBackAfterTheSound)
{
    // A sound of 30000 silent frames (32681 output frames) over a signal of 1.0.
    SoundsChain chain(1024, 1.0f);
    chain.load(SystemSound::TouchPlayPause);
    chain.sounds->trigger(SystemSound::TouchPlayPause);
    std::vector<tSample> all;
    while (all.size() < 80 * 1024) {
        const auto left = chain.block();
        all.insert(all.end(), left.begin(), left.end());
    }
    const int32_t step = 8388;
    // Down: frame i is scaled by 1.0 - i * step until the gain reaches a quarter.
    for (unsigned i = 0; i < 12001; ++i) {
        ASSERT_EQ(all[i], Morvex::c_fullAmp * tSample::fromRaw(Morvex::c_fullAmp.getRaw() - int32_t(i) * step))
            << "frame " << i;
    }
    EXPECT_EQ(all[12001], Morvex::c_reducedAmp);
    // The sound ends in block 31 (32653 frames); the rise starts with the next block and takes
    // as long.
    const unsigned riseStart = 32 * 1024;
    EXPECT_EQ(all[riseStart - 1], Morvex::c_reducedAmp);
    EXPECT_LT(all[riseStart + 1].getRaw(), Morvex::c_fullAmp.getRaw());
    EXPECT_LT(all[riseStart + 12000].getRaw(), Morvex::c_fullAmp.getRaw());
    EXPECT_EQ(all[riseStart + 12001], Morvex::c_fullAmp);
    EXPECT_EQ(all.back(), Morvex::c_fullAmp);
    EXPECT_FALSE(chain.output->hasPlayRequests());
    drain();
}

TEST(Sounds, ASoundThatCannotLoadDucksAtMostOnceAndIsNotTriedAgain)
{
    LogLinesCapture log;
    SoundsChain chain(1024, 1.0f);
    chain.sounds->trigger(SystemSound::WaitForConnection);
    chain.sounds->getRomplerDataForSoundType(SystemSound::WaitForConnection)->waitUntilDone();
    // The instance ends as soon as the file is known to be missing; the music comes back.
    unsigned blocks = 0;
    while (chain.sounds->isPlayRequested() || chain.sounds->getGain() != Morvex::c_fullAmp) {
        chain.block();
        ASSERT_LT(++blocks, 40u);
    }
    EXPECT_FALSE(chain.output->hasPlayRequests());

    // Known to have failed: no instance, no request, no duck.
    chain.sounds->trigger(SystemSound::WaitForConnection);
    EXPECT_FALSE(chain.sounds->isPlayRequested());
    for (int b = 0; b < 3; ++b) {
        const auto left = chain.block();
        EXPECT_EQ(left.front(), Morvex::c_fullAmp);
        EXPECT_EQ(left.back(), Morvex::c_fullAmp);
    }
    EXPECT_EQ(log.linesStartingWith("warning RomplerData::load():").size(), 1u);
    drain();
}

TEST(Sounds, ValuesOutsideTheTableAreRefused)
{
    LogLinesCapture log;
    SoundsChain chain(64);
    chain.sounds->trigger(static_cast<SystemSound>(10));
    chain.sounds->trigger(static_cast<SystemSound>(-1));
    EXPECT_FALSE(chain.sounds->isPlayRequested());
    EXPECT_EQ(log.linesStartingWith("warning Sounds::trigger(): no system sound").size(), 2u);
}

TEST(Sounds, ASecondOutputStageIsRefused)
{
    Chain chain(48000);
    chain.addModule("input", "in");
    chain.addModule("sounds", "system-sounds");
    chain.addModule("output", "a")->setParameters({{"interleave-pattern", "01"}}, 48000);
    chain.addStereoModule("output", "b")->setParameters({{"interleave-pattern", "0"}}, 48000);
    chain.pullWire("system-sounds", "in");
    chain.pullWire("a", "system-sounds");
    chain.pullWire("b[0]", "system-sounds[0]");
    chain.pullWire("b[1]", "system-sounds[1]");
    try {
        chain.compile();
        FAIL() << "compiled";
    } catch (const Morvex::ParsingException &e) {
        EXPECT_STREQ(e.what(), "The current implementation for unmuting the output stage on system sounds relies on "
                               "only one output stage existing.");
    }
}

// Triggers from the main loop while an audio thread runs blocks: every instance is played,
// handed back and freed, and the play request ends up given back with nothing playing.
TEST(Sounds, TriggersFromTheMainLoopAgainstAnAudioThread)
{
    SoundsChain chain(64);
    chain.load(SystemSound::Touch);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop.load()) {
            chain.block();
        }
    });
    for (int i = 0; i < 10000; ++i) {
        chain.sounds->trigger(SystemSound::Touch);
        if (i % 64 == 0) {
            drain();
        }
    }
    // Each instance lasts 500 source frames (under ten blocks): all end and the request goes.
    EXPECT_TRUE(runUntil([&] { return !chain.sounds->isPlayRequested(); }, 30000));
    stop.store(true);
    audio.join();
    EXPECT_FALSE(chain.output->hasPlayRequests());
    // A block with nothing scheduled keeps it that way.
    chain.block();
    EXPECT_FALSE(chain.sounds->isPlayRequested());
    drain();
}

TEST(SystemSoundsPlayer, PlaysIntoTheChainsSystemSoundsModuleOnly)
{
    LogLinesCapture log;
    SystemSoundsPlayer player;
    SoundsChain chain(64);
    player.play(SystemSound::Touch, &chain.m_chain);
    EXPECT_EQ(chain.sounds->getNumTriggers(), 1u);
    EXPECT_TRUE(chain.sounds->isPlayRequested());

    player.play(SystemSound::Touch, nullptr);
    Chain without(48000);
    without.addModule("gain", "system-sounds");
    player.play(SystemSound::Touch, &without);
    player.play(static_cast<SystemSound>(10), &chain.m_chain);
    EXPECT_EQ(chain.sounds->getNumTriggers(), 1u);
    EXPECT_EQ(log.linesStartingWith("warning SystemSoundsPlayer::play(): no chain provided").size(), 1u);
    EXPECT_EQ(log.linesStartingWith("warning SystemSoundsPlayer::play(): could not find module system-sounds").size(),
              1u);
    EXPECT_EQ(log.linesStartingWith("warning SystemSoundsPlayer::play(): no system sound 10").size(), 1u);
}

TEST(SystemSoundsPlayer, LoopsWaitForTheirStartAndRepeatAtLeastAHundredMillisecondsApart)
{
    LogLinesCapture log;
    SoundsChain chain(64);
    SystemSoundsPlayer player;
    const uint32_t first = player.registerRepeatingSound(SystemSound::Touch, 0);
    const uint32_t second = player.registerRepeatingSound(SystemSound::Error, 250);
    EXPECT_GT(first, 0u);
    EXPECT_EQ(second, first + 1);
    MainLoopTestSupport::runFor(150);
    EXPECT_EQ(chain.sounds->getNumTriggers(), 0u);

    // Both start at once, the first then every 100 ms (its 0 raised), the second every 250 ms.
    const gint64 start = g_get_monotonic_time();
    player.startAllPendingSounds(&chain.m_chain);
    ASSERT_TRUE(runUntil([&] { return chain.sounds->getNumTriggers() >= 2; }));
    ASSERT_TRUE(runUntil([&] { return chain.sounds->getNumTriggers() >= 8; }));
    const gint64 elapsedMs = (g_get_monotonic_time() - start) / 1000;
    // Eight plays: 2 at once, then no more than one per 100 ms of the first and one per 250 ms of
    // the second: at least 400 ms.
    EXPECT_GE(elapsedMs, 400);

    player.stopRepeatingSound(first);
    player.stopRepeatingSound(second);
    const unsigned stopped = chain.sounds->getNumTriggers();
    MainLoopTestSupport::runFor(300);
    EXPECT_EQ(chain.sounds->getNumTriggers(), stopped);

    // Unknown ids and sounds only warn.
    player.startRepeatingSound(first, &chain.m_chain);
    player.stopRepeatingSound(first);
    EXPECT_EQ(player.registerRepeatingSound(static_cast<SystemSound>(-1), 100), 0u);
    EXPECT_EQ(log.linesStartingWith("warning SystemSoundsPlayer::startRepeatingSound(): no sound with id").size(), 1u);
    EXPECT_EQ(log.linesStartingWith("warning SystemSoundsPlayer::stopRepeatingSound(): sound with id").size(), 1u);
    EXPECT_EQ(log.linesStartingWith("warning SystemSoundsPlayer::registerRepeatingSound(): no system sound -1").size(),
              1u);
    drain();
}

} // namespace
