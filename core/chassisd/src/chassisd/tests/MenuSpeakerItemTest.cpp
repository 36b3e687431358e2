// The menu items of the wireless speakers on the shared test handler and a real display
// controller: pairing (the time-out and its failure texts, the time starting over at each arrival,
// completion), the calibration cycle (order, test tones, the timer, leaving, the balance variant
// that never plays a tone, a change of speakers while cycling), the calibration inside the
// settings menu with the remote's keys, and the missing-speaker notice. Times are shortened where
// a test waits for them.

#include "DisplayTestSupport.h"
#include "menu/PairingItem.h"
#include "menu/Q250SoundbarMenuDefinition.h"
#include "menu/SpeakerCalibrationItem.h"
#include "menu/SpeakerMissingItem.h"
#include "menu/StaticItem.h"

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
using Morvex::HW::ExternalSpeakers;
using Morvex::HW::Json;
using Morvex::HW::Display::InterfaceAdapter;
using Morvex::HW::Display::Layer;
using Morvex::HW::Display::Strings;
using namespace Morvex::HW::Menu;
using Lines = std::vector<std::string>;

// Masks of the speaker set, combined with | to build the rows and arrivals.
constexpr unsigned c_sub = ExternalSpeakers::Subwoofer;
constexpr unsigned c_left = ExternalSpeakers::RearLeft;
constexpr unsigned c_right = ExternalSpeakers::RearRight;

// Maps a mask to the three booleans the handler holds under "external-speakers". For example,
// c_sub | c_left gives subwoofer true, rearLeft true, rearRight false.
Json speakersJson(unsigned bits)
{
    return {
        {"subwoofer", (bits & c_sub) != 0}, {"rearLeft", (bits & c_left) != 0}, {"rearRight", (bits & c_right) != 0}};
}

// Inherits the controller from RecordedController. The handler is seeded with the values the items
// read before any test touches them.
struct Fixture : RecordedController {
    Fixture()
    {
        Strings::set(DisplayLanguage::English);
        handler.add("speaker-pairing", false);
        handler.add("external-speakers", speakersJson(0));
        handler.add("subwoofer-connection-type", 2);
        // Subwoofer −2, left 3 and right 0 are the levels the calibration lines show: Sub −2, Rear
        // L 3, Rear R 0.
        handler.add("subwoofer-volume-adjustment", -2);
        handler.add("rears-level-left", 3);
        handler.add("rears-level-right", 0);
    }

    // The layer as describeLayers puts it; "none" without one.
    std::string layer(Layer number) const
    {
        // The prefix is the layer's number and a space; for example, Layer::Popup lines start as
        // popup() builds them.
        const std::string prefix = std::to_string(static_cast<int>(number)) + " ";
        for (const std::string &line : describeLayers(controller)) {
            if (line.compare(0, prefix.size(), prefix) == 0)
                return line;
        }
        return "none";
    }
    // The values written to one name since the last take of that name.
    std::vector<Json> written(const std::string &name)
    {
        std::vector<Json> values;
        std::vector<std::pair<std::string, Json>> kept;
        // Matching requests are taken and the rest are kept in order. After the swap, later calls
        // for other names still find their own writes.
        for (auto &request : handler.requests) {
            if (request.first == name)
                values.push_back(request.second);
            else
                kept.push_back(request);
        }
        handler.requests.swap(kept);
        return values;
    }

    TestHandler handler;
    // Declared after the handler, so member initialisation order builds the adapter from an
    // already constructed handler.
    InterfaceAdapter adapter{handler};
};

std::string popup(Strings::Id id)
{
    // The expected popup-layer line for a string in the current language.
    return "13 [][" + Strings::get(id) + "][] pass a1 e0";
}

// ---- pairing ----

TEST(MenuSpeakerItemTest, PairingTimesOut)
{
    struct Row {
        const char *what;
        bool rears;
        unsigned speakers;
        Strings::Id failure;
    };
    // The failure text depends on which speakers are already there. The subwoofer item always
    // names the subwoofer. The rears item names only the missing rear: with the left present, the
    // right failed, and the reverse. A subwoofer does not count for the rears.
    const Row rows[] = {
        {"subwoofer", false, 0, Strings::Id::SubwooferFailedToConnect},
        {"subwoofer with rears there", false, c_left | c_right, Strings::Id::SubwooferFailedToConnect},
        {"rears, none there", true, 0, Strings::Id::RearsFailedToConnect},
        {"rears, only the left there", true, c_left, Strings::Id::RearRightFailedToConnect},
        {"rears, only the right there", true, c_right, Strings::Id::RearLeftFailedToConnect},
        {"rears, subwoofer there", true, c_sub, Strings::Id::RearsFailedToConnect},
    };
    for (const Row &row : rows) {
        // A shortened time, so runUntil sees the pairing time out.
        DisplayTestSupport::ItemTime time(100);
        Fixture f;
        std::unique_ptr<PairingItem> item;
        if (row.rears)
            item = std::make_unique<RearsPairingItem>(f.controller, f.adapter);
        else
            item = std::make_unique<SubwooferPairingItem>(f.controller, f.adapter);
        // Presence is given before enter and writes nothing.
        item->onExternalSpeakersChanged(ExternalSpeakers(row.speakers));
        EXPECT_TRUE(f.handler.requests.empty()) << row.what << ": idle items write nothing";

        item->enter();
        EXPECT_TRUE(item->isActive()) << row.what;
        // enter writes true exactly once.
        EXPECT_EQ(f.written("speaker-pairing"), std::vector<Json>{true}) << row.what;
        EXPECT_EQ(f.layer(Layer::Menu), "none") << row.what << ": the item draws nothing";
        // The time-out makes the item inactive.
        ASSERT_TRUE(runUntil([&] { return !item->isActive(); })) << row.what;
        EXPECT_EQ(f.written("speaker-pairing"), std::vector<Json>{false}) << row.what;
        EXPECT_EQ(f.layer(Layer::Popup), popup(row.failure)) << row.what;
        // −1 means no pairing timer is pending.
        EXPECT_EQ(ItemTestSeam::getPairingTimerReadyTime(*item), -1) << row.what;

        // Leaving afterwards stops again; it never starts pairing.
        item->leave();
        EXPECT_EQ(f.written("speaker-pairing"), std::vector<Json>{false}) << row.what;
    }
}

TEST(MenuSpeakerItemTest, RearsArrivingOneByOne)
{
    Fixture f;
    RearsPairingItem item(f.controller, f.adapter);
    item.enter();
    EXPECT_EQ(f.written("speaker-pairing"), std::vector<Json>{true});
    const long long started = ItemTestSeam::getPairingTimerReadyTime(item);
    ASSERT_GT(started, 0);
    // A pause, so that a restarted ready time is strictly later than the first one.
    runFor(20);

    // The left arrives: its popup, and the 60 s start over.
    item.onExternalSpeakersChanged(ExternalSpeakers(c_left));
    EXPECT_EQ(f.layer(Layer::Popup), popup(Strings::Id::RearLeftConnected));
    // Each arrival writes true again.
    EXPECT_EQ(f.written("speaker-pairing"), std::vector<Json>{true});
    EXPECT_GT(ItemTestSeam::getPairingTimerReadyTime(item), started);

    // The same set again starts the time over too, without a popup.
    f.controller.clearLayer(Layer::Popup);
    item.onExternalSpeakersChanged(ExternalSpeakers(c_left));
    EXPECT_EQ(f.layer(Layer::Popup), "none");
    EXPECT_EQ(f.written("speaker-pairing"), std::vector<Json>{true});

    // A subwoofer arriving: its popup; the rears' pairing goes on.
    item.onExternalSpeakersChanged(ExternalSpeakers(c_left | c_sub));
    EXPECT_EQ(f.layer(Layer::Popup), popup(Strings::Id::SubwooferConnected));
    EXPECT_EQ(f.written("speaker-pairing"), std::vector<Json>{true});

    // The right completes the pair: pairing stops, the item stays active (finished).
    item.onExternalSpeakersChanged(ExternalSpeakers(c_left | c_right | c_sub));
    EXPECT_EQ(f.layer(Layer::Popup), popup(Strings::Id::RearsConnected));
    // The completed pair writes false and disarms the timer.
    EXPECT_EQ(f.written("speaker-pairing"), std::vector<Json>{false});
    EXPECT_EQ(ItemTestSeam::getPairingTimerReadyTime(item), -1);
    EXPECT_TRUE(item.isActive());

    // Finished: later changes do not start it again.
    item.onExternalSpeakersChanged(ExternalSpeakers(c_left | c_right));
    // The change after finishing writes false rather than true, and no timer is armed again.
    EXPECT_EQ(f.written("speaker-pairing"), std::vector<Json>{false});
    EXPECT_EQ(ItemTestSeam::getPairingTimerReadyTime(item), -1);

    item.leave();
    EXPECT_FALSE(item.isActive());
    // leave writes false once more.
    EXPECT_EQ(f.written("speaker-pairing"), std::vector<Json>{false});
}

TEST(MenuSpeakerItemTest, PopupsOfArrivals)
{
    struct Row {
        const char *what;
        unsigned before;
        unsigned after;
        // Empty: no popup.
        std::string shown;
    };
    // The popup follows the difference between the two sets. The right arriving after the left
    // completes the pair, and a departure shows nothing. Every row uses the subwoofer item, which
    // also shows the rears' popups.
    const Row rows[] = {
        {"subwoofer", 0, c_sub, popup(Strings::Id::SubwooferConnected)},
        {"subwoofer with both rears", 0, c_sub | c_left | c_right, popup(Strings::Id::SubwooferConnected)},
        {"both rears at once", 0, c_left | c_right, popup(Strings::Id::RearsConnected)},
        {"left", 0, c_left, popup(Strings::Id::RearLeftConnected)},
        {"right", 0, c_right, popup(Strings::Id::RearRightConnected)},
        {"right after left", c_left, c_left | c_right, popup(Strings::Id::RearsConnected)},
        {"the left leaving", c_left | c_right, c_right, "none"},
        {"the subwoofer leaving", c_sub, 0, "none"},
    };
    for (const Row &row : rows) {
        Fixture f;
        SubwooferPairingItem item(f.controller, f.adapter);
        // Set before enter, so only the change to row.after counts as an arrival.
        item.onExternalSpeakersChanged(ExternalSpeakers(row.before));
        item.enter();
        item.onExternalSpeakersChanged(ExternalSpeakers(row.after));
        EXPECT_EQ(f.layer(Layer::Popup), row.shown) << row.what;
        item.leave();
    }
}

TEST(MenuSpeakerItemTest, SubwooferArrivingEndsItsPairing)
{
    Fixture f;
    SubwooferPairingItem item(f.controller, f.adapter);
    item.enter();
    item.onExternalSpeakersChanged(ExternalSpeakers(c_left));
    // enter's true, then a rear arriving writes true again: the subwoofer's pairing goes on.
    EXPECT_EQ(f.written("speaker-pairing"), (std::vector<Json>{true, true}));
    item.onExternalSpeakersChanged(ExternalSpeakers(c_left | c_sub));
    // The subwoofer arriving writes false.
    EXPECT_EQ(f.written("speaker-pairing"), std::vector<Json>{false});
    EXPECT_EQ(f.layer(Layer::Popup), popup(Strings::Id::SubwooferConnected));
    EXPECT_TRUE(item.isActive());
}

// ---- calibration ----

std::string shownLevel(const std::string &label, int level)
{
    // For example, ("Sub", −2) gives the menu line with "Sub" and −2 in its first and third
    // brackets.
    return "9 [" + label + "][][" + std::to_string(level) + "] forever a1 e0";
}

TEST(MenuSpeakerItemTest, CalibrationCyclesThroughTheSpeakers)
{
    Fixture f;
    // true selects the variant with the soundbar entry and test tones; false, in the balance test,
    // has neither.
    SpeakerCalibrationItem item(f.controller, f.adapter, true);
    item.onExternalSpeakersChanged(ExternalSpeakers(c_sub | c_left | c_right));
    // Presence alone writes nothing before enter.
    EXPECT_TRUE(f.handler.requests.empty());

    item.enter();
    EXPECT_EQ(f.layer(Layer::Menu), "9 [Soundbar][][] forever a1 e0");
    // enter starts on the soundbar entry and writes its tone value.
    EXPECT_EQ(f.written("test-tone"), std::vector<Json>{7});
    // Right moves Soundbar → Sub → Rear R → Rear L and wraps back to Soundbar.
    const Lines order = {shownLevel("Sub", -2), shownLevel("Rear R", 0), shownLevel("Rear L", 3),
                         "9 [Soundbar][][] forever a1 e0"};
    for (const std::string &expected : order) {
        // A popup is set before each move, so that its clearing can be checked.
        f.controller.setLayer(Layer::Popup, Morvex::HW::Display::LayerData::scroll(Strings::Id::Hi));
        EXPECT_TRUE(item.right());
        EXPECT_EQ(f.layer(Layer::Menu), expected);
        EXPECT_EQ(f.layer(Layer::Popup), "none") << "a move clears the popup layer";
    }
    // Each move writes the new entry's tone value: 32 for Sub, 16 for Rear R, 8 for Rear L and 7
    // for Soundbar.
    EXPECT_EQ(f.written("test-tone"), (std::vector<Json>{32, 16, 8, 7}));
    // Left goes back, the first wrapping to the last.
    EXPECT_TRUE(item.left());
    EXPECT_EQ(f.layer(Layer::Menu), shownLevel("Rear L", 3));
    EXPECT_TRUE(item.left());
    EXPECT_EQ(f.layer(Layer::Menu), shownLevel("Rear R", 0));
    EXPECT_EQ(f.written("test-tone"), (std::vector<Json>{8, 16}));

    // Plus and minus change the shown speaker's level; the level comes back through the handler.
    EXPECT_TRUE(item.changeValue(+1, false));
    // +1 on Rear R writes 0 + 1 = 1. The line is redrawn only when the handler commits the value.
    EXPECT_EQ(f.written("rears-level-right"), std::vector<Json>{1});
    f.handler.commit("rears-level-right", 1);
    EXPECT_EQ(f.layer(Layer::Menu), shownLevel("Rear R", 1));

    f.controller.setLayer(Layer::Popup, Morvex::HW::Display::LayerData::scroll(Strings::Id::Hi));
    item.leave();
    // leave writes 0, clears the popup and disarms the cycle timer.
    EXPECT_EQ(f.written("test-tone"), std::vector<Json>{0});
    EXPECT_EQ(f.layer(Layer::Popup), "none");
    EXPECT_EQ(ItemTestSeam::getCycleTimerReadyTime(item), -1);
    // Not shown any more: a committed level draws nothing.
    f.controller.clearLayer(Layer::Menu);
    // A commit after leaving draws nothing on the cleared menu layer.
    f.handler.commit("rears-level-right", 2);
    EXPECT_EQ(f.layer(Layer::Menu), "none");
}

TEST(MenuSpeakerItemTest, CalibrationTimerMovesOn)
{
    // A shortened time, so the timer moves on several times within runUntil.
    DisplayTestSupport::ItemTime time(100);
    Fixture f;
    SpeakerCalibrationItem item(f.controller, f.adapter, true);
    item.onExternalSpeakersChanged(ExternalSpeakers(c_sub | c_left | c_right));
    item.enter();
    std::vector<Json> tones;
    ASSERT_TRUE(runUntil([&] {
        // written() drains on each check, so tones gathers every write in order.
        for (const Json &tone : f.written("test-tone"))
            tones.push_back(tone);
        return tones.size() >= 6;
    }));
    // The timer follows the same order as right() and wraps: 7, 32, 16, 8, then 7 and 32 again.
    EXPECT_EQ(std::vector<Json>(tones.begin(), tones.begin() + 6), (std::vector<Json>{7, 32, 16, 8, 7, 32}));
    item.leave();
}

TEST(MenuSpeakerItemTest, CalibrationKeysStartTheTimeOver)
{
    Fixture f;
    SpeakerCalibrationItem item(f.controller, f.adapter, true);
    item.onExternalSpeakersChanged(ExternalSpeakers(c_sub));
    item.enter();
    using Seam = ItemTestSeam;
    long long ready = Seam::getCycleTimerReadyTime(item);
    ASSERT_GT(ready, 0);
    // Each of plus, minus, right and left starts the 3500 ms over.
    const std::vector<std::function<void()>> presses = {[&] { item.changeValue(+1, false); },
                                                        [&] { item.changeValue(-1, true); }, [&] { item.right(); },
                                                        [&] { item.left(); }};
    for (const auto &press : presses) {
        // A pause before each press, so each restarted ready time is strictly later than the one
        // before.
        runFor(20);
        press();
        const long long restarted = Seam::getCycleTimerReadyTime(item);
        EXPECT_GT(restarted, ready);
        ready = restarted;
    }
    // The soundbar entry ignores plus and minus, which are still consumed.
    item.leave();
    // Entering again starts on the soundbar entry. There changeValue returns true and writes
    // nothing.
    item.enter();
    f.handler.requests.clear();
    EXPECT_TRUE(item.changeValue(+1, false));
    EXPECT_TRUE(f.handler.requests.empty());
    item.leave();
}

TEST(MenuSpeakerItemTest, BalanceNeverPlaysATone)
{
    DisplayTestSupport::ItemTime time(100);
    Fixture f;
    // No soundbar entry: with c_sub | c_left the list is only Sub and Rear L, and right wraps
    // between them.
    SpeakerCalibrationItem item(f.controller, f.adapter, false);
    item.onExternalSpeakersChanged(ExternalSpeakers(c_sub | c_left));
    item.enter();
    EXPECT_EQ(f.layer(Layer::Menu), shownLevel("Sub", -2));
    item.right();
    EXPECT_EQ(f.layer(Layer::Menu), shownLevel("Rear L", 3));
    item.right();
    EXPECT_EQ(f.layer(Layer::Menu), shownLevel("Sub", -2));
    // Let the timer move on a few times, change the speakers while cycling, then leave.
    ASSERT_TRUE(runUntil([&] { return f.layer(Layer::Menu) == shownLevel("Rear L", 3); }));
    item.onExternalSpeakersChanged(ExternalSpeakers(c_right));
    item.leave();
    // Neither cycling, the speaker change nor leave wrote a tone; unlike the tone variant, leave
    // writes no 0.
    EXPECT_TRUE(f.written("test-tone").empty());
}

TEST(MenuSpeakerItemTest, CalibrationWithoutSpeakers)
{
    struct Row {
        const char *what;
        bool withSoundbar;
        std::string shown;
        std::vector<Json> tones;
    };
    // Without speakers the tone variant has only the soundbar entry: 7 on enter, 7 again when
    // right comes back to it, and 0 on leave. The balance variant shows a single Back entry and
    // writes no tone.
    const Row rows[] = {
        {"test tone", true, "9 [Soundbar][][] forever a1 e0", {7, 7, 0}},
        {"balance", false, "9 [Back][][{|] forever a1 e0", {}},
    };
    for (const Row &row : rows) {
        Fixture f;
        SpeakerCalibrationItem item(f.controller, f.adapter, row.withSoundbar);
        item.enter();
        EXPECT_EQ(f.layer(Layer::Menu), row.shown) << row.what;
        // A single entry: right comes back to it.
        EXPECT_TRUE(item.right());
        EXPECT_EQ(f.layer(Layer::Menu), row.shown) << row.what;
        // changeValue is still accepted, though there is no level to change.
        EXPECT_TRUE(item.changeValue(-1, false));
        item.leave();
        EXPECT_EQ(f.written("test-tone"), row.tones) << row.what;
    }
}

TEST(MenuSpeakerItemTest, CalibrationFollowsTheSpeakers)
{
    Fixture f;
    SpeakerCalibrationItem item(f.controller, f.adapter, true);
    // Only the left rear: the list is Soundbar, then Rear L.
    item.onExternalSpeakersChanged(ExternalSpeakers(c_left));
    item.enter();
    item.right();
    EXPECT_EQ(f.layer(Layer::Menu), shownLevel("Rear L", 3));
    EXPECT_EQ(f.written("test-tone"), (std::vector<Json>{7, 8}));
    // A change while cycling starts over at the first speaker of the new list.
    item.onExternalSpeakersChanged(ExternalSpeakers(c_sub));
    EXPECT_EQ(f.layer(Layer::Menu), "9 [Soundbar][][] forever a1 e0");
    EXPECT_EQ(f.written("test-tone"), std::vector<Json>{7});
    item.right();
    EXPECT_EQ(f.layer(Layer::Menu), shownLevel("Sub", -2));
    item.right();
    EXPECT_EQ(f.layer(Layer::Menu), "9 [Soundbar][][] forever a1 e0");
    item.leave();
    // While not entered a change only rebuilds the list.
    f.handler.requests.clear();
    f.controller.clearLayer(Layer::Menu);
    // While not entered, nothing is written or drawn. The next enter uses the new list: Soundbar,
    // then Rear R.
    item.onExternalSpeakersChanged(ExternalSpeakers(c_right));
    EXPECT_TRUE(f.handler.requests.empty());
    EXPECT_EQ(f.layer(Layer::Menu), "none");
    item.enter();
    item.right();
    EXPECT_EQ(f.layer(Layer::Menu), shownLevel("Rear R", 0));
    item.leave();
}

// The calibration entry of the settings menu, with the remote's keys.
TEST(MenuSpeakerItemTest, CalibrationInsideTheMenu)
{
    Fixture f;
    // Committed before the menu is made, so its items see all three speakers.
    f.handler.commit("external-speakers", speakersJson(c_sub | c_left | c_right));
    auto menu = Q250SoundbarMenuDefinition::create(InterfaceAdapter(f.handler), f.controller);
    SpeakerCalibrationItem *calibration = nullptr;
    // The callback always returns false, so every item is visited and calibration ends on the last
    // calibration item found.
    menu->visitItems([&](Item &item) {
        auto *found = dynamic_cast<SpeakerCalibrationItem *>(&item);
        // The second calibration item of the tree is the test-tone one.
        if (found)
            calibration = found;
        return false;
    });
    ASSERT_NE(calibration, nullptr);
    Item *entry = calibration->getNavigation().parent;
    menu->navigateTo(entry);
    EXPECT_EQ(f.layer(Layer::Menu), "9 [Calib.][Start Test Tone for Speaker Calibration][{?}] forever a1 e0");
    f.handler.requests.clear();

    // Right on the entry enters the item. Further right and left presses move inside the item.
    menu->handleButtonStateChange(Button::RemoteRight, ButtonState::Pressed);
    EXPECT_EQ(menu->getCurrentItem(), calibration);
    EXPECT_EQ(f.layer(Layer::Menu), "9 [Soundbar][][] forever a1 e0");
    menu->handleButtonStateChange(Button::RemoteRight, ButtonState::Pressed);
    EXPECT_EQ(f.layer(Layer::Menu), shownLevel("Sub", -2));
    menu->handleButtonStateChange(Button::RemoteLeft, ButtonState::Pressed);
    EXPECT_EQ(f.layer(Layer::Menu), "9 [Soundbar][][] forever a1 e0");
    menu->handleButtonStateChange(Button::RemoteLeft, ButtonState::Pressed);
    EXPECT_EQ(f.layer(Layer::Menu), shownLevel("Rear L", 3));
    EXPECT_EQ(menu->getCurrentItem(), calibration);
    // The tones: 7 on entering, 32 for Sub, 7 back on Soundbar, 8 for Rear L after wrapping.
    EXPECT_EQ(f.written("test-tone"), (std::vector<Json>{7, 32, 7, 8}));

    // Back and play-pause leave it for its entry, and the tone stops.
    menu->handleButtonStateChange(Button::RemoteBack, ButtonState::Pressed);
    EXPECT_EQ(menu->getCurrentItem(), entry);
    // Back returns to the entry and writes 0.
    EXPECT_EQ(f.written("test-tone"), std::vector<Json>{0});
    menu->handleButtonStateChange(Button::RemotePlayPause, ButtonState::Pressed);
    EXPECT_EQ(menu->getCurrentItem(), calibration);
    menu->handleButtonStateChange(Button::RemotePlayPause, ButtonState::Pressed);
    EXPECT_EQ(menu->getCurrentItem(), entry);
    // Play-pause enters (7) and a second play-pause leaves (0).
    EXPECT_EQ(f.written("test-tone"), (std::vector<Json>{7, 0}));
    menu->close();
}

// ---- missing speakers ----

TEST(MenuSpeakerItemTest, MissingSpeakersNotice)
{
    Fixture f;
    SpeakerMissingItem item(f.controller);
    item.enter();
    EXPECT_EQ(f.layer(Layer::Menu), "9 [Back][][{|] forever a1 e0");
    // enter draws the Back entry and the notice popup.
    EXPECT_EQ(f.layer(Layer::Popup), popup(Strings::Id::OnlyWithRearsOrSubwoofer));
    // Unlike calibration, value changes and submit are refused.
    EXPECT_FALSE(item.changeValue(+1, false));
    EXPECT_FALSE(item.submit());
    item.leave();
    EXPECT_EQ(f.layer(Layer::Popup), "none");
    // leave clears the popup, and the item never writes to the handler.
    EXPECT_TRUE(f.handler.requests.empty());
}

} // namespace
