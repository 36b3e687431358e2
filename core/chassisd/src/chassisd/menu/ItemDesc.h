#pragma once

// One node of a menu description: what a concrete menu controller turns into an item (by its
// type), where the item sits in the tree (its children), and the id under which items are
// enabled, disabled and found. A plain value, copied freely. A description's root carries only
// its children; the root itself never becomes an item.

#include "display/Strings.h"

#include <sonaveracpp/NumericProperty.h>

#include <cstdint>
#include <vector>

namespace Morvex
{
namespace HW
{
namespace Menu
{

struct ItemDesc {
    // The first and second line of a static item; Empty for none.
    Display::Strings::Id label = Display::Strings::Id::Empty;
    Display::Strings::Id description = Display::Strings::Id::Empty;
    // 0: no id; the item is not indexed and cannot be enabled, disabled or found by id.
    Id id;
    // What the item is; the concrete controller's createItem gives the numbers their meaning.
    uint8_t type = 0;
    // In display order.
    std::vector<ItemDesc> children;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
