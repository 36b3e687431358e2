/*
 * Gives the base item its defaults, which consume no key and only redraw on entry, and resolves
 * navigation around disabled items by walking sibling links.
 */
#include "menu/Item.h"

namespace Morvex
{
namespace HW
{
namespace Menu
{

namespace
{

Item *nearestEnabled(Item *item, Item *Item::Navigation::*direction)
{
    // Follows the chosen link from the start item until an enabled item or the end of the chain;
    // the start item itself is returned when enabled.
    while (item && !item->isEnabled())
        item = item->getNavigation().*direction;
    return item;
}

} // namespace

bool Item::changeValue(int8_t, bool)
{
    return false;
}

bool Item::left()
{
    return false;
}

bool Item::right()
{
    return false;
}

bool Item::submit()
{
    return false;
}

void Item::enter()
{
    update();
}

void Item::leave() {}

Item::Navigation Item::getAdjustedNavigation(const Item *item)
{
    if (!item)
        return Navigation();
    const Navigation &navigation = item->getNavigation();
    Navigation adjusted;
    adjusted.parent = navigation.parent;
    // The first child is searched forward only, so a disabled first child resolves to its nearest
    // enabled later sibling.
    adjusted.firstChild = nearestEnabled(navigation.firstChild, &Navigation::next);
    adjusted.previous = nearestEnabled(navigation.previous, &Navigation::previous);
    adjusted.next = nearestEnabled(navigation.next, &Navigation::next);
    return adjusted;
}

} // namespace Menu
} // namespace HW
} // namespace Morvex
