#pragma once

// What the display soundbar handler keeps of the one delayed switcher that may be open: a button
// steps a setting through a list of values on the display and the value is written after a pause.
// The handler forwards further presses of the same button (trigger) and closes the switcher when
// another key or another switcher takes over (close). Main loop only.

namespace Morvex::HW::MCU
{

class DelayedSwitcherBase
{
public:
    virtual ~DelayedSwitcherBase() = default;

    // Clears the display, writes a value not yet written and runs the owner's close callback,
    // which may destroy the switcher.
    virtual void close() = 0;
    // One more press of the switcher's button.
    virtual void trigger() = 0;
};

} // namespace Morvex::HW::MCU
