#pragma once

// The status information page: a "Back" entry on the menu layer and, above it on the popup layer,
// the status line of the device (Display::createStatusInfo), scrolling until the item is left.
// The line is read when the item is drawn.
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

class InfoItem : public Item
{
public:
    // Both references must outlive the item.
    InfoItem(Display::Controller &controller, Display::InterfaceAdapter &adapter);

    void update() override;
    // Clears the status line.
    void leave() override;

private:
    Display::Controller &m_controller;
    Display::InterfaceAdapter &m_adapter;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
