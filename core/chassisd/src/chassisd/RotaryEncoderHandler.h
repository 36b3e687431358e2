#pragma once

// The rotary encoder ("rotary"): adds up its steps and hands on at most one summed delta per
// 100 ms, losing none.

#include "InputDeviceWatcher.h"

#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/Signal.h>

#include <chrono>

namespace Morvex
{
namespace HW
{

class RotaryEncoderHandler : public InputDeviceWatcher
{
public:
    static constexpr std::chrono::milliseconds c_encoderChangeRateLimit{100};

    Tools::Signal<void(int)> encoderChanged;

    // The process-wide instance, made (and its device opened) on first use.
    static RotaryEncoderHandler &get();

    void onInputDeviceEvent(GIOChannel *channel) override;
    void encoderChange(int delta);

private:
    RotaryEncoderHandler();
    void onRateLimitExpired();

    Tools::Expiration m_rateLimit;
    int m_accumulatedDelta = 0;
};

} // namespace HW
} // namespace Morvex
