// The display soundbar's settings menu on the shared test handler and a real display controller:
// the item factory (every entry type, an unknown type), the tree (its texts, item types and ids in
// order), and the controller: the speaker entries following "external-speakers",
// "subwoofer-connection-type" and "speaker-pairing", the multipurpose key and the layers that
// opening and closing clear.

#include "DisplayTestSupport.h"
#include "menu/AutoStandbyDelayItem.h"
#include "menu/DisplayBrightnessItem.h"
#include "menu/DistanceItem.h"
#include "menu/EnumItem.h"
#include "menu/InfoItem.h"
#include "menu/LedBrightnessItem.h"
#include "menu/LevelItem.h"
#include "menu/LipSyncItem.h"
#include "menu/PairingItem.h"
#include "menu/Q250SoundbarMenuDefinition.h"
#include "menu/ResetItem.h"
#include "menu/SoftwareUpdateItem.h"
#include "menu/SoftwareVersionItem.h"
#include "menu/SpeakerCalibrationItem.h"
#include "menu/SpeakerMissingItem.h"
#include "menu/StaticItem.h"
#include "menu/SubwooferPhaseItem.h"
#include "menu/ThreeBandEqualizerItem.h"

#include <LogLinesCapture.h>
#include <MainLoopTestSupport.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

using DisplayTestSupport::describeLayers;
using DisplayTestSupport::RecordedController;
using DisplayTestSupport::TestHandler;
using MainLoopTestSupport::runUntil;
using Morvex::HW::Button;
using Morvex::HW::ButtonState;
using Morvex::HW::DisplayLanguage;
using Morvex::HW::ExternalSpeakers;
using Morvex::HW::Json;
using Morvex::HW::Display::ControllerTestSeam;
using Morvex::HW::Display::InterfaceAdapter;
using Morvex::HW::Display::Layer;
using Morvex::HW::Display::LayerData;
using Morvex::HW::Display::Strings;
using namespace Morvex::HW::Menu;
namespace HW = Morvex::HW;
using Definition = Q250SoundbarMenuDefinition;
using Lines = std::vector<std::string>;

// The speaker bits that speakersJson reads and that the rows combine with |; for example c_sub |
// c_left gives subwoofer and rearLeft true and rearRight false.
constexpr unsigned c_sub = ExternalSpeakers::Subwoofer;
constexpr unsigned c_left = ExternalSpeakers::RearLeft;
constexpr unsigned c_right = ExternalSpeakers::RearRight;

// Builds the object form of "external-speakers": one boolean per speaker, true when its bit is set
// in bits, so 0 means no external speakers at all.
Json speakersJson(unsigned bits)
{
    return {
        {"subwoofer", (bits & c_sub) != 0}, {"rearLeft", (bits & c_left) != 0}, {"rearRight", (bits & c_right) != 0}};
}

// Registers the three properties the controller watches before any menu is built, so makeMenu
// finds values that already exist. The defaults are no speakers and subwoofer type 1, which the
// enum rows below show as "Wired".
struct Fixture : RecordedController {
    explicit Fixture(unsigned speakers = 0, int subwooferType = 1)
    {
        // The expected labels in every test are English texts, so the language is set before any
        // item reads a string.
        Strings::set(DisplayLanguage::English);
        handler.add("external-speakers", speakersJson(speakers));
        handler.add("subwoofer-connection-type", subwooferType);
        handler.add("speaker-pairing", false);
    }

    // The short text of the menu layer; "-" without one.
    std::string label() const
    {
        // findLayer gives null while no menu layer is shown, for instance when the menu is closed,
        // and label then returns "-". texts()[0] is the first text of the layer.
        const auto *content = ControllerTestSeam::findLayer(controller, Layer::Menu);
        return content ? std::string(content->texts()[0]) : "-";
    }
    std::string layer(Layer number) const
    {
        // Each line from describeLayers starts with the layer number and a space, such as "9 " for
        // the menu and "13 " for the popup in the expectations below. The trailing space keeps a
        // prefix like "1 " from matching a "13 ..." line. The result is "none" when no line starts
        // with the prefix.
        const std::string prefix = std::to_string(static_cast<int>(number)) + " ";
        for (const std::string &line : describeLayers(controller)) {
            if (line.compare(0, prefix.size(), prefix) == 0)
                return line;
        }
        return "none";
    }
    bool press(Button button, ButtonState state = ButtonState::Pressed)
    {
        // Returns whether the controller took the button, which the multipurpose test checks for
        // each button state.
        return menu->handleButtonStateChange(button, state);
    }
    // The labels of the current entry and the siblings after it, walking down with minus; the
    // menu stays on the last one.
    Lines siblings()
    {
        Lines labels = {label()};
        // Bounded at 20 steps so a menu that never stops moving cannot hang the test. Minus
        // leaving the same current item means the last sibling is reached, so the walk stops
        // there.
        for (int i = 0; i < 20; ++i) {
            Item *before = menu->getCurrentItem();
            press(Button::RemoteMinus);
            if (menu->getCurrentItem() == before)
                break;
            labels.push_back(label());
        }
        return labels;
    }
    // The labels of the children of the current entry; the menu ends on the current entry again.
    Lines children()
    {
        // Right enters the first child, siblings walks to the last one, and left climbs back to
        // the parent.
        press(Button::RemoteRight);
        Lines labels = siblings();
        press(Button::RemoteLeft);
        return labels;
    }
    // Goes down the path of top-level and child labels from the closed menu.
    void go(const Lines &path)
    {
        // Closing first makes every path start from a fresh opening, where the menu key shows the
        // first top-level entry ("Sound" in the tests below).
        if (menu->isActive())
            menu->close();
        press(Button::RemoteMenu);
        for (size_t step = 0; step < path.size(); ++step) {
            // Only steps after the first descend. The first step already sits among the top-level
            // entries after the menu key.
            if (step > 0)
                press(Button::RemoteRight);
            // Searches by pressing minus up to 20 times. A label that never appears leaves the
            // menu on the last sibling, and the assertion then fails; as in any gtest helper, it
            // returns only from go, not from the calling test.
            for (int i = 0; i < 20 && label() != path[step]; ++i)
                press(Button::RemoteMinus);
            ASSERT_EQ(label(), path[step]);
        }
    }
    // Builds the controller from the whole definition over the fixture's handler. Tests change the
    // handler's values before this call when the menu must start from them.
    void makeMenu() { menu = Definition::create(InterfaceAdapter(handler), controller); }

    // Captures log lines from construction on, so the factory's "Unknown menu item type" line and
    // the tree's "gives no item" check see everything logged during the test.
    LogLinesTesting::LogLinesCapture log;
    TestHandler handler;
    InterfaceAdapter adapter{handler};
    // Declared last, so it is destroyed first, while handler and adapter still exist to have its
    // subscriptions removed.
    std::unique_ptr<Definition::Controller> menu;
};

template <typename T> std::function<bool(Item *)> is()
{
    // True when the item's dynamic type is T or a type derived from T.
    return [](Item *item) { return dynamic_cast<T *>(item) != nullptr; };
}

// Each row builds one item from a bare description on a new fixture, so the handler's requests
// hold only what that item wrote.
TEST(SoundbarMenuTest, EveryTypeMakesItsItem)
{
    struct Row {
        uint8_t type;
        std::function<bool(Item *)> kind;
        // What entering the item and one plus write; empty for nothing.
        std::string written;
    };
    // Types 1 to 3 share one item type but each raises a different band: 1 the high gain, 2 the
    // mid gain and 3 the low gain. Types 6 and 12 both write "speaker-pairing true", and of the
    // two calibration types only 25 writes anything.
    const Row rows[] = {
        {0, is<StaticItem>(), ""},
        {1, is<ThreeBandEqualizerItem>(), "three-band-equalizer {\"highGain\":1,\"lowGain\":0,\"midGain\":0}"},
        {2, is<ThreeBandEqualizerItem>(), "three-band-equalizer {\"highGain\":0,\"lowGain\":0,\"midGain\":1}"},
        {3, is<ThreeBandEqualizerItem>(), "three-band-equalizer {\"highGain\":0,\"lowGain\":1,\"midGain\":0}"},
        {4, is<EnumItem>(), "audio-dynamic-range-control 1"},
        {5, is<DistanceItem<HW::SoundbarDistance>>(), "soundbar-distance 4"},
        {6, is<RearsPairingItem>(), "speaker-pairing true"},
        {7, is<LevelItem<HW::RearsLevelLeft>>(), "rears-level-left 1"},
        {8, is<LevelItem<HW::RearsLevelRight>>(), "rears-level-right 1"},
        {9, is<DistanceItem<HW::RearsDistanceLeft>>(), "rears-distance-left 4"},
        {10, is<DistanceItem<HW::RearsDistanceRight>>(), "rears-distance-right 4"},
        {11, is<EnumItem>(), "rears-stereo-upmix 1"},
        {12, is<SubwooferPairingItem>(), "speaker-pairing true"},
        {13, is<EnumItem>(), "subwoofer-connection-type 2"},
        {14, is<LevelItem<HW::SubwooferVolumeAdjustment>>(), "subwoofer-volume-adjustment 1"},
        {15, is<DistanceItem<HW::SubwooferDistance>>(), "subwoofer-distance 4"},
        {16, is<SubwooferPhaseItem>(), "subwoofer-phase 180"},
        {17, is<DisplayBrightnessItem<HW::DisplayMaxBrightness>>(), "display-max-brightness 20"},
        {18, is<DisplayBrightnessItem<HW::DisplayMinBrightness>>(), "display-min-brightness 10"},
        {19, is<EnumItem>(), "cec 1"},
        {20, is<EnumItem>(), "auto-on-aux 1"},
        {21, is<EnumItem>(), "auto-on-opt 1"},
        {22, is<AutoStandbyDelayItem>(), "auto-standby-delay 300"},
        {23, is<SoftwareVersionItem>(), ""},
        {24, is<ResetItem>(), ""},
        {25, is<SpeakerCalibrationItem>(), "test-tone 7"},
        {26, is<SpeakerCalibrationItem>(), ""},
        {27, is<LipSyncItem>(), "lip-sync 5"},
        {28, is<SpeakerMissingItem>(), ""},
        {29, is<LedBrightnessItem>(), "led-brightness 10"},
        {30, is<InfoItem>(), ""},
        {31, is<SoftwareUpdateItem>(), ""},
        {32, is<EnumItem>(), "display-language 1"},
    };
    for (const Row &row : rows) {
        Fixture f;
        ItemDesc description;
        description.type = row.type;
        // Every description gets the same label; only the type varies from row to row.
        description.label = Strings::Id::Sound;
        std::unique_ptr<Item> item = Definition::createMenuItem(description, f.adapter, f.controller);
        ASSERT_NE(item, nullptr) << int(row.type);
        EXPECT_TRUE(row.kind(item.get())) << int(row.type);
        if (row.type == 31)
            continue; // it polls the network: see its own test
        // Enters the item, gives one step of +1, then reads back every request the handler
        // received in order.
        item->enter();
        item->changeValue(+1, false);
        std::string written;
        // Joins the requests as "property json" with "; " between them; a single request gives a
        // string like "cec 1".
        for (const auto &request : f.handler.requests)
            written += (written.empty() ? "" : "; ") + request.first + " " + request.second.dump();
        EXPECT_EQ(written, row.written) << int(row.type);
        // Leaving after each row ends the item before its fixture goes out of scope.
        item->leave();
    }
}

// For each enum type, commits every value from 0 to one past the last text and records the label
// after each. For "cec", 0 shows "Disable", 1 shows "Enable" and 2 shows "Invalid".
TEST(SoundbarMenuTest, EnumItemsShowTheirTexts)
{
    struct Row {
        uint8_t type;
        const char *property;
        Lines texts;
    };
    const Row rows[] = {
        {4, "audio-dynamic-range-control", {"Off", "On"}},
        {11, "rears-stereo-upmix", {"Disable", "Enable"}},
        {13, "subwoofer-connection-type", {"None", "Wired", "Wireless"}},
        {19, "cec", {"Disable", "Enable"}},
        {20, "auto-on-aux", {"Off", "Lowest", "Low", "Default", "High", "Highest"}},
        {21, "auto-on-opt", {"Off", "On"}},
        {32, "display-language", {"English", "German"}},
    };
    for (const Row &row : rows) {
        Fixture f;
        // Added before the item exists so that entering it finds the property.
        f.handler.add(row.property, 0);
        ItemDesc description;
        description.type = row.type;
        std::unique_ptr<Item> item = Definition::createMenuItem(description, f.adapter, f.controller);
        item->enter();
        Lines shown;
        for (size_t value = 0; value < row.texts.size() + 1; ++value) {
            // Each commit runs while the item is entered, so the label follows the new value at
            // once.
            f.handler.commit(row.property, value);
            shown.push_back(f.label());
        }
        Lines expected = row.texts;
        expected.push_back("Invalid");
        EXPECT_EQ(shown, expected) << row.property;
    }
}

TEST(SoundbarMenuTest, UnknownTypeMakesNoItem)
{
    // Types 0 to 32 all make items in the first test; 33, one past them, and larger values must
    // give null and log their own number.
    for (const int type : {33, 99, 255}) {
        Fixture f;
        ItemDesc description;
        description.type = static_cast<uint8_t>(type);
        EXPECT_EQ(Definition::createMenuItem(description, f.adapter, f.controller), nullptr);
        EXPECT_TRUE(f.log.containsText("Unknown menu item type: " + std::to_string(type))) << type;
    }
}

// The static entries' texts, and the items below them with their ids, in tree order.
void walk(const ItemDesc &node, std::vector<int> &texts, Lines &items)
{
    // Walks the tree depth first. Static entries (type 0) add their label and description ids,
    // skipping Empty ones, and their id when it is not 0. Any other type is recorded as its
    // number, with "[id]" appended when its id is not 0. For example "26[10]" is type 26 with id
    // 10, while "[6]" is a static entry with id 6.
    for (const ItemDesc &child : node.children) {
        if (child.type == 0) {
            for (const Strings::Id id : {child.label, child.description}) {
                if (id != Strings::Id::Empty)
                    texts.push_back(static_cast<int>(id));
            }
            if (child.id.getValue() != 0)
                items.push_back("[" + std::to_string(child.id.getValue()) + "]");
        } else {
            std::string item = std::to_string(child.type);
            if (child.id.getValue() != 0)
                item += "[" + std::to_string(child.id.getValue()) + "]";
            items.push_back(item);
            // Entries that are not static must be leaves without a label of their own.
            EXPECT_EQ(child.label, Strings::Id::Empty);
            EXPECT_TRUE(child.children.empty());
        }
        // The recursion runs after the child is recorded, so each parent comes before its children
        // in both lists.
        walk(child, texts, items);
    }
}

TEST(SoundbarMenuTest, Tree)
{
    std::vector<int> texts;
    Lines items;
    walk(Definition::get(), texts, items);
    // The Strings::Id values of the static entries as ints, in tree order.
    const std::vector<int> expectedTexts = {1,  2,  3,   4,   135, 136, 135, 136, 7,   8,   9,   10,  11,  12,  14,  15,
                                            16, 27, 28,  19,  20,  21,  22,  23,  24,  25,  26,  30,  31,  33,  34,  37,
                                            38, 39, 40,  41,  42,  30,  31,  35,  36,  145, 146, 129, 130, 129, 130, 45,
                                            46, 47, 50,  51,  48,  49,  52,  53,  55,  56,  57,  58,  61,  161, 162, 62,
                                            63, 64, 175, 176, 65,  66,  172, 165, 166, 163, 67,  68};
    EXPECT_EQ(texts, expectedTexts);
    const Lines expectedItems = {"1",      "2",     "3",   "[6]", "28",  "[5]", "26[10]", "4",     "5",   "[7]",
                                 "[1]",    "11",    "[1]", "7",   "[1]", "8",   "[1]",    "9",     "[1]", "10",
                                 "[2]",    "6[10]", "[8]", "[3]", "14",  "[3]", "15",     "[3]",   "16",  "[4]",
                                 "12[10]", "13",    "27",  "[6]", "28",  "[5]", "25[10]", "18",    "17",  "29",
                                 "19",     "20",    "21",  "22",  "32",  "23",  "31",     "30[9]", "24"};
    EXPECT_EQ(items, expectedItems);

    // The onboarding tree has a single leaf of type 32, which the enum test shows writing
    // "display-language".
    const ItemDesc &onboarding = Definition::getOnboardingDefinition();
    ASSERT_EQ(onboarding.children.size(), 1u);
    EXPECT_EQ(onboarding.children[0].type, 32);
    EXPECT_TRUE(onboarding.children[0].children.empty());

    // The whole tree builds: every description made its item.
    const std::function<size_t(const ItemDesc &)> countNodes = [&](const ItemDesc &node) {
        size_t count = node.children.size();
        for (const ItemDesc &child : node.children)
            count += countNodes(child);
        return count;
    };
    Fixture f;
    f.makeMenu();
    size_t count = 0;
    // The visitor returns false for each item and counts the calls.
    f.menu->visitItems([&](Item &) {
        ++count;
        return false;
    });
    // The number of items must equal the number of descriptions below the root, and the log must
    // lack "gives no item".
    EXPECT_EQ(count, countNodes(Definition::get()));
    EXPECT_FALSE(f.log.containsText("gives no item"));
}

TEST(SoundbarMenuTest, CreateSettingItem)
{
    // Makes a static entry carrying the two texts and the first id, holding one child of type 22
    // with the second id and no texts of its own. The ids read back as 9 and 10.
    const ItemDesc entry = Definition::createSettingItem(Strings::Id::EcoShort, Strings::Id::SetEcoModeTimer, 22,
                                                         Definition::Id::InfoPage, Definition::Id::SpeakerAware);
    EXPECT_EQ(entry.type, 0);
    EXPECT_EQ(entry.label, Strings::Id::EcoShort);
    EXPECT_EQ(entry.description, Strings::Id::SetEcoModeTimer);
    EXPECT_EQ(entry.id.getValue(), 9);
    ASSERT_EQ(entry.children.size(), 1u);
    EXPECT_EQ(entry.children[0].type, 22);
    EXPECT_EQ(entry.children[0].id.getValue(), 10);
    EXPECT_EQ(entry.children[0].label, Strings::Id::Empty);
    EXPECT_EQ(entry.children[0].description, Strings::Id::Empty);
    EXPECT_TRUE(entry.children[0].children.empty());
}

TEST(SoundbarMenuTest, WithoutExternalSpeakers)
{
    // No speakers and a wired subwoofer, the fixture's defaults, spelled out.
    Fixture f(0, 1);
    f.makeMenu();
    // Building the controller leaves the menu closed until the menu key opens it.
    EXPECT_FALSE(f.menu->isActive());
    f.press(Button::RemoteMenu);
    EXPECT_EQ(f.siblings(), (Lines{"Sound", "Speaker", "System"}));
    f.go({"Sound"});
    EXPECT_EQ(f.children(), (Lines{"High", "Mid", "Bass", "Balance", "DRC"}));
    // The balance entry leads to the notice.
    f.go({"Sound", "Balance"});
    // Without any external speaker, Balance enters the speaker-missing item: the menu layer shows
    // "Back" and the popup shows the notice.
    f.press(Button::RemotePlayPause);
    EXPECT_EQ(f.layer(Layer::Menu), "9 [Back][][{|] forever a1 e0");
    EXPECT_EQ(f.layer(Layer::Popup), "13 [][Only Available with Rears or Subwoofer][] pass a1 e0");
    EXPECT_TRUE(dynamic_cast<SpeakerMissingItem *>(f.menu->getCurrentItem()));
    // Back leaves the notice, returns to the Balance entry and removes the popup.
    f.press(Button::RemoteBack);
    EXPECT_EQ(f.label(), "Balance");
    EXPECT_EQ(f.layer(Layer::Popup), "none");

    f.go({"Speaker"});
    EXPECT_EQ(f.children(), (Lines{"SB", "Rears", "Ext.Sub", "LipSync", "Calib."}));
    f.go({"Speaker", "Calib."});
    f.press(Button::RemotePlayPause);
    EXPECT_TRUE(dynamic_cast<SpeakerMissingItem *>(f.menu->getCurrentItem()));
    f.go({"Speaker", "Rears"});
    // With no rears, only their pairing entry is offered.
    EXPECT_EQ(f.children(), (Lines{"Pairing"}));
    // A wired subwoofer type: no pairing entry.
    f.go({"Speaker", "Ext.Sub"});
    EXPECT_EQ(f.children(), (Lines{"Type"}));
    // Switching the type to wireless with the subwoofer absent shows it; back to wired hides it.
    f.handler.commit("subwoofer-connection-type", 2);
    EXPECT_EQ(f.children(), (Lines{"Pairing", "Type"}));
    f.handler.commit("subwoofer-connection-type", 1);
    EXPECT_EQ(f.children(), (Lines{"Type"}));

    f.go({"System"});
    // The nine system entries are the same with or without speakers.
    EXPECT_EQ(f.children(), (Lines{"Display", "LED Br.", "HDMI", "AutoOn", "Eco", "Lang.", "Softw.", "Info", "Reset"}));
}

// Each row gives the speakers and the connection type, then the entries expected after Bass and
// under Rears and Ext.Sub. Comparing the rows: the five rear settings appear once any rear is
// present, and Rears keeps "Pairing" until both are present. Ext.Sub shows the subwoofer settings
// when it is present, and "Pairing" and "Type" when it is absent with type 2.
TEST(SoundbarMenuTest, WithSpeakers)
{
    struct Row {
        const char *what;
        unsigned speakers;
        int type;
        Lines balance;
        Lines rears;
        Lines subwoofer;
    };
    const Lines allRears = {"Stereo", "Lvl L", "Lvl R", "Dist. L", "Dist. R"};
    const Row rows[] = {
        {"wireless subwoofer only", c_sub, 2, {"Balance", "DRC"}, {"Pairing"}, {"Level", "Dist.", "Phase", "Type"}},
        {"wired subwoofer only", c_sub, 1, {"Balance", "DRC"}, {"Pairing"}, {"Level", "Dist.", "Phase", "Type"}},
        {"one rear",
         c_left,
         2,
         {"Balance", "DRC"},
         {"Stereo", "Lvl L", "Lvl R", "Dist. L", "Dist. R", "Pairing"},
         {"Pairing", "Type"}},
        {"everything", c_sub | c_left | c_right, 2, {"Balance", "DRC"}, allRears, {"Level", "Dist.", "Phase", "Type"}},
    };
    for (const Row &row : rows) {
        Fixture f(row.speakers, row.type);
        f.makeMenu();
        f.go({"Sound", "Bass"});
        // From Bass, minus moves to the next entry, where the walk of the remaining siblings
        // starts.
        f.press(Button::RemoteMinus);
        EXPECT_EQ(f.siblings(), row.balance) << row.what;
        // The balance entry leads to the balance item, not to the notice.
        f.go({"Sound", "Balance"});
        f.press(Button::RemotePlayPause);
        // With any external speaker, Balance enters the speaker calibration item instead of the
        // notice.
        EXPECT_TRUE(dynamic_cast<SpeakerCalibrationItem *>(f.menu->getCurrentItem())) << row.what;
        f.go({"Speaker", "Rears"});
        EXPECT_EQ(f.children(), row.rears) << row.what;
        f.go({"Speaker", "Ext.Sub"});
        EXPECT_EQ(f.children(), row.subwoofer) << row.what;
    }
}

TEST(SoundbarMenuTest, UnreadableSpeakersCountAsNone)
{
    // A string, a number, an object with a non-boolean flag and an empty array: each must make the
    // menu show only the no-speaker entries.
    for (const Json &value : {Json("all"), Json(7), Json{{"subwoofer", "yes"}}, Json::array()}) {
        // Starts with a subwoofer and a rear present, so only the commit can make their entries
        // go.
        Fixture f(c_sub | c_left, 2);
        f.makeMenu();
        f.handler.commit("external-speakers", value);
        f.go({"Speaker", "Rears"});
        EXPECT_EQ(f.children(), (Lines{"Pairing"})) << value;
        f.go({"Speaker", "Ext.Sub"});
        // Type 2 with no readable subwoofer shows its pairing entry and the type.
        EXPECT_EQ(f.children(), (Lines{"Pairing", "Type"})) << value;
    }
}

TEST(SoundbarMenuTest, SubwooferLeavingWhileItsLevelIsShown)
{
    Fixture f(c_sub, 1);
    // The level is set before the menu is built, so the entered item shows "2 dB".
    f.handler.add("subwoofer-volume-adjustment", 2);
    f.makeMenu();
    f.go({"Speaker", "Ext.Sub", "Level"});
    f.press(Button::RemotePlayPause);
    EXPECT_EQ(f.layer(Layer::Menu), "9 [2 dB][][=] forever a0 e0");
    // Removing the subwoofer while its level is entered moves the menu back to the first top-level
    // entry, which appears in the menu layer.
    f.handler.commit("external-speakers", speakersJson(0));
    EXPECT_EQ(f.label(), "Sound");
    EXPECT_EQ(f.layer(Layer::Menu), "9 [Sound][][@}] forever a1 e0");
}

TEST(SoundbarMenuTest, PairingThatSucceedsEndsOnTheNewSpeakersSettings)
{
    {
        Fixture f(0, 2);
        f.makeMenu();
        f.go({"Speaker", "Ext.Sub", "Pairing"});
        f.press(Button::RemotePlayPause);
        ASSERT_TRUE(dynamic_cast<SubwooferPairingItem *>(f.menu->getCurrentItem()));
        // Cleared so that the last request below is one sent after pairing started.
        f.handler.requests.clear();
        // A rear arriving does not end the subwoofer's pairing.
        f.handler.commit("external-speakers", speakersJson(c_left));
        EXPECT_TRUE(dynamic_cast<SubwooferPairingItem *>(f.menu->getCurrentItem()));
        // The subwoofer arriving ends its pairing: the menu goes to "Level", the first of its
        // settings, and the last request turns "speaker-pairing" off.
        f.handler.commit("external-speakers", speakersJson(c_left | c_sub));
        EXPECT_EQ(f.layer(Layer::Menu), "9 [Level][Level of Subwoofer][{@}] forever a1 e0");
        EXPECT_EQ(f.handler.requests.back(), std::make_pair(std::string("speaker-pairing"), Json(false)));
    }
    {
        Fixture f(0, 2);
        f.makeMenu();
        f.go({"Speaker", "Rears", "Pairing"});
        f.press(Button::RemotePlayPause);
        ASSERT_TRUE(dynamic_cast<RearsPairingItem *>(f.menu->getCurrentItem()));
        // One rear arriving shows a popup naming it and keeps the rears' pairing item entered.
        f.handler.commit("external-speakers", speakersJson(c_right));
        EXPECT_TRUE(dynamic_cast<RearsPairingItem *>(f.menu->getCurrentItem()));
        EXPECT_EQ(f.layer(Layer::Popup), "13 [][Rear Right Connected][] pass a1 e0");
        // Both rears present end the pairing on "Stereo", the first rear setting, with a popup
        // saying the rears are connected.
        f.handler.commit("external-speakers", speakersJson(c_right | c_left));
        EXPECT_EQ(f.layer(Layer::Menu), "9 [Stereo][Add Rears to Stereo Input][{@}] forever a1 e0");
        EXPECT_EQ(f.layer(Layer::Popup), "13 [][Rears Connected][] pass a1 e0");
    }
}

TEST(SoundbarMenuTest, PairingTimeOutReturnsToItsEntry)
{
    DisplayTestSupport::ItemTime time(100);
    // The handler reports "speaker-pairing" off as soon as it is asked to.
    {
        Fixture f(0, 2);
        f.handler.commitRequests = true;
        f.makeMenu();
        f.go({"Speaker", "Ext.Sub", "Pairing"});
        f.press(Button::RemotePlayPause);
        auto *item = dynamic_cast<SubwooferPairingItem *>(f.menu->getCurrentItem());
        ASSERT_NE(item, nullptr);
        // The request to start pairing was committed by the handler, so the property now reads
        // true.
        EXPECT_EQ(f.handler.get("speaker-pairing"), true);
        // Runs the main loop until the current item changes; the item then ends on its parent, the
        // "Pairing" entry, with a failure popup.
        ASSERT_TRUE(runUntil([&] { return f.menu->getCurrentItem() != item; }));
        EXPECT_EQ(f.menu->getCurrentItem(), item->getNavigation().parent);
        EXPECT_EQ(f.layer(Layer::Menu), "9 [Pairing][Press PLAY to Enter Pairing][{@}] forever a1 e0");
        EXPECT_EQ(f.layer(Layer::Popup), "13 [][Subwoofer Failed to Connect][] pass a1 e0");
    }
    // The report comes later.
    {
        Fixture f(c_sub, 2);
        f.makeMenu();
        f.go({"Speaker", "Rears", "Pairing"});
        f.press(Button::RemotePlayPause);
        // The handler does not commit requests here, so the test commits the start of pairing
        // itself.
        f.handler.commit("speaker-pairing", true);
        auto *item = dynamic_cast<RearsPairingItem *>(f.menu->getCurrentItem());
        ASSERT_NE(item, nullptr);
        // Off while still pairing (the hardware gave up by itself): the item stays.
        f.handler.commit("speaker-pairing", false);
        EXPECT_EQ(f.menu->getCurrentItem(), item);
        // Runs the main loop until the item is no longer active; it stays current and shows the
        // rears' failure popup.
        ASSERT_TRUE(runUntil([&] { return !item->isActive(); }));
        EXPECT_EQ(f.menu->getCurrentItem(), item);
        EXPECT_EQ(f.layer(Layer::Popup), "13 [][Rears Failed to Connect][] pass a1 e0");
        // A further off report after the item has stopped returns the menu to the "Pairing" entry.
        f.handler.commit("speaker-pairing", false);
        EXPECT_EQ(f.label(), "Pairing");
    }
}

TEST(SoundbarMenuTest, MultipurposeOpensTheStatusPage)
{
    Fixture f;
    f.handler.add("volume", 30);
    f.makeMenu();
    // Closed: only its pressed and double-press states act.
    EXPECT_FALSE(f.press(Button::RemoteMultipurpose, ButtonState::ShortRelease));
    EXPECT_TRUE(f.press(Button::RemoteMultipurpose, ButtonState::Repeat));
    EXPECT_FALSE(f.menu->isActive());
    // Pressed opens the menu straight onto the info item, whose popup starts with the volume of 30
    // set above.
    EXPECT_TRUE(f.press(Button::RemoteMultipurpose, ButtonState::Pressed));
    EXPECT_TRUE(dynamic_cast<InfoItem *>(f.menu->getCurrentItem()));
    EXPECT_EQ(f.layer(Layer::Menu), "9 [Back][][{|] forever a1 e0");
    const std::string status = f.layer(Layer::Popup);
    EXPECT_EQ(status.rfind("13 [][Vol 30, Sonavera, Unknown, High 0, ", 0), 0u) << status;
    EXPECT_NE(status.find(" forever a1 e0"), std::string::npos) << status;
    // LongRelease is not taken and leaves the menu open.
    EXPECT_FALSE(f.press(Button::RemoteMultipurpose, ButtonState::LongRelease));
    EXPECT_TRUE(f.menu->isActive());
    // Back goes to its "Info" entry and the status line goes.
    f.press(Button::RemoteBack);
    EXPECT_EQ(f.label(), "Info");
    EXPECT_EQ(f.layer(Layer::Popup), "none");
    // Pressed again: the menu closes, taking its layer.
    EXPECT_TRUE(f.press(Button::RemoteMultipurpose, ButtonState::DoublePress));
    EXPECT_FALSE(f.menu->isActive());
    EXPECT_EQ(f.layer(Layer::Menu), "none");
    // Two presses in a row open and then close the menu again, leaving neither layer behind.
    EXPECT_TRUE(f.press(Button::RemoteMultipurpose, ButtonState::Pressed));
    EXPECT_TRUE(f.press(Button::RemoteMultipurpose, ButtonState::Pressed));
    EXPECT_FALSE(f.menu->isActive());
    EXPECT_EQ(f.layer(Layer::Popup), "none");
    EXPECT_EQ(f.layer(Layer::Menu), "none");
    // Other keys keep the framework's mapping.
    EXPECT_FALSE(f.press(Button::RemotePlus));
    EXPECT_TRUE(f.press(Button::RemoteMenu));
    EXPECT_EQ(f.label(), "Sound");
}

TEST(SoundbarMenuTest, OpeningAndClosingClearLayers)
{
    Fixture f;
    f.makeMenu();
    // A popup shown before opening must be removed when the menu opens.
    f.controller.setLayer(Layer::Popup, LayerData::scroll(Strings::Id::Hi));
    f.press(Button::RemoteMenu);
    EXPECT_EQ(f.layer(Layer::Popup), "none");
    EXPECT_EQ(f.layer(Layer::Menu), "9 [Sound][][@}] forever a1 e0");
    // The menu key also closes the open menu and removes its layer.
    f.press(Button::RemoteMenu);
    EXPECT_EQ(f.layer(Layer::Menu), "none");
    // Back from a top-level entry closes through the same path.
    f.menu->open();
    f.press(Button::RemoteBack);
    EXPECT_FALSE(f.menu->isActive());
    EXPECT_EQ(f.layer(Layer::Menu), "none");
}

TEST(SoundbarMenuTest, SubscriptionsEndWithTheController)
{
    Fixture f;
    f.makeMenu();
    // One subscription each for the speakers and pairing, and two for the connection type.
    EXPECT_EQ(f.handler.countSubscribers("external-speakers"), 1u);
    EXPECT_EQ(f.handler.countSubscribers("subwoofer-connection-type"), 2u); // and its "Type" item
    EXPECT_EQ(f.handler.countSubscribers("speaker-pairing"), 1u);
    // Destroying the controller must remove every one of its subscriptions.
    f.menu.reset();
    EXPECT_EQ(f.handler.countSubscribers("external-speakers"), 0u);
    EXPECT_EQ(f.handler.countSubscribers("subwoofer-connection-type"), 0u);
    EXPECT_EQ(f.handler.countSubscribers("speaker-pairing"), 0u);
    // With no subscribers left, this commit reaches no code of the destroyed menu.
    f.handler.commit("external-speakers", speakersJson(c_sub));
}

} // namespace
