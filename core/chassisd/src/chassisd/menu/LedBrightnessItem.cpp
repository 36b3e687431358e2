/*
 * Steps the LED brightness property to the neighbouring multiple of the step and draws it as a
 * percentage.
 */
#include "menu/LedBrightnessItem.h"

#include "display/LayerData.h"

#include <sonaveracpp/ChassisdProperties.h>
#include <sonaveracpp/NumericProperty.h>

#include <algorithm>

namespace Morvex
{
namespace HW
{
namespace Menu
{

namespace
{

constexpr int c_brightnessStep = 10;

} // namespace

LedBrightnessItem::LedBrightnessItem(Display::Controller &controller, Display::InterfaceAdapter &adapter)
    : ValueItem(ChassisdProperty<LedBrightness>::c_name, adapter), m_controller(controller)
{
}

void LedBrightnessItem::update()
{
    m_controller.setLayer(Display::Layer::Menu, Display::LayerData(getBrightness(), Display::Strings::Id::UnitPercent,
                                                                   Display::Strings::Id::NavHintPreviousNext));
}

bool LedBrightnessItem::changeValue(int8_t delta, bool)
{
    // The value is never negative, so division rounds down.
    const int value = getBrightness();
    // On a multiple the value moves one whole step down; otherwise it rounds down to the multiple
    // below, so 30 gives 20 and 25 gives 20.
    const int below =
        value % c_brightnessStep == 0 ? value - c_brightnessStep : value / c_brightnessStep * c_brightnessStep;
    // Always the next multiple strictly above: 25 and 20 both give 30.
    const int above = (value / c_brightnessStep + 1) * c_brightnessStep;
    // Clamping to the property's range stops 0 from stepping to -10 and the maximum from stepping
    // past it.
    write(std::clamp<int>(delta < 0 ? below : above, LedBrightness::c_min, LedBrightness::c_max));
    return true;
}

int LedBrightnessItem::getBrightness() const
{
    return readValue(LedBrightness::c_min, LedBrightness::c_max, 0);
}

} // namespace Menu
} // namespace HW
} // namespace Morvex
