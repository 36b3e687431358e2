#pragma once

// A settings menu as the hardware handler sees it: the handler offers it every button change
// first (handleButtonStateChange) and handles a button itself only when the menu did not consume
// it. The controller owns one Menu; a concrete controller supplies the description tree
// (initMenu) and makes an item for each description (createItem), and may add keys of its own
// by overriding handleButtonStateChange and calling this one for the rest.
//
// The remote's keys while the menu is open: menu toggles it, back goes up (and closes at the
// top), left and right go to the parent and the first child, play-pause submits (else goes down,
// else up, else closes), plus and minus change the current item's value or move to the previous
// and next sibling. Disabled items are skipped. With the menu closed only the menu key is
// consumed.
//
// Main loop only. The items are destroyed with the controller's base part, after the members of
// a derived controller: an item must not use those in its destructor.

#include "menu/Item.h"
#include "menu/ItemDesc.h"
#include "menu/Menu.h"

#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/NumericProperty.h>

#include <memory>
#include <vector>

namespace Morvex
{
namespace HW
{
namespace Menu
{

class MenuController
{
public:
    enum class Direction { Left = 0, Right = 1, Plus = 2, Minus = 3, Submit = 4, Back = 5 };

    MenuController() = default;
    virtual ~MenuController() = default;
    MenuController(const MenuController &) = delete;
    MenuController &operator=(const MenuController &) = delete;

    // Enters the first item; closes, letting the current item leave.
    virtual void open();
    virtual void close();
    // True when the menu consumed the key.
    virtual bool handleButtonStateChange(Button button, ButtonState state);
    // The item for a description; null makes initMenu skip the description (and its children)
    // with an error log.
    virtual std::unique_ptr<Item> createItem(const ItemDesc &description) = 0;

    bool isActive() const { return m_menu.isActive(); }
    Item *getCurrentItem() const { return m_menu.getCurrentItem(); }
    void navigateTo(Item *item) { m_menu.navigateTo(item); }
    Item *getFirstItemById(Id id) const { return m_menu.getFirstItemById(id); }
    void visitItems(const Menu::Visitor &visitor) { m_menu.visitItems(visitor); }
    void visitItems(Id id, const Menu::Visitor &visitor) { m_menu.visitItemsWithId(id, visitor); }
    void setEnabled(Id id, bool enabled) { m_menu.setEnabledForId(id, enabled); }
    // Enables every item; the current item stays.
    void enableAll();

    // Builds the items of the root's children, depth first; once per controller.
    void initMenu(const ItemDesc &root);
    // The virtual close() when open, else the virtual open().
    void toggleMenu();

protected:
    // Builds one level below parent (null for the top level); returns its first item, or null
    // when no item was made.
    Item *addItems(const std::vector<ItemDesc> &descriptions, Item *parent);
    // Offers the key to the current item, else moves (see the header comment).
    void navigate(Direction direction, bool repeat);

private:
    Menu m_menu;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
