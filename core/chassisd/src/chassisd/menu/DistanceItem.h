#pragma once

// A speaker distance in tenths of a metre (3..120), shown in metres with one decimal. Plus and
// minus move by one tenth; held, the step grows by one tenth at every repeat (1, 2, 3, ...), so
// long distances are crossed quickly. Nothing is known yet: 0.3 m.

#include "display/Controller.h"
#include "display/LayerData.h"
#include "menu/ValueItem.h"

#include <sonaveracpp/ChassisdProperties.h>

#include <algorithm>
#include <cstdint>

namespace Morvex
{
namespace HW
{
namespace Menu
{

// T: SoundbarDistance, SubwooferDistance, RearsDistanceLeft or RearsDistanceRight.
template <typename T> class DistanceItem : public ValueItem
{
public:
    DistanceItem(Display::Controller &controller, Display::InterfaceAdapter &adapter)
        : ValueItem(ChassisdProperty<T>::c_name, adapter), m_controller(controller)
    {
    }

    void update() override
    {
        m_controller.setLayer(Display::Layer::Menu,
                              Display::LayerData(getDistance() * 0.1, Display::Strings::Id::UnitMetre,
                                                 Display::Strings::Id::NavHintPreviousNext));
    }

    bool changeValue(int8_t delta, bool repeat) override
    {
        m_step = static_cast<int16_t>(repeat ? m_step + delta : delta);
        write(std::clamp<int>(getDistance() + m_step, T::c_min, T::c_max));
        return true;
    }

private:
    int getDistance() const { return readValue(T::c_min, T::c_max, T::c_min); }

    Display::Controller &m_controller;
    int16_t m_step = 0;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
