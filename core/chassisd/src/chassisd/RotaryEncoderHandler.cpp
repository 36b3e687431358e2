/*
 * Sums the REL_X steps of each batch of input records into m_accumulatedDelta. The first step
 * after a quiet spell arms a one-shot 100 ms timer, whose expiry sends the total as one
 * encoderChanged delta.
 */
#include "RotaryEncoderHandler.h"

#include <sonaveracpp/Tracer.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace Morvex
{
namespace HW
{

namespace
{

// Steps come from outside: a sum beyond int is held at its end rather than wrapped.
int saturatedSum(int64_t sum)
{
    return static_cast<int>(std::clamp<int64_t>(sum, INT_MIN, INT_MAX));
}

} // namespace

RotaryEncoderHandler::RotaryEncoderHandler()
    : InputDeviceWatcher(Tools::Hardware::RotaryEncoder),
      m_rateLimit([this] { onRateLimitExpired(); }, Tools::Expiration::OneShot)
{
}

RotaryEncoderHandler &RotaryEncoderHandler::get()
{
    static RotaryEncoderHandler s_instance;
    return s_instance;
}

void RotaryEncoderHandler::onInputDeviceEvent(GIOChannel *channel)
{
    int64_t sum = 0;
    for (const input_event &event : readRecords(channel)) {
        if (event.type == EV_REL && event.code == REL_X)
            sum += event.value;
    }
    // A batch without REL_X records, or whose steps cancel out, sends nothing.
    if (sum != 0)
        encoderChange(saturatedSum(sum));
}

void RotaryEncoderHandler::encoderChange(int delta)
{
    m_accumulatedDelta = saturatedSum(static_cast<int64_t>(m_accumulatedDelta) + delta);
    // Later steps do not restart the timer, so +1 then +2 within the window arrive as one 3.
    if (!m_rateLimit.isPending())
        m_rateLimit.refresh(c_encoderChangeRateLimit);
}

void RotaryEncoderHandler::onRateLimitExpired()
{
    const int delta = m_accumulatedDelta;
    // The total is cleared before sending, so steps added by a listener start a new window.
    m_accumulatedDelta = 0;
    if (delta != 0)
        encoderChanged.send(delta);
}

} // namespace HW
} // namespace Morvex
