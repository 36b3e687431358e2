// The menu framework: a small description tree of static items, built by a test controller and
// driven with the remote's keys; the menu layer shows the current item with its navigation hint.
// Then enabling and disabling by id, the key mapping on an item that consumes every key, and the
// cases a menu must survive (unknown ids, a description without item, navigation while closed).

#include "menu/Menu.h"
#include "DisplayTestSupport.h"
#include "menu/MenuController.h"
#include "menu/StaticItem.h"

#include <LogLinesCapture.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using DisplayTestSupport::GlibMessages;
using DisplayTestSupport::RecordedController;
using LogLinesTesting::LogLinesCapture;
using Morvex::HW::Button;
using Morvex::HW::ButtonState;
using Morvex::HW::Display::Controller;
using Morvex::HW::Display::ControllerTestSeam;
using Morvex::HW::Display::Layer;
using Morvex::HW::Display::Strings;
using Morvex::HW::Menu::Id;
using Morvex::HW::Menu::Item;
using Morvex::HW::Menu::ItemDesc;
using Morvex::HW::Menu::MenuController;
using Morvex::HW::Menu::StaticItem;
using Lines = std::vector<std::string>;

enum Type : uint8_t { Static = 0, Keys = 1, Nothing = 99 };

// A static item that notes its name when it is entered and left.
class NamedItem : public StaticItem
{
public:
    // The name is the label's own string, so tables and events refer to items by their displayed
    // text, e.g. RearLevelLeftShort appears as "Lvl L".
    NamedItem(Controller &controller, Strings::Id label, Strings::Id description, Lines &events)
        : StaticItem(controller, label, description), name(Strings::get(label)), m_events(events)
    {
    }
    // The event is recorded before StaticItem::enter runs, so it is in the list even though the
    // base class does the drawing.
    void enter() override
    {
        m_events.push_back("enter " + name);
        StaticItem::enter();
    }
    // Records the event only; StaticItem::leave is not called here.
    void leave() override { m_events.push_back("leave " + name); }

    const std::string name;

private:
    // Refers to TestMenu::events, so the item must not outlive the menu that owns that list.
    Lines &m_events;
};

// Consumes every key the menu offers it, noting each.
class KeyItem : public Item
{
public:
    explicit KeyItem(Lines &events) : m_events(events) {}
    void update() override {}
    // Records the signed delta, with " repeat" added for a held key, e.g. delta -1 held gives
    // "change -1 repeat"; returning true reports the key as handled.
    bool changeValue(int8_t delta, bool repeat) override
    {
        m_events.push_back("change " + std::to_string(delta) + (repeat ? " repeat" : ""));
        return true;
    }
    // Left, right and submit each go through note, which always returns true, so every key that
    // reaches this item counts as handled.
    bool left() override { return note("left"); }
    bool right() override { return note("right"); }
    bool submit() override { return note("submit"); }
    void enter() override { note("enter"); }
    void leave() override { note("leave"); }

private:
    bool note(const std::string &what)
    {
        m_events.push_back(what);
        return true;
    }
    Lines &m_events;
};

// Its factory builds items that all append to the one shared events list, so a test sees the enter
// and leave order across different items.
class TestMenu : public MenuController
{
public:
    explicit TestMenu(Controller &controller) : m_controller(controller) {}

    // The Static and Keys types get test items; any other type, such as Nothing, yields nullptr,
    // and the menu then logs the "gives no item" error checked in the first test.
    std::unique_ptr<Item> createItem(const ItemDesc &description) override
    {
        switch (description.type) {
        case Static:
            return std::make_unique<NamedItem>(m_controller, description.label, description.description, events);
        case Keys:
            return std::make_unique<KeyItem>(events);
        default:
            return nullptr;
        }
    }

    using MenuController::navigate;

    // The current item's name; "closed" without one.
    std::string current() const
    {
        // The dynamic_cast fails for items that are not NamedItem, such as KeyItem, which gives
        // "?" while the menu is active; "closed" appears only when there is no named current item
        // and the menu is inactive.
        const auto *item = dynamic_cast<const NamedItem *>(getCurrentItem());
        return item ? item->name : isActive() ? "?" : "closed";
    }
    Item *item(const std::string &name)
    {
        Item *found = nullptr;
        // Returning true from the visitor stops the walk, so this ends at the first item whose
        // name matches; nullptr when none does.
        visitItems([&](Item &item) {
            const auto *named = dynamic_cast<NamedItem *>(&item);
            if (named && named->name == name)
                found = &item;
            return found != nullptr;
        });
        return found;
    }
    // The default state is a plain press; the result tells whether the menu consumed the key.
    bool press(Button button, ButtonState state = ButtonState::Pressed)
    {
        return handleButtonStateChange(button, state);
    }

    Lines events;

private:
    Controller &m_controller;
};

// Only Sound gets a description string, which is why only its layer shows a second text. Id 0 is
// the default for children that need none; EnablingById shows that id 0 is not indexed.
ItemDesc node(Strings::Id label, uint8_t id = 0, std::vector<ItemDesc> children = {}, uint8_t type = Static)
{
    ItemDesc description;
    description.label = label;
    description.description = label == Strings::Id::Sound ? Strings::Id::AdvancedSoundSettings : Strings::Id::Empty;
    description.id = Id(id);
    description.type = type;
    description.children = std::move(children);
    return description;
}

// Sound (1): High, Mid, Bass
// (a description without item, with a child)
// Speaker (2): Soundbar, Rears (3): Lvl L (3), Sub (4): Lvl R, Stereo (6)
// System (5)
ItemDesc tree()
{
    // The root carries only children, which become the top level. Info has type Nothing, so
    // neither it nor its child Hi becomes an item: visitItems reaches 12 items, 4 under Sound, 7
    // under Speaker and System. Rears and Lvl L share id 3.
    ItemDesc root;
    root.children = {
        node(Strings::Id::Sound, 1, {node(Strings::Id::High), node(Strings::Id::Mid), node(Strings::Id::Bass)}),
        node(Strings::Id::Info, 7, {node(Strings::Id::Hi)}, Nothing),
        node(Strings::Id::SpeakerShort, 2,
             {node(Strings::Id::Soundbar), node(Strings::Id::Rears, 3, {node(Strings::Id::RearLevelLeftShort, 3)}),
              node(Strings::Id::Sub, 4, {node(Strings::Id::RearLevelRightShort)}), node(Strings::Id::Stereo, 6)}),
        node(Strings::Id::System, 5),
    };
    return root;
}

struct Fixture : RecordedController {
    // initMenu runs in the constructor body, after log and glib are constructed, so the error for
    // the Nothing description is already captured.
    Fixture() { menu.initMenu(tree()); }

    // The menu layer's texts, or "none".
    std::string shown() const
    {
        // The menu layer stays after the menu closes, which is why the steps after a close still
        // show the last item's texts.
        const Controller::LayerContent *content = ControllerTestSeam::findLayer(controller, Layer::Menu);
        if (!content)
            return "none";
        const auto texts = content->texts();
        return "[" + texts[0] + "][" + texts[1] + "][" + texts[2] + "] a" +
               std::to_string(static_cast<int>(content->alignment));
    }
    std::string hint(const std::string &name)
    {
        // The cast is unchecked: the named item must exist and be a StaticItem.
        return Strings::get(static_cast<StaticItem *>(menu.item(name))->getNavigationStringId());
    }

    LogLinesCapture log;
    GlibMessages glib;
    TestMenu menu{controller};
};

TEST(MenuTest, RemoteKeysMoveThroughTheTree)
{
    Fixture f;
    EXPECT_FALSE(f.menu.isActive());
    // Logged once, during construction, for the description of type 99.
    EXPECT_EQ(f.log.linesStartingWith("error menu item description of type 99 with id 7 gives no item").size(), 1u);

    // The steps run in order on one fixture, so each starts from the state the previous one left;
    // each checks whether the key was consumed, the current item and the menu layer.
    const struct {
        const char *what;
        Button button;
        ButtonState state;
        bool consumed;
        const char *current;
        const char *shown;
    } steps[] = {
        {"closed: plus keeps its ordinary meaning", Button::RemotePlus, ButtonState::Pressed, false, "closed", "none"},
        {"closed: back too", Button::RemoteBack, ButtonState::Pressed, false, "closed", "none"},
        {"a short release of the menu key is consumed, nothing else", Button::RemoteMenu, ButtonState::ShortRelease,
         true, "closed", "none"},
        {"the menu key opens on the first item", Button::RemoteMenu, ButtonState::Pressed, true, "Sound",
         "[Sound][Advanced Sound Settings][@}] a1"},
        {"left on a top-level item does nothing", Button::RemoteLeft, ButtonState::Pressed, true, "Sound",
         "[Sound][Advanced Sound Settings][@}] a1"},
        {"plus on the first sibling does nothing", Button::RemotePlus, ButtonState::Pressed, true, "Sound",
         "[Sound][Advanced Sound Settings][@}] a1"},
        {"right goes to the first child", Button::RemoteRight, ButtonState::Pressed, true, "High", "[High][][{@] a1"},
        {"minus to the next sibling", Button::RemoteMinus, ButtonState::Pressed, true, "Mid", "[Mid][][{=] a1"},
        {"held minus moves on", Button::RemoteMinus, ButtonState::Repeat, true, "Bass", "[Bass][][{?] a1"},
        {"minus on the last sibling does nothing", Button::RemoteMinus, ButtonState::Pressed, true, "Bass",
         "[Bass][][{?] a1"},
        {"a long press of left does nothing", Button::RemoteLeft, ButtonState::LongPress, true, "Bass",
         "[Bass][][{?] a1"},
        {"play-pause on a leaf returns to its parent", Button::RemotePlayPause, ButtonState::Pressed, true, "Sound",
         "[Sound][Advanced Sound Settings][@}] a1"},
        {"the skipped description leaves its level linked", Button::RemoteMinus, ButtonState::DoublePress, true,
         "Speaker", "[Speaker][][=}] a1"},
        {"play-pause on a group goes to its first child", Button::RemotePlayPause, ButtonState::Pressed, true,
         "Soundbar", "[Soundbar][][{@] a1"},
        {"minus", Button::RemoteMinus, ButtonState::Pressed, true, "Rears", "[Rears][][{=}] a1"},
        {"right", Button::RemoteRight, ButtonState::Pressed, true, "Lvl L", "[Lvl L][][{|] a1"},
        {"back goes up", Button::RemoteBack, ButtonState::Pressed, true, "Rears", "[Rears][][{=}] a1"},
        {"left goes up", Button::RemoteLeft, ButtonState::DoublePress, true, "Speaker", "[Speaker][][=}] a1"},
        {"a key the menu does not use", Button::RemoteMute, ButtonState::Pressed, false, "Speaker",
         "[Speaker][][=}] a1"},
        {"a device key", Button::Plus, ButtonState::Pressed, false, "Speaker", "[Speaker][][=}] a1"},
        {"back on a top-level item closes the menu", Button::RemoteBack, ButtonState::Pressed, true, "closed",
         "[Speaker][][=}] a1"},
        {"open again", Button::RemoteMenu, ButtonState::DoublePress, true, "Sound",
         "[Sound][Advanced Sound Settings][@}] a1"},
        {"the menu key closes", Button::RemoteMenu, ButtonState::Pressed, true, "closed",
         "[Sound][Advanced Sound Settings][@}] a1"},
    };
    // SCOPED_TRACE labels any failure with the step's description.
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(f.menu.press(step.button, step.state), step.consumed);
        EXPECT_EQ(f.menu.current(), step.current);
        EXPECT_EQ(f.shown(), step.shown);
    }
    // Each move made the new item current, left the old one, then entered the new one.
    EXPECT_EQ(f.menu.events, (Lines{"enter Sound",   "leave Sound",   "enter High",     "leave High",     "enter Mid",
                                    "leave Mid",     "enter Bass",    "leave Bass",     "enter Sound",    "leave Sound",
                                    "enter Speaker", "leave Speaker", "enter Soundbar", "leave Soundbar", "enter Rears",
                                    "leave Rears",   "enter Lvl L",   "leave Lvl L",    "enter Rears",    "leave Rears",
                                    "enter Speaker", "leave Speaker", "enter Sound",    "leave Sound"}));
}

// A hint depends on the item's position among its enabled siblings and on whether it has children.
TEST(MenuTest, NavigationHints)
{
    Fixture f;
    const struct {
        const char *item;
        const char *hint;
    } hints[] = {
        {"Sound", "@}"}, {"Speaker", "=}"},  {"System", "?"},  {"High", "{@"},  {"Mid", "{="},
        {"Bass", "{?"},  {"Soundbar", "{@"}, {"Rears", "{=}"}, {"Lvl L", "{|"}, {"Stereo", "{?"},
    };
    for (const auto &hint : hints)
        EXPECT_EQ(f.hint(hint.item), hint.hint) << hint.item;

    // Disabling every sibling after it turns "{=}" into "{?}".
    f.menu.setEnabled(Id(4), false);
    f.menu.setEnabled(Id(6), false);
    EXPECT_EQ(f.hint("Rears"), "{?}");
    EXPECT_EQ(f.hint("Soundbar"), "{@");
    // With no enabled sibling left, no vertical arrow.
    f.menu.setEnabled(Id(3), false);
    EXPECT_EQ(f.hint("Speaker"), "=}");
    EXPECT_EQ(f.hint("Soundbar"), "{|");
    // Sound and System keep their hints although Speaker between them is disabled.
    f.menu.setEnabled(Id(2), false);
    EXPECT_EQ(f.hint("Sound"), "@}");
    EXPECT_EQ(f.hint("System"), "?");
    f.menu.setEnabled(Id(1), false);
    f.menu.setEnabled(Id(5), false);
    // With all three top-level items disabled, System's hint is empty.
    EXPECT_EQ(f.hint("System"), "");
}

TEST(MenuTest, EnablingById)
{
    Fixture f;
    // A disabled first item still opens, and everything below a disabled item lands on it.
    f.menu.setEnabled(Id(1), false);
    f.menu.open();
    EXPECT_EQ(f.menu.current(), "Sound");
    // Mid lies under the disabled Sound, so the move lands on Sound.
    f.menu.navigateTo(f.menu.item("Mid"));
    EXPECT_EQ(f.menu.current(), "Sound");
    // Minus from the disabled current item still reaches the next enabled sibling.
    f.menu.press(Button::RemoteMinus);
    EXPECT_EQ(f.menu.current(), "Speaker");

    // Plus and minus skip disabled siblings.
    f.menu.setEnabled(Id(1), true);
    // Disabling a sibling of the current item does not move it; the following minus skips Speaker
    // and lands on System.
    f.menu.setEnabled(Id(2), false);
    EXPECT_EQ(f.menu.current(), "Sound");
    f.menu.press(Button::RemoteMinus);
    EXPECT_EQ(f.menu.current(), "System");
    f.menu.press(Button::RemotePlus);
    EXPECT_EQ(f.menu.current(), "Sound");

    // Disabling an ancestor of the current item takes the user to the first item.
    f.menu.enableAll();
    EXPECT_EQ(f.menu.current(), "Sound");
    f.menu.navigateTo(f.menu.item("Lvl L"));
    EXPECT_EQ(f.menu.current(), "Lvl L");
    f.menu.events.clear();
    // The move to the first item emits one leave and one enter, with no events for the levels in
    // between.
    f.menu.setEnabled(Id(2), false);
    EXPECT_EQ(f.menu.current(), "Sound");
    EXPECT_EQ(f.menu.events, (Lines{"leave Lvl L", "enter Sound"}));
    // Enabling all keeps the current item.
    f.menu.events.clear();
    f.menu.enableAll();
    EXPECT_EQ(f.menu.current(), "Sound");
    EXPECT_TRUE(f.menu.events.empty());

    // The index: items of an id in creation order.
    EXPECT_EQ(f.menu.getFirstItemById(Id(3)), f.menu.item("Rears"));
    Lines withId3;
    // Returning false keeps visiting, so both items with id 3 are listed.
    f.menu.visitItems(Id(3), [&](Item &item) {
        withId3.push_back(static_cast<NamedItem &>(item).name);
        return false;
    });
    EXPECT_EQ(withId3, (Lines{"Rears", "Lvl L"}));
    // Many children have id 0, yet none is found by it.
    EXPECT_EQ(f.menu.getFirstItemById(Id(0)), nullptr);
    EXPECT_EQ(f.menu.getFirstItemById(Id(42)), nullptr);
    size_t count = 0;
    // The visitor returns true at the third item, which stops the walk.
    f.menu.visitItems([&](Item &) { return ++count == 3; });
    EXPECT_EQ(count, 3u);
    count = 0;
    // The visitor never returns true, so all 12 items are visited.
    f.menu.visitItems([&](Item &) { return ++count == 100; });
    EXPECT_EQ(count, 12u);

    // Ids without items are logged and change nothing; the menu stays usable.
    f.menu.setEnabled(Id(77), false);
    f.menu.setEnabled(Id(0), false);
    EXPECT_EQ(f.log.linesStartingWith("error menu item with 77 not found").size(), 1u);
    EXPECT_EQ(f.log.linesStartingWith("error menu item with 0 not found").size(), 1u);
    EXPECT_EQ(f.menu.current(), "Sound");
    f.menu.press(Button::RemoteMinus);
    EXPECT_EQ(f.menu.current(), "Speaker");
}

TEST(MenuTest, NavigatingWhileClosed)
{
    Fixture f;
    // Navigating with no current item trips a glib assertion, captured by glib, and leaves the
    // menu closed.
    f.menu.navigate(MenuController::Direction::Minus, false);
    EXPECT_TRUE(f.glib.contains("assertion 'currentItem != nullptr' failed"));
    EXPECT_FALSE(f.menu.isActive());
    // Closing a closed menu and navigating to nullptr record no events.
    f.menu.close();
    f.menu.navigateTo(nullptr);
    EXPECT_FALSE(f.menu.isActive());
    EXPECT_TRUE(f.menu.events.empty());

    // An empty menu neither opens nor ends anything.
    TestMenu empty(f.controller);
    empty.initMenu(ItemDesc());
    // The menu key is consumed even though an empty menu has no first item to open on.
    EXPECT_TRUE(empty.press(Button::RemoteMenu));
    EXPECT_FALSE(empty.isActive());
    EXPECT_FALSE(empty.press(Button::RemoteLeft));
}

// The key mapping on an item that consumes every key: which key reaches which operation, and
// with which states.
TEST(MenuTest, KeyMapping)
{
    // Only Pressed and DoublePress reach left, right and submit; plus and minus also take Repeat,
    // marked as a repeat. Other states are consumed without effect while the menu is open.
    const struct {
        Button button;
        ButtonState state;
        bool consumed;
        Lines events;
        bool open;
    } cases[] = {
        {Button::RemotePlus, ButtonState::Pressed, true, {"change 1"}, true},
        {Button::RemotePlus, ButtonState::DoublePress, true, {"change 1"}, true},
        {Button::RemotePlus, ButtonState::Repeat, true, {"change 1 repeat"}, true},
        {Button::RemotePlus, ButtonState::ShortRelease, true, {}, true},
        {Button::RemotePlus, ButtonState::LongPress, true, {}, true},
        {Button::RemoteMinus, ButtonState::Pressed, true, {"change -1"}, true},
        {Button::RemoteMinus, ButtonState::Repeat, true, {"change -1 repeat"}, true},
        {Button::RemoteMinus, ButtonState::MediumPress, true, {}, true},
        {Button::RemoteLeft, ButtonState::Pressed, true, {"left"}, true},
        {Button::RemoteLeft, ButtonState::Repeat, true, {}, true},
        {Button::RemoteRight, ButtonState::DoublePress, true, {"right"}, true},
        {Button::RemoteRight, ButtonState::LongRelease, true, {}, true},
        {Button::RemotePlayPause, ButtonState::Pressed, true, {"submit"}, true},
        {Button::RemotePlayPause, ButtonState::DoubleRelease, true, {}, true},
        // Back never asks the item: at the top it closes the menu.
        {Button::RemoteBack, ButtonState::Pressed, true, {"leave"}, false},
        {Button::RemoteBack, ButtonState::Repeat, true, {}, true},
        {Button::RemoteMenu, ButtonState::Pressed, true, {"leave"}, false},
        {Button::RemoteMenu, ButtonState::MediumRelease, true, {}, true},
        {Button::Plus, ButtonState::Pressed, false, {}, true},
        {Button::PlayPause, ButtonState::Pressed, false, {}, true},
        {Button::CecVolumeUp, ButtonState::Pressed, false, {}, true},
        {Button::RemoteSource, ButtonState::Pressed, false, {}, true},
    };
    // One display is shared by every case, but a new menu is built per case, so no menu state
    // carries over.
    RecordedController display;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.button)) + " " + std::to_string(static_cast<int>(c.state)));
        TestMenu menu(display.controller);
        ItemDesc root;
        // A single Keys item with label Empty and id 0, so every key lands on the KeyItem once the
        // menu opens.
        root.children = {node(Strings::Id::Empty, 0, {}, Keys)};
        menu.initMenu(root);
        menu.open();
        // Clears the enter recorded by open, so only the press's own events are compared.
        menu.events.clear();
        EXPECT_EQ(menu.press(c.button, c.state), c.consumed);
        EXPECT_EQ(menu.events, c.events);
        EXPECT_EQ(menu.isActive(), c.open);
    }
}

} // namespace
