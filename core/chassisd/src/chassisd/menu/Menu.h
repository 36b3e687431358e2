#pragma once

// The item container of a menu: owns the items in creation order (depth first, each item before
// its children), indexes them by id, and knows which item is current. No current item means the
// menu is closed. A move makes the new item current, then lets the old one leave, then enters
// the new one.
//
// Main loop only.

#include "menu/Item.h"

#include <sonaveracpp/NumericProperty.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace Morvex
{
namespace HW
{
namespace Menu
{

class Menu
{
public:
    // Returns true to stop the visit.
    using Visitor = std::function<bool(Item &)>;

    Menu() = default;
    Menu(const Menu &) = delete;
    Menu &operator=(const Menu &) = delete;

    // Takes the item over; an id other than 0 indexes it. Returns the item.
    Item *addItem(std::unique_ptr<Item> item, Id id);

    // Enters the first item (nothing when there are no items).
    void open();
    // Lets the current item leave; the menu is closed after it.
    void close();
    // Makes the target current. A target that is disabled, or lies below a disabled item,
    // becomes the menu's first item instead (enabled or not). Null, or the current item, does
    // nothing.
    void navigateTo(Item *target);

    bool isActive() const { return m_currentItem != nullptr; }
    Item *getCurrentItem() const { return m_currentItem; }
    // The first item created with that id; null when there is none.
    Item *getFirstItemById(Id id) const;

    // Every item in creation order, until the visitor returns true.
    void visitItems(const Visitor &visitor);
    // The items with that id in creation order, until the visitor returns true.
    void visitItemsWithId(Id id, const Visitor &visitor);

    // Enables or disables every item with that id, then moves the user to the first item when
    // the current item or one of its ancestors was just disabled. An id without items is logged
    // and changes nothing.
    void setEnabledForId(Id id, bool enabled);

private:
    std::vector<std::unique_ptr<Item>> m_items;
    std::map<Id, std::vector<Item *>> m_index;
    Item *m_currentItem = nullptr;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
