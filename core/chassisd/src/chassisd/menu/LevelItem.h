#pragma once

// A speaker level of -10..10, one step per plus or minus. The item is made with its property
// and adapter only; its maker then gives it the display controller, the unit and the label
// (a unit of dB with the up/down hint in the settings menu; no unit and a speaker name in the
// calibration item). Without a display controller it draws nothing. Nothing is known yet: 0.

#include "display/Controller.h"
#include "display/LayerData.h"
#include "menu/ValueItem.h"

#include <algorithm>
#include <cstdint>

namespace Morvex
{
namespace HW
{
namespace Menu
{

// T: RearsLevelLeft, RearsLevelRight or SubwooferVolumeAdjustment.
template <typename T> class LevelItem : public ValueItem
{
public:
    LevelItem(const Tools::String &name, Display::InterfaceAdapter &adapter) : ValueItem(name, adapter) {}

    void setDisplayController(Display::Controller &controller) { m_controller = &controller; }
    void setUnitId(Display::Strings::Id unit) { m_unit = unit; }
    void setLabelId(Display::Strings::Id label) { m_label = label; }

    void update() override
    {
        if (m_controller)
            m_controller->setLayer(Display::Layer::Menu, Display::LayerData(getLevel(), m_unit, m_label));
    }

    bool changeValue(int8_t delta, bool) override
    {
        write(std::clamp<int>(getLevel() + delta, T::c_min, T::c_max));
        return true;
    }

private:
    int getLevel() const { return readValue(T::c_min, T::c_max, 0); }

    Display::Controller *m_controller = nullptr;
    Display::Strings::Id m_unit = Display::Strings::Id::Empty;
    Display::Strings::Id m_label = Display::Strings::Id::Empty;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
