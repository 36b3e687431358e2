/*
 * Turns EV_KEY records from the buttons' input device into Button presses and releases, sent on
 * the pressed and released signals of one shared instance. Presses within c_debounceMicroseconds
 * of the last accepted press of the same key code are dropped. Releases are not debounced, and
 * codes that getButton cannot map are dropped.
 */
#include "ButtonHandler.h"

#include <sonaveracpp/EnumStrings.h>

#include <sonaveracpp/Tracer.h>

namespace Morvex
{
namespace HW
{

using Tools::Hardware;
using Tools::trace;
using Tools::Tracer;

ButtonHandler::ButtonHandler() : InputDeviceWatcher(Hardware::Buttons) {}

ButtonHandler &ButtonHandler::get()
{
    static ButtonHandler s_instance;
    return s_instance;
}

void ButtonHandler::onInputDeviceEvent(GIOChannel *channel)
{
    for (const input_event &event : readRecords(channel)) {
        if (event.type == EV_KEY)
            onButtonPressedOrReleased(event);
    }
}

void ButtonHandler::onButtonPressedOrReleased(const input_event &event)
{
    // Any nonzero value counts as a press, including the Linux autorepeat value 2, and goes
    // through the debounce.
    if (event.value != 0)
        onButtonPressed(event.code, event.time);
    else
        onButtonReleased(event.code);
}

void ButtonHandler::onButtonPressed(uint16_t code, const timeval &time)
{
    const timeval last = m_lastPress.count(code) ? m_lastPress[code] : timeval{0, 0};
    long long seconds = static_cast<long long>(time.tv_sec) - last.tv_sec;
    long long microseconds = static_cast<long long>(time.tv_usec) - last.tv_usec;
    // Borrows a second so microseconds stays in 0..999999; for example, 10.999900 to 11.000050
    // gives 0 s and 150 µs, which is dropped when that is within c_debounceMicroseconds.
    if (microseconds < 0) {
        microseconds += 1000000;
        --seconds;
    }
    if (seconds == 0 && microseconds <= c_debounceMicroseconds)
        return;
    const Button button = getButton(code);
    if (button == Button::None)
        return;
    // Only mapped presses that passed the debounce are recorded; a code with no entry compares
    // against time zero, so its first press is kept.
    m_lastPress[code] = time;
    trace(Tracer::Info, "ButtonHandler: button pressed:", describeValue(button));
    pressed.send(button);
}

void ButtonHandler::onButtonReleased(uint16_t code)
{
    const Button button = getButton(code);
    if (button == Button::None)
        return;
    trace(Tracer::Info, "ButtonHandler: button released:", describeValue(button));
    released.send(button);
}

Button ButtonHandler::getButton(uint16_t code)
{
    const Hardware::KeyCodes &keys = Hardware::getKey();
    // Configured keys are checked before the fixed codes below, so they win over them, and a key
    // code of zero counts as unset.
    if (keys.setupKey != 0 && code == keys.setupKey)
        return Button::Setup;
    if (keys.powerKey != 0 && code == keys.powerKey)
        return Button::Power;
    if (keys.resetKey != 0 && code == keys.resetKey)
        return Button::Reset;
    switch (code) {
    case KEY_1:
        return Button::Num1;
    case KEY_2:
        return Button::Num2;
    case KEY_3:
        return Button::Num3;
    case KEY_4:
        return Button::Num4;
    case KEY_VOLUMEDOWN:
        return Button::Minus;
    case KEY_VOLUMEUP:
        return Button::Plus;
    default:
        return Button::None;
    }
}

} // namespace HW
} // namespace Morvex
