// The display controller with recording sinks on the real main loop: each case is a list of steps,
// each step an action and the sink calls it leads to (onExpired callbacks write "expired <layer>"
// into the same list, so their order shows). The controller's clock stands still unless a step
// advances it, and its timers wait a tenth of their time. Then the delayed switchers' renderer.

#include "DisplayTestSupport.h"

#include <LogLinesCapture.h>
#include <MainLoopTestSupport.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using DisplayTestSupport::RecordedController;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::drain;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;
using Morvex::HW::AudioInputSource;
using Morvex::HW::AudioSpatiora;
using Morvex::HW::DisplayMaxBrightness;
using Morvex::HW::DisplayMinBrightness;
using Morvex::HW::SoundMode;
using Morvex::HW::Display::Controller;
using Morvex::HW::Display::ControllerTestSeam;
using Morvex::HW::Display::Layer;
using Morvex::HW::Display::LayerData;
using Morvex::HW::Display::Strings;
using Morvex::HW::Display::Texts;
using Morvex::HW::MCU::DisplayUpdateEffect;
using Lines = std::vector<std::string>;

// Drives a Controller through a RecordedController fixture whose display sink turns each texts and
// update call into a string, so every case is checked as an exact list of lines. runCase applies a
// step, waits on the real main loop until at least as many lines as expected have arrived, drains
// pending work and then compares, so a missing call and an extra call both fail. The expected
// update lines carry the update id, the effect and two brightness values, which is how fade
// layers, skipped renders and ids wrapping from 255 to 0 become visible. c_lead is the run of 14
// blanks put before a repeating scrolling text on each later pass.
const std::string c_lead(14, ' ');

struct Fixture : RecordedController {
    // Captures log lines, so cases can check messages the controller writes instead of rendering,
    // such as a refused delete or a skipped update.
    LogLinesCapture log;

    // Content of fixed texts, shown forever unless a duration is given.
    static LayerData text(const std::string &shortText, const std::string &longText = "",
                          const std::string &thirdText = "", std::chrono::milliseconds duration = LayerData::c_forever)
    {
        LayerData data;
        // The lambda captures the strings by copy, so the LayerData stays valid after the
        // arguments are gone.
        data.texts = [=] { return Texts{shortText, longText, thirdText}; };
        data.duration = duration;
        return data;
    }
    static LayerData scrolling(const std::string &longText, std::chrono::milliseconds duration)
    {
        LayerData data = text("", longText, "", duration);
        // Alignment 1 is the trailing 1 printed in the texts lines of the scrolling cases, such as
        // "texts [][My Music][] 1".
        data.alignment = Morvex::HW::MCU::DisplayAlignment{1};
        return data;
    }
    // The data with an onExpired that notes "expired <tag>" among the sink calls.
    LayerData expiring(LayerData data, const std::string &tag)
    {
        // Writes into display.lines rather than a list of its own, so the same EXPECT_EQ checks
        // where the expiry falls among the sink calls. Capturing this ties the callback to this
        // Fixture's lifetime.
        data.onExpired = [this, tag] { display.lines.push_back("expired " + tag); };
        return data;
    }
    const Controller::LayerContent &layer(Layer which)
    {
        // Reads the controller's stored content through the test seam. Throwing when the layer is
        // absent turns a check on a missing layer into a test failure instead of a null
        // dereference.
        const Controller::LayerContent *content = ControllerTestSeam::findLayer(controller, which);
        if (!content)
            throw std::runtime_error("no such layer");
        return *content;
    }
};

struct Step {
    const char *what;
    // Runs against the fixture and may also check controller state itself with EXPECT.
    std::function<void(Fixture &)> action;
    // The exact sink lines, expiry notes included, that the step must produce once its timers have
    // run; an empty list means nothing at all may be sent.
    Lines expected;
};

struct Case {
    const char *name;
    // Set before the first step; a value of 0 makes fade layers go fully dark, which the two
    // minimum-0 cases depend on.
    int minBrightness;
    std::vector<Step> steps;
};

void runCase(const Case &c)
{
    SCOPED_TRACE(c.name);
    // Each case gets its own controller, clock and sink, so update ids start again from 0 for each
    // case.
    Fixture f;
    // The first render: layer 0, which is no fade layer, so its minimum is the maximum.
    f.controller.set(DisplayMinBrightness(c.minBrightness));
    // This first render takes update id 0, so the first step of every case expects id 1.
    ASSERT_EQ(f.display.take(), (Lines{"texts [][][] 0", "update 0 0 80 80"}));
    for (const Step &step : c.steps) {
        SCOPED_TRACE(step.what);
        step.action(f);
        // Waits for at least the expected count, which lets timer-driven steps such as "time is
        // up" finish. For an empty expectation it returns at once, and any lines that do arrive
        // come from the drain.
        runUntil([&] { return f.display.lines.size() >= step.expected.size(); });
        // Runs whatever is still queued, so lines beyond the expected ones reach the list and make
        // the comparison fail.
        drain();
        // take hands back the lines and empties the list, so each step is compared only with its
        // own calls.
        EXPECT_EQ(f.display.take(), step.expected);
    }
}

// The action for steps whose lines come only from a timer that is already running.
void nothing(Fixture &) {}

TEST(DisplayControllerTest, Cases)
{
    const Case cases[] = {
        {"the brightness setters render even unchanged content",
         50,
         {
             {"max",
              [](Fixture &f) { f.controller.set(DisplayMaxBrightness(60)); },
              {"texts [][][] 0", "update 1 0 60 60"}},
             {"min",
              [](Fixture &f) { f.controller.set(DisplayMinBrightness(10)); },
              {"texts [][][] 0", "update 2 0 60 60"}},
             {"a fade layer goes to the minimum",
              [](Fixture &f) { f.controller.setLayer(Layer::Source, Fixture::text("HDMI")); },
              {"texts [HDMI][][] 0", "update 3 0 60 10"}},
             {"max again",
              [](Fixture &f) { f.controller.set(DisplayMaxBrightness(100)); },
              {"texts [HDMI][][] 0", "update 4 0 100 10"}},
             {"effect 2 goes out at 100 and 0",
              [](Fixture &f) {
                  LayerData data = Fixture::text("Vol", "", "40");
                  // Effect 2 renders with the second brightness at 0 while the first stays at the
                  // maximum, as the expected "update 5 2 100 0" shows.
                  data.effect = DisplayUpdateEffect{2};
                  f.controller.setLayer(Layer::Popup, data);
              },
              {"texts [Vol][][40] 0", "update 5 2 100 0"}},
             {"content without texts is ignored", [](Fixture &f) { f.controller.setLayer(Layer::Indication, {}); }, {}},
         }},
        {"equal content is sent once and its duration starts again",
         50,
         {
             {"set",
              [](Fixture &f) { f.controller.setLayer(Layer::Mute, Fixture::text("Mute", "", "", 1500ms)); },
              {"texts [Mute][][] 0", "update 1 0 80 80"}},
             {"set the same again",
              [](Fixture &f) {
                  // The first setLayer must have scheduled the duration timer; its ready time is
                  // kept so it can be compared after the repeats.
                  const long long before = ControllerTestSeam::getDurationTimerReadyTime(f.controller);
                  ASSERT_NE(before, -1);
                  // Lets real time pass, so a restarted timer gets a later ready time than the
                  // first one.
                  runFor(20);
                  for (int i = 0; i < 3; ++i)
                      f.controller.setLayer(Layer::Mute, Fixture::text("Mute", "", "", 1500ms));
                  // Equal content sends nothing, since the step expects no lines, but it still
                  // moves the expiry later.
                  EXPECT_GT(ControllerTestSeam::getDurationTimerReadyTime(f.controller), before);
              },
              {}},
         }},
        {"a layer ends when its duration is up, running its onExpired first",
         50,
         {
             {"below",
              [](Fixture &f) { f.controller.setLayer(Layer::Source, Fixture::text("HDMI")); },
              {"texts [HDMI][][] 0", "update 1 0 80 50"}},
             {"above, for 1500 ms",
              [](Fixture &f) {
                  f.controller.setLayer(Layer::Mute, f.expiring(Fixture::text("Mute", "", "", 1500ms), "Mute"));
                  // With timers waiting a tenth of their time, the 1500 ms duration fires after
                  // about 150 ms of real time during the next step's wait.
                  EXPECT_TRUE(ControllerTestSeam::isDurationTimerPending(f.controller));
              },
              {"texts [Mute][][] 0", "update 2 0 80 80"}},
             {"time is up", nothing, {"expired Mute", "texts [HDMI][][] 0", "update 3 0 80 50"}},
         }},
        {"a scrolling text for one pass ends at the notification of its render",
         50,
         {
             {"below",
              [](Fixture &f) { f.controller.setLayer(Layer::Source, Fixture::text("HDMI")); },
              {"texts [HDMI][][] 0", "update 1 0 80 50"}},
             {"scroll",
              [](Fixture &f) {
                  f.controller.setLayer(Layer::Popup,
                                        f.expiring(LayerData::scroll(Strings::Id::SetupSuccessful), "Popup"));
                  // A scroll shown for one pass has no duration timer. It ends only through the
                  // render notification of its own id, which is 2 here.
                  EXPECT_FALSE(ControllerTestSeam::isDurationTimerPending(f.controller));
              },
              {"texts [][Setup Successful][] 1", "update 2 0 80 50"}},
             {"an older notification", [](Fixture &f) { f.controller.onUpdate(1); }, {}},
             {"its notification",
              [](Fixture &f) { f.controller.onUpdate(2); },
              {"expired Popup", "texts [HDMI][][] 0", "update 3 0 80 50"}},
             {"the same notification again", [](Fixture &f) { f.controller.onUpdate(2); }, {}},
         }},
        {"a scrolling text shown forever runs again behind 14 blanks",
         50,
         {
             {"scroll",
              [](Fixture &f) {
                  // A forever scrolling layer is re-rendered with the c_lead prefix each time its
                  // latest id is notified. Older, repeated or unknown ids are ignored.
                  f.controller.setLayer(Layer::Service, Fixture::scrolling("My Music", LayerData::c_forever));
              },
              {"texts [][My Music][] 1", "update 1 0 80 50"}},
             {"first pass",
              [](Fixture &f) { f.controller.onUpdate(1); },
              {"texts [][" + c_lead + "My Music][] 1", "update 2 0 80 50"}},
             {"the first pass's notification again", [](Fixture &f) { f.controller.onUpdate(1); }, {}},
             {"an id never sent", [](Fixture &f) { f.controller.onUpdate(7); }, {}},
             {"second pass",
              [](Fixture &f) { f.controller.onUpdate(2); },
              {"texts [][" + c_lead + "My Music][] 1", "update 3 0 80 50"}},
         }},
        {"a scrolling text with a duration runs until its passes took longer",
         50,
         {
             {"scroll for 10000 ms",
              [](Fixture &f) {
                  f.controller.setLayer(Layer::Service, f.expiring(Fixture::scrolling("Radio", 10000ms), "Service"));
              },
              {"texts [][Radio][] 1", "update 1 0 80 50"}},
             {"4000 ms",
              [](Fixture &f) {
                  // Only these steps move the clock. At 4000, 8000 and 10000 ms the passes have
                  // not yet run past the 10000 ms duration, so each notification starts another
                  // pass.
                  f.time.advance(4000ms);
                  f.controller.onUpdate(1);
              },
              {"texts [][" + c_lead + "Radio][] 1", "update 2 0 80 50"}},
             {"8000 ms",
              [](Fixture &f) {
                  f.time.advance(4000ms);
                  f.controller.onUpdate(2);
              },
              {"texts [][" + c_lead + "Radio][] 1", "update 3 0 80 50"}},
             {"10000 ms, not more",
              [](Fixture &f) {
                  f.time.advance(2000ms);
                  f.controller.onUpdate(3);
              },
              {"texts [][" + c_lead + "Radio][] 1", "update 4 0 80 50"}},
             {"10001 ms",
              [](Fixture &f) {
                  // One millisecond past the duration, the next notification ends the layer.
                  // Nothing lies below it, so the empty layer 0 shows at full brightness.
                  f.time.advance(1ms);
                  f.controller.onUpdate(4);
              },
              {"expired Service", "texts [][][] 0", "update 5 0 80 80"}},
         }},
        {"a delayed scrolling text alternates with the layer below: one pass shown, 10 s hidden",
         50,
         {
             {"below",
              [](Fixture &f) { f.controller.setLayer(Layer::Source, Fixture::text("HDMI")); },
              {"texts [HDMI][][] 0", "update 1 0 80 50"}},
             {"delayed by 10 s",
              [](Fixture &f) {
                  LayerData data = Fixture::scrolling("Bluetooth Connected", LayerData::c_forever);
                  // The delay keeps the layer from rendering at once, which is why this step
                  // expects no lines.
                  data.delay = 10000ms;
                  f.controller.setLayer(Layer::Bluetooth, data);
                  // triggerTime is the clock's now plus the delay; because the clock stands still,
                  // the comparison is exact.
                  EXPECT_EQ(f.layer(Layer::Bluetooth).triggerTime, f.time.now() + 10000ms);
                  EXPECT_TRUE(ControllerTestSeam::isDelayTimerPending(f.controller));
                  // The layer already counts as current, although the sink still shows HDMI.
                  EXPECT_EQ(f.controller.getCurrentLayer(), Layer::Bluetooth);
              },
              {}},
             {"10 s later",
              [](Fixture &f) { f.time.advance(10000ms); },
              {"texts [][Bluetooth Connected][] 1", "update 2 0 80 80"}},
             {"after one pass",
              [](Fixture &f) {
                  f.controller.onUpdate(2);
                  // After its pass the layer hides and its trigger time moves another 10 s ahead,
                  // so the layer below shows again until then.
                  EXPECT_EQ(f.layer(Layer::Bluetooth).triggerTime, f.time.now() + 10000ms);
              },
              {"texts [HDMI][][] 0", "update 3 0 80 50"}},
             {"10 s later again",
              [](Fixture &f) { f.time.advance(10000ms); },
              {"texts [][Bluetooth Connected][] 1", "update 4 0 80 80"}},
         }},
        {"a fade layer at minimum 0 that was shown before is blanked once, then left dark",
         0,
         {
             {"first shown",
              [](Fixture &f) { f.controller.setLayer(Layer::Source, Fixture::text("HDMI")); },
              {"texts [HDMI][][] 0", "update 1 0 80 0"}},
             {"a layer above",
              [](Fixture &f) { f.controller.setLayer(Layer::Mute, Fixture::text("Mute")); },
              {"texts [Mute][][] 0", "update 2 0 80 80"}},
             {"the layer above goes: blank",
              [](Fixture &f) { f.controller.clearLayer(Layer::Mute); },
              {"texts [][][] 1", "update 3 0 80 0"}},
             {"a fade layer above",
              [](Fixture &f) { f.controller.setLayer(Layer::SoundMode, Fixture::text("Night")); },
              {"texts [Night][][] 0", "update 4 0 80 0"}},
             {"it goes while dark: nothing", [](Fixture &f) { f.controller.clearLayer(Layer::SoundMode); }, {}},
             {"the next render, the id above spent",
              [](Fixture &f) { f.controller.setLayer(Layer::Mute, Fixture::text("Mute")); },
              {"texts [Mute][][] 0", "update 6 0 80 80"}},
         }},
        {"the time left of a cleared layer does not end the faded layer below it",
         0,
         {
             {"below",
              [](Fixture &f) { f.controller.setLayer(Layer::Source, f.expiring(Fixture::text("HDMI"), "Source")); },
              {"texts [HDMI][][] 0", "update 1 0 80 0"}},
             {"above for 1500 ms",
              [](Fixture &f) { f.controller.setLayer(Layer::Mute, Fixture::text("Mute", "", "", 1500ms)); },
              {"texts [Mute][][] 0", "update 2 0 80 80"}},
             {"cleared",
              [](Fixture &f) {
                  f.controller.clearLayer(Layer::Mute);
                  // Clearing the top layer cancels its duration timer, so the timer's remaining
                  // time cannot later remove the layer below.
                  EXPECT_FALSE(ControllerTestSeam::isDurationTimerPending(f.controller));
              },
              {"texts [][][] 1", "update 3 0 80 0"}},
             {"past the 1500 ms",
              [](Fixture &f) {
                  // The 1500 ms timer would fire after 150 ms of real time; 450 ms leaves a
                  // margin, and Source must still be present afterwards.
                  runFor(1500 / 10 + 300);
                  EXPECT_TRUE(f.controller.hasLayer(Layer::Source));
              },
              {}},
         }},
        {"update ids wrap from 255 to 0",
         50,
         {
             {"ids 1 to 254",
              [](Fixture &f) {
                  // With id 0 spent in runCase, these 254 redraws use ids 1 to 254, and take
                  // discards their lines.
                  for (int i = 1; i <= 254; ++i)
                      f.controller.redraw();
                  f.display.take();
              },
              {}},
             {"255", [](Fixture &f) { f.controller.redraw(); }, {"texts [][][] 0", "update 255 0 80 80"}},
             {"0", [](Fixture &f) { f.controller.redraw(); }, {"texts [][][] 0", "update 0 0 80 80"}},
         }},
        {"an onExpired that puts its layer back keeps it without a second update",
         50,
         {
             {"below",
              [](Fixture &f) { f.controller.setLayer(Layer::Source, Fixture::text("HDMI")); },
              {"texts [HDMI][][] 0", "update 1 0 80 50"}},
             {"above, putting itself back once",
              [](Fixture &f) {
                  LayerData data = Fixture::text("Mute", "", "", 1500ms);
                  // The lambda copies data before onExpired is assigned. The content it puts back
                  // therefore carries only the tagging callback and ends for good at its second
                  // expiry instead of putting itself back again.
                  data.onExpired = [&f, data] {
                      f.display.lines.push_back("expired Mute");
                      f.controller.setLayer(Layer::Mute, f.expiring(data, "Mute again"));
                  };
                  f.controller.setLayer(Layer::Mute, data);
              },
              {"texts [Mute][][] 0", "update 2 0 80 80"}},
             {"time is up: back, the same content not sent again", [](Fixture &f) { f.log.clear(); }, {"expired Mute"}},
             {"still there",
              [](Fixture &f) {
                  EXPECT_TRUE(f.controller.hasLayer(Layer::Mute));
                  EXPECT_TRUE(ControllerTestSeam::isDurationTimerPending(f.controller));
                  // The log was cleared just before this expiry, so the message comes from it:
                  // equal content set inside the callback made the controller skip its own update.
                  EXPECT_TRUE(f.log.containsText("content updated by user callback - skipping implicit update"));
              },
              {}},
             {"time is up again", nothing, {"expired Mute again", "texts [HDMI][][] 0", "update 3 0 80 50"}},
         }},
        {"an onExpired that shows the next content",
         50,
         {
             {"a hint for 1500 ms, then the next",
              [](Fixture &f) {
                  LayerData first = Fixture::text("Hint 1", "", "", 1500ms);
                  // Here the callback sets different text, so the new content is rendered, unlike
                  // the equal content in the case above.
                  first.onExpired = [&f] {
                      f.display.lines.push_back("expired Hint 1");
                      f.controller.setLayer(Layer::Service, Fixture::text("Hint 2"));
                  };
                  f.controller.setLayer(Layer::Service, first);
              },
              {"texts [Hint 1][][] 0", "update 1 0 80 50"}},
             {"time is up", nothing, {"expired Hint 1", "texts [Hint 2][][] 0", "update 2 0 80 50"}},
         }},
        {"a sink that comes back into the controller",
         50,
         {
             {"the texts sink sets a layer: the render it interrupts completes first",
              [](Fixture &f) {
                  // The sink re-enters setLayer during the Mute render; the expected lines show
                  // the Mute update finishing before the Popup render starts.
                  f.display.onCall = [&f](const std::string &line) {
                      if (line == "texts [Mute][][] 0")
                          f.controller.setLayer(Layer::Popup, Fixture::text("Vol", "", "40"));
                  };
                  f.controller.setLayer(Layer::Mute, Fixture::text("Mute"));
              },
              {"texts [Mute][][] 0", "update 1 0 80 80", "texts [Vol][][40] 0", "update 2 0 80 50"}},
             {"the update sink clears it again",
              [](Fixture &f) {
                  // A clear from inside the update sink likewise waits until that update has been
                  // sent, and then Mute below shows again.
                  f.display.onCall = [&f](const std::string &line) {
                      if (line == "update 3 0 80 50")
                          f.controller.clearLayer(Layer::Popup);
                  };
                  f.controller.redraw();
              },
              {"texts [Vol][][40] 0", "update 3 0 80 50", "texts [Mute][][] 0", "update 4 0 80 80"}},
         }},
    };
    // The cases run one after another within this one test, each on a fresh Fixture.
    for (const Case &c : cases)
        runCase(c);
}

TEST(DisplayControllerTest, QueriesAndLayerZero)
{
    Fixture f;
    EXPECT_EQ(f.controller.getCurrentLayer(), Layer::Clear);
    EXPECT_TRUE(f.controller.hasLayer(Layer::Clear));
    // The Clear layer refuses deletion and logs that, so it stays present.
    f.controller.deleteLayer(Layer::Clear, true);
    // Clearing a layer that was never set does nothing.
    f.controller.clearLayer(Layer::Menu); // absent
    EXPECT_TRUE(f.controller.hasLayer(Layer::Clear));
    EXPECT_TRUE(f.log.containsText("Display::Controller: clear layer cannot be deleted!"));
    // No brightness was set and no content changed, so nothing reached the sink.
    EXPECT_TRUE(f.display.lines.empty());

    f.controller.setLayer(Layer::Menu, Fixture::text("Menu"));
    f.controller.setLayer(Layer::Source, Fixture::text("HDMI"));
    // Menu lies above Source, so Menu is current while Source is kept beneath it.
    EXPECT_EQ(f.controller.getCurrentLayer(), Layer::Menu);
    EXPECT_TRUE(f.controller.hasLayer(Layer::Source));
    // Afterwards Clear is current again and Source is gone.
    f.controller.clearAllLayers();
    EXPECT_EQ(f.controller.getCurrentLayer(), Layer::Clear);
    EXPECT_FALSE(f.controller.hasLayer(Layer::Source));
}

TEST(DisplayControllerTest, LongTextWithShortTextPrefix)
{
    // The short text is padded to 8 characters before " - " and is never cut. For example, "Vol"
    // becomes "Vol" plus 5 blanks, then " - Long". An empty long text gives an empty result
    // whatever the short text, and an empty short text adds no separator.
    const struct {
        const char *prefix;
        const char *shortText;
        const char *longText;
        const char *expected;
    } cases[] = {
        {"", "", "", ""},
        {"", "", "Long", "Long"},
        {"", "Short", "", ""},
        {"", "Vol", "Long", "Vol      - Long"},
        {"", "12345678", "Long", "12345678 - Long"},
        {"", "123456789", "Long", "123456789 - Long"},
        {"              ", "", "Long", "              Long"},
        {"  ", "Vol", "Long", "  Vol      - Long"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(std::string(Controller::createLongTextWithShortTextPrefix(c.prefix, c.shortText, c.longText)),
                  c.expected);
}

TEST(DisplayControllerTest, DelayedSwitcherRendererShowsTheLabelThenTheValue)
{
    Fixture f;
    f.controller.set(DisplayMinBrightness(50));
    f.controller.setLayer(Layer::Popup, Fixture::text("Vol", "", "40"));
    // Constructing the renderer removed the Popup layer, as the next check shows; take then
    // discards the lines that removal produced.
    Controller::DelayedSwitcherRenderer renderer(f.controller);
    EXPECT_FALSE(f.controller.hasLayer(Layer::Popup));
    f.display.take();

    Morvex::HW::Display::DelayedSwitcherRenderer<SoundMode> &modes = renderer;
    modes.render(SoundMode::Night, true);
    // The label comes first, at full brightness (80 80), on its own layer. Its id is 3 because the
    // minimum, the popup and its removal used ids 0 to 2.
    EXPECT_EQ(f.display.take(), (Lines{"texts [Mode][][] 0", "update 3 0 80 80"}));
    // Only the label times out, after 1250 ms, while the value layer beneath it stays.
    EXPECT_EQ(f.layer(Layer::SwitcherLabel).duration, 1250ms);
    EXPECT_EQ(f.layer(Layer::SwitcherValue).duration, LayerData::c_forever);
    // Waits for the label to expire; the value then shows at the fade minimum of 50.
    ASSERT_TRUE(runUntil([&] { return f.display.lines.size() >= 2; }));
    EXPECT_EQ(f.display.take(), (Lines{"texts [Night][][] 0", "update 4 0 80 50"}));

    // Without the label; clear(false) takes the label only.
    modes.render(SoundMode::Voice, false);
    // Without a label, the value goes straight to the display.
    EXPECT_EQ(f.display.take(), (Lines{"texts [Voice][][] 0", "update 5 0 80 50"}));
    // The same renderer object also serves input sources, through another base.
    Morvex::HW::Display::DelayedSwitcherRenderer<AudioInputSource> &sources = renderer;
    sources.render(AudioInputSource::Arc, true);
    EXPECT_EQ(f.display.take(), (Lines{"texts [Source][][] 0", "update 6 0 80 80"}));
    // clear(false) removes only the label and uncovers the Arc value, which reads TV.
    sources.clear(false);
    EXPECT_EQ(f.display.take(), (Lines{"texts [TV][][] 0", "update 7 0 80 50"}));
    EXPECT_TRUE(f.controller.hasLayer(Layer::SwitcherValue));
    // clear(true) removes the value as well, which leaves the blank layer 0 at full brightness.
    sources.clear(true);
    EXPECT_EQ(f.display.take(), (Lines{"texts [][][] 0", "update 8 0 80 80"}));
}

TEST(DisplayControllerTest, DelayedSwitcherRendererValues)
{
    Fixture f;
    Controller::DelayedSwitcherRenderer renderer(f.controller);
    const struct {
        std::function<void()> render;
        const char *shown;
    } cases[] = {
        {[&] { renderer.render(AudioInputSource::Som, false); }, "Sonavera"},
        {[&] { renderer.render(AudioInputSource::Aux, false); }, "AUX"},
        {[&] { renderer.render(AudioInputSource::Optical, false); }, "OPT"},
        {[&] { renderer.render(AudioInputSource::Arc, false); }, "TV"},
        {[&] { renderer.render(AudioInputSource::Hdmi, false); }, "HDMI"},
        {[&] { renderer.render(AudioInputSource::Spotify, false); }, "Spotify"},
        // A value without a text leaves the display as it was.
        {[&] { renderer.render(AudioInputSource::None, false); }, "Spotify"},
        {[&] { renderer.render(SoundMode::Pure, false); }, "Pure"},
        {[&] { renderer.render(SoundMode::Voice, false); }, "Voice"},
        {[&] { renderer.render(SoundMode::Night, false); }, "Night"},
        {[&] { renderer.render(AudioSpatiora::On, false); }, "On"},
        {[&] { renderer.render(AudioSpatiora::Off, false); }, "Off"},
        {[&] { renderer.render(AudioSpatiora(1), false); }, "On"},
        {[&] { renderer.render(AudioSpatiora(2), false); }, "Off"},
    };
    // The cases run in order on one layer, so a case that changes nothing sees the text left by
    // the case before it.
    for (const auto &c : cases) {
        c.render();
        // texts()[0] is the short text held by the value layer.
        EXPECT_EQ(std::string(f.layer(Layer::SwitcherValue).texts()[0]), c.shown);
        // Rendering without a label never creates the label layer.
        EXPECT_FALSE(f.controller.hasLayer(Layer::SwitcherLabel));
    }
    // None has no text, so the renderer logs this and keeps the previous value, Spotify, on the
    // layer.
    EXPECT_TRUE(f.log.containsText("no text for input source"));
}

} // namespace
