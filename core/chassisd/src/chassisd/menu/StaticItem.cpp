/*
 * Draws a label, a description and a navigation hint on the menu layer, choosing the hint by which
 * neighbours the adjusted navigation holds.
 */
#include "menu/StaticItem.h"

#include "display/LayerData.h"

namespace Morvex
{
namespace HW
{
namespace Menu
{

using Display::Strings;

namespace
{

// By parent (bit 3), child (bit 2), previous (bit 1) and next (bit 0).
constexpr Strings::Id c_hints[16] = {
    Strings::Id::Empty,
    Strings::Id::NavHintNext,
    Strings::Id::NavHintPrevious,
    Strings::Id::NavHintPreviousNext,
    Strings::Id::NavHintChild,
    Strings::Id::NavHintNextChild,
    Strings::Id::NavHintPreviousChild,
    Strings::Id::NavHintPreviousNextChild,
    Strings::Id::NavHintParent,
    Strings::Id::NavHintParentNext,
    Strings::Id::NavHintParentPrevious,
    Strings::Id::NavHintParentPreviousNext,
    Strings::Id::NavHintParentChild,
    Strings::Id::NavHintParentNextChild,
    Strings::Id::NavHintParentPreviousChild,
    Strings::Id::NavHintAll,
};

} // namespace

StaticItem::StaticItem(Display::Controller &controller, Strings::Id label, Strings::Id description)
    : m_controller(controller), m_label(label), m_description(description)
{
}

void StaticItem::update()
{
    Display::LayerData data(m_label, m_description, getNavigationStringId());
    data.alignment = MCU::DisplayAlignment{1};
    m_controller.setLayer(Display::Layer::Menu, data);
}

// For example, an item with a parent and a next item but no child and no previous one gives 8|1 =
// 9, which is NavHintParentNext.
Strings::Id StaticItem::getNavigationStringId() const
{
    const Navigation navigation = getAdjustedNavigation(this);
    // The four bits keep the index between 0 and 15, inside the 16-entry table.
    const unsigned index = (navigation.parent ? 8u : 0u) | (navigation.firstChild ? 4u : 0u) |
                           (navigation.previous ? 2u : 0u) | (navigation.next ? 1u : 0u);
    return c_hints[index];
}

} // namespace Menu
} // namespace HW
} // namespace Morvex
