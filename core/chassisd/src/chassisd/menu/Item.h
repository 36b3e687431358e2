#pragma once

// The base of every settings-menu item. An item sits in a tree that is fixed once built (parent,
// first child, previous and next sibling); the menu moves the user along it and asks the current
// item first whether it consumes a key itself (changeValue, left, right, submit). An item that is
// not enabled is skipped by navigation.
//
// Main loop only: the hardware handler's button path and property-change callbacks call in.

#include <cstdint>

namespace Morvex
{
namespace HW
{
namespace Menu
{

class Item
{
public:
    // The neighbours of an item in the tree; each may be null. They do not own.
    struct Navigation {
        Item *parent = nullptr;
        Item *firstChild = nullptr;
        Item *previous = nullptr;
        Item *next = nullptr;
    };

    Item() = default;
    virtual ~Item() = default;
    Item(const Item &) = delete;
    Item &operator=(const Item &) = delete;

    // Draws the item on the display.
    virtual void update() = 0;
    // Plus (+1) or minus (-1), repeat while the key is held; true when the item handled it.
    virtual bool changeValue(int8_t delta, bool repeat);
    // True when the item handled the key; false lets the menu move.
    virtual bool left();
    virtual bool right();
    virtual bool submit();
    // The item became current: draws it.
    virtual void enter();
    // The item stops being current (another one became current, or the menu closed).
    virtual void leave();

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    void setNavigation(const Navigation &navigation) { m_navigation = navigation; }
    const Navigation &getNavigation() const { return m_navigation; }

    // The item's navigation with its disabled neighbours skipped: the parent as it is; the first
    // child, the previous and the next sibling replaced by the nearest enabled sibling in the
    // same direction, or null. All null for a null item.
    static Navigation getAdjustedNavigation(const Item *item);

private:
    Navigation m_navigation;
    bool m_enabled = true;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
