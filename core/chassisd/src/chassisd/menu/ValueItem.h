#pragma once

// The base of the menu items that show and change one hardware property. The item follows its
// property through the display interface adapter from construction to destruction, draws the
// value while it is current (between enter and leave), and writes a new value through the
// adapter on plus and minus. It never shows a value it wrote: the display changes when the
// property's value comes back, so a value the handler refused or corrected shows as the handler
// has it. Concrete items consume plus and minus in every case, so those keys never move the menu
// away from a value item; play-pause goes back to its parent.
//
// Main loop only: values arrive from the handler's property commits, keys from its button path.

#include "PropertyValue.h"
#include "display/InterfaceAdapter.h"
#include "menu/Item.h"

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/String.h>

#include <optional>

namespace Morvex
{
namespace HW
{
namespace Menu
{

class ValueItem : public Item
{
public:
    // Subscribes to the property; its current value arrives at once. The adapter must outlive
    // the item.
    ValueItem(const Tools::String &name, Display::InterfaceAdapter &adapter);

    // Marks the item current, then draws it.
    void enter() override;
    void leave() override;

protected:
    bool isActive() const { return m_active; }
    // The property's last value; null while none arrived.
    const Json &getValue() const { return m_value; }
    // The last value as a whole number clamped to min..max; absent while no number is known.
    int readValue(int min, int max, int absent) const;
    // Requests the property's new value; what is shown changes only when it comes back.
    void write(const Json &value) const;

    // A JSON number (a fraction cut off) or boolean (0 or 1) as a whole number; empty for
    // anything else, null included.
    static std::optional<long long> toNumber(const Json &json);

    Display::InterfaceAdapter &m_adapter;

private:
    Tools::String m_name;
    Json m_value;
    bool m_active = false;
    Tools::Connection m_connection;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
