// The menu's value items on the shared test handler and a real display controller. One table
// holds, per item, the property's value (or none), what the entered item shows on the menu layer,
// and what each plus or minus writes; the handler does not commit the writes, so every press
// starts from the same value. Then the items over time: nothing new shown until a written value
// comes back, the accelerating distance, the brightness items driving the display, the
// equaliser's leave, and value items inside a menu.

#include "DisplayTestSupport.h"
#include "menu/AutoStandbyDelayItem.h"
#include "menu/DisplayBrightnessItem.h"
#include "menu/DistanceItem.h"
#include "menu/EnumItem.h"
#include "menu/LedBrightnessItem.h"
#include "menu/LevelItem.h"
#include "menu/LipSyncItem.h"
#include "menu/MenuController.h"
#include "menu/StaticItem.h"
#include "menu/SubwooferPhaseItem.h"
#include "menu/ThreeBandEqualizerItem.h"

#include <LogLinesCapture.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using DisplayTestSupport::describeLayers;
using DisplayTestSupport::RecordedController;
using DisplayTestSupport::TestHandler;
using Morvex::HW::Button;
using Morvex::HW::Json;
using Morvex::HW::Display::InterfaceAdapter;
using Morvex::HW::Display::Layer;
using Morvex::HW::Display::LayerData;
using Morvex::HW::Display::Strings;
using Morvex::HW::Display::Texts;
using namespace Morvex::HW::Menu;
namespace HW = Morvex::HW;
using Lines = std::vector<std::string>;

// The adapter is built from handler, so handler must stay declared above adapter: members are
// initialised in declaration order.
struct Fixture : RecordedController {
    // The menu layer as describeLayers puts it; "none" without one.
    std::string shown() const
    {
        // The menu layer's line is the one that starts with "9 "; every other layer line is
        // skipped.
        for (const std::string &line : describeLayers(controller)) {
            if (line.compare(0, 2, "9 ") == 0)
                return line;
        }
        return "none";
    }
    // The maximum brightness of the last update sent.
    int maxBrightness() const
    {
        // Scans the display's recorded lines newest first and parses the three numbers after
        // "update "; the third is returned. -1 means no update was recorded.
        for (auto line = display.lines.rbegin(); line != display.lines.rend(); ++line) {
            if (line->compare(0, 7, "update ") == 0) {
                std::istringstream fields(line->substr(7));
                int id, effect, max;
                fields >> id >> effect >> max;
                return max;
            }
        }
        return -1;
    }
    // The requests since the last call, which clears them.
    std::vector<std::pair<std::string, Json>> requests()
    {
        // The swap empties handler.requests, so each call returns only what was written since the
        // previous call.
        std::vector<std::pair<std::string, Json>> taken;
        taken.swap(handler.requests);
        return taken;
    }

    LogLinesTesting::LogLinesCapture log;
    TestHandler handler;
    InterfaceAdapter adapter{handler};
};

using Make = std::function<std::unique_ptr<ValueItem>(Fixture &)>;

// Each factory returns a lambda rather than an item, so a table row can build its item on the
// fresh fixture of that row.
template <typename T> Make distance()
{
    return [](Fixture &f) { return std::make_unique<DistanceItem<T>>(f.controller, f.adapter); };
}

template <typename T>
Make level(const char *name, Strings::Id unit = Strings::Id::UnitDecibel,
           Strings::Id label = Strings::Id::NavHintPreviousNext)
{
    // The name, unit and label are captured by value; the item gets its display controller, unit
    // and label after construction.
    return [=](Fixture &f) {
        auto item = std::make_unique<LevelItem<T>>(name, f.adapter);
        item->setDisplayController(f.controller);
        item->setUnitId(unit);
        item->setLabelId(label);
        return item;
    };
}

template <typename T> Make brightness()
{
    return [](Fixture &f) { return std::make_unique<DisplayBrightnessItem<T>>(f.controller, f.adapter); };
}

Make equaliser(ThreeBandEqualizerItem::Band band)
{
    return [band](Fixture &f) { return std::make_unique<ThreeBandEqualizerItem>(f.controller, band, f.adapter); };
}

Make choice(const char *name, std::map<int, Strings::Id> values)
{
    return [=](Fixture &f) {
        return std::make_unique<EnumItem>(ItemTestSeam::secret(), name, f.controller, f.adapter, values);
    };
}

template <typename T> Make simple()
{
    return [](Fixture &f) { return std::make_unique<T>(f.controller, f.adapter); };
}

// Builds the whole record the equaliser reads; a change to one band writes all three gains back.
Json gains(int low, int mid, int high)
{
    return {{"lowGain", low}, {"midGain", mid}, {"highGain", high}};
}

// One changeValue call and the single request it must produce.
struct Press {
    int delta;
    bool repeat;
    // Null: nothing written.
    Json written;
};

// One item case: its factory, the property it reads and writes, the stored value, the menu layer
// after enter, and the presses to try.
struct Row {
    const char *what;
    Make make;
    const char *property;
    // Null: the handler has no value for the property.
    Json value;
    const char *shown;
    std::vector<Press> presses;
};

const Press plus(Json written)
{
    return {+1, false, std::move(written)};
}
const Press minus(Json written)
{
    return {-1, false, std::move(written)};
}
const Press heldPlus(Json written)
{
    return {+1, true, std::move(written)};
}
const Press heldMinus(Json written)
{
    return {-1, true, std::move(written)};
}

TEST(MenuValueItemTest, ShowAndChange)
{
    using Band = ThreeBandEqualizerItem::Band;
    // Stored as true and false, cec reads as 1 and 0 against these keys: true shows Enable.
    const std::map<int, Strings::Id> onOff = {{0, Strings::Id::Disable}, {1, Strings::Id::Enable}};
    const std::map<int, Strings::Id> connection = {
        {0, Strings::Id::None}, {1, Strings::Id::Wired}, {2, Strings::Id::Wireless}};
    // Has no key 0; the row without a stored value shows Invalid, and plus writes 1, the first
    // key.
    const std::map<int, Strings::Id> sensitivity = {{1, Strings::Id::SensitivityLowest},
                                                    {2, Strings::Id::SensitivityLow}};
    // The handler never commits writes here, so every press starts from the stored value. Distance
    // at 35: plus writes 36; held plus writes 37 and then 38, the step growing with each repeat; a
    // plain minus writes 34; held minus writes 33. Out of range, 500 shows as 12.0 m, and minus
    // writes 119. Standby of 100 s shows 1 min; plus writes 300. A held key on a choice writes
    // nothing.
    const Row rows[] = {
        // Distances in tenths of a metre, the step growing while the key is held.
        {"distance",
         distance<HW::SoundbarDistance>(),
         "soundbar-distance",
         35,
         "9 [3.5 m][][=] forever a0 e0",
         {plus(36), heldPlus(37), heldPlus(38), minus(34), heldMinus(33), plus(36)}},
        {"distance 119",
         distance<HW::SoundbarDistance>(),
         "soundbar-distance",
         119,
         "9 [11.9 m][][=] forever a0 e0",
         {plus(120)}},
        {"distance at the top",
         distance<HW::SubwooferDistance>(),
         "subwoofer-distance",
         120,
         "9 [12.0 m][][=] forever a0 e0",
         {plus(120), minus(119)}},
        {"distance at the bottom",
         distance<HW::RearsDistanceLeft>(),
         "rears-distance-left",
         3,
         "9 [0.3 m][][=] forever a0 e0",
         {minus(3), plus(4)}},
        {"distance unknown",
         distance<HW::RearsDistanceRight>(),
         "rears-distance-right",
         nullptr,
         "9 [0.3 m][][=] forever a0 e0",
         {plus(4)}},
        {"distance out of range",
         distance<HW::RearsDistanceRight>(),
         "rears-distance-right",
         500,
         "9 [12.0 m][][=] forever a0 e0",
         {minus(119)}},
        // Levels: one step, held or not.
        {"level",
         level<HW::RearsLevelLeft>("rears-level-left"),
         "rears-level-left",
         -3,
         "9 [-3 dB][][=] forever a0 e0",
         {plus(-2), minus(-4), heldPlus(-2)}},
        {"level at the top",
         level<HW::RearsLevelRight>("rears-level-right"),
         "rears-level-right",
         10,
         "9 [10 dB][][=] forever a0 e0",
         {plus(10), heldMinus(9)}},
        {"level unknown",
         level<HW::SubwooferVolumeAdjustment>("subwoofer-volume-adjustment"),
         "subwoofer-volume-adjustment",
         nullptr,
         "9 [0 dB][][=] forever a0 e0",
         {minus(-1)}},
        {"level labelled with a speaker",
         level<HW::RearsLevelLeft>("rears-level-left", Strings::Id::Empty, Strings::Id::RearLeft),
         "rears-level-left",
         4,
         "9 [Rear L][][4] forever a1 e0",
         {plus(5)}},
        // Display brightness in steps of 10.
        {"maximum brightness",
         brightness<HW::DisplayMaxBrightness>(),
         "display-max-brightness",
         60,
         "9 [60 %][][=] forever a0 e0",
         {plus(70), minus(50), heldPlus(70)}},
        {"maximum brightness at the top",
         brightness<HW::DisplayMaxBrightness>(),
         "display-max-brightness",
         100,
         "9 [100 %][][=] forever a0 e0",
         {plus(100)}},
        {"maximum brightness unknown",
         brightness<HW::DisplayMaxBrightness>(),
         "display-max-brightness",
         nullptr,
         "9 [10 %][][=] forever a0 e0",
         {minus(10), plus(20)}},
        {"fade brightness",
         brightness<HW::DisplayMinBrightness>(),
         "display-min-brightness",
         30,
         "9 [30 %][][=] forever a0 e0",
         {plus(40), minus(20)}},
        {"fade brightness unknown",
         brightness<HW::DisplayMinBrightness>(),
         "display-min-brightness",
         nullptr,
         "9 [0 %][][=] forever a0 e0",
         {minus(0), plus(10)}},
        // Equaliser bands: the whole record goes back.
        {"equaliser high",
         equaliser(Band::High),
         "three-band-equalizer",
         gains(1, 2, 3),
         "9 [3 dB][][=] forever a0 e0",
         {plus(gains(1, 2, 4)), heldMinus(gains(1, 2, 2))}},
        {"equaliser mid",
         equaliser(Band::Mid),
         "three-band-equalizer",
         gains(1, 2, 3),
         "9 [2 dB][][=] forever a0 e0",
         {minus(gains(1, 1, 3))}},
        {"equaliser low at the bottom",
         equaliser(Band::Low),
         "three-band-equalizer",
         gains(-10, 0, 0),
         "9 [-10 dB][][=] forever a0 e0",
         {minus(gains(-10, 0, 0)), plus(gains(-9, 0, 0))}},
        {"equaliser unknown",
         equaliser(Band::High),
         "three-band-equalizer",
         nullptr,
         "9 [0 dB][][=] forever a0 e0",
         {plus(gains(0, 0, 1))}},
        // Choices wrap around; a held key does not step on.
        {"choice of two, on",
         choice("cec", onOff),
         "cec",
         true,
         "9 [Enable][][=] forever a0 e0",
         {plus(0), minus(0), heldPlus(nullptr)}},
        {"choice of two, off",
         choice("cec", onOff),
         "cec",
         false,
         "9 [Disable][][=] forever a0 e0",
         {plus(1), minus(1), heldMinus(nullptr)}},
        {"choice of three, the last",
         choice("subwoofer-connection-type", connection),
         "subwoofer-connection-type",
         2,
         "9 [Wireless][][=] forever a0 e0",
         {plus(0), minus(1)}},
        {"choice of three, the first",
         choice("subwoofer-connection-type", connection),
         "subwoofer-connection-type",
         0,
         "9 [None][][=] forever a0 e0",
         {minus(2), plus(1)}},
        {"choice outside the map",
         choice("subwoofer-connection-type", connection),
         "subwoofer-connection-type",
         5,
         "9 [Invalid][][=] forever a0 e0",
         {plus(0), minus(0)}},
        {"choice unknown, 0 not in the map",
         choice("auto-on-aux", sensitivity),
         "auto-on-aux",
         nullptr,
         "9 [Invalid][][=] forever a0 e0",
         {plus(1)}},
        // Subwoofer phase: 0 and 180 only.
        {"phase 90",
         simple<SubwooferPhaseItem>(),
         "subwoofer-phase",
         90,
         "9 [90 *][][=] forever a0 e0",
         {plus(0), minus(0), heldPlus(0)}},
        {"phase 0",
         simple<SubwooferPhaseItem>(),
         "subwoofer-phase",
         0,
         "9 [0 *][][=] forever a0 e0",
         {plus(180), heldMinus(180)}},
        {"phase 180", simple<SubwooferPhaseItem>(), "subwoofer-phase", 180, "9 [180 *][][=] forever a0 e0", {minus(0)}},
        {"phase unknown",
         simple<SubwooferPhaseItem>(),
         "subwoofer-phase",
         nullptr,
         "9 [0 *][][=] forever a0 e0",
         {plus(180)}},
        // Lip sync: 5 ms a press, 10 ms a repeat.
        {"lip sync",
         simple<LipSyncItem>(),
         "lip-sync",
         40,
         "9 [40 ms][][=] forever a0 e0",
         {plus(45), minus(35), heldPlus(50), heldMinus(30)}},
        {"lip sync near the top",
         simple<LipSyncItem>(),
         "lip-sync",
         98,
         "9 [98 ms][][=] forever a0 e0",
         {plus(100), heldPlus(100)}},
        {"lip sync near the bottom", simple<LipSyncItem>(), "lip-sync", 3, "9 [3 ms][][=] forever a0 e0", {minus(0)}},
        // LED brightness to the neighbouring multiple of 10.
        {"LEDs 25",
         simple<LedBrightnessItem>(),
         "led-brightness",
         25,
         "9 [25 %][][=] forever a0 e0",
         {plus(30), minus(20)}},
        {"LEDs 30",
         simple<LedBrightnessItem>(),
         "led-brightness",
         30,
         "9 [30 %][][=] forever a0 e0",
         {plus(40), minus(20), heldPlus(40)}},
        {"LEDs 5",
         simple<LedBrightnessItem>(),
         "led-brightness",
         5,
         "9 [5 %][][=] forever a0 e0",
         {plus(10), minus(0)}},
        {"LEDs 0",
         simple<LedBrightnessItem>(),
         "led-brightness",
         0,
         "9 [0 %][][=] forever a0 e0",
         {minus(0), plus(10)}},
        {"LEDs 100",
         simple<LedBrightnessItem>(),
         "led-brightness",
         100,
         "9 [100 %][][=] forever a0 e0",
         {plus(100), minus(90)}},
        // Auto-standby in minutes, through its steps.
        {"standby 100 s",
         simple<AutoStandbyDelayItem>(),
         "auto-standby-delay",
         100,
         "9 [1 min][][=] forever a0 e0",
         {plus(300), minus(0)}},
        {"standby off",
         simple<AutoStandbyDelayItem>(),
         "auto-standby-delay",
         0,
         "9 [Off][][=] forever a0 e0",
         {plus(300), minus(0)}},
        {"standby 15 min",
         simple<AutoStandbyDelayItem>(),
         "auto-standby-delay",
         900,
         "9 [15 min][][=] forever a0 e0",
         {plus(1800), minus(300), heldPlus(1800)}},
        {"standby at the top",
         simple<AutoStandbyDelayItem>(),
         "auto-standby-delay",
         3600,
         "9 [60 min][][=] forever a0 e0",
         {plus(3600), minus(1800)}},
        {"standby out of range",
         simple<AutoStandbyDelayItem>(),
         "auto-standby-delay",
         4000,
         "9 [60 min][][=] forever a0 e0",
         {minus(1800)}},
        {"standby unknown",
         simple<AutoStandbyDelayItem>(),
         "auto-standby-delay",
         nullptr,
         "9 [Off][][=] forever a0 e0",
         {plus(300)}},
    };
    // A fresh Fixture for each row, so handler values and display recordings do not leak between
    // rows.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Fixture f;
        // A null value leaves the property absent from the handler, which the "unknown" rows rely
        // on.
        if (!row.value.is_null())
            f.handler.add(row.property, row.value);
        std::unique_ptr<ValueItem> item = row.make(f);
        // Constructing an item draws nothing; the layer appears only on enter.
        EXPECT_EQ(f.shown(), "none");
        item->enter();
        EXPECT_EQ(f.shown(), row.shown);
        for (const Press &press : row.presses) {
            SCOPED_TRACE(std::to_string(press.delta) + (press.repeat ? " held" : ""));
            // changeValue returns true on every press, also where nothing is written.
            EXPECT_TRUE(item->changeValue(static_cast<int8_t>(press.delta), press.repeat));
            const auto requests = f.requests();
            if (press.written.is_null()) {
                EXPECT_TRUE(requests.empty());
            } else {
                // ASSERT_EQ returns from the whole test on failure, so the remaining rows are
                // skipped and requests[0] is never read out of range.
                ASSERT_EQ(requests.size(), 1u);
                EXPECT_EQ(requests[0].first, row.property);
                EXPECT_EQ(requests[0].second, press.written);
            }
            // Nothing came back: the item shows what it showed.
            EXPECT_EQ(f.shown(), row.shown);
        }
    }
}

TEST(MenuValueItemTest, ShowsOnlyWhatComesBack)
{
    Fixture f;
    f.handler.add("lip-sync", 40);
    LipSyncItem item(f.controller, f.adapter);
    // Values before the item is entered are kept, not shown.
    f.handler.commit("lip-sync", 50);
    EXPECT_EQ(f.shown(), "none");
    item.enter();
    EXPECT_EQ(f.shown(), "9 [50 ms][][=] forever a0 e0");
    // Steps 5 ms from the shown 50, writing 55, but the layer stays at 50 until a value comes
    // back.
    item.changeValue(+1, false);
    EXPECT_EQ(f.requests(), (std::vector<std::pair<std::string, Json>>{{"lip-sync", 55}}));
    EXPECT_EQ(f.shown(), "9 [50 ms][][=] forever a0 e0");
    // The handler takes another value than the one written: that is what shows.
    f.handler.commit("lip-sync", 53);
    EXPECT_EQ(f.shown(), "9 [53 ms][][=] forever a0 e0");
    // Starts from the committed 53, not from the 55 written, so 58 is written.
    item.changeValue(+1, false);
    EXPECT_EQ(f.requests(), (std::vector<std::pair<std::string, Json>>{{"lip-sync", 58}}));
    // A value of no use shows as the value while none is known.
    f.handler.commit("lip-sync", "fast");
    EXPECT_EQ(f.shown(), "9 [0 ms][][=] forever a0 e0");
    item.leave();
    // Committed after leave, so it is not drawn until the next enter.
    f.handler.commit("lip-sync", 70);
    EXPECT_EQ(f.shown(), "9 [0 ms][][=] forever a0 e0");
    item.enter();
    EXPECT_EQ(f.shown(), "9 [70 ms][][=] forever a0 e0");
}

TEST(MenuValueItemTest, HoldingPlusAccelerates)
{
    Fixture f;
    f.handler.add("soundbar-distance", 100);
    // Each write is committed at once, so every press starts from the previous write.
    f.handler.commitRequests = true;
    DistanceItem<HW::SoundbarDistance> item(f.controller, f.adapter);
    item.enter();
    std::vector<int> written;
    item.changeValue(+1, false);
    // Steps 1, then 2, 3, 4, 5, 6 and 7: 100 becomes 101, 103, 106, 110, 115; 115 plus 6 is
    // clamped to 120, and the last step stays at 120.
    for (int i = 0; i < 6; ++i)
        item.changeValue(+1, true);
    for (const auto &request : f.requests())
        written.push_back(request.second.get<int>());
    EXPECT_EQ(written, (std::vector<int>{101, 103, 106, 110, 115, 120, 120}));
    EXPECT_EQ(f.shown(), "9 [12.0 m][][=] forever a0 e0");
    // A new press starts at one tenth again.
    item.changeValue(-1, false);
    EXPECT_EQ(f.shown(), "9 [11.9 m][][=] forever a0 e0");
}

// Entering the fade item shows its value as the maximum brightness, at least 10; leaving restores
// the stored maximum, which is 10 when absent or not a number and clamped to 100 when above it.
TEST(MenuValueItemTest, BrightnessItemsDriveTheDisplay)
{
    const struct {
        const char *what;
        std::map<std::string, Json> values;
        bool fade;
        int whileEntered;
        int afterLeaving;
    } cases[] = {
        {"maximum", {{"display-max-brightness", 60}}, false, 60, 60},
        {"fade above the stored maximum",
         {{"display-max-brightness", 40}, {"display-min-brightness", 70}},
         true,
         70,
         40},
        {"fade below 10", {{"display-max-brightness", 90}, {"display-min-brightness", 5}}, true, 10, 90},
        {"fade unknown", {{"display-max-brightness", 90}}, true, 10, 90},
        {"no stored maximum", {{"display-min-brightness", 30}}, true, 30, 10},
        {"a stored maximum of no use",
         {{"display-max-brightness", "bright"}, {"display-min-brightness", 30}},
         true,
         30,
         10},
        {"a stored maximum out of range",
         {{"display-max-brightness", 250}, {"display-min-brightness", 30}},
         true,
         30,
         100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        for (const auto &value : c.values)
            f.handler.add(value.first, value.second);
        // Builds the factory and calls it on this case's fixture.
        std::unique_ptr<ValueItem> item =
            c.fade ? brightness<HW::DisplayMinBrightness>()(f) : brightness<HW::DisplayMaxBrightness>()(f);
        item->enter();
        EXPECT_EQ(f.maxBrightness(), c.whileEntered);
        item->leave();
        EXPECT_EQ(f.maxBrightness(), c.afterLeaving);
    }

    // Every value that comes back while entered lights the display anew.
    Fixture f;
    f.handler.add("display-max-brightness", 60);
    DisplayBrightnessItem<HW::DisplayMaxBrightness> item(f.controller, f.adapter);
    item.enter();
    // A value coming back while entered updates both the display brightness and the menu layer.
    f.handler.commit("display-max-brightness", 30);
    EXPECT_EQ(f.maxBrightness(), 30);
    EXPECT_EQ(f.shown(), "9 [30 %][][=] forever a0 e0");
}

TEST(MenuValueItemTest, EqualiserLeaveClearsTheAudioInfoLayer)
{
    Fixture f;
    f.handler.add("three-band-equalizer", gains(0, 0, 0));
    ThreeBandEqualizerItem item(f.controller, ThreeBandEqualizerItem::Band::Mid, f.adapter);
    item.enter();
    // Set after enter, so the test checks that leave itself removes this layer.
    f.controller.setLayer(Layer::AudioInfo, LayerData(3, Strings::Id::Empty, Strings::Id::Mid));
    item.leave();
    EXPECT_FALSE(f.controller.hasLayer(Layer::AudioInfo));
    // A record the reader refuses counts as no value.
    f.handler.commit("three-band-equalizer", {{"lowGain", 1}});
    item.enter();
    EXPECT_EQ(f.shown(), "9 [0 dB][][=] forever a0 e0");
}

TEST(MenuValueItemTest, EqualiserBandOutsideTheThreeEndsTheProcess)
{
    // The threadsafe style runs the death test in a re-executed child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Fixture f;
            ThreeBandEqualizerItem item(f.controller, static_cast<ThreeBandEqualizerItem::Band>(3), f.adapter);
            item.enter();
        },
        "chassisd/menu/Item:[0-9]+:getGain");
}

// Value items as the menu meets them: plus and minus never move away from them, play-pause goes
// back to the parent, and values arriving after leaving are not drawn.
class DistanceMenu : public MenuController
{
public:
    DistanceMenu(HW::Display::Controller &controller, InterfaceAdapter &adapter)
        : m_controller(controller), m_adapter(adapter)
    {
    }
    // Type 5 gets a distance item; every other description, including a default one, gets a
    // StaticItem.
    std::unique_ptr<Item> createItem(const ItemDesc &description) override
    {
        if (description.type == 5)
            return std::make_unique<DistanceItem<HW::SoundbarDistance>>(m_controller, m_adapter);
        return std::make_unique<StaticItem>(m_controller, description.label, description.description);
    }

private:
    HW::Display::Controller &m_controller;
    InterfaceAdapter &m_adapter;
};

TEST(MenuValueItemTest, InsideAMenu)
{
    Fixture f;
    f.handler.add("soundbar-distance", 35);
    DistanceMenu menu(f.controller, f.adapter);
    ItemDesc root;
    ItemDesc group;
    group.label = Strings::Id::SoundbarDistanceShort;
    group.description = Strings::Id::DistanceToSoundbar;
    ItemDesc value;
    value.type = 5;
    group.children = {value};
    // The default second top-level item gives the group a following sibling, which affects the
    // group's hint.
    root.children = {group, ItemDesc()};
    menu.initMenu(root);

    menu.handleButtonStateChange(Button::RemoteMenu, HW::ButtonState::Pressed);
    EXPECT_EQ(f.shown(), "9 [Dist.][Distance to Soundbar][@}] forever a1 e0");
    // Right moves from the group to its only child, the distance item.
    menu.handleButtonStateChange(Button::RemoteRight, HW::ButtonState::Pressed);
    EXPECT_EQ(f.shown(), "9 [3.5 m][][=] forever a0 e0");
    Item *distanceItem = menu.getCurrentItem();
    // Plus and minus are handled by the value item, so the current item stays the same while both
    // writes go out.
    EXPECT_TRUE(menu.handleButtonStateChange(Button::RemotePlus, HW::ButtonState::Pressed));
    EXPECT_TRUE(menu.handleButtonStateChange(Button::RemoteMinus, HW::ButtonState::Repeat));
    EXPECT_EQ(menu.getCurrentItem(), distanceItem);
    EXPECT_EQ(f.requests(),
              (std::vector<std::pair<std::string, Json>>{{"soundbar-distance", 36}, {"soundbar-distance", 35}}));
    // Only the committed value redraws the layer.
    f.handler.commit("soundbar-distance", 36);
    EXPECT_EQ(f.shown(), "9 [3.6 m][][=] forever a0 e0");
    // Left and right are not the value item's: left goes up, right has nowhere to go.
    menu.handleButtonStateChange(Button::RemoteRight, HW::ButtonState::Pressed);
    EXPECT_EQ(menu.getCurrentItem(), distanceItem);
    // Play-pause leaves the value item and returns to the group's layer.
    menu.handleButtonStateChange(Button::RemotePlayPause, HW::ButtonState::Pressed);
    EXPECT_NE(menu.getCurrentItem(), distanceItem);
    EXPECT_EQ(f.shown(), "9 [Dist.][Distance to Soundbar][@}] forever a1 e0");
    // Committed after leaving, so the group's layer stays as it was.
    f.handler.commit("soundbar-distance", 50);
    EXPECT_EQ(f.shown(), "9 [Dist.][Distance to Soundbar][@}] forever a1 e0");
}

} // namespace
