#pragma once

// A choice from a fixed list: the property's value is a key of the item's map and is shown as
// the key's text ("Invalid" for a value outside the map). Plus and minus step to the next and
// previous key, wrapping around at both ends; a value outside the map steps to the first key.
// Holding a key does not step on. Nothing is known yet: the value 0.
//
// Made only by the settings menu's item factory (Q250SoundbarMenuDefinition, in this namespace),
// which alone can pass the Secret.

#include "display/Controller.h"
#include "display/Strings.h"
#include "menu/ValueItem.h"

#include <sonaveracpp/String.h>

#include <cstdint>
#include <map>

namespace Morvex
{
namespace HW
{
namespace Menu
{

class Q250SoundbarMenuDefinition;
// Test access to the Secret; defined by the tests only.
class ItemTestSeam;

class EnumItem : public ValueItem
{
public:
    class Secret
    {
        // User-provided, so that no one else can make one with braces.
        Secret() {}
        friend class Q250SoundbarMenuDefinition;
        friend class ItemTestSeam;
    };

    EnumItem(Secret, const Tools::String &name, Display::Controller &controller, Display::InterfaceAdapter &adapter,
             std::map<int, Display::Strings::Id> values);

    void update() override;
    bool changeValue(int8_t delta, bool repeat) override;

private:
    int getKey() const;

    Display::Controller &m_controller;
    std::map<int, Display::Strings::Id> m_values;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
