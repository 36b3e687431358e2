// The delayed switcher on the display tests' handler stand-in, with a renderer that records what
// it is asked to show: each case a list of steps (presses, closing, destruction, a value committed
// elsewhere, waiting for the write) and what the renderer and the property requests saw. Then the
// switcher ended from inside its own timer and its own close callback.

#include "DelayedSwitcher.h"
#include "DisplayTestSupport.h"

#include <MainLoopTestSupport.h>

#include <sonaveracpp/EnumStrings.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using DisplayTestSupport::TestHandler;
using MainLoopTestSupport::drain;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;
using Morvex::HW::AudioInputSource;
using Morvex::HW::AudioSpatiora;
using Morvex::HW::Json;
using Morvex::HW::SoundMode;
using Morvex::HW::MCU::DelayedSwitcher;
using Morvex::HW::MCU::DelayedSwitcherBase;

// "render <number>[ label]", "clear", "clear all".
template <typename T> class RecordingRenderer : public Morvex::HW::Display::DelayedSwitcherRenderer<T>
{
public:
    explicit RecordingRenderer(std::vector<std::string> &lines) : m_lines(lines) {}
    void render(T value, bool showLabel) override
    {
        m_lines.push_back("render " + std::to_string(static_cast<int>(value)) + (showLabel ? " label" : ""));
    }
    void clear(bool all) override { m_lines.push_back(all ? "clear all" : "clear"); }

private:
    std::vector<std::string> &m_lines;
};

const std::vector<AudioInputSource> c_sources = {AudioInputSource::Arc,     AudioInputSource::Hdmi,
                                                 AudioInputSource::Optical, AudioInputSource::Aux,
                                                 AudioInputSource::Spotify, AudioInputSource::Som};
const std::vector<SoundMode> c_modes = {SoundMode::Pure, SoundMode::Voice, SoundMode::Night};
const std::vector<AudioSpatiora> c_spatiora = {AudioSpatiora::Off, AudioSpatiora::On};

struct Case {
    const char *name;
    const char *property; // "audio-input-source", "sound-mode" or "audio-spatiora"
    Json initial;
    bool open;
    std::chrono::milliseconds applyDelay;
    // "trigger", "close", "destroy", "commit <json>", "write" (runs until the next request),
    // "turn" (a few main-loop turns), "expire" (runs until the switcher closed itself)
    std::vector<std::string> steps;
    std::vector<std::string> rendered;
    // "<value>" of each request of the property.
    std::vector<std::string> written;
    int closed;
};

class DelayedSwitcherTest : public ::testing::TestWithParam<Case>
{
protected:
    std::unique_ptr<DelayedSwitcherBase> make(const Case &c)
    {
        handler.add(c.property, c.initial);
        handler.commitRequests = true;
        auto onClose = [this] { ++closed; };
        const std::string property = c.property;
        if (property == "audio-input-source")
            return std::make_unique<DelayedSwitcher<AudioInputSource, 6>>(
                handler, std::make_unique<RecordingRenderer<AudioInputSource>>(lines), c_sources, onClose, c.open,
                c.applyDelay);
        if (property == "sound-mode")
            return std::make_unique<DelayedSwitcher<SoundMode, 3>>(
                handler, std::make_unique<RecordingRenderer<SoundMode>>(lines), c_modes, onClose, c.open, c.applyDelay);
        return std::make_unique<DelayedSwitcher<AudioSpatiora, 2>>(
            handler, std::make_unique<RecordingRenderer<AudioSpatiora>>(lines), c_spatiora, onClose, c.open,
            c.applyDelay);
    }

    std::vector<std::string> written(const std::string &property) const
    {
        std::vector<std::string> values;
        for (const auto &request : handler.requests) {
            if (request.first == property)
                values.push_back(request.second.dump());
        }
        return values;
    }

    TestHandler handler;
    std::vector<std::string> lines;
    int closed = 0;
};

TEST_P(DelayedSwitcherTest, Steps)
{
    const Case &c = GetParam();
    std::unique_ptr<DelayedSwitcherBase> switcher = make(c);
    for (const std::string &step : c.steps) {
        SCOPED_TRACE(step);
        if (step == "trigger") {
            switcher->trigger();
        } else if (step == "close") {
            switcher->close();
        } else if (step == "destroy") {
            switcher.reset();
        } else if (step.rfind("commit ", 0) == 0) {
            handler.commit(c.property, Json::parse(step.substr(7)));
        } else if (step == "write") {
            const size_t before = handler.requests.size();
            ASSERT_TRUE(runUntil([&] { return handler.requests.size() > before; }, 5000));
        } else if (step == "turn") {
            drain();
            runFor(20);
        } else if (step == "expire") {
            const int before = closed;
            ASSERT_TRUE(runUntil([&] { return closed > before; }, 10000));
        } else {
            FAIL() << "unknown step";
        }
    }
    // Nothing more is written later.
    runFor(static_cast<unsigned>(c.applyDelay.count()) + 50);
    EXPECT_EQ(lines, c.rendered);
    EXPECT_EQ(written(c.property), c.written);
    EXPECT_EQ(closed, c.closed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DelayedSwitcherTest,
    ::testing::Values(
        // Not open: the first press shows the value with its label and writes nothing; the next
        // press steps and writes on the next main-loop turn; the switcher closes itself.
        Case{"VoiceWithLabelThenNightAtOnce",
             "sound-mode",
             Json(1),
             false,
             0ms,
             {"trigger", "turn", "trigger", "write", "expire"},
             {"render 1 label", "clear", "render 2", "clear all"},
             {"2"},
             1},
        // Open: each press steps; a press within the delay restarts it, so only the last is written.
        Case{"AuxSpotifySomOnlySomWritten",
             "audio-input-source",
             Json(1),
             true,
             300ms,
             {"trigger", "trigger", "write"},
             {"clear", "render 5", "clear", "render 0"},
             {"0"},
             0},
        // Closed at once by another key: the step is written at close and never again.
        Case{"AStepClosedAtOnce",
             "audio-input-source",
             Json(1),
             true,
             300ms,
             {"trigger", "close"},
             {"clear", "render 5", "clear all"},
             {"5"},
             1},
        // Destroyed with the write pending: written and closed.
        Case{"DestroyedWithAnApplyPending",
             "audio-input-source",
             Json(1),
             true,
             300ms,
             {"trigger", "destroy"},
             {"clear", "render 5", "clear all"},
             {"5"},
             1},
        // Closed first, then destroyed: nothing twice.
        Case{"ClosedThenDestroyed",
             "audio-spatiora",
             Json(false),
             false,
             0ms,
             {"trigger", "close", "destroy"},
             {"render 0 label", "clear all"},
             {},
             1},
        // A value not among the items shows as the first one.
        Case{"AnUnknownValueIsTheFirstItem",
             "sound-mode",
             Json(7),
             false,
             0ms,
             {"trigger", "trigger", "write", "close"},
             {"render 0 label", "clear", "render 1", "clear all"},
             {"1"},
             1},
        // A change made elsewhere is where the next step starts.
        Case{"FollowsTheProperty",
             "sound-mode",
             Json(0),
             true,
             0ms,
             {"commit 1", "trigger", "write", "close"},
             {"clear", "render 2", "clear all"},
             {"2"},
             1},
        Case{"NightWrapsToPure",
             "sound-mode",
             Json(2),
             true,
             0ms,
             {"trigger", "write", "close"},
             {"clear", "render 0", "clear all"},
             {"0"},
             1},
        Case{"OnWrapsToOff",
             "audio-spatiora",
             Json(true),
             true,
             0ms,
             {"trigger", "write", "close"},
             {"clear", "render 0", "clear all"},
             {"false"},
             1},
        Case{"SomWrapsToArc",
             "audio-input-source",
             Json(0),
             true,
             50ms,
             {"trigger", "write", "close"},
             {"clear", "render 3", "clear all"},
             {"3"},
             1}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// The owner destroys the switcher inside its close callback, once from the switcher's own close
// timer and once from a close() it called: nothing of the switcher is touched afterwards (ASan).
TEST(DelayedSwitcherEndTest, TheCloseCallbackMayDestroyTheSwitcher)
{
    for (const bool byTimer : {true, false}) {
        SCOPED_TRACE(byTimer ? "by its timer" : "by close()");
        TestHandler handler;
        handler.add("sound-mode", Json(0));
        std::vector<std::string> lines;
        std::unique_ptr<DelayedSwitcherBase> switcher;
        int closed = 0;
        switcher = std::make_unique<DelayedSwitcher<SoundMode, 3>>(
            handler, std::make_unique<RecordingRenderer<SoundMode>>(lines), c_modes,
            [&] {
                // Goes on after the switcher (and its copy of this callback) are gone.
                switcher.reset();
                ++closed;
            },
            true, 0ms);
        switcher->trigger();
        if (byTimer)
            ASSERT_TRUE(runUntil([&] { return switcher == nullptr; }, 10000));
        else
            switcher->close();
        EXPECT_EQ(switcher, nullptr);
        EXPECT_EQ(closed, 1);
        EXPECT_EQ(lines.back(), "clear all");
        ASSERT_FALSE(handler.requests.empty());
        EXPECT_EQ(handler.requests.back().second, Json(1));
        EXPECT_EQ(handler.countSubscribers("sound-mode"), 0u);
    }
}

TEST(DelayedSwitcherEndTest, NoValuesIsRefused)
{
    TestHandler handler;
    handler.add("sound-mode", Json(0));
    std::vector<std::string> lines;
    EXPECT_THROW((DelayedSwitcher<SoundMode, 3>(handler, std::make_unique<RecordingRenderer<SoundMode>>(lines), {},
                                                nullptr, false, 0ms)),
                 std::invalid_argument);
}

} // namespace
