#pragma once

// Stands in for the balance and calibration items while no external speaker is connected: a
// "Back" entry with the way back as its hint, and above it, on the popup layer, the notice that
// the setting needs rears or a subwoofer, scrolled once. Back and play-pause return to the parent.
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

class SpeakerMissingItem : public Item
{
public:
    // The controller must outlive the item.
    explicit SpeakerMissingItem(Display::Controller &controller);

    void update() override;
    // Clears the notice.
    void leave() override;

private:
    Display::Controller &m_controller;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
