/*
 * Drives one button's timed states with two one-shot timers. A press arms the step timer with the
 * press delay and arms the repeat timer. Each expiry of the step timer moves Waiting to Pressed,
 * then Medium, then Long, and rearms the timer for the gap to the next threshold. The repeat timer
 * rearms itself each time it fires, until a release cancels both timers and reports the release
 * that matches the phase reached.
 */
#include "ButtonObserver.h"

#include <sonaveracpp/EnumStrings.h>

#include <sonaveracpp/Tracer.h>

#include <chrono>

namespace Morvex
{
namespace HW
{

using Tools::trace;
using Tools::Tracer;

namespace
{

void traceState(const char *text, Button button)
{
    trace(Tracer::Info, text, describeValue(button), "button");
}

std::chrono::milliseconds ms(unsigned value)
{
    return std::chrono::milliseconds(value);
}

} // namespace

ButtonObserver::ButtonObserver(Button button)
    : m_stepTimer([this] { onStepTimer(); }, Tools::Expiration::OneShot),
      m_repeatTimer([this] { onRepeatTimer(); }, Tools::Expiration::OneShot), m_button(button)
{
}

ButtonObserver::~ButtonObserver() = default;

void ButtonObserver::setTimeouts(unsigned press, unsigned medium, unsigned longPress, unsigned repeat)
{
    m_pressMs = press;
    m_mediumMs = medium;
    m_longMs = longPress;
    m_repeatMs = repeat;
}

void ButtonObserver::onButtonPress()
{
    // A press restarts the sequence from Waiting, whatever phase an earlier unreleased press had
    // reached.
    m_phase = Waiting;
    m_stepTimer.refresh(ms(m_pressMs));
    m_repeatTimer.refresh(ms(m_repeatMs));
}

void ButtonObserver::onStepTimer()
{
    switch (m_phase) {
    case Waiting:
        m_phase = Pressed;
        traceState("ButtonObserver: press triggered for", m_button);
        // Thresholds count from the press, so the wait is the difference: with the defaults, 2000
        // - 30 = 1970 ms to medium. A medium not above press gives 0 instead of an unsigned
        // wrap-around.
        m_stepTimer.refresh(ms(m_mediumMs > m_pressMs ? m_mediumMs - m_pressMs : 0));
        stateChanged.send(ButtonState::Pressed);
        break;
    case Pressed:
        m_phase = Medium;
        traceState("ButtonObserver: medium press triggered for", m_button);
        // The same difference for long: 8000 - 2000 = 6000 ms with the defaults.
        m_stepTimer.refresh(ms(m_longMs > m_mediumMs ? m_longMs - m_mediumMs : 0));
        stateChanged.send(ButtonState::MediumPress);
        break;
    case Medium:
        m_phase = Long;
        traceState("ButtonObserver: long press triggered for", m_button);
        // Long is the last step: the step timer is not rearmed here.
        stateChanged.send(ButtonState::LongPress);
        break;
    case Long:
        break;
    }
}

void ButtonObserver::onRepeatTimer()
{
    // Repeats run from the press whatever the phase, and stop only when a release cancels the
    // timer.
    m_repeatTimer.refresh(ms(m_repeatMs));
    stateChanged.send(ButtonState::Repeat);
}

void ButtonObserver::onButtonRelease()
{
    m_repeatTimer.cancel();
    // The phase is read before it is reset, so the release reported matches how far the press got.
    // A release still in Waiting, within 30 ms by default, sends nothing.
    const Phase phase = m_phase;
    m_phase = Waiting;
    m_stepTimer.cancel();
    switch (phase) {
    case Pressed:
        traceState("ButtonObserver: short release triggered for", m_button);
        stateChanged.send(ButtonState::ShortRelease);
        break;
    case Medium:
        traceState("ButtonObserver: medium release triggered for", m_button);
        stateChanged.send(ButtonState::MediumRelease);
        break;
    case Long:
        traceState("ButtonObserver: long release triggered for", m_button);
        stateChanged.send(ButtonState::LongRelease);
        break;
    case Waiting:
        break;
    }
}

} // namespace HW
} // namespace Morvex
