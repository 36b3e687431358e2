// The first-setup language screen on the shared test handler and a real display controller. One
// table drives the screen through key events and the ends of its greeting and prompt (the display
// removing those layers), and checks what each step writes, which layer is on top, and how and
// with which key the screen closes. Then the repeating prompt over time, and owners that destroy
// the screen inside its finished callback (clean under the address sanitizer).

#include "DisplayTestSupport.h"
#include "menu/Q250SoundbarMenuDefinition.h"

#include <MainLoopTestSupport.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using DisplayTestSupport::describeLayers;
using DisplayTestSupport::RecordedController;
using DisplayTestSupport::TestHandler;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;
using Morvex::HW::Button;
using Morvex::HW::ButtonState;
using Morvex::HW::DisplayLanguage;
using Morvex::HW::Json;
using Morvex::HW::Display::InterfaceAdapter;
using Morvex::HW::Display::Layer;
using Morvex::HW::Display::Strings;
using Morvex::HW::Menu::ItemTestSeam;
using Morvex::HW::Menu::Q250SoundbarMenuDefinition;
using Screen = Q250SoundbarMenuDefinition::OnboardingController;
using Lines = std::vector<std::string>;

// Builds the language screen on a fresh test handler and display controller, with the stored
// language as given (0 or 1). Each key the screen closes with is appended to finished, so a
// non-empty finished means the screen has ended.
struct Fixture : RecordedController {
    explicit Fixture(int language)
    {
        // Fixes the display strings to English before the screen is built, so the expected layer
        // texts below do not depend on the stored language.
        Strings::set(DisplayLanguage::English);
        // The screen reads this value: 0 shows c_english and 1 shows c_german, as the tables below
        // check.
        handler.add("display-language", language);
        screen = Q250SoundbarMenuDefinition::createOnboardingController(
            InterfaceAdapter(handler), controller, [this](Button button) { finished.push_back(button); });
    }

    // Each open layer as one text line, compared against the c_ constants below.
    Lines layers() const { return describeLayers(controller); }
    int top() const { return static_cast<int>(controller.getCurrentLayer()); }

    TestHandler handler;
    std::unique_ptr<Screen> screen;
    std::vector<Button> finished;
};

const std::string c_hi = "16 [Hi][][] 3500ms a0 e1";
const std::string c_prompt = "15 [][W^hle deine Sprache/Select Language][] pass a1 e1";
const std::string c_english = "9 [English][][=] forever a0 e0";
const std::string c_german = "9 [German][][=] forever a0 e0";

TEST(OnboardingScreenTest, Opening)
{
    // Stored language 1, so the opened screen shows c_german.
    Fixture f(1);
    EXPECT_TRUE(f.layers().empty());
    // Closed, it takes no key.
    EXPECT_FALSE(f.screen->handleButtonStateChange(Button::RemoteMenu, ButtonState::Pressed));
    // A second closed-screen case with a short release, the state that closes an open screen.
    EXPECT_FALSE(f.screen->handleButtonStateChange(Button::RemotePower, ButtonState::ShortRelease));
    // Opening puts up the language, the prompt and the greeting together, starts the prompt timer,
    // writes nothing and does not finish.
    f.screen->open();
    EXPECT_EQ(f.layers(), (Lines{c_german, c_prompt, c_hi}));
    EXPECT_TRUE(ItemTestSeam::isPromptTimerPending(*f.screen));
    EXPECT_TRUE(f.handler.requests.empty());
    EXPECT_TRUE(f.finished.empty());
}

// Key sends action.button and action.state to the screen. HiEnds removes Layer::Overlay, which
// holds the greeting. PromptEnds removes Layer::Greeting, which holds the prompt.
enum class Step { Key, HiEnds, PromptEnds };

struct Action {
    Step step;
    Button button;
    ButtonState state;
};

// ShortRelease is the default because it is the state the tables treat as a press.
Action key(Button button, ButtonState state = ButtonState::ShortRelease)
{
    return {Step::Key, button, state};
}
// Only Step::Key reads button and state, so these two values are ignored.
const Action hiEnds = {Step::HiEnds, Button::RemotePower, ButtonState::Pressed};
const Action promptEnds = {Step::PromptEnds, Button::RemotePower, ButtonState::Pressed};
// The greeting and the prompt have gone by.
const std::vector<Action> settled = {hiEnds, promptEnds};

TEST(OnboardingScreenTest, Keys)
{
    struct Row {
        const char *what;
        int language;
        std::vector<Action> actions;
        // The values written to "display-language".
        std::vector<Json> written;
        // The layers at the end.
        Lines layers;
        // The key the screen closed with; none while open.
        std::vector<Button> finished;
    };
    using B = Button;
    using S = ButtonState;
    // Takes first by value and appends then, so settled and the other shared lists stay unchanged.
    const auto after = [](std::vector<Action> first, const std::vector<Action> &then) {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    };
    // Each row starts from a freshly opened screen. A press dismisses the greeting first, then the
    // prompt, and only the next press acts. For example, in "the second press changes", press one
    // clears c_hi, press two clears c_prompt, and press three writes 1. Plus and minus both switch
    // to the other language: on English each writes 1, and on German each writes 0. The language
    // layer still shows the stored value afterwards. Power closes at any stage. Play-pause closes
    // only once the screen has settled.
    const Row rows[] = {
        {"held keys do nothing",
         0,
         {key(B::RemotePlus, S::Pressed), key(B::RemotePlus, S::Repeat), key(B::RemotePlus, S::LongPress),
          key(B::RemotePlus, S::LongRelease), key(B::RemoteMinus, S::MediumRelease), key(B::RemotePower, S::Pressed),
          key(B::RemotePower, S::LongRelease), key(B::RemotePlayPause, S::DoublePress),
          key(B::RemotePlayPause, S::DoubleRelease)},
         {},
         {c_english, c_prompt, c_hi},
         {}},
        {"held keys do nothing once settled",
         0,
         after(settled, {key(B::RemotePlus, S::Pressed), key(B::RemoteMinus, S::Repeat),
                         key(B::RemotePlayPause, S::Pressed), key(B::RemotePower, S::LongPress)}),
         {},
         {c_english},
         {}},
        {"a press on the greeting only dismisses it and brings the prompt back",
         0,
         {key(B::RemotePlus)},
         {},
         {c_english, c_prompt},
         {}},
        {"a press on the prompt only dismisses it", 0, {hiEnds, key(B::RemoteMinus)}, {}, {c_english}, {}},
        {"the second press changes",
         0,
         {key(B::RemotePlus), key(B::RemotePlus), key(B::RemotePlus)},
         {1},
         {c_english},
         {}},
        {"plus on German writes English", 1, after(settled, {key(B::RemotePlus)}), {0}, {c_german}, {}},
        {"minus on English writes German", 0, after(settled, {key(B::RemoteMinus)}), {1}, {c_english}, {}},
        {"plus on English writes German", 0, after(settled, {key(B::RemotePlus)}), {1}, {c_english}, {}},
        {"minus on German writes English", 1, after(settled, {key(B::RemoteMinus)}), {0}, {c_german}, {}},
        {"other keys do nothing",
         0,
         after(settled, {key(B::RemoteLeft), key(B::RemoteRight), key(B::RemoteBack), key(B::RemoteMenu),
                         key(B::RemoteMultipurpose), key(B::Source)}),
         {},
         {c_english},
         {}},
        {"play-pause closes", 0, after(settled, {key(B::RemotePlayPause)}), {}, {}, {B::RemotePlayPause}},
        {"play-pause after a change closes",
         0,
         after(settled, {key(B::RemotePlus), key(B::RemotePlayPause)}),
         {1},
         {},
         {B::RemotePlayPause}},
        {"play-pause on the greeting only dismisses it", 0, {key(B::RemotePlayPause)}, {}, {c_english, c_prompt}, {}},
        {"power closes", 1, after(settled, {key(B::RemotePower)}), {}, {}, {B::RemotePower}},
        {"power closes even on the greeting", 0, {key(B::RemotePower)}, {}, {}, {B::RemotePower}},
        {"power closes even on the prompt", 0, {hiEnds, key(B::RemotePower)}, {}, {}, {B::RemotePower}},
        {"closed, it takes no more keys",
         0,
         after(settled, {key(B::RemotePower), key(B::RemotePlayPause), key(B::RemotePlus)}),
         {},
         {},
         {B::RemotePower}},
    };
    // A fresh Fixture per row keeps written values, layers and finished from leaking between rows.
    for (const Row &row : rows) {
        Fixture f(row.language);
        f.screen->open();
        for (const Action &action : row.actions) {
            switch (action.step) {
            case Step::HiEnds:
                f.controller.clearLayer(Layer::Overlay);
                break;
            case Step::PromptEnds:
                f.controller.clearLayer(Layer::Greeting);
                break;
            case Step::Key:
                // Every key is consumed while the screen is open.
                EXPECT_EQ(f.screen->handleButtonStateChange(action.button, action.state), f.finished.empty())
                    << row.what;
                break;
            }
        }
        // Collects the written values in order, checking that each request targets
        // "display-language".
        std::vector<Json> written;
        for (const auto &request : f.handler.requests) {
            EXPECT_EQ(request.first, "display-language") << row.what;
            written.push_back(request.second);
        }
        EXPECT_EQ(written, row.written) << row.what;
        EXPECT_EQ(f.layers(), row.layers) << row.what;
        EXPECT_EQ(f.finished, row.finished) << row.what;
        // isActive must be false exactly when the screen has reported a closing key.
        EXPECT_EQ(f.screen->isActive(), row.finished.empty()) << row.what;
    }
}

TEST(OnboardingScreenTest, PromptRepeatsUntilAChange)
{
    DisplayTestSupport::ItemTime time(100);
    Fixture f(0);
    f.screen->open();
    // Removing both layers reaches the settled state, leaving only the prompt timer to bring the
    // prompt back.
    f.controller.clearLayer(Layer::Overlay);
    f.controller.clearLayer(Layer::Greeting);
    // The prompt comes back by itself.
    ASSERT_TRUE(runUntil([&] { return f.controller.hasLayer(Layer::Greeting); }));
    EXPECT_EQ(f.layers(), (Lines{c_english, c_prompt}));
    // A dismissing press leaves the repetition on.
    EXPECT_TRUE(f.screen->handleButtonStateChange(Button::RemotePlus, ButtonState::ShortRelease));
    EXPECT_TRUE(f.handler.requests.empty());
    EXPECT_TRUE(ItemTestSeam::isPromptTimerPending(*f.screen));
    ASSERT_TRUE(runUntil([&] { return f.controller.hasLayer(Layer::Greeting); }));
    // Clears the repeated prompt, so the next press acts as a real change.
    f.controller.clearLayer(Layer::Greeting);
    // A change stops it.
    EXPECT_TRUE(f.screen->handleButtonStateChange(Button::RemotePlus, ButtonState::ShortRelease));
    EXPECT_EQ(f.handler.requests.size(), 1u);
    EXPECT_FALSE(ItemTestSeam::isPromptTimerPending(*f.screen));
    // Runs the loop for a while to show the prompt does not come back once the timer is off.
    runFor(500);
    EXPECT_FALSE(f.controller.hasLayer(Layer::Greeting));
}

// Owners that destroy the screen inside its callback, as the hardware handler does.
TEST(OnboardingScreenTest, OwnerDestroysTheScreenInTheCallback)
{
    struct Row {
        const char *what;
        // How the screen is ended: a key, or the owner's own close (its time-out).
        bool byKey;
        Button button;
    };
    const Row rows[] = {
        {"power", true, Button::RemotePower},
        {"play-pause", true, Button::RemotePlayPause},
        {"the owner's close", false, Button::RemotePower},
    };
    for (const Row &row : rows) {
        RecordedController display;
        TestHandler handler;
        handler.add("display-language", 0);
        // Held through the base MenuController type, as an owner would hold it.
        std::unique_ptr<Morvex::HW::Menu::MenuController> owned;
        std::vector<Button> finished;
        owned = Q250SoundbarMenuDefinition::createOnboardingController(InterfaceAdapter(handler), display.controller,
                                                                       [&owned, &finished](Button button) {
                                                                           owned.reset();
                                                                           // The callback's own state
                                                                           // outlives the screen.
                                                                           finished.push_back(button);
                                                                       });
        // The layers are cleared next, so the key reaches the settled screen.
        owned->open();
        display.controller.clearLayer(Layer::Overlay);
        display.controller.clearLayer(Layer::Greeting);
        // In the close row the screen reports RemotePower itself, which is why that row expects
        // RemotePower.
        if (row.byKey)
            EXPECT_TRUE(owned->handleButtonStateChange(row.button, ButtonState::ShortRelease)) << row.what;
        else
            owned->close();
        // A null owned shows the callback ran and destroyed the screen before the key handler or
        // close returned.
        EXPECT_EQ(owned, nullptr) << row.what;
        EXPECT_EQ(finished, std::vector<Button>{row.button}) << row.what;
        // Ending the screen must remove every layer it put up, even though it was destroyed during
        // the callback.
        EXPECT_TRUE(describeLayers(display.controller).empty()) << row.what;
        // Nothing of the screen is left to fire.
        MainLoopTestSupport::drain();
    }
}

} // namespace
