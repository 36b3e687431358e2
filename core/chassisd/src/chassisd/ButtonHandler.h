#pragma once

// The push buttons on the board ("gpio-keys"): which Button went down or up. A second press of
// the same key within 400 ms is ignored; releases are always passed on.

#include "InputDeviceWatcher.h"

#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/Signal.h>

#include <sys/time.h>

#include <cstdint>
#include <map>

namespace Morvex
{
namespace HW
{

class ButtonHandler : public InputDeviceWatcher
{
public:
    static constexpr long c_debounceMicroseconds = 400000;

    Tools::Signal<void(Button)> pressed;
    Tools::Signal<void(Button)> released;

    // The process-wide instance, made (and its device opened) on first use.
    static ButtonHandler &get();

    void onInputDeviceEvent(GIOChannel *channel) override;
    void onButtonPressed(uint16_t code, const timeval &time);
    void onButtonReleased(uint16_t code);
    void onButtonPressedOrReleased(const input_event &event);
    // Button::None for a key that is no button.
    static Button getButton(uint16_t code);

private:
    ButtonHandler();

    std::map<uint16_t, timeval> m_lastPress;
};

} // namespace HW
} // namespace Morvex
