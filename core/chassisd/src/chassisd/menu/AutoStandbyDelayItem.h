#pragma once

// The time without use after which the device goes to standby (0..3600 s), shown in whole
// minutes, or "Off" for 0. Plus and minus step through Off, 5, 15, 30 and 60 minutes; a time
// between the steps goes to the neighbouring step. Nothing is known yet: Off.

#include "display/Controller.h"
#include "menu/ValueItem.h"

#include <cstdint>

namespace Morvex
{
namespace HW
{
namespace Menu
{

class AutoStandbyDelayItem : public ValueItem
{
public:
    AutoStandbyDelayItem(Display::Controller &controller, Display::InterfaceAdapter &adapter);

    void update() override;
    bool changeValue(int8_t delta, bool repeat) override;

private:
    int getDelay() const;

    Display::Controller &m_controller;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
