/*
 * Turns remote key changes into moves over a tree of items held in m_menu. initMenu builds the
 * tree once through addItems, which asks the virtual createItem for each description and links
 * every item to its parent, first child, previous and next sibling. handleButtonStateChange maps a
 * key to a Direction, and navigate offers that direction to the current item before it falls back
 * to a move along the adjusted links.
 */
#include "menu/MenuController.h"

#include <sonaveracpp/Tracer.h>

#include <glib.h>

namespace Morvex
{
namespace HW
{
namespace Menu
{

using Tools::trace;
using Tools::Tracer;

void MenuController::open()
{
    m_menu.open();
}

void MenuController::close()
{
    m_menu.close();
}

bool MenuController::handleButtonStateChange(Button button, ButtonState state)
{
    if (!isActive() && button != Button::RemoteMenu)
        return false;
    // DoublePress counts as a press, and Repeat acts only on plus and minus, so holding any other
    // key moves once.
    const bool press = state == ButtonState::Pressed || state == ButtonState::DoublePress;
    const bool repeat = state == ButtonState::Repeat;
    switch (button) {
    case Button::RemoteMenu:
        if (press)
            toggleMenu();
        // Every state of a known key is consumed, releases included, even when that state does
        // nothing.
        return true;
    case Button::RemoteBack:
        if (press)
            navigate(Direction::Back, false);
        return true;
    case Button::RemoteLeft:
        if (press)
            navigate(Direction::Left, false);
        return true;
    case Button::RemoteRight:
        if (press)
            navigate(Direction::Right, false);
        return true;
    case Button::RemotePlayPause:
        if (press)
            navigate(Direction::Submit, false);
        return true;
    case Button::RemotePlus:
        if (press || repeat)
            navigate(Direction::Plus, repeat);
        return true;
    case Button::RemoteMinus:
        if (press || repeat)
            navigate(Direction::Minus, repeat);
        return true;
    default:
        return false;
    }
}

void MenuController::enableAll()
{
    m_menu.visitItems([](Item &item) {
        item.setEnabled(true);
        return false;
    });
    // navigateTo gets the item that is already current, so the position stays the same after the
    // enabling.
    m_menu.navigateTo(m_menu.getCurrentItem());
}

void MenuController::initMenu(const ItemDesc &root)
{
    // The root gets no item of its own: its children form the top level, with a null parent.
    addItems(root.children, nullptr);
}

void MenuController::toggleMenu()
{
    if (isActive())
        close();
    else
        open();
}

Item *MenuController::addItems(const std::vector<ItemDesc> &descriptions, Item *parent)
{
    Item *first = nullptr;
    Item *previous = nullptr;
    for (const ItemDesc &description : descriptions) {
        std::unique_ptr<Item> created = createItem(description);
        // A skipped description takes its whole subtree with it, and the siblings close up. For A,
        // B (null), C, A's next becomes C and C's previous becomes A.
        if (!created) {
            trace(Tracer::Error, "menu item description of type", static_cast<int>(description.type), "with id",
                  static_cast<int>(description.id.getValue()), "gives no item - skipped with its children");
            continue;
        }
        Item *item = m_menu.addItem(std::move(created), description.id);
        // Until its children exist, the item links only to its parent; the full links are set
        // after the recursion.
        item->setNavigation({parent, nullptr, nullptr, nullptr});
        if (previous) {
            // The previous sibling gets its next link only now, because this item did not exist
            // when that sibling was linked.
            Item::Navigation navigation = previous->getNavigation();
            navigation.next = item;
            previous->setNavigation(navigation);
        }
        // The whole subtree is built before the next sibling, so items reach m_menu depth first.
        Item *firstChild = description.children.empty() ? nullptr : addItems(description.children, item);
        item->setNavigation({parent, firstChild, previous, nullptr});
        if (!first)
            first = item;
        previous = item;
    }
    return first;
}

void MenuController::navigate(Direction direction, bool repeat)
{
    Item *currentItem = getCurrentItem();
    if (!currentItem) {
        // With no current item, a GLib critical is logged the way g_return_if_fail would, and the
        // key is dropped.
        g_return_if_fail_warning(G_LOG_DOMAIN, G_STRFUNC, "currentItem != nullptr");
        return;
    }
    switch (direction) {
    case Direction::Left:
        // The menu moves only when the item declines the key, and it uses the adjusted links
        // rather than those set in addItems.
        if (!currentItem->left())
            navigateTo(Item::getAdjustedNavigation(currentItem).parent);
        break;
    case Direction::Right:
        if (!currentItem->right())
            navigateTo(Item::getAdjustedNavigation(currentItem).firstChild);
        break;
    case Direction::Plus:
        // Plus goes to the previous sibling and minus to the next.
        if (!currentItem->changeValue(+1, repeat))
            navigateTo(Item::getAdjustedNavigation(currentItem).previous);
        break;
    case Direction::Minus:
        if (!currentItem->changeValue(-1, repeat))
            navigateTo(Item::getAdjustedNavigation(currentItem).next);
        break;
    case Direction::Submit:
        // A declined submit enters the first child, else goes up, else closes; a top-level leaf
        // closes the menu.
        if (!currentItem->submit()) {
            const Item::Navigation navigation = Item::getAdjustedNavigation(currentItem);
            if (navigation.firstChild)
                navigateTo(navigation.firstChild);
            else if (navigation.parent)
                navigateTo(navigation.parent);
            else
                close();
        }
        break;
    case Direction::Back: {
        const Item::Navigation navigation = Item::getAdjustedNavigation(currentItem);
        if (navigation.parent)
            navigateTo(navigation.parent);
        else
            close();
        break;
    }
    }
}

} // namespace Menu
} // namespace HW
} // namespace Morvex
