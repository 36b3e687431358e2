#pragma once

// Turns the press and release of one button into timed states: "pressed" after 30 ms,
// "medium-press" after 2 s, "long-press" after 8 s, "repeat" every 200 ms while held, and a short,
// medium or long release when let go. Let go within 30 ms, nothing at all.

#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/Signal.h>

namespace Morvex
{
namespace HW
{

class ButtonObserver
{
public:
    Tools::Signal<void(ButtonState)> stateChanged;

    explicit ButtonObserver(Button button);
    virtual ~ButtonObserver();
    ButtonObserver(const ButtonObserver &) = delete;
    ButtonObserver &operator=(const ButtonObserver &) = delete;

    void onButtonPress();
    void onButtonRelease();
    Button getButton() const { return m_button; }
    // In milliseconds, measured from the press.
    void setTimeouts(unsigned press, unsigned medium, unsigned longPress, unsigned repeat);

private:
    enum Phase { Waiting = 0, Pressed = 1, Medium = 2, Long = 3 };

    void onStepTimer();
    void onRepeatTimer();

    Tools::Expiration m_stepTimer;
    Tools::Expiration m_repeatTimer;
    Phase m_phase = Waiting;
    Button m_button;
    unsigned m_pressMs = 30;
    unsigned m_mediumMs = 2000;
    unsigned m_longMs = 8000;
    unsigned m_repeatMs = 200;
};

} // namespace HW
} // namespace Morvex
