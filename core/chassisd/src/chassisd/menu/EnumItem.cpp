/*
 * Shows a property's integer value as the text mapped to it and cycles it through the map's keys
 * in ascending order, writing the chosen key back through ValueItem.
 */
#include "menu/EnumItem.h"

#include "display/LayerData.h"

#include <climits>
#include <iterator>
#include <utility>

namespace Morvex
{
namespace HW
{
namespace Menu
{

using Display::Strings;

EnumItem::EnumItem(Secret, const Tools::String &name, Display::Controller &controller,
                   Display::InterfaceAdapter &adapter, std::map<int, Strings::Id> values)
    : ValueItem(name, adapter), m_controller(controller), m_values(std::move(values))
{
}

void EnumItem::update()
{
    const auto found = m_values.find(getKey());
    const Strings::Id text = found == m_values.end() ? Strings::Id::Invalid : found->second;
    m_controller.setLayer(Display::Layer::Menu,
                          Display::LayerData(text, Strings::Id::Empty, Strings::Id::NavHintPreviousNext));
}

bool EnumItem::changeValue(int8_t delta, bool repeat)
{
    // A held key and an empty map both report the key as handled without writing, so holding does
    // not keep cycling and the menu does not move.
    if (repeat || m_values.empty())
        return true;
    auto found = m_values.find(getKey());
    if (found == m_values.end()) {
        found = m_values.begin();
    } else if (delta < 0) {
        // Keys run in ascending order, so with keys 0, 1 and 2, minus from 0 goes to 2 and plus
        // from 2 goes to 0.
        found = found == m_values.begin() ? std::prev(m_values.end()) : std::prev(found);
    } else {
        ++found;
        if (found == m_values.end())
            found = m_values.begin();
    }
    write(found->first);
    return true;
}

int EnumItem::getKey() const
{
    // The widest range is passed so that no stored key is excluded by the range; 0 is the
    // fallback.
    return readValue(INT_MIN, INT_MAX, 0);
}

} // namespace Menu
} // namespace HW
} // namespace Morvex
