#pragma once

// A label node of the menu: a group of the settings tree, or a fixed entry. It shows its label on
// the first display line, its description on the second and, on the third, the arrows of the
// directions the user can move in from here. Main loop only.

#include "display/Controller.h"
#include "display/Strings.h"
#include "menu/Item.h"

namespace Morvex
{
namespace HW
{
namespace Menu
{

class StaticItem : public Item
{
public:
    StaticItem(Display::Controller &controller, Display::Strings::Id label, Display::Strings::Id description);

    // The label, the description and the navigation hint on the menu layer, forever.
    void update() override;

    // The hint text for the enabled neighbours: "{" with a parent, "|", "?", "@" or "=" for none,
    // previous, next or both siblings, "}" with a child; Empty when there is no neighbour at all.
    Display::Strings::Id getNavigationStringId() const;

private:
    Display::Controller &m_controller;
    Display::Strings::Id m_label;
    Display::Strings::Id m_description;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
