#pragma once

// The software version, scrolling on the menu layer while the item is current.
//
// Main loop only.

#include "display/Controller.h"
#include "menu/Item.h"

namespace Morvex
{
namespace HW
{
namespace Menu
{

class SoftwareVersionItem : public Item
{
public:
    // The controller must outlive the item.
    explicit SoftwareVersionItem(Display::Controller &controller);

    void update() override;

private:
    Display::Controller &m_controller;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
