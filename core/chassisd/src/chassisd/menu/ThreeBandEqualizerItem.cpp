/*
 * Shows and steps one band's gain within the equaliser record that the property holds. Each change
 * reads the last record received, alters only this item's band and writes the whole record back,
 * so the other bands keep the values the adapter last reported. The redraw happens only when the
 * written record returns through the ValueItem subscription.
 */
#include "menu/ThreeBandEqualizerItem.h"

#include "display/LayerData.h"

#include <sonaveracpp/ChassisdProperties.h>

#include <glib.h>

#include <algorithm>
#include <exception>

namespace Morvex
{
namespace HW
{
namespace Menu
{

namespace
{

// The source the menu's assertions name.
const char *const c_assertionStem = "chassisd/menu/Item";
// Every step is clamped into this range, so holding plus at 10 keeps writing 10.
constexpr int c_minGain = -10;
constexpr int c_maxGain = 10;

} // namespace

ThreeBandEqualizerItem::ThreeBandEqualizerItem(Display::Controller &controller, Band band,
                                               Display::InterfaceAdapter &adapter)
    : ValueItem(ChassisdProperty<ThreeBandEqualizerValues>::c_name, adapter), m_controller(controller), m_band(band)
{
}

void ThreeBandEqualizerItem::update()
{
    ThreeBandEqualizerValues values = getValues();
    m_controller.setLayer(Display::Layer::Menu,
                          Display::LayerData(getGain(values, m_band), Display::Strings::Id::UnitDecibel,
                                             Display::Strings::Id::NavHintPreviousNext));
}

bool ThreeBandEqualizerItem::changeValue(int8_t delta, bool)
{
    ThreeBandEqualizerValues values = getValues();
    signed char &gain = getGain(values, m_band);
    // The sum is clamped as an int before narrowing: a gain of 9 plus a delta of 3 gives 12, which
    // becomes 10, and -10 with a delta of -1 stays at -10.
    gain = static_cast<signed char>(std::clamp<int>(gain + delta, c_minGain, c_maxGain));
    write(Json(values));
    return true;
}

void ThreeBandEqualizerItem::leave()
{
    // The layer is cleared first; then the base marks the item inactive, so later values no longer
    // redraw it.
    m_controller.clearLayer(Display::Layer::AudioInfo);
    ValueItem::leave();
}

ThreeBandEqualizerValues ThreeBandEqualizerItem::getValues() const
{
    ThreeBandEqualizerValues values;
    // No record has arrived yet, so every gain keeps its default.
    if (getValue().is_null())
        return values;
    // The record's reader clamps each gain; a value it cannot read counts as no value.
    try {
        getValue().get_to(values);
    } catch (const std::exception &) {
        // A read that throws part way could leave some gains filled in, so the reset makes a bad
        // record read entirely as defaults.
        values = ThreeBandEqualizerValues();
    }
    return values;
}

signed char &ThreeBandEqualizerItem::getGain(ThreeBandEqualizerValues &values, Band band)
{
    switch (band) {
    case Band::High:
        return values.highGain;
    case Band::Mid:
        return values.midGain;
    case Band::Low:
        return values.lowGain;
    }
    // Reached only when band holds none of the three enumerators, for example a Band cast from 3.
    g_assertion_message_expr(G_LOG_DOMAIN, c_assertionStem, __LINE__, "getGain", nullptr);
}

} // namespace Menu
} // namespace HW
} // namespace Morvex
