#pragma once

// The display's maximum brightness (10..100 %) or its fade brightness (0..100 %), in steps of
// 10 %. While the item is current the display itself shows the setting: the maximum item sets the
// display's maximum brightness to its value, the fade item sets it to the fade value (at least
// 10), so the menu is lit as the setting would light it. Leaving restores the stored maximum.
// Nothing is known yet: the range's lowest value.

#include "display/Controller.h"
#include "display/LayerData.h"
#include "menu/ValueItem.h"

#include <sonaveracpp/ChassisdProperties.h>
#include <sonaveracpp/NumericProperty.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace Morvex
{
namespace HW
{
namespace Menu
{

// T: DisplayMaxBrightness or DisplayMinBrightness.
template <typename T> class DisplayBrightnessItem : public ValueItem
{
    static_assert(std::is_same_v<T, DisplayMaxBrightness> || std::is_same_v<T, DisplayMinBrightness>,
                  "a display brightness");

public:
    static constexpr int c_step = 10;

    DisplayBrightnessItem(Display::Controller &controller, Display::InterfaceAdapter &adapter)
        : ValueItem(ChassisdProperty<T>::c_name, adapter), m_controller(controller)
    {
    }

    void update() override
    {
        const int value = getBrightness();
        m_controller.setLayer(Display::Layer::Menu, Display::LayerData(value, Display::Strings::Id::UnitPercent,
                                                                       Display::Strings::Id::NavHintPreviousNext));
        // The maximum's range starts at 10, so a fade value below it lights the menu at 10.
        m_controller.set(DisplayMaxBrightness(std::max(value, int(DisplayMaxBrightness::c_min))));
    }

    bool changeValue(int8_t delta, bool) override
    {
        write(std::clamp<int>(getBrightness() + c_step * delta, T::c_min, T::c_max));
        return true;
    }

    void leave() override
    {
        const std::optional<long long> stored = toNumber(m_adapter.get(ChassisdProperty<DisplayMaxBrightness>::c_name));
        m_controller.set(DisplayMaxBrightness(stored ? *stored : DisplayMaxBrightness::c_min));
        ValueItem::leave();
    }

private:
    int getBrightness() const { return readValue(T::c_min, T::c_max, T::c_min); }

    Display::Controller &m_controller;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
