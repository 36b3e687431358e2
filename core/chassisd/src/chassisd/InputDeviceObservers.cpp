/*
 * Routes the process-wide button and encoder handlers into one observer per listed button, and
 * re-emits what comes out as this object's own signals. Press and release signals go to the
 * observer for that button. The observer's state changes come back out through buttonStateChanged,
 * with the button attached. Encoder deltas pass straight through to encoderChanged. Every
 * connection is kept in m_connections, so the subscriptions are held for as long as this object
 * lives.
 */
#include "InputDeviceObservers.h"

#include "ButtonHandler.h"
#include "RotaryEncoderHandler.h"

namespace Morvex
{
namespace HW
{

InputDeviceObservers::InputDeviceObservers(const std::vector<Button> &buttons)
{
    ButtonHandler &buttonHandler = ButtonHandler::get();
    m_connections.push_back(buttonHandler.pressed.connect([this](Button button) { onButtonPress(button); }));
    m_connections.push_back(buttonHandler.released.connect([this](Button button) { onButtonRelease(button); }));
    m_connections.push_back(
        RotaryEncoderHandler::get().encoderChanged.connect([this](int delta) { onRotaryEncoderChange(delta); }));
    // A button listed twice is skipped the second time, so each button gets exactly one observer
    // and one forwarding connection.
    for (Button button : buttons) {
        if (m_observers.count(button))
            continue;
        auto observer = std::make_unique<ButtonObserver>(button);
        m_connections.push_back(observer->stateChanged.connect(
            [this, button](ButtonState state) { buttonStateChanged.send(button, state); }));
        m_observers.emplace(button, std::move(observer));
    }
}

InputDeviceObservers::~InputDeviceObservers() = default;

void InputDeviceObservers::onButtonPress(Button button)
{
    if (ButtonObserver *observer = findObserver(button))
        observer->onButtonPress();
}

void InputDeviceObservers::onButtonRelease(Button button)
{
    if (ButtonObserver *observer = findObserver(button))
        observer->onButtonRelease();
}

void InputDeviceObservers::onRotaryEncoderChange(int delta)
{
    encoderChanged.send(delta);
}

ButtonObserver *InputDeviceObservers::findObserver(Button button)
{
    const auto found = m_observers.find(button);
    return found == m_observers.end() ? nullptr : found->second.get();
}

} // namespace HW
} // namespace Morvex
