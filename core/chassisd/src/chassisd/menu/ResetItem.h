#pragma once

// The factory-reset confirmation: it asks the user to hold minus for the reset. A minus press
// arms the hardware handler's reset key ("reset-state" 0: from then on the handler takes the
// remote's minus key as its reset button, which resets when held); leaving disarms it
// ("reset-state" 1). Plus does nothing. Neither key moves the menu.
//
// Main loop only.

#include "display/Controller.h"
#include "display/InterfaceAdapter.h"
#include "menu/Item.h"

namespace Morvex
{
namespace HW
{
namespace Menu
{

class ResetItem : public Item
{
public:
    // Both references must outlive the item.
    ResetItem(Display::Controller &controller, Display::InterfaceAdapter &adapter);

    void update() override;
    bool changeValue(int8_t delta, bool repeat) override;
    void leave() override;

private:
    Display::Controller &m_controller;
    Display::InterfaceAdapter &m_adapter;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
