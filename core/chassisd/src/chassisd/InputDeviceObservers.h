#pragma once

// The daemon's local input as the device handler sees it: button states of the buttons it
// handles, and encoder deltas. Made by the device handler, which owns it; the input handlers it
// connects to live until the process ends.

#include "ButtonObserver.h"

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/Signal.h>

#include <map>
#include <memory>
#include <vector>

namespace Morvex
{
namespace HW
{

class InputDeviceObservers
{
public:
    Tools::Signal<void(int)> encoderChanged;
    Tools::Signal<void(Button, ButtonState)> buttonStateChanged;

    explicit InputDeviceObservers(const std::vector<Button> &buttons);
    ~InputDeviceObservers();
    InputDeviceObservers(const InputDeviceObservers &) = delete;
    InputDeviceObservers &operator=(const InputDeviceObservers &) = delete;

    // Buttons without an observer are ignored.
    void onButtonPress(Button button);
    void onButtonRelease(Button button);
    void onRotaryEncoderChange(int delta);

    // The observer of a listed button, null otherwise.
    ButtonObserver *findObserver(Button button);

private:
    std::vector<Tools::Connection> m_connections;
    std::map<Button, std::unique_ptr<ButtonObserver>> m_observers;
};

} // namespace HW
} // namespace Morvex
