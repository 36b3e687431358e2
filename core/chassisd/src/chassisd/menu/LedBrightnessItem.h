#pragma once

// The front LEDs' brightness, 0..100 %, in steps to the next multiple of 10 (25 goes to 30 or
// 20, 30 to 40 or 20). Nothing is known yet: 0.

#include "display/Controller.h"
#include "menu/ValueItem.h"

#include <cstdint>

namespace Morvex
{
namespace HW
{
namespace Menu
{

class LedBrightnessItem : public ValueItem
{
public:
    LedBrightnessItem(Display::Controller &controller, Display::InterfaceAdapter &adapter);

    void update() override;
    bool changeValue(int8_t delta, bool repeat) override;

private:
    int getBrightness() const;

    Display::Controller &m_controller;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
