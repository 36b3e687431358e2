#pragma once

// The subwoofer's phase in degrees (0..359). The display soundbar knows only 0 and 180, so plus
// and minus (held or not) toggle between the two: any phase above 0 goes to 0, 0 goes to 180.
// Nothing is known yet: 0.

#include "display/Controller.h"
#include "menu/ValueItem.h"

#include <cstdint>

namespace Morvex
{
namespace HW
{
namespace Menu
{

class SubwooferPhaseItem : public ValueItem
{
public:
    SubwooferPhaseItem(Display::Controller &controller, Display::InterfaceAdapter &adapter);

    void update() override;
    bool changeValue(int8_t delta, bool repeat) override;

private:
    int getPhase() const;

    Display::Controller &m_controller;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
